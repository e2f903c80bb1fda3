/*
 * Records the device manager's current input into a WAV file. A begin reads the device's rate and
 * channels, creates the file in a private folder, builds a threaded writer on it and only then
 * registers the callback, so the audio thread finds everything ready. The callback reaches the
 * writer through an atomic pointer, which doubles as the running flag, and keeps the sample count
 * and peak that the message thread polls. A finish takes the callback off before it destroys the
 * writer, then reports the file or deletes it.
 */
#include "recording/AuxiliaryInputCapture.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor
{
namespace
{
/** The first free "input-capture.wav", "input-capture (2).wav", ... created exclusively, never
    through a link; an invalid file when none could be made. */
juce::File createCaptureFile (const juce::File& folder)
{
    for (int n = 1; n < 10000; ++n)
    {
        const auto candidate = folder.getChildFile (n == 1 ? juce::String ("input-capture.wav") : "input-capture (" + juce::String (n) + ").wav");
        // O_EXCL makes the existence test and the creation one step, so two callers cannot get the
        // same name. With input-capture.wav taken, n = 2 tries "input-capture (2).wav".
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            ::close (fd);
            return candidate;
        }
        // Only a taken name is worth another try; a full disk or missing rights would fail for the
        // next name too.
        if (errno != EEXIST)
            return {};
    }
    return {};
}
} // namespace

AuxiliaryInputCapture::AuxiliaryInputCapture (juce::AudioDeviceManager& manager) : devices (manager)
{
    writerThread.startThread (juce::Thread::Priority::normal);
}

AuxiliaryInputCapture::~AuxiliaryInputCapture()
{
    // The writer is a client of the thread, so it has to flush and go before the thread stops.
    finish (true);
    writerThread.stopThread (3000);
}

juce::File AuxiliaryInputCapture::capturesFolder()
{
    return folders::temporaryFolder().getChildFile ("Input Captures");
}

bool AuxiliaryInputCapture::begin (juce::String& error)
{
    if (isRunning())
        return (error = "An input capture is already active"), false;

    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || device->getCurrentSampleRate() <= 0)
        return (error = "No active native audio input device is available"), false;

    sampleRate = device->getCurrentSampleRate();
    const auto active = device->getActiveInputChannels().countNumberOfSetBits();
    // Four active channels give 2 and one gives 1; none also gives 1 here but is refused just
    // below.
    channelCount = active > 1 ? 2 : 1;
    if (active == 0)
        return (error = "The active native audio device has no enabled input channels"), false;

    // A private folder of our own: a file or a link planted in its place is refused.
    const auto folder = capturesFolder();
    const auto path = folder.getFullPathName().toRawUTF8();
    struct stat info {};
    // A folder left by an earlier capture passes through EEXIST. lstat then judges the entry
    // itself, where stat would follow a link to its target.
    if (folders::temporaryFolder() == juce::File() || (::mkdir (path, 0700) != 0 && errno != EEXIST) || ::lstat (path, &info) != 0 || ! S_ISDIR (info.st_mode))
        return (error = "Could not create the native input capture directory"), false;

    file = createCaptureFile (folder);
    if (file == juce::File())
        return (error = "Could not create the native input capture file"), false;

    const auto forget = [this] (const char* text, juce::String& out)
    {
        file.deleteFile();
        file = juce::File();
        out = text;
        return false;
    };

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
        return forget ("Could not create the native input capture file", error);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channelCount), 24, {}, 0));
    // On failure the unique_ptr still frees the stream, since createWriterFor takes it over only
    // when it succeeds.
    if (wavWriter == nullptr)
        return forget ("Could not create the native WAV writer", error);
    stream.release(); // the writer owns it now

    // The FIFO holds 131072 samples, about 2.7 s at 48 kHz, to ride out slow disk writes.
    writer = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (wavWriter.release(), writerThread, 131072);
    samplesWritten = 0;
    peak = 0.0f;
    activeWriter = writer.get();
    devices.addAudioCallback (this);
    callbackRegistered = true;
    return true;
}

void AuxiliaryInputCapture::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                                              int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i], numSamples);

    auto* target = activeWriter.load();
    // The writer reads channelCount pointers from the array, so a block with fewer inputs has to
    // be skipped.
    if (target == nullptr || numInputs < channelCount)
        return;

    // A full FIFO refuses the block; leaving before the count keeps the reported duration in step
    // with the samples accepted.
    if (! target->write (inputs, numSamples))
        return;

    samplesWritten += numSamples;

    auto loudest = 0.0f;
    for (int channel = 0; channel < channelCount; ++channel)
        if (inputs[channel] != nullptr)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (inputs[channel], numSamples);
            loudest = std::max ({ loudest, -range.getStart(), range.getEnd() });
        }

    // takePeak can swap in 0 between the load and the store. A failed exchange reloads seen, so
    // the comparison runs again on the new value.
    for (auto seen = peak.load(); loudest > seen && ! peak.compare_exchange_weak (seen, loudest);)
    {
    }
}

juce::var AuxiliaryInputCapture::finish (bool cancel)
{
    if (callbackRegistered)
    {
        // Once the removal returns, the callback is no longer running, so the writer can be
        // destroyed.
        devices.removeAudioCallback (this);
        callbackRegistered = false;
    }

    activeWriter = nullptr;
    // Destroying the writer drains the FIFO and closes the file, which makes the size read below
    // final.
    writer.reset();

    if (cancel)
    {
        file.deleteFile();
        file = juce::File();
        return {};
    }

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return {};

    const auto written = samplesWritten.load();
    // 96000 samples per channel at 48000 Hz give 2000 ms.
    auto reply = json::object ({ { "filePath", file.getFullPathName() },
                                 { "durationMs", sampleRate > 0 ? static_cast<double> (written) * 1000.0 / sampleRate : 0.0 },
                                 { "sampleRate", sampleRate },
                                 { "channelCount", channelCount },
                                 { "sizeBytes", file.getSize() },
                                 { "mimeType", "audio/wav" },
                                 { "fileName", file.getFileName() } });
    // Forgetting the file keeps the destructor's cancelling finish from deleting a capture already
    // handed over.
    file = juce::File();
    return reply;
}
} // namespace quillmoor
