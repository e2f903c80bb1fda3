// The library's results on synthesised thirty-second pieces against the values recorded
// from an earlier build of it: labels exactly, times within 1e-4 s, and samples of the
// intermediate matrices within 1e-5 of the largest value of their frame.
//
// The pieces come from golden/pieces.py (Debian's Python 3 with numpy). To record the
// values again, run golden/record.sh; it runs this test with QM_ANALYSIS_GOLDEN_RECORD set
// to the folder to write the recordings into.
#include "AnalysisTestSupport.h"

#include "analysis/Hpss.h"
#include "analysis/MusicAnalyzer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

using namespace arvane;
namespace support = arvane::testing;

namespace
{
using support::key_job;
constexpr int sampled_frames = 5;

juce::File golden_folder()
{
    return quillmoor::testing::sourceFolder().getChildFile ("analysis/tests/golden");
}

juce::var list_of (const std::vector<float>& values)
{
    juce::Array<juce::var> list;
    for (const float v : values)
        list.add (static_cast<double> (v));
    return list;
}

std::vector<float> floats_of (const juce::var& list)
{
    std::vector<float> values;
    if (const auto* array = list.getArray())
        for (const auto& v : *array)
            values.push_back (static_cast<float> (static_cast<double> (v)));
    return values;
}

/** Frames 0, n/4, n/2, 3n/4 and n - 1: both ends, where the framing differs, and the middle. */
std::vector<int> frames_to_sample (int n_frames)
{
    std::vector<int> frames;
    for (int i = 0; i < sampled_frames; ++i)
        frames.push_back (std::min (n_frames - 1, i * n_frames / (sampled_frames - 1)));
    return frames;
}

/** A few frames of a rows x frames matrix (bin-major, as every matrix of the library):
    every `row_step`-th row of each, and the largest magnitude of each whole frame, which is
    the scale of the comparison. Complex values are stored as (re, im) pairs. */
juce::var sample_matrix (int rows, int n_frames, int row_step, int parts,
                         const std::function<float (int row, int frame, int part)>& value,
                         const std::function<float (int row, int frame)>& magnitude)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("rows", rows);
    object->setProperty ("frames", n_frames);
    std::vector<float> values, peaks;
    for (const int t : frames_to_sample (n_frames))
    {
        float peak = 0.0f;
        for (int r = 0; r < rows; ++r)
            peak = std::max (peak, magnitude (r, t));
        peaks.push_back (peak);
        for (int r = 0; r < rows; r += row_step)
            for (int p = 0; p < parts; ++p)
                values.push_back (value (r, t, p));
    }
    object->setProperty ("peaks", list_of (peaks));
    object->setProperty ("values", list_of (values));
    return object;
}

juce::var complex_matrix (const std::vector<std::complex<float>>& data, int rows, int n_frames, int row_step)
{
    auto at = [&] (int r, int t) { return data[static_cast<size_t> (r) * static_cast<size_t> (n_frames) + static_cast<size_t> (t)]; };
    return sample_matrix (rows, n_frames, row_step, 2,
                          [&] (int r, int t, int p) { return p == 0 ? at (r, t).real() : at (r, t).imag(); },
                          [&] (int r, int t) { return std::abs (at (r, t)); });
}

juce::var real_matrix (const std::vector<float>& data, int rows, int n_frames, int row_step)
{
    auto at = [&] (int r, int t) { return data[static_cast<size_t> (r) * static_cast<size_t> (n_frames) + static_cast<size_t> (t)]; };
    return sample_matrix (rows, n_frames, row_step, 1, [&] (int r, int t, int) { return at (r, t); },
                          [&] (int r, int t) { return std::abs (at (r, t)); });
}

/** A signal as a one-frame matrix: its first and last 20 samples and 400 between. */
juce::var signal_samples (const Audio& audio)
{
    const auto n = static_cast<int> (audio.size);
    std::vector<int> positions;
    for (int i = 0; i < std::min (n, 20); ++i)
        positions.push_back (i);
    for (int i = 1; i <= 400; ++i)
        positions.push_back (static_cast<int> (static_cast<long long> (i) * n / 401));
    for (int i = std::max (0, n - 20); i < n; ++i)
        positions.push_back (i);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (audio.data()[i]));
    std::vector<float> values;
    for (const int p : positions)
        values.push_back (audio.data()[p]);

    auto* object = new juce::DynamicObject();
    object->setProperty ("rows", n);
    object->setProperty ("frames", 1);
    object->setProperty ("peaks", list_of ({ peak }));
    object->setProperty ("values", list_of (values));
    return object;
}

juce::var key_record (const Key& key)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("root", key.root);
    object->setProperty ("mode", static_cast<int> (key.mode));
    object->setProperty ("confidence", static_cast<double> (key.confidence));
    return object;
}

