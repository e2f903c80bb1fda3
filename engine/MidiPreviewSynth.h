#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

namespace quillmoor
{
/** The small voice that plays a previewed note when the track has no instrument that can:
    a sine with two soft overtones, a 6 ms rise and a slow fall, silent the moment its gate
    closes. Added to the engine's audio device manager as a device callback.

    The message thread writes the note, the peak, the gate and the note sequence; the
    audio thread reads them. The sequence is written last (release) and read first
    (acquire), so a new note is heard with its own pitch and peak. */
class MidiPreviewSynth final : public juce::AudioIODeviceCallback
{
public:
    MidiPreviewSynth() = default;
    ~MidiPreviewSynth() override = default;

    /** Message thread: starts (restarts) the voice. `velocity` 1 to 127. */
    void noteOn (int note, int velocity) noexcept;

    /** Message thread: closes the gate when the voice still plays `note`. */
    void noteOff (int note) noexcept;

    int getNote() const noexcept { return note.load(); }
    bool isGateOn() const noexcept { return gate.load(); }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels, float* const* outputChannelData,
                                           int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

private:
    // Written by the message thread.
    std::atomic<int> note { 60 };
    std::atomic<float> peak { 0.75f };
    std::atomic<bool> gate { false };
    std::atomic<std::uint64_t> noteSequence { 0 };

    // Audio thread only.
    std::uint64_t lastNoteSequence = 0;
    double sampleRate = 44100.0;
    double phase = 0;
    float envelope = 0;
    double samplesSinceNoteOn = 0;

    JUCE_DECLARE_NON_COPYABLE (MidiPreviewSynth)
};
} // namespace quillmoor
