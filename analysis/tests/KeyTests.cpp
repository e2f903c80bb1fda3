/*
 * Checks key estimation from its arithmetic up to its final decision. Profiles are first rotated,
 * boosted, normalised and correlated; chroma built from such a profile then has to lead the
 * analyzer back to its key. Separately, hand-written chord lists are scored for a key, and the
 * last test feeds both kinds of estimate into the rules that choose between them.
 */
#include "analysis/Errors.h"
#include "analysis/Key.h"

#include <gtest/gtest.h>

using namespace arvane;

namespace
{
// Every frame is a copy of the profile. The data is laid out class by class, so with three frames
// pitch class 2 fills indices 6 to 8.
Chroma chroma_of_profile (const Profile& p, int frames = 3)
{
    std::vector<float> data;
    for (size_t c = 0; c < 12; ++c)
        data.insert (data.end(), static_cast<size_t> (frames), p[c]);
    return Chroma (data, 12, frames, 22050, 2048);
}

Chord chord (PitchClass root, ChordQuality quality, float start, float end)
{
    return { root, quality, start, end, 1.0f };
}

// Four different factors, so that a boost applied to the wrong degree changes a checked value.
constexpr KeyProfileBoosts major_boosts { 1.5f, 1.3f, 1.2f, 1.0f };
} // namespace

TEST (KeyProfiles, RotateBoostNormaliseCorrelate)
{
    // Index i holds the degree (i - 2) mod 12 of the unrotated profile: 2 is the tonic, 6 the
    // major third, 9 the fifth, and 1 wraps round to the major seventh, which gets the last
    // factor.
    const auto d_major = get_boosted_major_profile (2, major_boosts, KeyProfileType::KrumhanslSchmuckler);
    EXPECT_FLOAT_EQ (d_major[2], 6.35f * 1.5f);
    EXPECT_FLOAT_EQ (d_major[6], 4.38f * 1.3f);
    EXPECT_FLOAT_EQ (d_major[9], 5.19f * 1.2f);
    EXPECT_FLOAT_EQ (d_major[1], 2.88f * 1.0f);
    EXPECT_FLOAT_EQ (get_boosted_minor_profile (0, { 1, 1, 1, 1 }, KeyProfileType::Temperley)[3], 4.5f);
    // 5 names no profile type; the result is the Krumhansl-Schmuckler minor third, not Temperley's
    // 4.5.
    EXPECT_FLOAT_EQ (get_boosted_minor_profile (0, { 1, 1, 1, 1 }, static_cast<KeyProfileType> (5))[3], 5.38f);

    const auto normalised = normalize_profile (d_major);
    float sum = 0.0f;
    for (const float v : normalised)
        sum += v;
    EXPECT_NEAR (sum, 1.0f, 1e-6f);
    // An all-zero profile has no sum to divide by and becomes uniform instead.
    for (const float v : normalize_profile ({}))
        EXPECT_FLOAT_EQ (v, 1.0f / 12.0f);

    EXPECT_NEAR (profile_correlation (d_major, d_major), 1.0f, 1e-6f);
    Profile constant;
    constant.fill (0.25f);
    // A constant profile has no variance, so the correlation would be 0 / 0; it is defined as
    // exactly 0.
    EXPECT_EQ (profile_correlation (constant, d_major), 0.0f);
}

TEST (KeyAnalyzer, ProfileChromaAndSilence)
{
    const auto c_major = normalize_profile (get_boosted_major_profile (0, major_boosts, KeyProfileType::KrumhanslSchmuckler));
    const KeyAnalyzer analyzer (chroma_of_profile (c_major), { KeyProfileType::KrumhanslSchmuckler });
    EXPECT_EQ (analyzer.key().root, 0);
    EXPECT_EQ (analyzer.key().mode, Mode::Major);
    EXPECT_NEAR (analyzer.candidates().front().correlation, 1.0f, 1e-5f);
    // Twelve roots in two modes.
    EXPECT_EQ (analyzer.candidates().size(), 24u);
    EXPECT_GE (analyzer.key().confidence, 0.5f);

    // Silence favours no key, so the tie goes to C major, with a confidence of 0.25 to show how
    // little it means.
    const KeyAnalyzer silent (chroma_of_profile ({}), { KeyProfileType::KrumhanslSchmuckler });
    EXPECT_EQ (silent.key().root, 0);
    EXPECT_EQ (silent.key().mode, Mode::Major);
    EXPECT_FLOAT_EQ (silent.key().confidence, 0.25f);
    for (size_t i = 1; i < silent.candidates().size(); ++i)
        EXPECT_FLOAT_EQ (silent.candidates()[i].confidence, 0.5f);

    try
    {
        // Chroma without frames must be refused. Reaching the next line means that nothing was
        // thrown.
        KeyAnalyzer (Chroma (std::vector<float> {}, 12, 0, 22050, 2048), { KeyProfileType::KrumhanslSchmuckler });
        ADD_FAILURE() << "expected an exception";
    }
    catch (const ArvaneException& e)
    {
        EXPECT_EQ (e.code, ErrorCode::InvalidParameter);
    }
}

