/*
 * Opens a file as a reader, feeds it through a reader source and the transport into a source
 * player, and registers that player as the device callback. play() clears the previous chain
 * before building the next, and detach() takes it apart. The rate stored when the device prepares
 * the transport gates seeking and turns positions into seconds.
 */
#include "services/preview/PreviewPlayer.h"

#include "engine/MultipartAudio.h"

namespace quillmoor
{
PreviewPlayer::PreviewPlayer (juce::AudioDeviceManager& d, juce::AudioFormatManager& f) : devices (d), formats (f)
{
    readAhead.startThread();
    sourcePlayer.setSource (&transport);
}

PreviewPlayer::~PreviewPlayer()
{
    // Unloading comes first because the transport's read-ahead buffer is served by the thread
    // stopped below.
    stop();
    sourcePlayer.setSource (nullptr);
    readAhead.stopThread (2000);
}

std::unique_ptr<juce::AudioFormatReader> PreviewPlayer::openReader (const juce::File& file)
{
    if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
        return reader;

    // A multipart envelope: its audio part is read through a view of the file.
    const auto part = multipartaudio::findAudioPartInFile (file);
    if (! part.has_value())
        return nullptr;

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            return nullptr;

        auto view = std::make_unique<juce::SubregionStream> (stream.release(), static_cast<juce::int64> (part->offset),
                                                             static_cast<juce::int64> (part->length), true);
        if (std::unique_ptr<juce::AudioFormatReader> reader { formats.getKnownFormat (i)->createReaderFor (view.get(), true) })
        {
            view.release(); // the reader owns it now
            return reader;
        }
    }
    return nullptr;
}

bool PreviewPlayer::play (const juce::File& file, double startSec)
{
    stop();

    auto reader = openReader (file);
    if (reader == nullptr)
        return false;

    // The fallback keeps the division finite when a reader reports no rate.
    const auto rate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    durationSeconds = static_cast<double> (reader->lengthInSamples) / rate;
    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    transport.setSource (readerSource.get(), 32768, &readAhead, rate);

    if (! registered)
    {
        devices.addAudioCallback (&sourcePlayer);
        registered = true;
    }

    // Seeking follows the registration because adding the callback to a running device prepares
    // the transport, which sets the rate seek() needs. With no rate the seek is skipped and
    // playback begins at 0.
    seek (startSec);
    transport.start();
    return true;
}

void PreviewPlayer::pause()
{
    transport.stop();
}

void PreviewPlayer::resume()
{
    if (isLoaded())
        transport.start();
}

void PreviewPlayer::detach()
{
    transport.stop(); // waits for the audio thread to see it
    // The transport holds a bare pointer to the reader source, so it must let go before
    // readerSource is reset.
    transport.setSource (nullptr);
    if (registered)
    {
        devices.removeAudioCallback (&sourcePlayer);
        registered = false;
    }
    readerSource.reset();
    durationSeconds = 0.0;
}

void PreviewPlayer::stop()
{
    detach();
}

void PreviewPlayer::seek (double seconds)
{
    if (transportSampleRate.load() > 0.0)
        transport.setPosition (juce::jlimit (0.0, durationSeconds, seconds));
}

bool PreviewPlayer::hasEnded() const
{
    if (! isLoaded())
        return false;

    return transport.hasStreamFinished() || (! readerSource->isLooping() && transport.getNextReadPosition() >= transport.getTotalLength());
}

double PreviewPlayer::getPositionSeconds() const
{
    const auto rate = transportSampleRate.load();
    // Both numbers are at the device's rate: one second into a 44.1 kHz file, a 48 kHz device
    // gives 48000 / 48000 = 1.0.
    return rate > 0.0 ? static_cast<double> (transport.getNextReadPosition()) / rate : 0.0;
}
} // namespace quillmoor
