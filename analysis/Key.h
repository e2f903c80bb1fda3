#pragma once

#include "analysis/Chords.h"

#include <array>
#include <vector>

namespace arvane
{
enum class Mode : int
{
    Major = 0,
    Minor = 1,
};

struct Key
{
    PitchClass root;
    Mode mode;
    float confidence;
};

struct KeyCandidate
{
    PitchClass root;
    Mode mode;
    float confidence;
    float correlation; ///< Pearson correlation with the key's profile
};

/** Krumhansl-Schmuckler (also every value other than 1) or Temperley. */
enum class KeyProfileType : int
{
    KrumhanslSchmuckler = 0,
    Temperley = 1,
};

struct KeyProfileBoosts
{
    float tonic;
    float third;
    float fifth;
    float seventh;
};

struct KeyConfig
{
    KeyProfileType profile;
};

using Profile = std::array<float, 12>;

extern const Profile KS_MAJOR_PROFILE;
extern const Profile KS_MINOR_PROFILE;
extern const Profile TEMPERLEY_MAJOR_PROFILE;
extern const Profile TEMPERLEY_MINOR_PROFILE;

/** The base profile rotated to `tonic`, with its chord tones multiplied by the boosts. */
Profile get_boosted_major_profile (PitchClass tonic, const KeyProfileBoosts& boosts, KeyProfileType type);
Profile get_boosted_minor_profile (PitchClass tonic, const KeyProfileBoosts& boosts, KeyProfileType type);

/** Scaled to sum 1; a profile summing to (nearly) 0 becomes flat 1/12. */
Profile normalize_profile (const Profile& p);

/** Pearson correlation; 0 when either profile is constant. */
float profile_correlation (const Profile& a, const Profile& b);
float profile_correlation (const float* a, const Profile& b);

/** Key of a chroma by correlating its mean with the 24 boosted key profiles. */
class KeyAnalyzer
{
public:
    /** A chroma without frames or pitch classes throws code 4. */
    KeyAnalyzer (const Chroma& chroma, const KeyConfig& config);

    const Key& key() const { return result; }
    const std::vector<KeyCandidate>& candidates() const { return sorted_candidates; }
    const std::array<float, 12>& mean_chroma() const { return mean; }

private:
    Key result {};
    std::array<float, 12> mean {};
    std::vector<KeyCandidate> sorted_candidates;
    KeyConfig config;
};

/** Key of a chord list by diatonic membership, tonic and dominant weight and cadence. */
Key estimate_key_from_chords (const std::vector<Chord>& chords);

/** Decides between a chroma-based key and the chord-based key of `chords`. */
Key refine_key_with_chords (const Key& chroma_key, const std::vector<Chord>& chords);

/** "C", "C#", ... "B" (sharps only); "?" outside 0..11. */
const char* pitch_class_name (PitchClass pc);
} // namespace arvane
