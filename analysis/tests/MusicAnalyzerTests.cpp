/*
 * Runs the whole analyzer on synthesised sound whose chords, key and tempo are known in advance.
 * The first tests cover the working sample rate, the reuse of intermediate products and the chroma
 * path with its extra stages switched off. The later ones compare chords and keys with the
 * progression that was synthesised. Most of them share one job configuration and change only the
 * fields they are about.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Errors.h"
#include "analysis/MusicAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;
namespace support = arvane::testing;
using support::expect_code;
using support::expect_invalid;

namespace
{
using support::key_job;

// The root is a MIDI note number, so root_midi % 12 is its pitch class: 60 gives 0 for C, 69 gives
// 9 for A.
struct Triad
{
    int root_midi;
    ChordQuality quality;
};

/** Triads of 2 s each, repeated to fill `seconds`: bass root an octave down, the three
    notes with two soft overtones each, struck again on every beat at 120 BPM. */
std::vector<float> progression (const std::vector<Triad>& chords, int rate, float seconds)
{
    // Equal temperament around note 69 at 440 Hz; 57, an octave lower, gives 220 Hz.
    auto hz = [] (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); };
    std::vector<float> out (static_cast<size_t> (seconds * static_cast<float> (rate)));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Truncation picks the 2 s slot and the modulo repeats the list: with four chords, 9 s
        // falls in slot 4 and plays the first chord again.
        const auto& chord = chords[static_cast<size_t> (t / 2.0) % chords.size()];
        const double since_beat = std::fmod (t, 0.5);
        // Each beat rises from 0 over 5 ms, then decays towards half level: about 0.98 at 5 ms and
        // 0.51 just before the next beat. The jump in level gives the beat tracker its onsets,
        // while the held half keeps the chord sounding.
        const double envelope = std::min (1.0, since_beat / 0.005) * (0.5 + 0.5 * std::exp (-since_beat * 8.0));
        // Every quality but Minor gets a major third, so only major and minor triads are rendered
        // faithfully.
        const int third = chord.quality == ChordQuality::Minor ? 3 : 4;

        double value = 0.25 * std::sin (2.0 * M_PI * hz (chord.root_midi - 12) * t);
        for (const int interval : { 0, third, 7 })
            for (int harmonic = 1; harmonic <= 3; ++harmonic)
                value += 0.2 / harmonic * std::sin (2.0 * M_PI * harmonic * hz (chord.root_midi + interval) * t);
        // The sines add up to at most 0.25 + 3 * 0.2 * (1 + 1/2 + 1/3) = 1.35, so the factor 0.5
        // keeps the output below 0.68 and it cannot clip.
        out[i] = static_cast<float> (0.5 * envelope * value);
    }
    return out;
}

// Takes the chroma key first and then lets the chords from the same analyzer confirm or replace
// it.
Key analyse_key (const std::vector<float>& samples, int rate)
{
    MusicAnalyzer analyzer (Audio::from_buffer (samples.data(), samples.size(), rate), key_job);
    const auto key = analyzer.key();
    return refine_key_with_chords (key, analyzer.chords());
}

} // namespace

TEST (MusicAnalyzer, WorkingRateIsAtMost22050)
{
    const auto samples = support::sine (440.0f, 0.5f, 22050, 4410);
    const auto at_limit = Audio::from_vector (samples, 22050);
    const MusicAnalyzer keeps (at_limit, key_job);
    EXPECT_EQ (keeps.working_sample_rate(), 22050);
    // The same pointer means that audio already at the limit is used without a copy.
    EXPECT_EQ (keeps.working_audio().data(), at_limit.data());

    // One hertz above the limit is enough to trigger resampling, while the 16000 Hz case below
    // shows that lower rates are not raised.
    const MusicAnalyzer resampled (Audio::from_vector (samples, 22051), key_job);
    EXPECT_EQ (resampled.working_sample_rate(), 22050);
    EXPECT_EQ (resampled.working_audio().sample_rate, 22050);

    const MusicAnalyzer low (Audio::from_vector (samples, 16000), key_job);
    EXPECT_EQ (low.working_sample_rate(), 16000);

    expect_invalid ([] { MusicAnalyzer (Audio(), key_job); });
    expect_invalid ([] { quick::detect_beats (nullptr, 0, 44100); });
    const float one = 0.0f;
    // The buffer is valid here, so it is the zero rate that has to be refused.
    expect_invalid ([&] { quick::detect_beats (&one, 1, 0); });
}

