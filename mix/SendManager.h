#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace audioengine
{
class AudioTrack;
class AuxSendPlugin;
class Plugin;
} // namespace audioengine

namespace quillmoor
{
class EngineManager;

/** The aux sends of the live Edit as the page sees them.

    A send is the engine's aux send plug-in in a source track's chain, on a bus number that
    its destination track plays back through one aux return. The page never sees bus
    numbers: it names a send by a program-made id and reads it as JSON. Everything about a
    send lives on the plug-in's state tree (the properties below, written without undo), so
    this class holds no state and reads the current Edit on every call; a replaced Edit
    needs no notice.

    The engine's send stage does the panning and the gain; this class only writes its law,
    depth, follows-fader flag and the two pan parameters (applyPanMatrix).

    Message thread only, like every change of the live Edit. */
class SendManager
{
public:
    explicit SendManager (EngineManager&);

    //==============================================================================
    // Identity, lookup and JSON

    /** The send's id; a send without one gets the decimal text of its engine item id,
        stored at once and kept for the life of the plug-in. */
    juce::String getSendAppId (audioengine::Plugin& send) const;

    /** The first aux send, in track order (nested tracks included) and chain order, whose
        id is exactly `id`; null without an Edit. Sends passed on the way get their ids. */
    audioengine::AuxSendPlugin* findSendById (const juce::String& id) const;

    /** Pans stored as text: split at every ",", each piece read leniently (no number reads
        0); no clamping and no count check. "" gives none, "," gives [0, 0]. */
    static std::vector<double> parsePans (const juce::String& text);

    /** The pans in effect, one per source channel the send places: one for a source of
        fewer than two channels, two (left, right) otherwise. They come from the source
        track's own pans when the send follows the main pan, else from the send's. */
    std::vector<double> effectivePansFor (audioengine::Plugin& send, audioengine::AudioTrack& source) const;

    /** Where a send of this kind goes in the track's chain: in front of the volume plug-in
        for a pre-fader send (and for every send of a mono audio track, whose post-fader
        sends apply the fader's gain themselves), directly behind it otherwise; -1 (the end)
        when the track has no volume plug-in. */
    static int sendChainPositionFor (const audioengine::AudioTrack&, bool preFader);

    /** {"id", "sourceTrackId", "destinationTrackId", "slotIndex", "levelDb", "pan",
        "channelPans", "bypassed", "preFader", "followMainPan"}, in this order; the track
        ids as 64-bit numbers. */
    juce::var serializeSend (audioengine::Plugin& send, audioengine::AudioTrack& source) const;

    /** Every send in track and chain order (not by slot index); [] without an Edit. */
    juce::var getAllSends() const;

    //==============================================================================
    // Pans into the engine's send stage

    /** Writes the send's pan law, depth and follows-fader flag and its pan parameters from
        its effective pans and the session's pan depth. */
    void applyPanMatrix (audioengine::AuxSendPlugin& send, audioengine::AudioTrack& source) const;

    /** applyPanMatrix for every send of the Edit (after the session's pan depth changed). */
    void reapplyAllPanMatrices() const;

    /** applyPanMatrix for the sends on that track that follow its main pan. */
    void onSourceTrackPanChanged (const juce::String& trackId) const;

    //==============================================================================
    // Editing. Each answers the send's JSON with the track now holding it as source, a
    // {"error": {"code": "VALIDATION", ...}} refusal, or void when a send or track is not
    // found. Pans outside -1..1 are clamped, slot indices below 0 stored as 0.

    struct NewSend
    {
        juce::String sourceTrackId, destinationTrackId;
        int slotIndex = 0;
        double levelDb = 0.0;
        bool preFader = false;
        double pan = 0.0;
        bool followMainPan = false;
        /** The page's id; empty: the plug-in's engine item id. */
        juce::String sendId;
        /** One pan per source channel; empty: from `pan` (or hard left and right on a
            source of two or more channels). */
        std::vector<double> channelPans;
    };

    /** Makes the destination's bus (its number, and one aux return in front of its
        inserts) when it has none, then the send. Refuses a route that would feed back and
        an id another send has, before anything is made. */
    juce::var createSend (const NewSend&);

    /** Removes the send; its bus and return stay. False when no send has the id. */
    bool deleteSend (const juce::String& sendId);

    /** Removes every send whose destination is the track id (after the track was deleted). */
    void deleteSendsToTrack (const juce::String& trackId);

    juce::var setSendLevel (const juce::String& sendId, double levelDb);
    juce::var setSendBypass (const juce::String& sendId, bool bypassed);

    /** Pans one source channel (a negative channel: the first); a channel the source does
        not have changes nothing but still answers. */
    juce::var setSendPan (const juce::String& sendId, int channel, double pan);
    juce::var setSendChannelPans (const juce::String& sendId, const std::vector<double>& pans);

    /** Moves the send in front of or behind the fader and re-derives its follows-fader flag. */
    juce::var setSendPreFader (const juce::String& sendId, bool preFader);
    juce::var setFollowMainPan (const juce::String& sendId, bool follow);

    /** Only the page's list position changes, never the engine's chain order. */
    juce::var moveSend (const juce::String& sendId, int slotIndex);

    /** Re-creates the send on another track with its id and settings. The new send is made
        before the old one goes, so a track that cannot take it leaves everything as it was. */
    juce::var transferSend (const juce::String& sendId, const juce::String& newSourceTrackId, int slotIndex);

private:
    EngineManager& engine;

    audioengine::AudioTrack* sourceTrackOf (audioengine::Plugin& send) const;
    juce::var serializeOnItsTrack (audioengine::AuxSendPlugin& send) const;
    int allocateBusNumber() const;
    bool ensureAuxReturn (audioengine::AudioTrack& destination, int bus) const;
    audioengine::AuxSendPlugin* insertSend (audioengine::AudioTrack& source, int bus, bool preFader) const;

    JUCE_DECLARE_NON_COPYABLE (SendManager)
};
} // namespace quillmoor
