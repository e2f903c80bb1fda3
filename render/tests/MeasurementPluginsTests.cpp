// The external plug-ins of a measurement copy: which entries a copied state lists, which
// entry a created or released plug-in is named by, and the creation watch that names it
// before the hook it wraps makes it.
#include "render/MeasurementPlugins.h"

#include "audioengine/tests/graph/GraphTestSupport.h"
#include "testing/TestSupport.h"

#include <thread>

namespace quillmoor
{
namespace
{
namespace mg = measurementguard;

// The nullptr arguments mean that no undo manager records the changes.
juce::ValueTree plugin (const juce::String& type, const juce::String& filename, const juce::String& name)
{
    juce::ValueTree node ("PLUGIN");
    node.setProperty ("type", type, nullptr).setProperty ("filename", filename, nullptr).setProperty ("name", name, nullptr);
    return node;
}

// The other fields keep their defaults, so a match can rest only on the file and the name. The
// format name stays empty unless a test sets it.
juce::PluginDescription description (const juce::String& file, const juce::String& name)
{
    juce::PluginDescription d;
    d.fileOrIdentifier = file;
    d.name = name;
    return d;
}

/** A format that creates its plug-ins with the message thread free. */
struct UnblockedFormat final : juce::AudioPluginFormat
{
    juce::String getName() const override { return "Unblocked"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& file) override { return file.endsWith (".unblocked"); }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    // The answer this format exists for; the other overrides are the least that the base class
    // requires.
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return true; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // Answers at once with no instance and an error, so a creation that did get here would end
        // instead of waiting.
        callback (nullptr, "not here");
    }
};

// Joined into one string, so a failed comparison shows all three fields; an empty name leaves
// "||".
juce::String text (const mg::PluginEntry& e)
{
    return e.identifier + "|" + e.name + "|" + e.format;
}
} // namespace

TEST (MeasurementPlugins, TheCopysExternalPluginsAreListedOncePerIdentifierInTreeOrder)
{
    juce::ValueTree edit ("EDIT"), track ("TRACK"), clip ("AUDIOCLIP"), master ("MASTERPLUGINS");
    // The spaces around the path are trimmed, which makes the clip's copy a duplicate of this one;
    // the first name met, "Comp", is kept.
    track.appendChild (plugin ("vst", " /p/Comp.vst3 ", "Comp"), nullptr);
    track.appendChild (plugin ("volume", "", "Volume"), nullptr);
    clip.appendChild (plugin ("vst", "/p/Comp.vst3", "Comp again"), nullptr);
    clip.appendChild (plugin ("vst", "", "No file"), nullptr);
    track.appendChild (clip, nullptr);
    edit.appendChild (track, nullptr);
    master.appendChild (plugin ("vst", "urn:x:verb", "Verb"), nullptr);
    // Left out because the type is matched case-sensitively; the built-in volume and the entry
    // without a file are left out as well. The urn: identifier above is listed as LV2.
    master.appendChild (plugin ("VST", "/p/Case.vst3", "Case"), nullptr);
    edit.appendChild (master, nullptr);

    juce::StringArray listed;
    for (const auto& entry : loudness::externalPluginsIn (edit))
        listed.add (text (entry));
    EXPECT_EQ (listed.joinIntoString (","), "/p/Comp.vst3|Comp|VST3,urn:x:verb|Verb|LV2");
}

