/*
 * Checks beat tracking at two levels. BeatAnalyzer is first given handmade onset envelopes with
 * spikes at known frames, so that beats, tempo, trimming and time signature can be worked out by
 * hand. Then a synthetic click track goes through the whole path from audio, and its beats are
 * compared with the known spacing, with the same steps done one by one, and with aubio where that
 * is installed. The spike tests use 22050 Hz and a hop of 512, about 23.2 ms per frame.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Beats.h"
#include "analysis/Errors.h"
#include "analysis/MusicAnalyzer.h"
#include "analysis/Primitives.h"
#include "analysis/Resample.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;
namespace support = arvane::testing;

namespace
{
// Several tests copy these settings and change a single field, so that a different result can come
// from that field alone.
const BeatConfig facade_beats { 120.0f, 60.0f, 200.0f, 100.0f, true, 2048, 512 };

// `strength` receives the spike's ordinal, not its frame: with a period of 20, k = 2 is the spike
// at frame 40.
std::vector<float> spikes (int frames, int period, std::function<float (int)> strength = [] (int) { return 1.0f; })
{
    std::vector<float> envelope (static_cast<size_t> (frames), 0.0f);
    for (int i = 0, k = 0; i < frames; i += period, ++k)
        envelope[static_cast<size_t> (i)] = strength (k);
    return envelope;
}

/** 30 s of 20 ms decaying 1 kHz clicks at 120 BPM. */
std::vector<float> click_track (int rate, float bpm, float seconds)
{
    std::vector<float> out (static_cast<size_t> (seconds * static_cast<float> (rate)), 0.0f);
    // Rounded to whole samples so the spacing never drifts: 120 BPM at 44.1 kHz is exactly 22050
    // samples.
    const auto period = static_cast<size_t> (std::lround (60.0f / bpm * static_cast<float> (rate)));
    // A fiftieth of a second, 882 samples at 44.1 kHz. The decay below has a fifth of that as its
    // time constant, so a click has fallen to about e^-5 of its level where it is cut and ends
    // without a second audible edge.
    const auto click = static_cast<size_t> (rate / 50);
    for (size_t start = 0; start < out.size(); start += period)
        for (size_t i = 0; i < click && start + i < out.size(); ++i)
            out[start + i] = 0.8f * std::exp (-static_cast<float> (i) / (static_cast<float> (click) / 5.0f))
                             * std::sin (2.0f * static_cast<float> (M_PI) * 1000.0f * static_cast<float> (i) / static_cast<float> (rate));
    return out;
}
} // namespace

TEST (BeatAnalyzer, BeatsLandOnSpikes)
{
    const BeatAnalyzer analyzer (spikes (600, 20), 22050, 512, facade_beats);
    // 600 frames hold 30 spikes; the bound leaves room for a few lost at the ends. It also guards
    // the access to beat 1 further down.
    ASSERT_GE (analyzer.beats().size(), 25u);
    for (size_t k = 0; k < analyzer.beats().size(); ++k)
    {
        EXPECT_EQ (analyzer.beats()[k].frame % 20, 0) << k;
        if (k > 0)
        {
            // The remainder check alone would accept a skipped spike, since a gap of 40 also lands
            // on multiples of 20.
            EXPECT_EQ (analyzer.beats()[k].frame - analyzer.beats()[k - 1].frame, 20);
        }
    }
    EXPECT_FLOAT_EQ (analyzer.beats()[1].time, frames_to_time (analyzer.beats()[1].frame, 22050, 512));
    // 20 frames of 512 samples last 0.4644 s, which is about 129.2 BPM and so within the
    // configured 60 to 200.
    EXPECT_NEAR (analyzer.bpm(), 60.0f / (20.0f * 512.0f / 22050.0f), 0.01f);
    EXPECT_EQ (analyzer.beat_times().size(), analyzer.beats().size());
}