/** Everything the test compares, in the order the tempo lane's key job asks for it. */
juce::var analyse (const std::vector<float>& samples, int rate)
{
    auto* record = new juce::DynamicObject();
    const juce::var result (record);
    const auto audio = Audio::from_vector (samples, rate);

    MusicAnalyzer analyzer (audio, key_job);
    const auto key = analyzer.key();
    const auto chords = analyzer.chords();
    record->setProperty ("key", key_record (key));
    record->setProperty ("refined_key", key_record (refine_key_with_chords (key, chords)));

    juce::Array<juce::var> chord_list;
    for (const auto& chord : chords)
        chord_list.add (juce::Array<juce::var> { chord.root, static_cast<int> (chord.quality), static_cast<double> (chord.start),
                                                 static_cast<double> (chord.end), static_cast<double> (chord.confidence) });
    record->setProperty ("chords", chord_list);

    const auto& beats = analyzer.beat_analyzer();
    record->setProperty ("bpm", static_cast<double> (beats.bpm()));
    record->setProperty ("beats", list_of (beats.beat_times()));
    const auto& meter = beats.time_signature();
    record->setProperty ("time_signature", juce::Array<juce::var> { meter.numerator, meter.denominator, static_cast<double> (meter.confidence) });
    record->setProperty ("quick_beats", list_of (quick::detect_beats (samples.data(), samples.size(), rate)));
    record->setProperty ("onset_envelope", real_matrix (beats.onset_envelope(), 1, static_cast<int> (beats.onset_envelope().size()), 1));

    const auto& chroma = analyzer.harmonic_chroma();
    record->setProperty ("chroma", real_matrix (chroma.data, chroma.n_chroma, chroma.n_frames, 1));
    const auto& mel = analyzer.mel_spectrogram();
    record->setProperty ("mel", real_matrix (mel.data, mel.n_mels, mel.n_frames, 4));
    const auto& stft = analyzer.spectrogram();
    record->setProperty ("spectrogram", complex_matrix (stft.data, stft.n_bins, stft.n_frames, 16));

    const auto& working = analyzer.working_audio();
    const HpssConfig separation { 31, 31, 2.0f, 3.0f, 3.0f, true };
    const StftConfig transform { 2048, 512, 0, WindowType::Hann, true };
    record->setProperty ("harmonic", signal_samples (harmonic (working, separation, transform)));
    const auto constant_q = cqt (working, { 2048, 32.7f, 84, 12, 1.0f, WindowType::Hann }, nullptr);
    record->setProperty ("cqt", complex_matrix (constant_q.data, constant_q.n_bins, constant_q.n_frames, 1));
    return result;
}

struct Piece
{
    std::string name;
    int sample_rate;
};