TEST (MeasurementPlugins, APluginIsNamedByItsIdentifierThenItsNameThenItself)
{
    // The second entry has no name on purpose: the nameless /p/Z.vst3 below must not be taken for
    // it.
    const std::vector<mg::PluginEntry> planned { { "/p/A.vst3", "Alpha", "VST3" }, { "/p/B.vst3", "", "VST3" }, { "http://x/c", "Gamma", "LV2" } };

    struct Case
    {
        const char* file;
        const char* name;
        const char* named;
    };
    // The first row matches by identifier although its name differs, and the listed name wins. The
    // second has moved, so its name finds it and the planned identifier is returned. The last two
    // match nothing and are named from their own description, with LV2 for the http identifier and
    // VST3 for the path.
    for (const auto& c : { Case { "/p/A.vst3", "Other", "/p/A.vst3|Alpha|VST3" },
                           Case { "/elsewhere/G.lv2", "Gamma", "http://x/c|Gamma|LV2" },
                           Case { "/p/Z.vst3", "", "/p/Z.vst3||VST3" }, // an empty name matches no entry without one
                           Case { "http://y/unknown", "Unknown", "http://y/unknown|Unknown|LV2" } })
        EXPECT_EQ (text (loudness::plannedEntryFor (description (c.file, c.name), planned)), c.named) << c.file;
}

TEST (MeasurementPlugins, TheCreationWatchNamesMessageThreadCreationsAndPutsTheHookBack)
{
    graphtests::EngineWithEdit rig;
    auto& manager = rig.engine->getPluginManager();
    juce::StringArray made;
    // Stands in for real creation: it records the call and fails with a known error, so none of
    // the named plug-in files has to exist.
    manager.instanceCreationHook = [&] (const juce::PluginDescription& d, double, int, juce::String& error) -> std::unique_ptr<juce::AudioPluginInstance>
    {
        made.add ("made " + d.name);
        error = "none here";
        return nullptr;
    };

    {
        // Wraps the hook set above for the length of this block; its end puts that hook back,
        // which the creation of C checks.
        const loudness::ScopedPluginCreationWatch watch (manager, [&] (const juce::PluginDescription& d) { made.add ("named " + d.name); });
        juce::String error;
        manager.createInstance (description ("/p/A.vst3", "A"), 44100.0, 512, error);
        EXPECT_EQ (error, "none here") << "the earlier hook's answer comes back";

        // Joined inside the block, so the hook is not put back while the creation runs, and the
        // two threads never write to `made` at the same time.
        std::thread other ([&] { juce::String e; manager.createInstance (description ("/p/B.vst3", "B"), 44100.0, 512, e); });
        other.join();
    }

    EXPECT_EQ (made.joinIntoString (","), "named A,made A,made B") << "a creation on another thread is made without a word";
    juce::String error;
    manager.createInstance (description ("/p/C.vst3", "C"), 44100.0, 512, error);
    EXPECT_EQ (made.joinIntoString (","), "named A,made A,made B,made C") << "the watch is gone";
    // The hook refers to `made`, which is destroyed before the rig, so it must not stay behind in
    // the manager.
    manager.instanceCreationHook = nullptr;
}

TEST (MeasurementPlugins, APluginWhoseFormatCreatesWithTheMessageThreadFreeMarksTheWholeList)
{
    graphtests::EngineWithEdit rig;
    auto& manager = rig.engine->getPluginManager();
    // The format manager takes ownership of the new format.
    manager.getFormatManager().addFormat (new UnblockedFormat());
    auto known = description ("/p/A.unblocked", "Alpha");
    known.pluginFormatName = "Unblocked";
    // The entries below give their format as "Unknown", so the special format can be found only
    // through this known plug-in.
    manager.knownPluginList.addType (known);

    struct Case
    {
        mg::PluginEntry entry;
        bool wholeList;
    };
    // The first row finds the known plug-in by identifier, the second by name after a move. The
    // last two match nothing known, the fourth without even a name. The tested entry comes second
    // in the list, behind an ordinary one, so a single such plug-in is enough to mark the whole
    // list.
    for (const auto& c : { Case { { "/p/A.unblocked", "", "Unknown" }, true }, Case { { "/moved/A.unblocked", "Alpha", "Unknown" }, true },
                           Case { { "/p/B.vst3", "Beta", "VST3" }, false }, Case { { "/p/B.vst3", "", "VST3" }, false } })
        EXPECT_EQ (loudness::marksWholeListWhileLoading (manager, { { "/p/C.vst3", "Gamma", "VST3" }, c.entry }), c.wholeList) << c.entry.identifier;
}
} // namespace quillmoor
