#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <memory>

namespace quillmoor
{
/** Plays an audio file outside the session as a preview: the framework's transport source
    reading ahead on its own thread ("PreviewRead"), through every format of the engine's
    format registry (so anything FFmpeg reads previews too). The audio part of a multipart
    envelope plays from a view of the file (never read whole).

    Its device callback is added to the device manager only while a file is loaded.
    Message thread, except for the audio and read-ahead threads it starts. */
class PreviewPlayer
{
public:
    PreviewPlayer (juce::AudioDeviceManager& deviceManager, juce::AudioFormatManager& formats);

    /** Stops, then stops the read-ahead thread (waiting at most 2 s). */
    ~PreviewPlayer();

    /** Stops what plays, then plays `file` from `startSec` (clamped to the file). False,
        with nothing playing, when no format can read it. */
    bool play (const juce::File& file, double startSec);

    /** Stops the transport and keeps the file. */
    void pause();

    /** Starts the transport again when a file is loaded. */
    void resume();

    /** Stops, drops the file, and leaves the device alone. */
    void stop();

    /** Moves to `seconds`, clamped to 0 and the file's length. */
    void seek (double seconds);

    bool isLoaded() const noexcept { return readerSource != nullptr; }
    bool isPlaying() const { return transport.isPlaying(); }

    /** A file is loaded and its read position reached its end. */
    bool hasEnded() const;

    double getDurationSeconds() const noexcept { return durationSeconds; }

    /** The read position in seconds (0 when no rate is known yet). */
    double getPositionSeconds() const;

    /** The transport's sample rate (0 before the device prepared it). */
    double getTransportSampleRate() const noexcept { return transportSampleRate.load(); }

private:
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file);
    void detach();

    juce::AudioDeviceManager& devices;
    juce::AudioFormatManager& formats;
    juce::TimeSliceThread readAhead { "PreviewRead" };

    /** The transport with a note of the rate the device prepared it at (written on the
        thread that starts the device). */
    struct Transport final : juce::AudioTransportSource
    {
        explicit Transport (std::atomic<double>& rate) : preparedRate (rate) {}
        void prepareToPlay (int samplesPerBlock, double sampleRate) override
        {
            preparedRate.store (sampleRate);
            juce::AudioTransportSource::prepareToPlay (samplesPerBlock, sampleRate);
        }
        std::atomic<double>& preparedRate;
    };

    std::atomic<double> transportSampleRate { 0.0 };
    Transport transport { transportSampleRate };
    juce::AudioSourcePlayer sourcePlayer;
    bool registered = false;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    double durationSeconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE (PreviewPlayer)
};
} // namespace quillmoor