TEST (BeatAnalyzer, TrimDropsWeakBeatsAtTheEndsOnly)
{
    // Spikes 0 and 1 and the last are weak; spike 10 in the middle is weak too but stays.
    const auto envelope = spikes (600, 20, [] (int k) { return k < 2 || k == 29 || k == 10 ? 0.05f : 1.0f; });

    const BeatAnalyzer trimmed (envelope, 22050, 512, facade_beats);
    ASSERT_FALSE (trimmed.beats().empty());
    // Of spikes 0 to 29, the first strong one is spike 2 at frame 40 and the last is spike 28 at
    // frame 560. The weak spike 10 lies at frame 200, between strong beats, and must survive.
    EXPECT_EQ (trimmed.beats().front().frame, 40);
    EXPECT_EQ (trimmed.beats().back().frame, 560);
    const auto middle = std::find_if (trimmed.beats().begin(), trimmed.beats().end(), [] (const Beat& b) { return b.frame == 200; });
    EXPECT_NE (middle, trimmed.beats().end());

    // The same envelope without trimming starts at frame 0, which shows that the tracker finds the
    // weak beats and that trimming is what removes them.
    auto untrimmed_config = facade_beats;
    untrimmed_config.trim = false;
    const BeatAnalyzer untrimmed (envelope, 22050, 512, untrimmed_config);
    EXPECT_EQ (untrimmed.beats().front().frame, 0);
}

TEST (BeatAnalyzer, TimeSignatureFromAccents)
{
    struct Case { int spike_count; std::function<float (int)> strength; int numerator; float confidence; };
    const Case cases[] = {
        { 7, [] (int) { return 1.0f; }, 4, 0.5f },                          // too few beats
        { 12, [] (int k) { return k % 3 == 0 ? 2.0f : 1.0f; }, 3, 1.0f },   // every third beat twice as strong
        { 12, [] (int) { return 1.0f; }, 3, 0.5f },                         // equal accents: 3 wins ties
        { 16, [] (int k) { return k % 4 == 0 ? 1.0f : 0.5f; }, 4, 1.0f },
    };

    for (const auto& c : cases)
    {
        auto config = facade_beats;
        // With trimming on, weak beats at the ends could vanish, which would change the beat count
        // and where the accents fall.
        config.trim = false;
        // The envelope ends on its last spike: 7 spikes need 7 * 20 - 19 = 121 frames, with the
        // last at frame 120. No silent tail is left in which a further beat could be placed.
        const BeatAnalyzer analyzer (spikes (c.spike_count * 20 - 19, 20, c.strength), 22050, 512, config);
        ASSERT_EQ (static_cast<int> (analyzer.beats().size()), c.spike_count);
        EXPECT_EQ (analyzer.time_signature().numerator, c.numerator) << c.spike_count;
        EXPECT_EQ (analyzer.time_signature().denominator, 4);
        EXPECT_FLOAT_EQ (analyzer.time_signature().confidence, c.confidence) << c.spike_count;
    }
}

TEST (BeatAnalyzer, DegenerateInputs)
{
    const BeatAnalyzer empty (std::vector<float> {}, 22050, 512, facade_beats);
    EXPECT_TRUE (empty.beats().empty());
    // Without any frames the tempo is the 120 BPM of the settings, and the time signature is 4/4
    // with confidence 0, below the 0.5 given for a few beats.
    EXPECT_EQ (empty.bpm(), 120.0f);
    EXPECT_EQ (empty.time_signature().numerator, 4);
    EXPECT_EQ (empty.time_signature().confidence, 0.0f);

    // The envelope is not empty here, so it is the tempo of 0, from which no beat period follows,
    // that has to give an empty list.
    auto no_tempo = facade_beats;
    no_tempo.start_bpm = 0.0f;
    const BeatAnalyzer zero (std::vector<float> (500, 1.0f), 22050, 512, no_tempo);
    EXPECT_TRUE (zero.beats().empty());
    EXPECT_EQ (zero.bpm(), 0.0f);

    // 1000 BPM at 8000 Hz with a hop of 512 is 0.94 frames per beat.
    const BeatAnalyzer fast (std::vector<float> (500, 1.0f), 8000, 512, { 1000.0f, 900.0f, 1100.0f, 100.0f, true, 2048, 512 });
    EXPECT_TRUE (fast.beats().empty());

    try
    {
        // Audio without samples is an error, whereas the empty envelope above is accepted and
        // gives no beats.
        BeatAnalyzer (Audio(), facade_beats);
        ADD_FAILURE() << "expected an exception";
    }
    catch (const ArvaneException& e)
    {
        EXPECT_EQ (e.code, ErrorCode::InvalidParameter);
    }
}

