/*
 * Decodes the stretch of an audio file that a region plays, mixes it to mono block by block and
 * derives a tempo, a key or both from it. analyzeAudioSource drives the work: it works out the
 * sample window, then pushes the same mono blocks to the tempo estimator and to the chroma
 * accumulator. The accumulator gathers samples into frames and adds each frame's spectrum to
 * twelve running sums, which are matched against the key profiles when an estimate is asked for.
 * Samples that have not yet filled a frame have no part in that estimate.
 */
#include "regions/RegionAnalysis.h"

#include "engine/AudioFormats.h"
#include "foundation/Json.h"
#include "regions/RegionProcess.h"
#include "regions/tempo/TempoEstimator.h"

#include <cmath>

namespace quillmoor::regionanalysis
{
namespace
{
// Both tables are indexed by semitones above the tonic, so index 0 is the tonic and index 7 the
// fifth. correlation turns them to each root in turn.
constexpr std::array<float, 12> majorProfile { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
constexpr std::array<float, 12> minorProfile { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

// Pearson correlation of the chroma with the profile turned to the given root. Both means are
// subtracted and the result is normalised, so only the shape of the chroma counts, not how loud or
// long the audio was.
float correlation (const std::array<float, 12>& c, const std::array<float, 12>& profile, int root)
{
    std::array<float, 12> t {};
    // For root 9 (A), i = 9 reads profile[0], the tonic weight, and i = 0 reads profile[3], as -9
    // % 12 + 12 is 3. Adding 12 keeps the index from going negative.
    for (int i = 0; i < 12; ++i)
        t[static_cast<size_t> (i)] = profile[static_cast<size_t> (((i - root) % 12 + 12) % 12)];

    float cMean = 0.0f, tMean = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        cMean += c[static_cast<size_t> (i)];
        tMean += t[static_cast<size_t> (i)];
    }
    cMean /= 12.0f;
    tMean /= 12.0f;

    float cross = 0.0f, cc = 0.0f, tt = 0.0f;
    for (int i = 0; i < 12; ++i)
    {
        const auto dc = c[static_cast<size_t> (i)] - cMean, dt = t[static_cast<size_t> (i)] - tMean;
        cross += dc * dt;
        cc += dc * dc;
        tt += dt * dt;
    }

    const auto product = cc * tt;
    // A silent chroma has no variance, so it scores 0 instead of dividing by zero.
    return product > 0.0f ? cross / std::sqrt (product) : 0.0f;
}
} // namespace

// The frame has twice the transform size because the frequency-only transform works in place and
// needs that much room. At 44100 Hz a bin is 44100 / 16384, about 2.69 Hz, wide.
KeyChromaAccumulator::KeyChromaAccumulator (double sampleRate)
    : window (size), binWidth (static_cast<float> (sampleRate / size)), frame (2 * size, 0.0f)
{
    double sum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        window[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (size - 1)));
        sum += window[static_cast<size_t> (i)];
    }
    // The window values add up to about half of size, so the scale is close to 2 and brings their
    // mean to 1.
    const auto scale = static_cast<float> (size / sum);
    for (auto& w : window)
        w *= scale;
}

// Blocks may have any length: each pass copies what still fits in the frame, and a remainder waits
// there for the next push.
void KeyChromaAccumulator::push (const float* samples, int count)
{
    while (count > 0)
    {
        const auto n = std::min (count, size - filled);
        std::copy (samples, samples + n, frame.begin() + filled);
        filled += n;
        samples += n;
        count -= n;
        if (filled == size)
            analyseFrame();
    }
}

void KeyChromaAccumulator::analyseFrame()
{
    juce::FloatVectorOperations::multiply (frame.data(), window.data(), size);
    fft.performFrequencyOnlyForwardTransform (frame.data());

    // Bin 0 is left out, and the range test drops the other bins outside 20 Hz to 2 kHz before
    // their logarithm is taken.
    for (int k = 1; k < size / 2; ++k)
    {
        const auto f = static_cast<float> (k) * binWidth;
        if (f < 20.0f || f > 2000.0f)
            continue;

        // Rounds to the nearest MIDI note, where A at 440 Hz is 69. At 44100 Hz bin 163 lies at
        // about 438.7 Hz, which gives 68.95, so note 69 and pitch class 9.
        const auto midi = static_cast<int> (std::round (12.0f * std::log2 (f / 440.0f) + 69.0f));
        pitchClasses[static_cast<size_t> ((midi % 12 + 12) % 12)] += frame[static_cast<size_t> (k)];
    }

    // The transform has left its output in the buffer, so it is cleared before new samples are
    // gathered from index 0.
    std::fill (frame.begin(), frame.end(), 0.0f);
    filled = 0;
}

