#pragma once

#include "audioengine/model/EditItemID.h"

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{
class AudioTrack;
class Track;

/** Where a track's audio goes: the default device output, another track, or
    nowhere. Kept in the track's OUTPUTDEVICES/DEVICE element so that a stripped copy
    of the track still knows its routing. */
class TrackOutput
{
public:
    explicit TrackOutput (AudioTrack& owner);

    static constexpr const char* defaultAudioOutputName = "(default audio output)";
    static constexpr const char* defaultMidiOutputName = "(default MIDI output)";
    static constexpr const char* noOutputName = "(no output)";

    AudioTrack& owner;

    /** The destination track, or null. */
    AudioTrack* getDestinationTrack() const;
    EditItemID getDestinationTrackID() const;

    /** Refuses (returns false) a destination that would close a routing cycle, the
        track itself or a track of another Edit. */
    bool setOutputToTrack (AudioTrack*);
    void setOutputToDefaultDevice (bool isMidi = false);
    void setOutputToNothing();

    /** "(default audio output)", "(no output)", or the destination's "track <id>". */
    juce::String getOutputDeviceID() const;
    juce::String getDescription() const;
    bool usesDefaultAudioOut() const;
    bool outputsToNothing() const;

    /** True when routing this track into `destination` would close a cycle. */
    bool wouldCreateCycle (const AudioTrack& destination) const;

    /** Nothing is cached outside the tree, so there is nothing to write. */
    void flushStateToValueTree() {}

    juce::ValueTree getDeviceState() const;

private:
    juce::ValueTree getOrCreateDeviceState();
};
} // namespace audioengine
