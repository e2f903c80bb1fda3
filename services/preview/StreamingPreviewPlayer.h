#pragma once

#include "services/live/LiveAudioBuffer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace quillmoor
{
/** Plays a live stream while it arrives: an audio device callback that reads a growing
    LiveAudioBuffer, converts its rate to the device's by linear interpolation, and waits
    (plays silence, keeping its place) when it catches up with what has arrived.

    The message thread starts, stops, seeks and pauses it; the audio thread runs the
    callback without locks, allocation or logging. The callback is added to the device
    manager only while a buffer is held, and removed (which waits for a running callback)
    before the buffer is let go, so the audio thread never sees a buffer being freed. */
class StreamingPreviewPlayer final : public juce::AudioIODeviceCallback
{
public:
    explicit StreamingPreviewPlayer (juce::AudioDeviceManager& deviceManager);
    ~StreamingPreviewPlayer() override;

    //==============================================================================
    // Message thread.

    /** Plays `buffer` from source frame `startFrame`. */
    void start (std::shared_ptr<LiveAudioBuffer> buffer, double startFrame);

    /** Stops, lets go of the buffer and goes back to the start. */
    void stop();

    /** Seconds into the held buffer, clamped to what has arrived; nothing without one. */
    void seek (double seconds);

    void setPlaying (bool shouldPlay) noexcept { playing.store (shouldPlay); }
    bool isPlaying() const noexcept { return playing.load(); }
    bool hasEnded() const noexcept { return ended.load(); }
    bool hasBuffer() const noexcept { return buffer != nullptr; }
    const std::shared_ptr<LiveAudioBuffer>& getBuffer() const noexcept { return buffer; }

    /** The play position in source frames (as the audio thread last stored it). */
    double getPositionFrames() const noexcept { return position.load(); }

    //==============================================================================
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

private:
    juce::AudioDeviceManager& devices;
    std::shared_ptr<LiveAudioBuffer> buffer;          // message thread
    std::atomic<const LiveAudioBuffer*> playedBuffer { nullptr }; // what the audio thread reads
    std::atomic<bool> playing { false }, ended { false };
    std::atomic<double> position { 0.0 };            // source frames; the audio thread while playing
    std::atomic<double> pendingSeek { -1.0 };
    std::atomic<double> deviceSampleRate { 44100.0 };
    bool registered = false;

    JUCE_DECLARE_NON_COPYABLE (StreamingPreviewPlayer)
};
} // namespace quillmoor