KeyChromaAccumulator::Key KeyChromaAccumulator::estimateFrom (const std::array<float, 12>& chroma)
{
    Key best;
    // Silence scores 0 for every key, which beats this start value once, for C major; the strict
    // comparison then keeps it.
    float bestScore = -1.0f;
    for (int root = 0; root < 12; ++root)
        for (const bool minor : { false, true })
            if (const auto score = correlation (chroma, minor ? minorProfile : majorProfile, root); score > bestScore)
            {
                bestScore = score;
                best = { root, minor };
            }

    return best;
}

KeyChromaAccumulator::Key KeyChromaAccumulator::estimate() const
{
    return estimateFrom (pitchClasses);
}

const char* KeyChromaAccumulator::rootName (int pitchClass)
{
    static const char* const roots[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    return roots[((pitchClass % 12) + 12) % 12];
}

//==============================================================================
juce::var analyzeAudioSource (const WaveformSourceSnapshot& source, const juce::String& type, const std::function<bool()>& shouldCancel)
{
    const auto cancelled = [&] { return shouldCancel != nullptr && shouldCancel(); };

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (source.sourcePath)));
    // Written as a negated comparison so that a NaN sample rate is refused too.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples <= 0)
        return {};

    const bool wantTempo = type == "tempo" || type == "both";
    const bool wantKey = type == "key" || type == "both";

    const auto rate = reader->sampleRate;
    const auto fileLength = static_cast<std::int64_t> (reader->lengthInSamples);
    // A negative offset counts as 0, and one past the end is held at the file length, which leaves
    // an empty window and a void result.
    const auto start = std::clamp (static_cast<std::int64_t> (std::floor (std::max (source.sourceOffset, 0.0) * rate)), std::int64_t { 0 }, fileLength);
    const auto duration = source.loopLength > 0.0 ? std::min (source.length, source.loopLength) : source.length;
    const auto windowSamples = std::min (static_cast<std::int64_t> (std::ceil (std::max (duration, 0.0) * rate)), fileLength - start);
    if (windowSamples <= 0)
        return {};

    // At 48000 Hz the key needs at most 1,440,000 samples, so a key-only request stops reading
    // there, while a tempo request reads the whole window.
    const auto keySamples = std::min (static_cast<std::int64_t> (30.0 * rate), windowSamples);
    const auto toRead = wantTempo ? windowSamples : wantKey ? keySamples : 0;

    std::optional<tempo::TempoEstimator> tempoEstimator;
    std::optional<KeyChromaAccumulator> key;
    if (wantTempo)
        tempoEstimator.emplace (rate);
    if (wantKey)
        key.emplace (rate);

    constexpr int blockFrames = 65536;
    const int channels = std::max (1, static_cast<int> (reader->numChannels));
    juce::AudioBuffer<float> buffer (channels, blockFrames);
    std::vector<float> mono (blockFrames);
    // The channels are averaged, not summed, so the mono level does not grow with the channel
    // count.
    const auto scale = 1.0f / static_cast<float> (channels);

    for (std::int64_t position = 0; position < toRead;)
    {
        regionprocess::blockHook();
        // Cancellation is polled once for each block, before it is decoded.
        if (cancelled())
            return {};

        const auto n = static_cast<int> (std::min<std::int64_t> (toRead - position, blockFrames));
        if (! reader->read (&buffer, 0, n, start + position, true, true))
            return {};

        juce::FloatVectorOperations::clear (mono.data(), n);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::addWithMultiply (mono.data(), buffer.getReadPointer (c), scale, n);

        if (tempoEstimator)
            tempoEstimator->push (mono.data(), n);
        // With both results wanted, reading goes on past the key's 30 s. At 48000 Hz the block at
        // position 1,376,256 passes on only its first 63,744 samples, and later blocks none.
        if (key && position < keySamples)
            key->push (mono.data(), static_cast<int> (std::min<std::int64_t> (n, keySamples - position)));
        position += n;
    }

    auto* result = new juce::DynamicObject();
    if (tempoEstimator)
    {
        if (cancelled())
            return {};
        // When the estimator has no tempo to give, the property is left out.
        if (const auto bpm = tempoEstimator->estimateBpm())
            result->setProperty ("bpm", *bpm);
    }
    if (key)
    {
        const auto found = key->estimate();
        result->setProperty ("keySignature", json::object ({ { "root", KeyChromaAccumulator::rootName (found.root) },
                                                              { "quality", found.minor ? "minor" : "major" } }));
    }
    return juce::var (result);
}
} // namespace quillmoor::regionanalysis
