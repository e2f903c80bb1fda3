#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace audioengine
{
class Plugin;
}

namespace quillmoor
{
class EngineManager;
}

/** The side-chain key of an insert: the track whose output drives, say, a compressor. The
    page sees it as {"kind": "track", "trackId"} in the insert JSON and sets it with
    "inserts.setKeyInput"; the engine keeps the source track's item id on the plug-in and
    routes the key through the plug-in's side-chain wires. Message thread. */
namespace quillmoor::keyinput
{
/** Whether the plug-in can take a key input at all: it sits on a track other than the
    master, has a side-chain input the engine offers (a built-in plug-in declares its
    external key switch; an external one has its processor loaded), and no placeholder.
    `host` is the track holding it, when the caller knows it (else it is looked up). */
bool isSideChainCapable (EngineManager&, audioengine::Plugin&, audioengine::Track* host = nullptr);

/** Adds "supportsKeyInput" and, when a source track is set, "keyInput" to an insert JSON. */
void describeKeyInput (EngineManager&, audioengine::Plugin&, juce::DynamicObject& insertJson, audioengine::Track* host = nullptr);

/** Takes the key from the audio track with that program-made id (an empty id clears it),
    or answers the sentence that says why not; a refusal changes nothing. */
std::optional<juce::String> setKeyInput (EngineManager&, audioengine::Plugin&, const juce::String& sourceTrackId);

/** Drops any key input, then applies a saved {"kind": "track", "trackId"} quietly: one that
    is no longer allowed (its track is gone, became a bus, or would close a loop) is left
    out. */
void restoreKeyInput (EngineManager&, audioengine::Plugin&, const juce::var& savedKeyInput);

/** {"kind": "track", "trackId": the number the id spells}. */
juce::var keyInputVar (const juce::String& trackAppId);
} // namespace quillmoor::keyinput