void expect_times (const juce::var& expected, const juce::var& actual, const char* what)
{
    const auto want = floats_of (expected), got = floats_of (actual);
    ASSERT_EQ (want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR (want[i], got[i], 1e-4) << what << " " << i;
}

void expect_key (const juce::var& expected, const juce::var& actual, const char* what)
{
    EXPECT_EQ (static_cast<int> (expected["root"]), static_cast<int> (actual["root"])) << what;
    EXPECT_EQ (static_cast<int> (expected["mode"]), static_cast<int> (actual["mode"])) << what;
    EXPECT_NEAR (static_cast<double> (expected["confidence"]), static_cast<double> (actual["confidence"]), 1e-4) << what;
}

/** Same shape, and every sampled value within `relative` (1e-5 unless given) of its frame's
    largest magnitude; the first sampled frame may be given a tolerance of its own. */
void expect_matrix (const juce::var& expected, const juce::var& actual, const char* what, double first_frame_relative = 1e-5)
{
    ASSERT_EQ (static_cast<int> (expected["rows"]), static_cast<int> (actual["rows"])) << what;
    ASSERT_EQ (static_cast<int> (expected["frames"]), static_cast<int> (actual["frames"])) << what;
    const auto peaks = floats_of (expected["peaks"]), got_peaks = floats_of (actual["peaks"]);
    const auto want = floats_of (expected["values"]), got = floats_of (actual["values"]);
    ASSERT_EQ (peaks.size(), got_peaks.size()) << what;
    ASSERT_EQ (want.size(), got.size()) << what;

    const size_t per_frame = want.size() / peaks.size();
    for (size_t f = 0; f < peaks.size(); ++f)
    {
        const double relative = f == 0 ? first_frame_relative : 1e-5;
        const double tolerance = relative * std::max (1e-12, static_cast<double> (peaks[f]));
        EXPECT_NEAR (peaks[f], got_peaks[f], tolerance) << what << " peak of sampled frame " << f;
        for (size_t i = f * per_frame; i < (f + 1) * per_frame; ++i)
            ASSERT_NEAR (want[i], got[i], tolerance) << what << " sampled frame " << f << " value " << i - f * per_frame;
    }
}

void compare (const juce::var& expected, const juce::var& actual)
{
    expect_key (expected["key"], actual["key"], "key");
    expect_key (expected["refined_key"], actual["refined_key"], "refined key");

    const auto* want_chords = expected["chords"].getArray();
    const auto* got_chords = actual["chords"].getArray();
    ASSERT_TRUE (want_chords != nullptr && got_chords != nullptr);
    ASSERT_EQ (want_chords->size(), got_chords->size()) << "chord count";
    for (int i = 0; i < want_chords->size(); ++i)
    {
        const auto& want = (*want_chords)[i];
        const auto& got = (*got_chords)[i];
        EXPECT_EQ (static_cast<int> (want[0]), static_cast<int> (got[0])) << "root of chord " << i;
        EXPECT_EQ (static_cast<int> (want[1]), static_cast<int> (got[1])) << "quality of chord " << i;
        EXPECT_NEAR (static_cast<double> (want[2]), static_cast<double> (got[2]), 1e-4) << "start of chord " << i;
        EXPECT_NEAR (static_cast<double> (want[3]), static_cast<double> (got[3]), 1e-4) << "end of chord " << i;
        EXPECT_NEAR (static_cast<double> (want[4]), static_cast<double> (got[4]), 1e-4) << "confidence of chord " << i;
    }

    EXPECT_NEAR (static_cast<double> (expected["bpm"]), static_cast<double> (actual["bpm"]), 1e-4 * static_cast<double> (expected["bpm"]));
    expect_times (expected["beats"], actual["beats"], "beat");
    expect_times (expected["quick_beats"], actual["quick_beats"], "quick beat");
    const auto& want_meter = expected["time_signature"];
    const auto& got_meter = actual["time_signature"];
    EXPECT_EQ (static_cast<int> (want_meter[0]), static_cast<int> (got_meter[0]));
    EXPECT_EQ (static_cast<int> (want_meter[1]), static_cast<int> (got_meter[1]));
    EXPECT_NEAR (static_cast<double> (want_meter[2]), static_cast<double> (got_meter[2]), 1e-4);

    for (const char* matrix : { "onset_envelope", "mel", "spectrogram", "harmonic", "cqt" })
        expect_matrix (expected[matrix], actual[matrix], matrix);

    // Chroma frame 0 lies mostly on the padding before the signal: the filters of all but
    // the lowest constant-Q bins lie wholly on zeros there, so those bins are exactly 0, and
    // the recorded values are the rounding noise of a 16384-point FFT instead (up to 3.4e-4
    // after the frame is scaled to a maximum of 1). The lowest bins agree to 5e-7 of their
    // size with a double-precision reference, where the recorded ones are off by up to
    // 5e-5. So this one frame is held to 1e-3; every other frame to 1e-5.
    expect_matrix (expected["chroma"], actual["chroma"], "chroma", 1e-3);
}
} // namespace

TEST (GoldenOutputs, PiecesAnalyseAsRecorded)
{
    const auto python = support::python_with_numpy();
    if (! python)
        GTEST_SKIP() << "python3 with numpy is not installed";

    const auto folder = quillmoor::testing::makeTempFolder ("golden");
    const auto listing = support::run_program ({ *python, golden_folder().getChildFile ("pieces.py").getFullPathName().toStdString(),
                                                 folder.getFullPathName().toStdString() });
    ASSERT_TRUE (listing.has_value());

    std::vector<Piece> pieces;
    for (const auto& line : juce::StringArray::fromLines (juce::String (*listing)))
        if (line.trim().isNotEmpty())
            pieces.push_back ({ line.upToFirstOccurrenceOf (" ", false, false).toStdString(),
                                line.fromFirstOccurrenceOf (" ", false, false).getIntValue() });
    ASSERT_EQ (pieces.size(), 4u);

    const char* record_into = std::getenv ("QM_ANALYSIS_GOLDEN_RECORD");
    for (const auto& piece : pieces)
    {
        SCOPED_TRACE (piece.name);
        const auto samples = support::read_raw_floats (folder.getChildFile (piece.name + ".raw"));
        ASSERT_FALSE (samples.empty());
        const auto actual = analyse (samples, piece.sample_rate);

        const auto recording = golden_folder().getChildFile (piece.name + ".json");
        if (record_into != nullptr)
        {
            const auto target = juce::File (juce::String (record_into)).getChildFile (piece.name + ".json");
            ASSERT_TRUE (target.replaceWithText (juce::JSON::toString (actual, true) + "\n"));
            continue;
        }

        ASSERT_TRUE (recording.existsAsFile()) << recording.getFullPathName();
        compare (juce::JSON::parse (recording), actual);
    }
}
