#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace quillmoor
{
/** Captures the session's audio input into a WAV file beside the timeline (the vocal tool's
    samples): an extra callback of the framework's audio device manager copies the first one
    or two active input channels into a writer's lock-free FIFO, which the "AuxInputWriter"
    thread drains into a 24-bit file in the private temporary folder's "Input Captures".

    Message thread begins and finishes; the audio thread only pushes into the FIFO (no
    allocation, lock or wait); the writer thread writes the file. */
class AuxiliaryInputCapture final : private juce::AudioIODeviceCallback
{
public:
    explicit AuxiliaryInputCapture (juce::AudioDeviceManager&);
    ~AuxiliaryInputCapture() override;

    /** Starts a capture from the current device; false with the refusal in `error`. A begin
        that fails after it chose its file deletes what it made and forgets it. */
    bool begin (juce::String& error);

    /** Ends the capture: with `cancel` its file is deleted and void answered; otherwise
        {"filePath", "durationMs", "sampleRate", "channelCount", "sizeBytes", "mimeType",
        "fileName"}, or void when no capture ran. */
    juce::var finish (bool cancel);

    bool isRunning() const noexcept { return activeWriter.load() != nullptr; }

    /** The folder captures are written into. */
    static juce::File capturesFolder();

private:
    juce::AudioDeviceManager& devices;
    juce::TimeSliceThread writerThread { "AuxInputWriter" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter { nullptr };
    std::atomic<std::int64_t> samplesWritten { 0 };
    juce::File file;
    double sampleRate = 0.0;
    int channelCount = 1;
    bool callbackRegistered = false;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    JUCE_DECLARE_NON_COPYABLE (AuxiliaryInputCapture)
};
} // namespace quillmoor
