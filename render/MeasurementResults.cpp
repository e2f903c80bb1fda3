// What a measurement job makes of its taps once the render has ended: the loudness series,
// the spectrum reports with their masking, the master's stored-file loudness and the
// listening capture; and what destroying a job cleans up.
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "render/LoudnessTapPlugin.h"
#include "render/MasteringAnalysis.h"
#include "render/MeasurementJob.h"
#include "services/FileWriting.h"

#include <cmath>

namespace quillmoor
{
namespace
{
// Full scale, 1.0, gives 0 dB and 0.5 about -6.02. Zero, where the logarithm would be minus
// infinity, and anything at or below 0.00001 give -100, so a silent point is still a finite
// number.
double levelDb (double amplitude)
{
    return amplitude > 0.0 ? std::max (20.0 * std::log10 (amplitude), -100.0) : -100.0;
}

// Null when the job did not find the track or the plug-in is of another type; the callers turn
// that into a missing-track error.
LoudnessTapPlugin* tapOf (const LoudnessRenderer::Job::Tap& tap)
{
    return tap.found ? dynamic_cast<LoudnessTapPlugin*> (tap.plugin.get()) : nullptr;
}
} // namespace

LoudnessRenderer::Job::~Job()
{
    // The result is an object only after a successful write. Failures are plain strings, so they
    // name no file to delete here.
    if (listening && ! listeningFileKept && listeningResult.isObject())
        if (const auto path = listeningResult["filePath"].toString(); juce::File::isAbsolutePath (path))
            juce::File (path).deleteFile();

    // The taps hold plug-in pointers, so they are dropped before the copy is released.
    taps.clear();
    if (copy != nullptr)
        releaseCopy();
    renderFile.deleteFile();
}

// Takes one branch at most, listening before spectrum before master file. A plain loudness job has
// nothing to do here, since loudnessResult() reads the taps itself; with a master file this must
// run first, or the mastering entry holds no analysis. After an early cancel the results stay as
// they were.
void LoudnessRenderer::Job::analyse()
{
    if (cancelled.load())
        return;

    if (listening)
        writeListeningCapture();
    else if (spectrum)
        makeSpectrumResult();
    else if (rendersMasterFile)
        masteringResult = analyseMasteringFile (renderFile, [this] { return cancelled.load(); }, {});
}

// Uses the first tap alone. Leaves either an object describing the file or an error string in
// listeningResult, and the destructor relies on that difference.
void LoudnessRenderer::Job::writeListeningCapture()
{
    auto* tap = taps.empty() ? nullptr : tapOf (taps.front());
    if (tap == nullptr)
    {
        listeningResult = "error: Requested listening track does not exist";
        return;
    }

    const auto file = folders::temporaryFolder().getChildFile ("quillmoor_listening_" + juce::Uuid().toString() + ".wav");
    juce::AudioBuffer<float> audio (tap->capture);
    // An inaudible track still gets a file of the full length, filled with silence.
    if (! taps.front().audible)
        audio.clear();

    // The lambda's end destroys the writer and its stream, which completes and closes the file
    // before it is hashed or deleted below.
    const auto written = [&]
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
        if (stream->failedToOpen())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (wavFormat.createWriterFor (stream.get(), LoudnessTapPlugin::captureRate, 2, 24, {}, 0));
        if (writer == nullptr)
            return false;
        // The writer owns the stream from here on; without the release it would be deleted twice.
        // Until then a failed creation leaves the stream to the unique_ptr.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }();

    if (! written)
    {
        // An error string carries no path, so the destructor could not find a half-written file
        // later.
        file.deleteFile();
        listeningResult = "error: Could not write listening capture";
        return;
    }

    // Hashes the serialised state, so that a capture can be matched to the state it was made from.
    juce::MemoryOutputStream snapshot (256);
    stateSnapshot.writeToStream (snapshot);
    editStateSha256 = services::filewriting::sha256OfBytes (snapshot.getData(), snapshot.getDataSize());

    listeningResult = json::object ({ { "success", true },
                                      { "filePath", file.getFullPathName() },
                                      { "sha256", services::filewriting::sha256OfFile (file) },
                                      { "editStateSha256", editStateSha256 },
                                      { "trackId", taps.front().trackId },
                                      { "startSeconds", startSeconds },
                                      { "endSeconds", endSeconds },
                                      { "sampleRate", LoudnessTapPlugin::captureRate },
                                      { "frameCount", audio.getNumSamples() },
                                      { "normalized", false },
                                      { "processing", listeningChain },
                                      { "signalPoint", taps.front().trackId == "999" ? "post-master-fader" : "post-track-fader-pan-before-destination-master" } });
}

// Reports one entry per tap, in tap order, then compares the tracks that could be measured. A
// missing track yields an error entry and takes no part in the masking.
void LoudnessRenderer::Job::makeSpectrumResult()
{
    juce::Array<juce::var> tracks, masking;
    std::vector<std::pair<juce::String, spectrum::SpectrumAccumulator*>> measured;
    std::vector<std::unique_ptr<spectrum::SpectrumAccumulator>> silent;
    const auto frames = static_cast<std::int64_t> (std::llround ((endSeconds - startSeconds) * LoudnessTapPlugin::captureRate));

    for (auto& tap : taps)
    {
        auto* plugin = tapOf (tap);
        if (plugin == nullptr || plugin->accumulator == nullptr)
        {
            tracks.add (json::object ({ { "trackId", tap.trackId }, { "error", "Track " + tap.trackId + " does not exist" } }));
            continue;
        }

        auto* accumulator = plugin->accumulator.get();
        // An inaudible track is reported from a fresh accumulator that was fed nothing. The silent
        // list owns these until the masking loop is done, and its unique_ptrs keep their addresses
        // valid while the list grows.
        if (! tap.audible)
            accumulator = silent.emplace_back (std::make_unique<spectrum::SpectrumAccumulator> (LoudnessTapPlugin::captureRate, frames)).get();

        // Each accumulator is finished here, before the masking loop below reads it.
        tracks.add (accumulator->finish (tap.trackId));
        measured.emplace_back (tap.trackId, accumulator);
    }

    // Each unordered pair is compared once: three measured tracks give 0-1, 0-2 and 1-2.
    for (size_t i = 0; i < measured.size(); ++i)
        for (size_t j = i + 1; j < measured.size(); ++j)
            masking.add (spectrum::masking (*measured[i].second, measured[i].first, *measured[j].second, measured[j].first));

    spectrumResult = json::object ({ { "success", true },
                                     { "startSeconds", startSeconds },
                                     { "endSeconds", endSeconds },
                                     { "sampleRate", LoudnessTapPlugin::captureRate },
                                     { "tracks", tracks },
                                     { "masking", masking } });
}

// Groups the taps' bins into points and builds the level series and the totals from the same sums.
// Relies on every tap found holding at least binCount bins.
juce::var LoudnessRenderer::Job::loudnessResult() const
{
    const auto bins = std::max<std::int64_t> (0, binCount);
    // The largest of three bin counts wins. An interval of 250 ms asks for 3 bins; 1500 bins also
    // need (1500 + 599) / 600 = 3, giving 500 points, so a series never exceeds 600. The 1e-6
    // keeps a quotient such as 3.0000000001 from becoming 4.
    const auto perPoint = std::max ({ static_cast<std::int64_t> (std::ceil (intervalMs / 100.0 - 1e-6)), (bins + 599) / 600, std::int64_t { 1 } });
    const auto pointMs = static_cast<double> (perPoint) * 100.0;

    juce::Array<juce::var> tracks;
    for (const auto& tap : taps)
    {
        auto* plugin = tapOf (tap);
        if (plugin == nullptr)
        {
            tracks.add (json::object ({ { "trackId", tap.trackId }, { "intervalMs", pointMs }, { "error", "Track " + tap.trackId + " does not exist" } }));
            continue;
        }

        juce::Array<juce::var> rms, peaks;
        double totalSquares = 0.0, totalExpected = 0.0;
        float largestPeak = 0.0f;
        juce::int64 clipped = 0;

        for (std::int64_t first = 0; first < bins; first += perPoint)
        {
            double squares = 0.0, expected = 0.0;
            float peak = 0.0f;
            juce::int64 pointClipped = 0;

            for (auto b = first; b < std::min (bins, first + perPoint); ++b)
            {
                const auto& bin = plugin->bins[static_cast<size_t> (b)];
                const auto binStart = startSeconds + static_cast<double> (b) * LoudnessTapPlugin::binSeconds;
                // The last bin may reach past the end of the range: with 0.1 s bins and a 0.25 s
                // range, the third counts only 0.05 s of frames.
                const auto binFrames = LoudnessTapPlugin::captureRate
                                       * std::max (0.0, std::min (startSeconds + static_cast<double> (b + 1) * LoudnessTapPlugin::binSeconds, endSeconds) - binStart);
                // Two channels' worth of samples is the least a bin counts for, so samples that
                // never arrived weigh as silence. If half of them came, all at 1.0, the RMS is
                // sqrt (0.5), about -3.01 dB, not 0.
                expected += std::max (2.0 * binFrames, static_cast<double> (bin.sampleCount));

                if (tap.audible)
                {
                    squares += bin.sumSquares;
                    peak = std::max (peak, bin.peak);
                    pointClipped += bin.clippedSamples;
                }
            }

            rms.add (levelDb (expected > 0.0 ? std::sqrt (squares / expected) : 0.0));
            peaks.add (levelDb (peak));
            // The integrated level comes from the summed squares, not from the points' decibels: a
            // full-scale point and an equally long silent one give -3.01 dB, where averaging 0 and
            // -100 would give -50.
            totalSquares += squares;
            totalExpected += expected;
            largestPeak = std::max (largestPeak, peak);
            clipped += pointClipped;
        }

        auto track = json::object ({ { "trackId", tap.trackId },
                                     { "intervalMs", pointMs },
                                     { "rmsDb", rms },
                                     { "peakDb", peaks },
                                     { "integratedRmsDb", levelDb (totalExpected > 0.0 ? std::sqrt (totalSquares / totalExpected) : 0.0) },
                                     { "maxPeakDb", levelDb (largestPeak) },
                                     { "clippedSampleCount", clipped } });
        // Only the entry with this id carries the analysis that analyse() stored.
        if (rendersMasterFile && tap.trackId == "999")
            track.getDynamicObject()->setProperty ("mastering", masteringResult);

        tracks.add (track);
    }

    return json::object ({ { "success", true }, { "intervalMs", pointMs }, { "startSeconds", startSeconds }, { "endSeconds", endSeconds }, { "tracks", tracks } });
}
} // namespace quillmoor
