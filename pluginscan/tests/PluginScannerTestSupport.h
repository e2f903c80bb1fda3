/*
 * Shared ground for the scanner tests: a plug-in format whose search and examination can be held,
 * and a fixture with clean folders and an engine. A test keeps the format's control block, hands
 * blockingFormats to the scanner's options, waits for the "searching" or "examining" event and
 * signals the matching release event to let the scan go on. The fixture's helpers write the cache,
 * bundles and failure records, which have to be in place before makeScanner, because the scanner
 * loads its state when it is constructed.
 */
#pragma once

#include "audioengine/engine/Engine.h"
#include "foundation/AppSettings.h"
#include "foundation/Folders.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginScanner.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::pluginscan::testsupport
{
/** A description of one plug-in file, enough for the list and the copy group keys. */
inline juce::PluginDescription describePlugin (const juce::String& format, const juce::String& file, const juce::String& name,
                                               int uid, const juce::String& maker = "Maker")
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    // The list tells types apart by file and ids, so entries that share a file need different uids
    // to be kept side by side.
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    d.category = "Effect";
    d.version = "1.0";
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

/** A format examined in the program whose one candidate, "blocking:one", keeps the scan
    thread (and the list lock) until released; its search can be held too. It says when it
    is destroyed. */
class BlockingFormat final : public juce::AudioPluginFormat
{
public:
    struct Control
    {
        // The two release events are made with manual reset: once signalled they let each later
        // wait through until a test resets them. The other two reset themselves, so one signal
        // answers one wait.
        juce::WaitableEvent examining, releaseExamination { true }, searching, releaseSearch { true };
        // Examinations are held unless a test says otherwise, while searches run freely. These are
        // atomic because the test and the scan threads both use them.
        std::atomic<bool> holdExamination { true }, holdSearch { false }, destroyed { false };
    };

    explicit BlockingFormat (std::shared_ptr<Control> c) : control (std::move (c)) {}
    // Written through the shared block, which outlives the format, so a test can tell whether an
    // abandoned thread's format was kept.
    ~BlockingFormat() override { control->destroyed = true; }

    juce::String getName() const override { return "Blocking"; }

    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& found, const juce::String& file) override
    {
        // Signalled before the hold, so a test that has waited for it knows that the scan thread
        // is in here.
        control->examining.signal();

        if (control->holdExamination.load())
            control->releaseExamination.wait (-1);

        // Once released, the candidate yields one type and so ends as a success, not as a failed
        // file.
        auto d = std::make_unique<juce::PluginDescription>();
        d->pluginFormatName = getName();
        d->fileOrIdentifier = file;
        d->name = "Blocking";
        found.add (std::move (d));
    }

    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override
    {
        if (control->holdSearch.load())
        {
            control->searching.signal();
            control->releaseSearch.wait (-1);
        }

        // The same "blocking:" prefix is what fileMightContainThisPluginType accepts, so the two
        // must change together.
        return { "blocking:one" };
    }

    bool fileMightContainThisPluginType (const juce::String& file) override { return file.startsWith ("blocking:"); }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    // Keeps a type that is already listed from counting as up to date, so a second scan examines
    // the candidate again.
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return true; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return true; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // No instance is ever made; the callback still has to be called so that a caller is not
        // left waiting.
        callback (nullptr, "not a real format");
    }

    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    std::shared_ptr<Control> control;
};

/** Scan formats of one blocking format. */
inline std::function<std::vector<std::unique_ptr<juce::AudioPluginFormat>>()> blockingFormats (std::shared_ptr<BlockingFormat::Control> control)
{
    // The lambda holds its own reference to the control block and builds a new format on each
    // call, so formats from separate calls share the same events and flags.
    return [control]
    {
        std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;
        formats.push_back (std::make_unique<BlockingFormat> (control));
        return formats;
    };
}

/** A fresh data folder and settings file for every test, and an engine made for the test. */
class ScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is the application's own data path and not a unique one, so leftovers of an
        // earlier test are removed before use.
        data.deleteRecursively();
        ASSERT_TRUE (data.createDirectory());
        settings::appSettingsFile (folders::settingsFolder()).deleteFile();
    }

    void TearDown() override { data.deleteRecursively(); }

    /** A scanner whose previous run ended cleanly, uncleanly, or has no record. */
    std::unique_ptr<PluginScanner> makeScanner (std::optional<bool> previousRunClean = false)
    {
        // The default is a known unclean end (false), which is not the same as std::nullopt, where
        // no record exists.
        PluginScanner::Options options;
        options.previousRunEndedCleanly = [previousRunClean] { return previousRunClean; };
        return std::make_unique<PluginScanner> (engine, std::move (options));
    }

    /** Writes "plugin-cache.xml" as the list writes it. */
    void writeCache (const juce::Array<juce::PluginDescription>& types, const juce::StringArray& refused = {})
    {
        juce::KnownPluginList list;

        // addType puts each type in front, so the file holds them in reverse; tests compare sorted
        // ids to stay independent of that.
        for (const auto& t : types)
            list.addType (t);

        for (const auto& file : refused)
            list.addToBlacklist (file);

        ASSERT_TRUE (list.createXml()->writeTo (data.getChildFile ("plugin-cache.xml")));
    }

    /** A bundle folder that exists. */
    juce::File makeBundle (const juce::String& name)
    {
        const auto bundle = bundles.getChildFile (name);
        // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE (bundle.createDirectory());
        return bundle;
    }

    void writeText (const juce::String& name, const juce::String& text)
    {
        // The null line ending leaves the text as given, and no byte order mark is written, so
        // tests control the exact content.
        ASSERT_TRUE (data.getChildFile (name).replaceWithText (text, false, false, nullptr));
    }

    /** Records one failure of `file` in a process of its own, so that each call is another run. */
    void rememberFailure (const juce::String& file, const juce::String& reason, const juce::String& name, int runs = 1)
    {
        for (int i = 0; i < runs; ++i)
        {
            const auto tool = quillmoor::testing::runToEnd ({ quillmoor::testing::testProgram ("qm_pluginscan_memory_tool").getFullPathName(), data.getChildFile (failureFileName).getFullPathName(),
                                                              "remember", "VST3", file, reason, name });
            // A failure leaves this helper only, not the test that called it.
            ASSERT_EQ (tool.exitCode, 0) << tool.errors;
        }
    }

    static juce::StringArray idsOf (const juce::Array<juce::PluginDescription>& types)
    {
        juce::StringArray ids;

        for (const auto& t : types)
            ids.add (t.fileOrIdentifier);

        ids.sort (false);
        return ids;
    }

    const juce::File data = applicationDataFolder();
    // Kept apart from the data folder, which SetUp empties, so bundles remain when a test calls
    // SetUp again.
    const juce::File bundles = quillmoor::testing::makeTempFolder ("bundles");
    // Scanners keep working on this engine; as a fixture member it outlives those that a test
    // holds in local variables.
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Scanner Tests"), nullptr, nullptr };
};
} // namespace quillmoor::pluginscan::testsupport
