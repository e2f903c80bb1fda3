// What the insert operations ask of an external insert's hosted plug-in.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "audioengine/model/Track.h"
#include "foundation/Json.h"
#include "inserts/PluginStateFingerprint.h"
#include "pluginwindows/ParameterSchema.h"

#include <cmath>
#include <vector>
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
// Goes by the state type "vst", which covers hosted plug-ins of other formats too, such as VST3
// and LV2.
bool InsertManager::isExternalInsert (const audioengine::Plugin& plugin)
{
    return const_cast<audioengine::Plugin&> (plugin).getPluginType() == "vst";
}

// Both file and id must match, because one plug-in file can contain several plug-ins. The id is
// compared as text, in the form stateHexId gives it.
juce::PluginDescription InsertManager::externalDescriptionOf (audioengine::Plugin& plugin) const
{
    const auto file = plugin.state["filename"].toString();
    const auto uniqueId = plugin.state["uniqueId"].toString();

    for (const auto& d : scanner.getPluginTypesSnapshot())
        if (d.fileOrIdentifier == file && catalog::stateHexId (d.uniqueId) == uniqueId)
            return d;

    // A copy a later scan no longer lists: what the state says (VST3 bundles by their
    // extension, every other identifier is an LV2 URI).
    juce::PluginDescription d;
    d.name = plugin.state["name"].toString();
    d.manufacturerName = plugin.state["manufacturer"].toString();
    d.fileOrIdentifier = file;
    // Goes through 64 bits and then an unsigned 32-bit value so that ids with the top bit set come
    // back negative: "ffffffff" is read as 4294967295 and becomes -1.
    d.uniqueId = static_cast<int> (static_cast<juce::uint32> (uniqueId.getHexValue64()));
    d.deprecatedUid = static_cast<int> (static_cast<juce::uint32> (plugin.state["uid"].toString().getHexValue64()));
    // The trailing slash is trimmed first, so a bundle path such as "Synth.vst3/" still counts as
    // VST3.
    d.pluginFormatName = file.trimCharactersAtEnd ("/").endsWith (".vst3") ? "VST3" : "LV2";
    return d;
}

