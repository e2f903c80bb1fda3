// The tempo lane's jobs ("tempo.analyzeKey", "tempo.analyzeBeats", "tempo.renderTimeWarp"):
// a local audio file read as one channel on the "Quillmoor Tempo" pool, analysed with the
// music analysis library and answered on the message thread, the beat list as a bridge
// snapshot; or re-timed by keyframes into a new file.
#include "jobs/TempoAnalysis.h"

#include "analysis/MusicAnalyzer.h"
#include "engine/AudioFormats.h"
#include "foundation/Json.h"
#include "jobs/AsyncRouter.h"
#include "regions/TimeWarp.h"

#include <cmath>
#include <exception>

namespace quillmoor::jobs
{
namespace tempo
{
namespace
{
const arvane::MusicAnalyzerConfig keySettings {
    2048,  // FFT size
    512,   // hop
    60.0f, // lowest tempo
    200.0f,
    120.0f, // start tempo
    true,   // chords from triad templates only
    true,   // harmonic part before the chroma
    80.0f,  // high-pass before the chroma
    true,   // second constant-Q pass
    4,      // constant-Q hop = 4 hops
};

juce::var keyOf (const float* samples, size_t count, int sampleRate)
{
    const auto audio = arvane::Audio::from_buffer (samples, count, sampleRate);
    arvane::MusicAnalyzer analyzer (audio, keySettings);
    const auto key = arvane::refine_key_with_chords (analyzer.key(), analyzer.chords());

    return json::object ({ { "root", arvane::pitch_class_name (key.root) },
                           { "quality", key.mode == arvane::Mode::Major ? "major" : "minor" } });
}

double toMicroseconds (double seconds)
{
    return std::round (seconds * 1000000.0) / 1000000.0;
}
} // namespace

juce::var analyzeKey (const juce::var& params, juce::AudioFormatManager& formats, const StopTest& shouldStop)
{
    double sampleRate = 0.0;
    juce::var error;
    const auto samples = timewarp::readMono (params, formats, shouldStop, sampleRate, error);
    if (timewarp::isError (error))
        return error;

    const auto half = samples.size() / 2;
    const size_t bounds[] = { 0, half, samples.size() };
    juce::Array<juce::var> segments;

    for (int segment = 0; segment < 2; ++segment)
    {
        if (shouldStop != nullptr && shouldStop())
            return timewarp::cancelled();

        try
        {
            segments.add (keyOf (samples.data() + bounds[segment], bounds[segment + 1] - bounds[segment], juce::roundToInt (sampleRate)));
        }
        catch (const std::exception& e)
        {
            return timewarp::makeError ("UNKNOWN", juce::String ("Key detection failed: ") + e.what());
        }
    }

    return json::object ({ { "segments", segments }, { "durationSec", static_cast<double> (samples.size()) / sampleRate } });
}

juce::var analyzeBeats (const juce::var& params, juce::AudioFormatManager& formats, const StopTest& shouldStop)
{
    double sampleRate = 0.0;
    juce::var error;
    const auto samples = timewarp::readMono (params, formats, shouldStop, sampleRate, error);
    if (timewarp::isError (error))
        return error;

    std::vector<float> beats;
    try
    {
        beats = arvane::quick::detect_beats (samples.data(), samples.size(), juce::roundToInt (sampleRate));
    }
    catch (const std::exception& e)
    {
        return timewarp::makeError ("UNKNOWN", juce::String ("Beat detection failed: ") + e.what());
    }

    if (shouldStop != nullptr && shouldStop())
        return timewarp::cancelled();

    juce::Array<juce::var> times;
    for (const auto beat : beats)
        if (std::isfinite (beat))
            times.add (toMicroseconds (beat));

    return json::object ({ { "beatTimesSec", times }, { "durationSec", static_cast<double> (samples.size()) / sampleRate } });
}
} // namespace tempo

//==============================================================================
void AsyncRouter::analyzeTempo (const Request& request)
{
    // The job shares nothing with the request: its parameters are a deep copy. Only the
    // write rule is checked here (a render writes where the page says); every other
    // refusal comes from the worker.
    const bool analyseKey = request.method == "tempo.analyzeKey";
    const bool renderWarp = request.method == "tempo.renderTimeWarp";

    if (renderWarp)
    {
        const auto outputPath = request.params.getProperty ("outputFilePath", {}).toString();
        if ((outputPath.startsWithChar ('/') || outputPath.startsWithChar ('~')) && ! isAllowedOutputPath (outputPath))
        {
            request.reply (timewarp::makeError ("INVALID_STATE", "Cannot write to " + juce::File (outputPath).getParentDirectory().getFullPathName()));
            return;
        }
    }

    queueJob ("tempo", [this, params = request.params.clone(), analyseKey, renderWarp, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        juce::AudioFormatManager formats;
        registerQuillmoorAudioFormats (formats);

        auto result = renderWarp   ? timewarp::renderTimeWarp (params, formats, shouldStop)
                      : analyseKey ? tempo::analyzeKey (params, formats, shouldStop)
                                   : tempo::analyzeBeats (params, formats, shouldStop);

        // Runs only while the router (and so `this`) exists.
        return [this, result = std::move (result), replyAsItIs = analyseKey || renderWarp, reply]
        {
            if (replyAsItIs || timewarp::isError (result))
                reply (result);
            else
                reply (host.storeBridgeSnapshotJson (json::toString (result, json::Layout::compact)));
        };
    });
}
} // namespace quillmoor::jobs
