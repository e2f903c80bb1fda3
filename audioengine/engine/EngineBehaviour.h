#pragma once

#include "audioengine/model/MidiList.h"
#include "audioengine/model/Time.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine
{
class MidiClip;

/** The limits an Edit enforces when tracks and plug-ins are added. */
struct EditLimits
{
    int maxNumTracks = 400;
    int maxClipsInTrack = 1500;
    int maxPluginsOnClip = 5;
    int maxPluginsOnTrack = 64;
    int maxNumMasterPlugins = 20;   // user inserts; engine-owned volume and meters are not counted
};

/** Hooks through which the program shapes the engine's behaviour. */
class EngineBehaviour
{
public:
    virtual ~EngineBehaviour() = default;

    virtual bool canScanPluginsOutOfProcess() { return true; }

    /** The program the out-of-process scan coordinator launches. */
    virtual juce::File getPluginScanWorkerExecutable() { return juce::File::getSpecialLocation (juce::File::currentExecutableFile); }

    /** False: the engine never opens audio devices by itself. */
    virtual bool autoInitialiseDeviceManager() { return false; }

    virtual TimeDuration getMinimumLoopRecordingLength() { return TimeDuration::fromSeconds (1.0); }

    virtual bool muteTrackContentsWhilstRecording() { return true; }

    virtual EditLimits getEditLimits() { return {}; }

    /** The sequence a MIDI clip plays. Called on the message thread while a graph is
        built, and possibly from other threads; must not touch the Edit tree. */
    virtual juce::MidiMessageSequence createPlaybackMidiSequence (const MidiList& list, MidiClip& clip,
                                                                   MidiList::TimeBase timeBase, bool generateMPE)
    {
        return MidiList::createDefaultPlaybackMidiSequence (list, clip, timeBase, generateMPE);
    }
};
} // namespace audioengine