TEST (KeyFromChords, DiatonicScoresCadenceAndTies)
{
    EXPECT_FLOAT_EQ (estimate_key_from_chords ({}).confidence, 0.0f);

    const auto single = estimate_key_from_chords ({ chord (0, ChordQuality::Major, 0.0f, 2.0f) });
    EXPECT_EQ (single.root, 0);
    EXPECT_EQ (single.mode, Mode::Major);
    EXPECT_FLOAT_EQ (single.confidence, 1.0f); // 3.3 / 2 capped

    // G then C: the cadence makes C major beat G major.
    const auto cadence = estimate_key_from_chords ({ chord (7, ChordQuality::Major, 0.0f, 2.0f), chord (0, ChordQuality::Major, 2.0f, 4.0f) });
    // Both chords belong to C major and to G major, so membership alone cannot decide between the
    // two.
    EXPECT_EQ (cadence.root, 0);
    EXPECT_EQ (cadence.mode, Mode::Major);

    // A diminished chord on B alone scores C major and A minor alike: the earlier, C major, wins.
    const auto tie = estimate_key_from_chords ({ chord (11, ChordQuality::Diminished, 0.0f, 1.0f) });
    EXPECT_EQ (tie.root, 0);
    EXPECT_EQ (tie.mode, Mode::Major);

    // A minor and D minor also fit C major; the G sharp in the E major chord does not, which
    // favours the relative minor.
    const auto minor = estimate_key_from_chords ({ chord (9, ChordQuality::Minor, 0.0f, 2.0f), chord (2, ChordQuality::Minor, 2.0f, 4.0f),
                                                   chord (4, ChordQuality::Major, 4.0f, 6.0f), chord (9, ChordQuality::Minor, 6.0f, 8.0f) });
    EXPECT_EQ (minor.root, 9);
    EXPECT_EQ (minor.mode, Mode::Minor);
}

TEST (RefineKey, DecisionRules)
{
    // The augmented chord lasts 7 of the 10 seconds and has a D sharp, foreign to C major. It
    // keeps the chord key's confidence under 0.7, which the cases below rely on.
    const std::vector<Chord> c_major_chords { chord (0, ChordQuality::Major, 0.0f, 1.0f), chord (5, ChordQuality::Major, 1.0f, 2.0f),
                                              chord (9, ChordQuality::Minor, 2.0f, 3.0f), chord (11, ChordQuality::Augmented, 3.0f, 10.0f) };
    const auto chord_key = estimate_key_from_chords (c_major_chords);
    ASSERT_EQ (chord_key.root, 0);
    ASSERT_LT (chord_key.confidence, 0.7f);

    const Key a_minor { 9, Mode::Minor, chord_key.confidence - 0.05f };
    EXPECT_EQ (refine_key_with_chords (a_minor, c_major_chords).root, 0); // relative keys: the more confident wins
    const Key sure_a_minor { 9, Mode::Minor, chord_key.confidence + 0.05f };
    EXPECT_EQ (refine_key_with_chords (sure_a_minor, c_major_chords).root, 9);

    const Key same { 0, Mode::Major, 0.5f };
    // Agreeing keys get the mean of both confidences plus 0.1, capped at 1: with 0.6 from the
    // chords, 0.55 + 0.1 = 0.65.
    EXPECT_FLOAT_EQ (refine_key_with_chords (same, c_major_chords).confidence, std::min (1.0f, (0.5f + chord_key.confidence) * 0.5f + 0.1f));

    const Key f_major { 5, Mode::Major, 0.2f }; // d = 7, both major: the chord key
    EXPECT_EQ (refine_key_with_chords (f_major, c_major_chords).root, 0);
    const Key sure_e_major { 4, Mode::Major, 0.65f }; // otherwise the chroma key when above 0.6
    EXPECT_EQ (refine_key_with_chords (sure_e_major, c_major_chords).root, 4);
    // Without chords the chroma key comes back unchanged, with no averaging and no bonus.
    EXPECT_EQ (refine_key_with_chords (same, {}).confidence, 0.5f);

    EXPECT_STREQ (pitch_class_name (0), "C");
    EXPECT_STREQ (pitch_class_name (10), "A#");
}
