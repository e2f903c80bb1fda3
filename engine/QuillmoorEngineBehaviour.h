#pragma once

#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/UIBehaviour.h"
#include "regions/MidiPlaybackSequenceCache.h"

namespace quillmoor
{
/** The program's engine behaviour: scans plug-ins out of process with the scanner program,
    never lets the engine open audio devices on its own (the session does), and sets the
    Edit limits, the minimum loop recording length and the muting of track contents while
    recording. Every other hook keeps the engine's default. */
class QuillmoorEngineBehaviour final : public audioengine::EngineBehaviour
{
public:
    /** `scanWorker`, when given, is the scanner program to start instead of the one beside
        the running program (a test harness names the built one). */
    explicit QuillmoorEngineBehaviour (juce::File scanWorker = {}) : scanWorkerOverride (std::move (scanWorker)) {}
    ~QuillmoorEngineBehaviour() override = default;

    bool canScanPluginsOutOfProcess() override { return true; }

    /** "Quillmoor Plugin Scanner" beside the running program; the program itself (which
        serves the same "--PluginScan:" mode) when that is missing or is a folder. */
    juce::File getPluginScanWorkerExecutable() override;

    bool autoInitialiseDeviceManager() override { return false; }
    audioengine::TimeDuration getMinimumLoopRecordingLength() override { return audioengine::TimeDuration::fromSeconds (1.0); }
    bool muteTrackContentsWhilstRecording() override { return true; }

    /** 400 tracks, 1500 clips a track, 5 plug-ins a clip, 64 a track and 20 user inserts
        on the master. */
    audioengine::EditLimits getEditLimits() override;

    /** The scanner program for a given program file (its sibling, else the program). */
    static juce::File scanWorkerBeside (const juce::File& programFile);

    /** MIDI clips of the live Edit play sequences built once and kept until they change. */
    juce::MidiMessageSequence createPlaybackMidiSequence (const audioengine::MidiList& list, audioengine::MidiClip& clip,
                                                          audioengine::MidiList::TimeBase timeBase, bool generateMPE) override
    {
        return playbackSequences.sequenceFor (list, clip, timeBase, generateMPE);
    }

    MidiPlaybackSequenceCache& getPlaybackSequenceCache() noexcept { return playbackSequences; }

private:
    const juce::File scanWorkerOverride;
    MidiPlaybackSequenceCache playbackSequences;
};

/** The program's UI behaviour: keeps the newest warning the engine wanted to show, for
    the recording start to take. Nothing is shown. */
class QuillmoorUIBehaviour final : public audioengine::UIBehaviour
{
public:
    ~QuillmoorUIBehaviour() override = default;

    /** Any thread: replaces the kept warning. */
    void showWarningMessage (const juce::String& message) override;

    /** Message thread: the kept warning, emptied. */
    juce::String takeLastWarning();

private:
    juce::CriticalSection lock;
    juce::String lastWarning;
};
} // namespace quillmoor
