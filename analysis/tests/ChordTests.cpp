/*
 * Checks the chord templates and ChordAnalyzer on handmade chroma whose frames hold exact sets of
 * notes, so that roots, qualities and times can be worked out by hand. The templates' scores come
 * first, since the choice between a triad and a seventh rests on them. The analyzer is then run
 * with a list of beats, which gives a segment per beat, or with an empty list, which makes it go
 * frame by frame. The timing tests use a hop of 2205 at 22050 Hz, so that a frame lasts 0.1 s.
 */
#include "analysis/Chords.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;

namespace
{
// Pitch classes count semitones from C and must lie in 0 to 11, as they index the array directly:
// { 7, 11, 2 } is G major.
std::array<float, 12> notes (std::initializer_list<int> pitch_classes)
{
    std::array<float, 12> v {};
    for (const int pc : pitch_classes)
        v[static_cast<size_t> (pc)] = 1.0f;
    return v;
}

// The chord must be among the templates, because the search result is dereferenced unchecked. The
// reference points into `templates`, which has to outlive it.
const ChordTemplate& find (const std::vector<ChordTemplate>& templates, PitchClass root, ChordQuality quality)
{
    return *std::find_if (templates.begin(), templates.end(), [&] (const auto& t) { return t.root == root && t.quality == quality; });
}

/** A 12-row chroma holding the given pitch-class sets frame after frame. */
Chroma chroma_of (const std::vector<std::array<float, 12>>& frames, int rate = 22050, int hop = 2048)
{
    const int n = static_cast<int> (frames.size());
    // Turns the frames into one row per pitch class: of 40 frames, pitch class 4 of frame 3 goes
    // to 4 * 40 + 3 = 163.
    std::vector<float> data (12u * frames.size());
    for (size_t c = 0; c < 12; ++c)
        for (size_t t = 0; t < frames.size(); ++t)
            data[c * frames.size() + t] = frames[t][c];
    return Chroma (data, 12, n, rate, hop);
}
} // namespace

TEST (ChordTemplates, SetsAndScores)
{
    const auto all = generate_all_chord_templates();
    const auto triads = generate_triad_templates();
    // 12 roots times 9 qualities, and times 4 for the triads. The templates are ordered by root
    // and then by quality, so 2 * 9 + 4 below is the fifth quality on D.
    ASSERT_EQ (all.size(), 108u);
    ASSERT_EQ (triads.size(), 48u);
    EXPECT_EQ (all[2 * 9 + 4].root, 2);
    EXPECT_EQ (all[2 * 9 + 4].quality, ChordQuality::Dominant7);
    for (const auto& t : all)
    {
        const auto ones = std::count (t.pattern.begin(), t.pattern.end(), 1.0f);
        EXPECT_TRUE (ones == 3 || ones == 4);
    }

    const auto c_major = notes ({ 0, 4, 7 });
    EXPECT_NEAR (find (all, 0, ChordQuality::Major).correlate (c_major.data()), 1.21f, 1e-5f);
    const std::array<float, 12> silence {};
    // Silence has no norm to divide by, so the score has to be exactly 0 and not NaN.
    EXPECT_EQ (find (all, 0, ChordQuality::Major).correlate (silence.data()), 0.0f);

    const auto c7 = notes ({ 0, 4, 7, 10 });
    EXPECT_NEAR (find (all, 0, ChordQuality::Dominant7).correlate (c7.data()), 1.21f, 1e-5f);
    // Three shared notes give a cosine of 3 / (√3 · √4) = 0.866. The next three terms add the same
    // 0.21 that lifts an exact match to 1.21, and 0.02 comes off for this chroma, which has a note
    // the triad lacks. The total of about 1.056 stays below the seventh's 1.21.
    EXPECT_NEAR (find (all, 0, ChordQuality::Major).correlate (c7.data()), 0.866f + 0.1f + 0.08f + 0.03f - 0.02f, 1e-3f);
}

