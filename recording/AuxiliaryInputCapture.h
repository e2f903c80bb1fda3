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

    /** The highest absolute sample of the captured channels since the last call (0 when none
        was captured), and how long the running capture is so far. Message thread. */
    float takePeak() noexcept { return peak.exchange (0.0f); }
    double getCapturedMs() const noexcept
    {
        return isRunning() && sampleRate > 0 ? static_cast<double> (samplesWritten.load()) * 1000.0 / sampleRate : 0.0;
    }

    /** The folder captures are written into. */
    static juce::File capturesFolder();

private:
    juce::AudioDeviceManager& devices;
    juce::TimeSliceThread writerThread { "AuxInputWriter" };
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> writer;
    std::atomic<juce::AudioFormatWriter::ThreadedWriter*> activeWriter { nullptr };
    std::atomic<std::int64_t> samplesWritten { 0 };
    std::atomic<float> peak { 0.0f };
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
