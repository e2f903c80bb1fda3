/*
 * Estimates a musical key in two independent ways and merges them. KeyAnalyzer does its work in
 * the constructor: it correlates the chroma's mean with a rotated, boosted and normalized profile
 * for each tonic and mode, ranks the 24 results and stores them for its accessors.
 * estimate_key_from_chords scores the same 24 keys from chord durations and qualities, without any
 * chroma. refine_key_with_chords takes a finished chroma key, runs the chord estimate itself and
 * then blends or chooses by confidence and root distance.
 */
#include "analysis/Key.h"

#include "analysis/Errors.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace arvane
{
// Index i holds the weight of the pitch class i semitones above the tonic, so an unrotated profile
// describes a key on C.
const Profile KS_MAJOR_PROFILE = { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
const Profile KS_MINOR_PROFILE = { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };
const Profile TEMPERLEY_MAJOR_PROFILE = { 5.0f, 2.0f, 3.5f, 2.0f, 4.5f, 4.0f, 2.0f, 4.5f, 2.0f, 3.5f, 1.5f, 4.0f };
const Profile TEMPERLEY_MINOR_PROFILE = { 5.0f, 2.0f, 3.5f, 4.5f, 2.0f, 4.0f, 2.0f, 4.5f, 3.5f, 2.0f, 1.5f, 4.0f };

namespace
{
constexpr KeyProfileBoosts major_boosts { 1.5f, 1.3f, 1.2f, 1.0f };
constexpr KeyProfileBoosts minor_boosts { 1.1f, 1.3f, 1.2f, 1.2f };

// Rotates first, so the boosts then hit the chord tones at their final places. With tonic 7,
// out[7] takes base[0] and out[2] takes base[(2 - 7 + 12) % 12], which is base[7], the fifth. The
// + 12 keeps the index from going negative for a tonic in 0..11.
Profile boosted_profile (const Profile& base, PitchClass tonic, const KeyProfileBoosts& boosts, int third, int seventh)
{
    Profile out {};
    for (int j = 0; j < 12; ++j)
        out[static_cast<size_t> (j)] = base[static_cast<size_t> ((j - tonic + 12) % 12)];

    auto at = [&] (int interval) -> float& { return out[static_cast<size_t> ((tonic + interval) % 12)]; };
    at (0) *= boosts.tonic;
    at (third) *= boosts.third;
    at (7) *= boosts.fifth;
    at (seventh) *= boosts.seventh;
    return out;
}

// A quality other than major, minor or diminished fits no degree, so such a chord adds nothing to
// a key's score.
bool is_diatonic_in_major (int interval, ChordQuality quality)
{
    switch (interval)
    {
        case 0: case 5: case 7:  return quality == ChordQuality::Major;
        case 2: case 4: case 9:  return quality == ChordQuality::Minor;
        case 11:                 return quality == ChordQuality::Minor || quality == ChordQuality::Diminished;
        default:                 return false;
    }
}

bool is_diatonic_in_minor (int interval, ChordQuality quality)
{
    switch (interval)
    {
        case 0: case 5:          return quality == ChordQuality::Minor;
        case 2:                  return quality == ChordQuality::Minor || quality == ChordQuality::Diminished;
        case 3: case 8: case 10: return quality == ChordQuality::Major;
        // The major chord on the fifth degree comes from the harmonic minor scale.
        case 7:                  return quality == ChordQuality::Minor || quality == ChordQuality::Major;
        default:                 return false;
    }
}

// Counts semitones upward, so the argument order matters: from C to G is 7, from G to C is 5.
int interval_from (PitchClass tonic, PitchClass root)
{
    return (root - tonic + 12) % 12;
}
} // namespace

Profile get_boosted_major_profile (PitchClass tonic, const KeyProfileBoosts& boosts, KeyProfileType type)
{
    const auto& base = type == KeyProfileType::Temperley ? TEMPERLEY_MAJOR_PROFILE : KS_MAJOR_PROFILE;
    return boosted_profile (base, tonic, boosts, 4, 11);
}

Profile get_boosted_minor_profile (PitchClass tonic, const KeyProfileBoosts& boosts, KeyProfileType type)
{
    const auto& base = type == KeyProfileType::Temperley ? TEMPERLEY_MINOR_PROFILE : KS_MINOR_PROFILE;
    return boosted_profile (base, tonic, boosts, 3, 10);
}

Profile normalize_profile (const Profile& p)
{
    float sum = 0.0f;
    for (const float v : p)
        sum += v;

    Profile out {};
    for (size_t i = 0; i < 12; ++i)
        out[i] = sum > 1e-10f ? p[i] / sum : 1.0f / 12.0f;
    return out;
}

float profile_correlation (const float* a, const Profile& b)
{
    float mean_a = 0.0f, mean_b = 0.0f;
    for (size_t i = 0; i < 12; ++i)
    {
        mean_a += a[i];
        mean_b += b[i];
    }
    mean_a /= 12.0f;
    mean_b /= 12.0f;

    float numerator = 0.0f, spread_a = 0.0f, spread_b = 0.0f;
    for (size_t i = 0; i < 12; ++i)
    {
        numerator += (a[i] - mean_a) * (b[i] - mean_b);
        spread_a += (a[i] - mean_a) * (a[i] - mean_a);
        spread_b += (b[i] - mean_b) * (b[i] - mean_b);
    }

    const float denominator = std::sqrt (spread_a * spread_b);
    // A flat input has no spread. Returning 0 avoids 0 / 0, whose NaN would break the ordering
    // that the candidate sort relies on.
    return denominator < 1e-10f ? 0.0f : numerator / denominator;
}

float profile_correlation (const Profile& a, const Profile& b)
{
    return profile_correlation (a.data(), b);
}

KeyAnalyzer::KeyAnalyzer (const Chroma& chroma, const KeyConfig& settings) : config (settings)
{
    if (chroma.n_frames == 0 || chroma.n_chroma == 0)
        throw_invalid_parameter();

    mean = chroma.mean_energy();

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        // Correlation ignores a positive scale factor, so normalizing changes the ranking by no
        // more than rounding; the boosts are what reshape the profile.
        const auto major = normalize_profile (get_boosted_major_profile (tonic, major_boosts, config.profile));
        sorted_candidates.push_back ({ tonic, Mode::Major, 0.0f, profile_correlation (mean, major) });
        const auto minor = normalize_profile (get_boosted_minor_profile (tonic, minor_boosts, config.profile));
        sorted_candidates.push_back ({ tonic, Mode::Minor, 0.0f, profile_correlation (mean, minor) });
    }

    // Stable, so equal correlations keep generation order (a silent chroma gives C major).
    std::stable_sort (sorted_candidates.begin(), sorted_candidates.end(),
                      [] (const auto& a, const auto& b) { return a.correlation > b.correlation; });

    const float r1 = sorted_candidates[0].correlation;
    const float r2 = sorted_candidates.size() > 1 ? sorted_candidates[1].correlation : 0.0f;

    for (auto& candidate : sorted_candidates)
        candidate.confidence = (candidate.correlation + 1.0f) * 0.5f;

    // Must follow the loop above, which writes this entry too. Half of the winner's confidence
    // comes from its correlation and half from its lead over the runner-up, full at a lead of 0.2:
    // r1 = 0.8 and r2 = 0.7 give 0.45 + 0.25 = 0.7. The other candidates use correlation alone, so
    // compare candidates by correlation, not by confidence.
    auto& best = sorted_candidates.front();
    best.confidence = std::min (1.0f, (r1 + 1.0f) * 0.25f + std::min (1.0f, (r1 - r2) / 0.2f) * 0.5f);
    result = { best.root, best.mode, best.confidence };
}

Key estimate_key_from_chords (const std::vector<Chord>& chords)
{
    if (chords.empty())
        return { 0, Mode::Major, 0.0f };

    float total = 0.0f;
    for (const auto& chord : chords)
        total += chord.end - chord.start;

    // Set when the list ends on two major chords a fourth apart upward, such as G to C (interval
    // 5). Left empty, it compares unequal to every k below.
    std::optional<PitchClass> cadence_root;
    if (chords.size() >= 2)
    {
        const auto& before = chords[chords.size() - 2];
        const auto& last = chords.back();
        if (before.quality == ChordQuality::Major && last.quality == ChordQuality::Major && interval_from (before.root, last.root) == 5)
            cadence_root = last.root;
    }

    const auto& first = chords.front();
    // The size check keeps a single chord from matching itself.
    const bool same_ends = chords.size() >= 2 && chords.back().root == first.root && chords.back().quality == first.quality;

    // Duration in key, plus extra for tonic and dominant chords, plus bonuses proportional to the
    // total length. For C F G C at 2 s each, C major gets 8 + 2 + 0.6 from the chords and 3.2 +
    // 2.4 + 1.2 from the bonuses, 17.4 in all.
    auto score_major = [&] (PitchClass k)
    {
        float score = 0.0f;
        for (const auto& chord : chords)
        {
            const float d = chord.end - chord.start;
            const int i = interval_from (k, chord.root);
            if (is_diatonic_in_major (i, chord.quality))
                score += d;
            if (chord.quality == ChordQuality::Major && i == 0)
                score += 0.5f * d;
            if (chord.quality == ChordQuality::Major && i == 7)
                score += 0.3f * d;
        }

        const bool starts_on_tonic = first.quality == ChordQuality::Major && first.root == k;
        if (cadence_root == k)
            score += 0.4f * total;
        if (same_ends && starts_on_tonic)
            score += 0.3f * total;
        if (starts_on_tonic)
            score += 0.15f * total;
        return score;
    };

    // Uses chord durations alone; the cadence and opening bonuses apply to major keys.
    auto score_minor = [&] (PitchClass m)
    {
        float score = 0.0f;
        for (const auto& chord : chords)
        {
            const float d = chord.end - chord.start;
            const int i = interval_from (m, chord.root);
            if (is_diatonic_in_minor (i, chord.quality))
                score += d;
            if (chord.quality == ChordQuality::Minor && i == 0)
                score += 0.5f * d;
            if (chord.quality == ChordQuality::Major && i == 7)
                score += 0.3f * d;
        }
        return score;
    };

    // Order of the scan decides ties: C major, A minor, C# major, A# minor, ...
    Key best_key { 0, Mode::Major, 0.0f };
    // Below any score of non-negative durations, so C major is accepted first and a later key must
    // be strictly better.
    float best = -1.0f;
    for (int k = 0; k < 12; ++k)
    {
        if (const float score = score_major (k); score > best)
        {
            best = score;
            best_key = { k, Mode::Major, 0.0f };
        }

        // The relative minor of k: 0 gives 9 (A), 3 gives 0 (C).
        const int m = (k + 9) % 12;
        if (const float score = score_minor (m); score > best)
        {
            best = score;
            best_key = { m, Mode::Minor, 0.0f };
        }
    }

    // Bonuses can lift the score above the total length, hence the cap: 17.4 / 8 becomes 1. A
    // total of 0 yields 0 instead of a division.
    best_key.confidence = std::min (1.0f, total > 0.0f ? best / total : 0.0f);
    return best_key;
}

Key refine_key_with_chords (const Key& chroma_key, const std::vector<Chord>& chords)
{
    if (chords.empty())
        return chroma_key;

    const Key chord_key = estimate_key_from_chords (chords);

    // Agreement earns 0.1 over the average: 0.8 and 0.9 give 0.95.
    if (chord_key.root == chroma_key.root && chord_key.mode == chroma_key.mode)
        return { chord_key.root, chord_key.mode, std::min (1.0f, (chroma_key.confidence + chord_key.confidence) * 0.5f + 0.1f) };

    if (chord_key.confidence > 0.7f && chord_key.confidence > chroma_key.confidence)
        return chord_key;

    const int d = interval_from (chroma_key.root, chord_key.root);
    // Distances between relative keys, C major to A minor (9) and back (3). Modes are not
    // compared, and equal confidences keep the chroma key.
    if (d == 3 || d == 9)
        return chord_key.confidence > chroma_key.confidence ? chord_key : chroma_key;

    // The chord key lies a fifth above, as G major over C major, and wins here whatever its
    // confidence.
    if (d == 7 && chord_key.mode == Mode::Major && chroma_key.mode == Mode::Major)
        return chord_key;

    // Remaining disagreements, including the same root in the other mode, depend on the chroma
    // confidence alone.
    return chroma_key.confidence > 0.6f ? chroma_key : chord_key;
}

const char* pitch_class_name (PitchClass pc)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return pc >= 0 && pc < 12 ? names[pc] : "?";
}
} // namespace arvane