namespace
{
// Gives null both for null and for a plug-in of another type, so a lookup result can be passed in
// unchecked.
audioengine::ExternalPlugin* hostedPluginOf (audioengine::Plugin* plugin)
{
    return dynamic_cast<audioengine::ExternalPlugin*> (plugin);
}

/** A note name as the page shows it: control and white-space characters become single
    spaces, at most 64 characters, trimmed. */
juce::String cleanNoteName (const juce::String& name)
{
    juce::String cleaned;
    int length = 0;

    // The limit counts characters kept, not characters read, so dropped spaces do not use it up.
    for (auto p = name.getCharPointer(); ! p.isEmpty() && length < 64;)
    {
        auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
            c = ' ';

        // Drops leading and repeated spaces: a tab, "Kick", two line breaks and "1" come out as
        // "Kick 1". One trailing space can remain, which the final trim removes.
        if (c == ' ' && (cleaned.isEmpty() || cleaned.endsWithChar (' ')))
            continue;

        cleaned += juce::String::charToString (c);
        ++length;
    }

    return cleaned.trim();
}

/** Writes an Audio Unit's own state back into it while it is suspended and checks that
    every parameter kept its id and value: the reason when it did not, else empty. Only
    Audio Units need this; every other processor answers why not. */
juce::String refreshAudioUnitProcessor (audioengine::Plugin* plugin)
{
    auto* external = hostedPluginOf (plugin);
    if (external == nullptr)
        return "External insert not found";

    auto* instance = external->getAudioPluginInstance();
    if (instance == nullptr)
        return "Hosted processor is unavailable";

    // The format is asked of the running instance, not taken from the stored description.
    juce::PluginDescription live;
    instance->fillInPluginDescription (live);
    if (! live.pluginFormatName.containsIgnoreCase ("AudioUnit") && ! live.pluginFormatName.containsIgnoreCase ("Audio Unit"))
        return "Processor refresh is only required for Audio Units";

    struct Snapshot
    {
        juce::String id;
        int index;
        float value;
    };
    // Taken before the state is captured and written back, as the values to compare with
    // afterwards.
    std::vector<Snapshot> snapshots;
    const auto& parameters = instance->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
        snapshots.push_back ({ pluginwindows::parameterIdOf (*parameters[i], i), i, parameters[i]->getValue() });

    // Platform frameworks throw nothing of their own here: a plug-in's exception is caught.
    const auto guarded = [] (const std::function<void()>& call, const juce::String& unknown) -> juce::String
    {
        try
        {
            call();
            return {};
        }
        catch (const std::exception& e)
        {
            // An empty string means success to the callers, so an exception without a message must
            // be given the fallback text.
            return juce::String (e.what()).isNotEmpty() ? juce::String (e.what()) : unknown;
        }
        catch (...)
        {
            return unknown;
        }
    };

    juce::MemoryBlock state;
    // A capture can also fail quietly by returning no data. Both cases leave before the processor
    // is suspended or written to.
    if (const auto error = guarded ([&] { instance->getStateInformation (state); }, "Unknown exception while capturing Audio Unit state");
        error.isNotEmpty() || state.isEmpty())
        return error.isNotEmpty() ? error : juce::String ("Audio Unit returned no restorable state");

    const bool wasSuspended = instance->isSuspended();
    if (! wasSuspended)
        instance->suspendProcessing (true);

    // Runs on every return below, so an early error cannot leave the processor suspended. One that
    // was suspended already stays so. The readback also happens before processing resumes.
    const auto resume = juce::ScopeGuard { [&] { if (! wasSuspended) instance->suspendProcessing (false); } };

    if (const auto error = guarded ([&] { instance->setStateInformation (state.getData(), static_cast<int> (state.getSize())); },
                                    "Unknown exception while restoring Audio Unit state");
        error.isNotEmpty())
        return error;

    // Read again after the restore, because a plug-in may rebuild its parameters while it loads
    // state.
    const auto& after = instance->getParameters();
    for (const auto& snapshot : snapshots)
    {
        if (snapshot.index >= after.size())
            return "Parameter collection changed during state restore";

        auto& parameter = *after[snapshot.index];
        const auto value = parameter.getValue();
        // The finite check is needed because a comparison with NaN is false and would pass as
        // unchanged. From 0.5, a readback of 0.500005 is accepted and 0.50002 is refused.
        if (pluginwindows::parameterIdOf (parameter, snapshot.index) != snapshot.id || ! std::isfinite (value)
            || std::abs (value - snapshot.value) > 0.00001f)
            return "Parameter readback changed during state restore";
    }

    return {};
}
} // namespace

// An unknown insert, or one that is not external, answers false, the same as one that has finished
// loading.
bool InsertManager::isStillInitialising (const juce::String& insertId) const
{
    const auto* plugin = hostedPluginOf (findPluginById (insertId));
    return plugin != nullptr && plugin->isInitialisingAsync();
}

int InsertManager::getInitialisingExternalPluginCount() const
{
    auto* e = edit();
    if (e == nullptr)
        return 0;

    int count = 0;
    // Goes through every insert host of the Edit, so the count is not limited to one track.
    // Without an Edit the count is zero.
    for (auto* host : InsertHost::allHosts (*e))
        for (auto* plugin : host->pluginList)
            if (const auto* external = hostedPluginOf (plugin); external != nullptr && external->isInitialisingAsync())
                ++count;

    return count;
}

InsertManager::StateReading InsertManager::readPluginState (const juce::String& insertId) const
{
    const auto* plugin = hostedPluginOf (findPluginById (insertId));
    auto* instance = plugin != nullptr ? plugin->getAudioPluginInstance() : nullptr;
    if (instance == nullptr)
        return {};

    const auto reading = plugin_state::fingerprintProcessor (*instance);
    if (! reading)
        return {};

    // The true marks a real reading. An unknown insert, a plug-in without an instance and a failed
    // fingerprint all return the empty reading instead.
    return { reading->fingerprint, true };
}