TEST (MusicAnalyzer, ProductsAreBuiltOnce)
{
    const int rate = 22050;
    const auto samples = progression ({ { 60, ChordQuality::Major }, { 67, ChordQuality::Major } }, rate, 8.0f);
    MusicAnalyzer analyzer (Audio::from_vector (samples, rate), key_job);
    // Constructing the analyzer does not compute the chroma; it waits for the first request.
    EXPECT_EQ (analyzer.build_counts().harmonic_chroma, 0);

    const auto key = analyzer.key();
    const auto first = analyzer.chords();
    const auto second = analyzer.chords();
    const auto& chroma = analyzer.harmonic_chroma();
    const auto& beats = analyzer.beat_analyzer();
    analyzer.mel_spectrogram();

    // Read after every product has been requested, some of them directly and again through others.
    // A count of 2 would mean that an expensive stage had run twice.
    const auto& counts = analyzer.build_counts();
    EXPECT_EQ (counts.harmonic_chroma, 1);
    EXPECT_EQ (counts.beat_analyzer, 1);
    EXPECT_EQ (counts.onset_envelope, 1);
    EXPECT_EQ (counts.spectrogram, 1);
    EXPECT_EQ (counts.mel_spectrogram, 1);
    EXPECT_EQ (counts.key_analyzer, 1);
    EXPECT_EQ (counts.chord_analyzer, 1);

    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (first[i].root, second[i].root);
        EXPECT_EQ (first[i].start, second[i].start);
    }
    // Equal addresses show that later calls return the stored object, not an equal copy.
    EXPECT_EQ (&chroma, &analyzer.harmonic_chroma());
    EXPECT_EQ (&beats, &analyzer.beat_analyzer());
    EXPECT_EQ (chroma.hop_length, 2048);
    EXPECT_EQ (chroma.n_chroma, 12);
    EXPECT_EQ (key.root, analyzer.key().root);
}

TEST (MusicAnalyzer, PlainChromaIsOneConstantQPass)
{
    const int rate = 22050;
    const auto samples = progression ({ { 57, ChordQuality::Minor } }, rate, 3.0f);
    const auto audio = Audio::from_vector (samples, rate);

    // With these three stages off, the chroma reduces to one constant-Q transform folded into 12
    // classes.
    auto plain = key_job;
    plain.use_hpss = false;
    plain.highpass_hz = 0.0f;
    plain.preemphasis_blend = false;
    MusicAnalyzer analyzer (audio, plain);
    // 84 bins at 12 per octave span seven octaves up from 32.7 Hz. The comparison below is exact,
    // so these settings have to stay equal to the ones the analyzer uses for this job.
    const auto expected = cqt_to_chroma (cqt (audio, { 2048, 32.7f, 84, 12, 1.0f, WindowType::Hann }, nullptr), 12);
    EXPECT_EQ (analyzer.harmonic_chroma().data, expected);

    // With the blend, the frame count stays that of the first pass.
    auto blended = plain;
    blended.preemphasis_blend = true;
    MusicAnalyzer blending (audio, blended);
    EXPECT_EQ (blending.harmonic_chroma().n_frames, static_cast<int> (expected.size() / 12));
    EXPECT_NE (blending.harmonic_chroma().data, expected);
}