TEST (BeatTracking, ClickTrackAt120Bpm)
{
    const int rate = 44100;
    const auto clicks = click_track (rate, 120.0f, 30.0f);

    const auto times = quick::detect_beats (clicks.data(), clicks.size(), rate);
    // 30 s at 120 BPM hold 60 clicks; five may be missing.
    ASSERT_GE (times.size(), 55u);
    // Beats sit on whole frames, and 0.5 s is 21.53 of them, so correct gaps are 21 or 22 frames,
    // 0.488 s or 0.511 s. The tolerance is about one frame.
    for (size_t k = 1; k < times.size(); ++k)
        EXPECT_NEAR (times[k] - times[k - 1], 0.5f, 0.023f) << k;

    const auto working = resample (Audio::from_vector (clicks, rate), 22050);
    const BeatAnalyzer analyzer (working, { 120.0f, 30.0f, 300.0f, 100.0f, true, 2048, 512 });
    RecordProperty ("bpm", std::to_string (analyzer.bpm()));
    EXPECT_GE (analyzer.bpm(), 119.0f);
    EXPECT_LE (analyzer.bpm(), 121.0f);
    // Floats are compared without a tolerance: the one-call form must give exactly the times of
    // resampling to 22050 Hz and analysing with the settings above.
    EXPECT_EQ (analyzer.beat_times(), times);

    const auto sox = support::find_program ("sox");
    const auto aubio = support::find_program ("aubio");
    // The skip comes after the checks that need no outside program, so those run on any machine.
    if (! sox || ! aubio)
        GTEST_SKIP() << "sox or aubio is not installed";

    const auto folder = quillmoor::testing::makeTempFolder ("clicks");
    const auto raw = folder.getChildFile ("clicks.raw"), wav = folder.getChildFile ("clicks.wav");
    support::write_raw_floats (raw, clicks);
    // A raw file has no header, so sox has to be told the sample type, width, rate and channel
    // count.
    ASSERT_TRUE (support::run_program ({ *sox, "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "44100", "-c", "1",
                                         raw.getFullPathName().toStdString(), "-b", "16", wav.getFullPathName().toStdString() }));
    const auto output = support::run_program ({ *aubio, "beat", wav.getFullPathName().toStdString() });
    ASSERT_TRUE (output);
    // aubio's tracker reports only part of the beats of a sparse click track (about a
    // quarter of them here); every one it reports must be one of ours.
    const auto reference = support::parse_numbers (*output);
    // Keeps an almost empty output from passing, and the share computed below from dividing by
    // zero.
    ASSERT_GE (reference.size(), 10u);

    size_t matched = 0;
    // 50 ms is a tenth of the click spacing, so a reference beat cannot match the neighbouring
    // click.
    for (const double t : reference)
        if (std::any_of (times.begin(), times.end(), [t] (float ours) { return std::abs (ours - t) <= 0.05; }))
            ++matched;
    RecordProperty ("aubio_beats_matched", std::to_string (matched) + " of " + std::to_string (reference.size()));
    // Of 15 reference beats, 14 matches pass (0.93) and 13 fail (0.87).
    EXPECT_GE (static_cast<double> (matched) / static_cast<double> (reference.size()), 0.9)
        << matched << " of " << reference.size() << " reference beats matched";
}