juce::var InsertManager::getInsertParameterSchema (const juce::String& insertId, const juce::String& query, const juce::StringArray& parameterIds,
                                                   int offset, int limit, bool includePluginIdentity) const
{
    auto* plugin = hostedPluginOf (findPluginById (insertId));
    auto* instance = plugin != nullptr ? plugin->getAudioPluginInstance() : nullptr;
    if (instance == nullptr)
        return {};

    pluginwindows::SchemaRequest request;
    request.insertId = insertId;
    request.query = query;
    request.parameterIds = parameterIds;
    request.offset = offset;
    request.limit = limit;
    request.includePluginIdentity = includePluginIdentity;

    // The lookup lets the page builder get from a parameter id to the host's automatable
    // parameter, which the processor instance alone does not provide.
    return pluginwindows::buildParameterSchemaPage (*instance, plugin->desc,
                                                    [plugin] (const juce::String& id) { return plugin->getAutomatableParameterByID (id).get(); },
                                                    request);
}

juce::var InsertManager::getInsertNoteNames (const juce::String& insertId) const
{
    auto* plugin = hostedPluginOf (findPluginById (insertId));
    auto* instance = plugin != nullptr ? plugin->getAudioPluginInstance() : nullptr;
    if (instance == nullptr)
        return {};

    juce::PluginDescription live;
    instance->fillInPluginDescription (live);

    // The stored category wins, and the running instance fills in only when that is blank. For the
    // instrument flag, either source saying yes is enough.
    auto category = plugin->desc.category.trim();
    if (category.isEmpty())
        category = live.category;

    juce::Array<juce::var> notes;
    // Notes without a name, or whose name is blank once cleaned, are left out. The list can have
    // gaps, so readers must use the "note" number and not the position.
    for (int note = 0; note < 128; ++note)
        if (const auto name = plugin->getNameForMidiNoteNumber (note, 1))
            if (const auto cleaned = cleanNoteName (*name); cleaned.isNotEmpty())
                notes.add (json::object ({ { "note", note }, { "name", cleaned } }));

    return json::object ({ { "insertId", insertId },
                           { "category", catalog::sanitizeForUi (category, 120).substring (0, 120) },
                           { "isInstrument", plugin->desc.isInstrument || live.isInstrument },
                           { "notes", notes } });
}

// Works in two passes: the ids are first cleaned and marked as changed, then each plug-in is
// refreshed. One failure is reported in its own result and does not stop the others. Anything but
// an array gives an empty list.
juce::var InsertManager::refreshExternalPluginProcessors (const juce::var& insertIds)
{
    juce::Array<juce::var> results;
    const auto* requested = insertIds.getArray();
    if (requested == nullptr)
        return results;

    juce::StringArray ids;
    for (const auto& element : *requested)
    {
        // Counts distinct ids accepted so far, so blanks and repeats do not use up the 32 places.
        if (ids.size() >= 32)
            break;

        const auto id = element.toString().trim();
        if (id.isEmpty())
            continue;

        // Comes before the refresh and does not depend on it, so an insert whose refresh fails is
        // marked as well.
        markStateChanged (id);
        ids.addIfNotAlreadyThere (id);
    }

    for (const auto& id : ids)
    {
        // Only the reported id is shortened; the lookup below uses the full one. Success is
        // assumed here and withdrawn if the refresh gives a reason.
        auto result = json::object ({ { "insertId", id.substring (0, 160) }, { "success", true } });

        if (const auto error = refreshAudioUnitProcessor (findPluginById (id)); error.isNotEmpty())
        {
            result.getDynamicObject()->setProperty ("success", false);
            result.getDynamicObject()->setProperty ("error", catalog::sanitizeForUi (error, 160));
        }

        results.add (result);
    }

    return results;
}
} // namespace quillmoor