TEST (MusicAnalyzer, ChordsAreFrameWiseWithoutBeats)
{
    // A tempo far too fast to track leaves the beat tracker without beats.
    auto config = key_job;
    config.bpm_min = 4000.0f;
    config.bpm_max = 6000.0f;
    config.start_bpm = 5000.0f;
    const int rate = 22050;
    MusicAnalyzer analyzer (Audio::from_vector (progression ({ { 60, ChordQuality::Major } }, rate, 4.0f), rate), config);
    // Confirms the premise: if beats were found, the checks below would no longer be about the
    // frame-wise path.
    EXPECT_TRUE (analyzer.beat_analyzer().beats().empty());
    const auto chords = analyzer.chords();
    ASSERT_FALSE (chords.empty());
    EXPECT_EQ (chords.front().root, 0);
    EXPECT_EQ (chords.front().start, 0.0f); // frame-wise segments start at frame 0
}

TEST (MusicAnalyzer, KeysOfTriadProgressions)
{
    // Twice the working limit, so these progressions go through the resampler as well.
    const int rate = 44100;
    struct Case { const char* name; std::vector<Triad> chords; PitchClass root; Mode mode; };
    const Case cases[] = {
        { "I-IV-V-I in C", { { 60, ChordQuality::Major }, { 65, ChordQuality::Major }, { 67, ChordQuality::Major }, { 60, ChordQuality::Major } }, 0, Mode::Major },
        { "I-IV-V-I in D", { { 62, ChordQuality::Major }, { 67, ChordQuality::Major }, { 69, ChordQuality::Major }, { 62, ChordQuality::Major } }, 2, Mode::Major },
        { "i-iv-V-i in A minor", { { 57, ChordQuality::Minor }, { 62, ChordQuality::Minor }, { 64, ChordQuality::Major }, { 57, ChordQuality::Minor } }, 9, Mode::Minor },
    };

    for (const auto& c : cases)
    {
        // Four chords of 2 s make an 8 s cycle, so 32 s holds four full rounds.
        const auto key = analyse_key (progression (c.chords, rate, 32.0f), rate);
        EXPECT_EQ (key.root, c.root) << c.name << ": " << pitch_class_name (key.root);
        EXPECT_EQ (key.mode, c.mode) << c.name;
    }
}

TEST (MusicAnalyzer, ChordLabelsOfACMajorProgression)
{
    const int rate = 44100;
    const std::vector<Triad> chords { { 60, ChordQuality::Major }, { 65, ChordQuality::Major }, { 67, ChordQuality::Major }, { 60, ChordQuality::Major } };
    MusicAnalyzer analyzer (Audio::from_vector (progression (chords, rate, 32.0f), rate), key_job);
    const auto segments = analyzer.chords();
    const auto& chroma = analyzer.harmonic_chroma();
    // 2048 / 22050 is about 0.093 s per frame.
    const float frame_seconds = static_cast<float> (chroma.hop_length) / static_cast<float> (chroma.sample_rate);

    // Every chroma frame at least 0.5 s from a chord change, checked against the segment covering it.
    int judged = 0, correct = 0;
    for (int t = 0; t < chroma.n_frames; ++t)
    {
        const float time = static_cast<float> (t) * frame_seconds;
        const float into_chord = std::fmod (time, 2.0f);
        if (time > 31.5f || into_chord < 0.5f || into_chord > 1.5f)
            continue;

        // Picks the slot with the same formula as `progression`, so the two have to change
        // together.
        const auto& expected = chords[static_cast<size_t> (time / 2.0f) % chords.size()];
        // Segments are half-open, so a frame exactly on a boundary belongs to the later one. A
        // frame that no segment covers is still judged, and counts as wrong.
        const auto segment = std::find_if (segments.begin(), segments.end(), [time] (const Chord& s) { return s.start <= time && time < s.end; });
        ++judged;
        if (segment != segments.end() && segment->root == expected.root_midi % 12 && segment->quality == expected.quality)
            ++correct;
    }

    // Only the middle second of each 2 s chord is judged, roughly 170 of some 345 frames. Stopping
    // here when there are too few keeps the ratio below meaningful and its divisor above zero.
    ASSERT_GT (judged, 100);
    ::testing::Test::RecordProperty ("correct_frames", correct);
    ::testing::Test::RecordProperty ("judged_frames", judged);
    EXPECT_GE (static_cast<double> (correct) / judged, 0.9) << correct << " of " << judged;
}
