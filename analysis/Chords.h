#pragma once

#include "analysis/Cqt.h"

#include <array>
#include <vector>

namespace arvane
{
/** Pitch class 0..11, 0 = C, rising by semitones. */
using PitchClass = int;

enum class ChordQuality : int
{
    Major = 0,
    Minor = 1,
    Diminished = 2,
    Augmented = 3,
    Dominant7 = 4,
    Major7 = 5,
    Minor7 = 6,
    Sus2 = 7,
    Sus4 = 8,
};

/** A 0/1 pitch-class pattern of one chord. */
struct ChordTemplate
{
    PitchClass root;
    ChordQuality quality;
    std::array<float, 12> pattern;

    /** Cosine similarity with musical corrections (root, third, fifth, extra notes). */
    float correlate (const float* chroma) const;
};

/** 108 templates: roots 0..11, qualities 0..8 (index = root * 9 + quality). */
std::vector<ChordTemplate> generate_all_chord_templates();

/** 48 templates: roots 0..11, the triad qualities 0..3 (index = root * 4 + quality). */
std::vector<ChordTemplate> generate_triad_templates();

struct Chord
{
    PitchClass root;
    ChordQuality quality;
    float start; ///< seconds
    float end;   ///< seconds
    float confidence;
};

struct ChordConfig
{
    float min_duration;      ///< shorter segments are absorbed by their predecessor
    float smoothing_seconds; ///< width of the frame-wise averaging window
    bool triads_only;
    bool beat_sync;
};

/** Chord segments of a 12-class chroma, frame by frame or beat by beat. Everything is
    computed in the constructor; a chroma with another row count than 12 is rejected. */
class ChordAnalyzer
{
public:
    ChordAnalyzer (const Chroma& chroma, const std::vector<float>& beat_times, const ChordConfig& config);

    const std::vector<Chord>& chords() const { return chord_list; }

private:
    void analyze_chords();
    void analyze_chords_beat_sync (const std::vector<float>& beat_times);
    void merge_short_segments();

    struct Choice
    {
        int index;
        float confidence;
    };
    Choice choose (const float* chroma) const;
    std::array<float, 12> average_frames (int first, int end) const;

    std::vector<Chord> chord_list;
    std::vector<ChordTemplate> templates;
    Chroma chroma_copy;
    ChordConfig config;
};
} // namespace arvane
