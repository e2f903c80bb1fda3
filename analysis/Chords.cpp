/*
 * Names the chords in a chroma by comparing averaged twelve-value vectors with 0/1 templates. The
 * constructor builds the templates, then averages around each frame or each beat, and choose picks
 * the best template for each average. Runs of equal choices become segments, which
 * merge_short_segments finally cleans up. Choices refer to templates by index, so the template
 * list must be complete before the analysis and stay unchanged during it.
 */
#include "analysis/Chords.h"

#include "analysis/Errors.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace arvane
{
namespace
{
// Semitone steps above the root. The thirds are empty for the suspended chords, which have none,
// and correlate then skips its third correction.
struct QualityShape
{
    std::vector<int> intervals;
    std::optional<int> expected_third;
    std::optional<int> other_third;
};

// The enum value is the row number, so the rows must stay in the order of ChordQuality.
const QualityShape& shape_of (ChordQuality quality)
{
    static const QualityShape shapes[] = {
        { { 0, 4, 7 }, 4, 3 },      // Major
        { { 0, 3, 7 }, 3, 4 },      // Minor
        { { 0, 3, 6 }, 3, 4 },      // Diminished
        { { 0, 4, 8 }, 4, 3 },      // Augmented
        { { 0, 4, 7, 10 }, 4, 3 },  // Dominant7
        { { 0, 4, 7, 11 }, 4, 3 },  // Major7
        { { 0, 3, 7, 10 }, 3, 4 },  // Minor7
        { { 0, 2, 7 }, {}, {} },    // Sus2
        { { 0, 5, 7 }, {}, {} },    // Sus4
    };
    return shapes[static_cast<int> (quality)];
}

// Relies on the four triads coming first in the enum; Sus2 and Sus4 therefore count as extended,
// although they have three notes.
bool is_basic (ChordQuality quality)
{
    return static_cast<int> (quality) <= static_cast<int> (ChordQuality::Augmented);
}

// Uses the first `quality_count` qualities for each root. Notes wrap around the octave: root 9
// with Minor sets classes 9, 0 and 4.
std::vector<ChordTemplate> generate_templates (int quality_count)
{
    std::vector<ChordTemplate> templates;
    for (int root = 0; root < 12; ++root)
    {
        for (int q = 0; q < quality_count; ++q)
        {
            ChordTemplate chord { root, static_cast<ChordQuality> (q), {} };
            for (const int interval : shape_of (chord.quality).intervals)
                chord.pattern[static_cast<size_t> ((root + interval) % 12)] = 1.0f;
            templates.push_back (chord);
        }
    }
    return templates;
}
} // namespace

// Reads twelve values from `v`. The corrections can lift the result above 1: a chroma of 1 at
// classes 0, 4 and 7 scores 1 + 0.1 + 0.08 + 0.03 = 1.21 against root 0 Major.
float ChordTemplate::correlate (const float* v) const
{
    float chroma_energy = 0.0f, pattern_energy = 0.0f, dot = 0.0f, peak = 0.0f;
    for (size_t i = 0; i < 12; ++i)
    {
        chroma_energy += v[i] * v[i];
        pattern_energy += pattern[i] * pattern[i];
        dot += v[i] * pattern[i];
        peak = std::max (peak, v[i]);
    }

    const float norm = std::sqrt (chroma_energy * pattern_energy);
    if (norm < 1e-10f)
        return 0.0f;

    const float similarity = dot / norm;
    // The corrections divide by the peak, so they are skipped when no value is clearly positive.
    if (peak < 1e-10f)
        return similarity;

    auto at = [&] (int interval) { return v[static_cast<size_t> ((root + interval) % 12)]; };
    const auto& shape = shape_of (quality);

    float third = 0.0f;
    if (shape.expected_third)
    {
        const float expected = at (*shape.expected_third);
        const float other = at (*shape.other_third);
        if (expected / peak >= 0.3f)
            third = 0.08f * expected / peak;
        // The wrong third counts against the chord only when it is more than a fifth stronger.
        // With a peak of 1, an expected third of 0.5 and another of 0.7, the bonus of 0.04 turns
        // into -0.01.
        if (1.2f * expected < other)
            third -= 0.05f;
    }

    // Each note outside the pattern that is louder than half the peak costs 0.02, so a strong
    // seventh counts slightly against the plain triad.
    float extra_notes = 0.0f;
    for (size_t i = 0; i < 12; ++i)
        if (pattern[i] < 0.5f && v[i] > 0.5f * peak)
            extra_notes += 0.02f;

    const float root_share = at (0) / peak;
    const float root_term = root_share >= 0.4f ? 0.1f * root_share : 0.0f;
    const float fifth_share = at (7) / peak;
    const float fifth_term = fifth_share >= 0.25f ? 0.03f * fifth_share : 0.0f;
    const float quality_penalty = (quality == ChordQuality::Diminished || quality == ChordQuality::Augmented) ? 0.05f : 0.0f;

    return similarity + root_term + third + fifth_term - extra_notes - quality_penalty;
}

std::vector<ChordTemplate> generate_all_chord_templates()
{
    return generate_templates (9);
}

std::vector<ChordTemplate> generate_triad_templates()
{
    return generate_templates (4);
}

ChordAnalyzer::ChordAnalyzer (const Chroma& chroma, const std::vector<float>& beat_times, const ChordConfig& settings)
    : chroma_copy (chroma), config (settings)
{
    // The averaging works on exactly twelve pitch classes; anything else is refused.
    if (chroma.n_frames > 0 && chroma.n_chroma > 0 && chroma.n_chroma != 12)
        throw_invalid_parameter();

    templates = config.triads_only ? generate_triad_templates() : generate_all_chord_templates();

    // Without beats, beat-synchronous analysis falls back to the frame-wise one.
    if (config.beat_sync && ! beat_times.empty())
        analyze_chords_beat_sync (beat_times);
    else
        analyze_chords();
}

// Keeps the best triad and the best extended chord apart, so that the two can be weighed against
// each other at the end. For an all-zero chroma every template scores 0, which selects template 0
// with confidence 0.
ChordAnalyzer::Choice ChordAnalyzer::choose (const float* chroma) const
{
    float best_basic = -1.0f, best_extended = -1.0f;
    int basic_index = 0, extended_index = 0;
    for (size_t i = 0; i < templates.size(); ++i)
    {
        const float score = templates[i].correlate (chroma);
        auto& best = is_basic (templates[i].quality) ? best_basic : best_extended;
        auto& index = is_basic (templates[i].quality) ? basic_index : extended_index;
        if (score > best)
        {
            best = score;
            index = static_cast<int> (i);
        }
    }

    // An extended chord needs a clear lead: against a triad at 0.90, a score of 1.00 loses and
    // 1.06 wins.
    const bool extended = best_extended > best_basic + 0.15f;
    const float score = extended ? best_extended : best_basic;
    return { extended ? extended_index : basic_index, score > 0.0f ? std::min (score, 1.0f) : 0.0f };
}

// Averages the frames from `first` up to but not including `end`; an empty range gives zeros. The
// data holds all frames of one pitch class before those of the next.
std::array<float, 12> ChordAnalyzer::average_frames (int first, int end) const
{
    std::array<float, 12> mean {};
    const auto frames = static_cast<size_t> (chroma_copy.n_frames);
    for (size_t c = 0; c < 12; ++c)
    {
        float sum = 0.0f;
        for (int t = first; t < end; ++t)
            sum += chroma_copy.data[c * frames + static_cast<size_t> (t)];
        mean[c] = end > first ? sum / static_cast<float> (end - first) : 0.0f;
    }
    return mean;
}

void ChordAnalyzer::analyze_chords()
{
    const int n = chroma_copy.n_frames;
    if (n == 0 || chroma_copy.n_chroma == 0)
        return;

    const float sr = static_cast<float> (chroma_copy.sample_rate);
    const float hop = static_cast<float> (chroma_copy.hop_length);
    // Any width beyond 2n + 1 averages every frame anyway; the bound keeps absurd settings
    // from overflowing the conversion.
    const float frames_wide = sr * config.smoothing_seconds / hop;
    const int width = frames_wide >= static_cast<float> (2 * n + 1) ? 2 * n + 1 : std::max (1, static_cast<int> (frames_wide));
    // The window reaches equally far to both sides, so an even width of 4 averages five frames. At
    // 22050 Hz, a hop of 512 and 0.5 s, the width is 21 and the reach 10. A width of 2n + 1
    // reaches n frames, hence the whole chroma.
    const int half = width / 2;
    const float frame_seconds = hop / sr;

    std::vector<Choice> choices;
    choices.reserve (static_cast<size_t> (n));
    for (int t = 0; t < n; ++t)
    {
        const auto mean = average_frames (std::max (0, t - half), std::min (n, t + half + 1));
        choices.push_back (choose (mean.data()));
    }

    // Each pass turns one run of equal choices into a segment with their mean confidence. Choices
    // 5, 5, 7 give one segment over frames 0 to 2 and one over 2 to 3, so neighbours meet without
    // a gap.
    for (int first = 0; first < n;)
    {
        int end = first;
        float confidence_sum = 0.0f;
        while (end < n && choices[static_cast<size_t> (end)].index == choices[static_cast<size_t> (first)].index)
            confidence_sum += choices[static_cast<size_t> (end++)].confidence;

        const auto& chord = templates[static_cast<size_t> (choices[static_cast<size_t> (first)].index)];
        chord_list.push_back ({ chord.root, chord.quality, static_cast<float> (first) * frame_seconds,
                                static_cast<float> (end) * frame_seconds, confidence_sum / static_cast<float> (end - first) });
        first = end;
    }

    merge_short_segments();
}

void ChordAnalyzer::analyze_chords_beat_sync (const std::vector<float>& beat_times)
{
    const int n = chroma_copy.n_frames;
    if (n == 0 || chroma_copy.n_chroma == 0 || beat_times.empty())
        return;

    const float frame_seconds = static_cast<float> (chroma_copy.hop_length) / static_cast<float> (chroma_copy.sample_rate);

    std::vector<Choice> choices;
    choices.reserve (beat_times.size());
    for (const float beat : beat_times)
    {
        // Beats before the chroma all read its first frames and beats after it its last, so
        // the frame index is bounded before conversion (which also keeps NaN out).
        const float position = beat / frame_seconds;
        const int frame = position >= -3.0f ? (position < static_cast<float> (n) ? static_cast<int> (position) : n - 1) : -3;
        // Two frames on either side of the beat: frame 10 averages frames 8 to 12. The inner bound
        // at 0 keeps the range from being empty for early beats, so frame -3 reads frames 0 to 2.
        const auto mean = average_frames (std::max (0, frame - 2), std::min (n, std::max (0, frame) + 3));
        choices.push_back (choose (mean.data()));
    }

    const size_t beats = beat_times.size();
    for (size_t first = 0; first < beats;)
    {
        size_t end = first;
        float confidence_sum = 0.0f;
        while (end < beats && choices[end].index == choices[first].index)
            confidence_sum += choices[end++].confidence;

        const auto& chord = templates[static_cast<size_t> (choices[first].index)];
        // A chord lasts until the beat where the next one starts; the last has no such beat and is
        // given half a second.
        const float stop = end < beats ? beat_times[end] : beat_times.back() + 0.5f;
        chord_list.push_back ({ chord.root, chord.quality, beat_times[first], stop,
                                confidence_sum / static_cast<float> (end - first) });
        first = end;
    }

    merge_short_segments();
}

// Rebuilds the list in time order, comparing each segment with the last one kept. A list of one
// segment is left alone, however short it is.
void ChordAnalyzer::merge_short_segments()
{
    if (chord_list.size() < 2)
        return;

    std::vector<Chord> merged;
    for (size_t i = 0; i < chord_list.size(); ++i)
    {
        const Chord& chord = chord_list[i];
        const bool last = i + 1 == chord_list.size();

        if (config.min_duration > chord.end - chord.start)
        {
            // A short chord is absorbed by its predecessor, or dropped at the very start.
            if (! merged.empty())
            {
                // The predecessor keeps its chord and confidence and only grows longer.
                merged.back().end = chord.end;
                continue;
            }
            // The last segment is kept even if short when nothing precedes it, so the list cannot
            // become empty.
            if (! last)
                continue;
        }

        // Absorbing a short chord can bring two equal ones together: with a minimum of 0.3 s, root
        // 0 Major at 0 to 2 s, another chord to 2.1 s and root 0 Major again to 4 s become one
        // segment from 0 to 4 s.
        if (! merged.empty() && merged.back().root == chord.root && merged.back().quality == chord.quality)
        {
            merged.back().end = chord.end;
            // A running average that ignores durations and favours later segments: 0.8 and 0.6
            // give 0.7, and a further 0.9 gives 0.8.
            merged.back().confidence = (merged.back().confidence + chord.confidence) * 0.5f;
        }
        else
        {
            merged.push_back (chord);
        }
    }
    chord_list = std::move (merged);
}
} // namespace arvane
