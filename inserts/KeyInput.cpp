/*
 * Decides whether a plug-in can be keyed from another track, sets, clears and restores that key
 * source, and reports it in the insert JSON. The capability test serves both the report and the
 * setter. Setting runs through its refusals first and touches the plug-in only after the last of
 * them, wiring the inputs before storing the source's item id. Restoring clears the old source and
 * then goes through the same setter, so a saved key meets the same rules as a new one.
 */
#include "inserts/KeyInput.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "foundation/NumberText.h"
#include "plugins/QuillmoorPlugin.h"

namespace quillmoor::keyinput
{
namespace
{
audioengine::Track* hostOf (audioengine::Plugin& plugin)
{
    return audioengine::getTrackContainingPlugin (plugin.edit, &plugin);
}

/** Whether the plug-in itself offers a key input, wherever it sits. */
bool hasKeyInput (audioengine::Plugin& plugin)
{
    if (auto* builtIn = dynamic_cast<QuillmoorPlugin*> (&plugin))
        return builtIn->hasExternalKey() && plugin.canSidechain();

    if (auto* hosted = dynamic_cast<audioengine::ExternalPlugin*> (&plugin))
        return hosted->getAudioPluginInstance() != nullptr && plugin.canSidechain();

    return false;
}

/** The wires from the source space (0..1 the track, 2..3 the key) to the plug-in's inputs
    that a first key source gets, by the number of inputs the plug-in names. */
void makeDefaultConnections (audioengine::Plugin& plugin)
{
    // Source channels 2 and 3 carry the key, so one such wire shows that a key routing exists.
    for (int i = 0; i < plugin.getNumWires(); ++i)
        if (plugin.getWire (i).sourceChannelIndex > 1)
            return; // wired to a key before: keep what is there

    auto* um = plugin.edit.getUndoManagerIfEnabled();
    const auto connect = [&] (int source, int destination) { plugin.makeConnection (source, destination, um); };

    connect (0, 0);

    // A single input gets both track channels and no key. Two inputs get the track summed into the
    // first and the key summed into the second. Three keep the track in stereo and sum the key
    // into the third; other counts are wired straight through, 0 to 0 up to 3 to 3.
    switch (plugin.getInputChannelNames().size())
    {
        case 1:  connect (1, 0); break;
        case 2:  connect (1, 0); connect (2, 1); connect (3, 1); break;
        case 3:  connect (1, 1); connect (2, 2); connect (3, 2); break;
        default: connect (1, 1); connect (2, 2); connect (3, 3); break;
    }
}
} // namespace

bool isSideChainCapable (EngineManager&, audioengine::Plugin& plugin, audioengine::Track* host)
{
    // The plug-in's own answer first: finding its track searches the whole Edit.
    if (! hasKeyInput (plugin))
        return false;

    // The search runs only when the caller did not pass the track.
    if (host == nullptr)
        host = hostOf (plugin);

    return host != nullptr && ! host->isMasterTrack();
}

void describeKeyInput (EngineManager& engine, audioengine::Plugin& plugin, juce::DynamicObject& insertJson, audioengine::Track* host)
{
    static const juce::Identifier supportsKeyInput { "supportsKeyInput" };
    const bool capable = isSideChainCapable (engine, plugin, host);
    // Written before the early return, so the page gets a plain false too.
    insertJson.setProperty (supportsKeyInput, capable);

    const auto source = plugin.getSidechainSourceID();
    if (! capable || ! source.isValid())
        return;

    // A source that is no longer an audio track, or has no app id, leaves "keyInput" out while the
    // stored id stays on the plug-in.
    if (auto* track = audioengine::findAudioTrackForID (plugin.edit, source))
        if (const auto id = engine.getTrackAppId (*track); id.isNotEmpty())
            insertJson.setProperty ("keyInput", keyInputVar (id));
}

// An empty optional means success. The checks run from the plug-in itself to the chosen source, so
// that the sentence names the first obstacle met.
std::optional<juce::String> setKeyInput (EngineManager& engine, audioengine::Plugin& plugin, const juce::String& sourceTrackId)
{
    auto* host = hostOf (plugin);
    const auto p = plugin.getName();
    const auto h = host != nullptr ? host->getName() : juce::String ("its track");

    // Asked before the general capability test, which also fails on the master and would give the
    // less exact sentence.
    if (host != nullptr && host->isMasterTrack())
        return p + " on Master can't take a key input: Master plug-ins cannot take a key input.";

    // A plug-in on no track ends here as well, because the capability test needs a host.
    if (! isSideChainCapable (engine, plugin))
        return p + " on " + h + " has no side-chain input, so it can't take a key input.";

    if (sourceTrackId.isEmpty())
    {
        plugin.setSidechainSourceID ({});
        return std::nullopt;
    }

    auto* source = engine.findTrackById (sourceTrackId);
    auto* hostTrack = dynamic_cast<audioengine::AudioTrack*> (host);

    // The host must be an audio track, since the loop check below works on one.
    if (source == nullptr || hostTrack == nullptr)
        return p + " on " + h + " can't take its key from that track: it isn't in the session. Choose another key source.";

    if (source == hostTrack)
        return p + " on " + h + " can't take its key from " + h + " itself: the audio would feed back on itself. Choose another key source.";

    const auto s = source->getName();

    if (engine.isBusTrack (sourceTrackId))
        return p + " on " + h + " can't take its key from " + s + ": only audio, instrument and aux tracks can be key sources.";

    // For example, if the host already feeds an aux, keying the host's plug-in from that aux would
    // close a circle.
    if (engine.trackFeeds (*hostTrack, *source, true))
        return p + " on " + h + " can't take its key from " + s + ": " + h + " already feeds " + s
               + ", so the audio would feed back on itself. Choose another key source.";

    if (! source->itemID.isValid())
    {
        plugin.setSidechainSourceID ({});
        return std::nullopt;
    }

    // All refusals lie above this line, which is what keeps a refused request from altering the
    // wires.
    makeDefaultConnections (plugin);

    // An unchanged source is not written again.
    if (plugin.getSidechainSourceID() != source->itemID)
        plugin.setSidechainSourceID (source->itemID);

    return std::nullopt;
}

void restoreKeyInput (EngineManager& engine, audioengine::Plugin& plugin, const juce::var& savedKeyInput)
{
    // Cleared directly, because setKeyInput refuses even an empty id when the plug-in cannot take
    // a key.
    plugin.setSidechainSourceID ({});

    if (! savedKeyInput.isObject() || savedKeyInput.getProperty ("kind", {}).toString() != "track")
        return;

    // The id was saved as a number, and toString turns 12 back into "12" for the lookup. The
    // refusal sentence is dropped on purpose: the insert then simply stays without a key.
    if (const auto trackId = savedKeyInput.getProperty ("trackId", {}).toString(); trackId.isNotEmpty())
        (void) setKeyInput (engine, plugin, trackId);
}

juce::var keyInputVar (const juce::String& trackAppId)
{
    return json::object ({ { "kind", "track" }, { "trackId", static_cast<juce::int64> (text::parseLeadingDecimal (trackAppId)) } });
}
} // namespace quillmoor::keyinput
