#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "bridge/ExternalEditorCalls.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "inserts/tests/TestInsertPlugins.h"
#include "plugins/QuillmoorPlugin.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginScanner.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::insertstests
{
/** An engine manager with a fresh Edit, the plug-in scanner and the insert manager, on a
    clock the test moves; audio tracks are added with their program ids. */
struct InsertFixture : public ::testing::Test
{
    ManualClock clock;
    std::unique_ptr<EngineManager> engine = std::make_unique<EngineManager> (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"),
                                                                             EngineManager::Options { "Scripted", &clock });
    std::unique_ptr<PluginScanner> scanner = std::make_unique<PluginScanner> (engine->getEngine(), scannerOptions());
    bridge::ExternalEditorCalls editorCalls;
    std::unique_ptr<InsertManager> inserts = std::make_unique<InsertManager> (*engine, *scanner, editorCalls, clock);

    /** A previous run that did not end cleanly: a pedal left behind blocks its plug-in. */
    static PluginScanner::Options scannerOptions()
    {
        PluginScanner::Options options;
        options.previousRunEndedCleanly = [] { return std::optional<bool> (false); };
        return options;
    }

    void SetUp() override
    {
        engine->getEngine().getPluginManager().createBuiltInType<KeyProbePlugin>();
        engine->createNewEdit();
    }

    audioengine::AudioTrack& addTrack (const juce::String& id, const juce::String& name = {}, const juce::String& type = {})
    {
        auto& edit = *engine->getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", id, nullptr);
        track->setName (name.isNotEmpty() ? name : "Track " + id);
        if (type.isNotEmpty())
            track->state.setProperty ("qmTrackType", type, nullptr);
        return *track;
    }

    /** Creates an insert and answers creation's value; hints given as text are JSON. */
    juce::var create (const juce::String& trackId, const juce::String& type, int slot = -1, const juce::String& id = {},
                      const juce::var& keep = {}, const juce::var& hints = {})
    {
        InsertCreateRequest request;
        request.trackId = trackId;
        request.pluginType = type;
        request.slotIndex = slot;
        request.insertId = id;
        request.keepWhenUnavailable = keep;
        request.resolveHints = hints.isString() ? json::parse (hints.toString()).value : hints;
        return inserts->createInsert (request);
    }

    /** Puts descriptions into the scanner's published list, in the given order (the list
        puts each added type in front). */
    void publish (const juce::Array<juce::PluginDescription>& descriptions)
    {
        auto& list = engine->getEngine().getPluginManager().knownPluginList;
        for (int i = descriptions.size(); --i >= 0;)
            list.addType (descriptions.getReference (i));
        scanner->publishPluginSnapshot();
    }

    /** The ids of a host's inserts in list order, with their slots: "a:0 b:1". */
    juce::String slotsOf (const juce::String& trackId)
    {
        juce::StringArray out;
        auto* host = engine->findInsertHostById (trackId);
        for (auto* plugin : host->pluginList)
            if (InsertHost::isInsertPlugin (*plugin))
                out.add (InsertHost::ensureInsertId (*plugin) + ":" + juce::String (InsertHost::slotOf (*plugin)));
        return out.joinIntoString (" ");
    }
};

/** A scanned copy of a product. */
inline juce::PluginDescription scanned (const juce::String& format, const juce::String& name, const juce::String& file, int uid,
                                        const juce::String& maker = "Zam", bool instrument = false)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.fileOrIdentifier = file;
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    d.version = "1.0";
    d.category = "Dynamics";
    d.isInstrument = instrument;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

inline juce::String compact (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}
} // namespace quillmoor::insertstests