TEST (ChordAnalyzer, ChoosesBetweenTriadsAndSevenths)
{
    const std::vector<float> one_beat { 0.0f };
    const auto c7 = chroma_of ({ notes ({ 0, 4, 7, 10 }) });
    // The third setting limits the choice to triads: the same chroma is a C7 with it off and C
    // major with it on.
    const auto extended = ChordAnalyzer (c7, one_beat, { 0.3f, 2.0f, false, true }).chords();
    ASSERT_EQ (extended.size(), 1u);
    EXPECT_EQ (extended[0].quality, ChordQuality::Dominant7);
    const auto triad = ChordAnalyzer (c7, one_beat, { 0.3f, 2.0f, true, true }).chords();
    EXPECT_EQ (triad[0].quality, ChordQuality::Major);
    EXPECT_EQ (triad[0].root, 0);

    const auto silent = ChordAnalyzer (chroma_of ({ std::array<float, 12> {} }), one_beat, { 0.3f, 2.0f, true, true }).chords();
    // Silence still yields a chord, C major, so the confidence of 0 is what tells it from a real
    // one.
    EXPECT_EQ (silent[0].root, 0);
    EXPECT_EQ (silent[0].quality, ChordQuality::Major);
    EXPECT_EQ (silent[0].confidence, 0.0f);

    EXPECT_TRUE (ChordAnalyzer (Chroma(), one_beat, { 0.3f, 2.0f, true, true }).chords().empty());
    EXPECT_THROW (ChordAnalyzer (Chroma (std::vector<float> (24, 1.0f), 24, 1, 22050, 2048), one_beat, { 0.3f, 2.0f, true, true }), std::exception);
}

TEST (ChordAnalyzer, BeatSynchronousSegmentsAndMerging)
{
    // 40 frames of 0.1 s (hop 2205 at 22050 Hz): C major throughout.
    const std::vector<std::array<float, 12>> frames (40, notes ({ 0, 4, 7 }));
    const auto chords = ChordAnalyzer (chroma_of (frames, 22050, 2205), { 1.0f, 1.5f, 2.0f }, { 0.3f, 2.0f, true, true }).chords();
    ASSERT_EQ (chords.size(), 1u);
    EXPECT_FLOAT_EQ (chords[0].start, 1.0f);
    // The last beat, at 2.0 s, has no successor; its segment runs one beat interval further, not
    // to the chroma's end at 4 s. The three equal chords merge into one.
    EXPECT_FLOAT_EQ (chords[0].end, 2.5f);
    // Confidence stops at 1, though an exact triad scores 1.21.
    EXPECT_FLOAT_EQ (chords[0].confidence, 1.0f);
}

TEST (ChordAnalyzer, BeatsOutsideTheChromaReadItsEdges)
{
    std::vector<std::array<float, 12>> frames (10, notes ({ 0, 4, 7 }));
    frames.insert (frames.end(), 10, notes ({ 7, 11, 2 }));
    const auto chroma = chroma_of (frames, 22050, 2205);
    // A minimum length of 0 keeps short segments from being dropped.
    const ChordConfig config { 0.0f, 2.0f, true, true };

    // Converting NaN or 1e30 straight to an integer frame index is undefined in C++, so such times
    // have to be limited first.
    const auto chords = ChordAnalyzer (chroma, { -50.0f, std::nanf (""), 1e30f }, config).chords();
    ASSERT_EQ (chords.size(), 2u);
    EXPECT_EQ (chords[0].root, 0); // before the start: the first frames
    EXPECT_EQ (chords[1].root, 7); // past the end: the last frames

    // An absurd smoothing width averages everything rather than overflowing.
    EXPECT_EQ (ChordAnalyzer (chroma, {}, { 0.3f, 1e30f, true, true }).chords().size(), 1u);
}

TEST (ChordAnalyzer, ShortSegmentsAreAbsorbedOrDropped)
{
    // Frame-wise with no smoothing (0.1 s frames): C for 1 s, G for 0.2 s, C for 1 s.
    std::vector<std::array<float, 12>> frames (10, notes ({ 0, 4, 7 }));
    frames.insert (frames.end(), 2, notes ({ 7, 11, 2 }));
    frames.insert (frames.end(), 10, notes ({ 0, 4, 7 }));
    // G lasts 0.2 s, less than the minimum of 0.3 s, so it joins the C before it. That C then
    // merges with the one after it, covering all 22 frames, 0 to 2.2 s.
    const auto merged = ChordAnalyzer (chroma_of (frames, 22050, 2205), {}, { 0.3f, 0.0f, true, true }).chords();
    ASSERT_EQ (merged.size(), 1u);
    EXPECT_EQ (merged[0].root, 0);
    EXPECT_FLOAT_EQ (merged[0].start, 0.0f);
    EXPECT_NEAR (merged[0].end, 2.2f, 1e-5f);

    // A short first segment is dropped: the list starts with the second.
    std::vector<std::array<float, 12>> late (2, notes ({ 7, 11, 2 }));
    late.insert (late.end(), 10, notes ({ 0, 4, 7 }));
    // With no earlier segment to join, the 0.2 s of G disappear, and the first chord starts at 0.2
    // s rather than being stretched back to 0.
    const auto dropped = ChordAnalyzer (chroma_of (late, 22050, 2205), {}, { 0.3f, 0.0f, true, true }).chords();
    ASSERT_EQ (dropped.size(), 1u);
    EXPECT_EQ (dropped[0].root, 0);
    EXPECT_NEAR (dropped[0].start, 0.2f, 1e-5f);
}
