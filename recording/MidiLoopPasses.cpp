/*
 * Turns notes played over a looping recording into one take per loop pass and merges them with the
 * takes already recorded. Notes arrive with times that keep running on past the loop end; they are
 * cut at the pass borders, folded back into the loop's own range and converted to ticks. The pass
 * number, counted from 0, links the captured notes to the recorded takes.
 */
#include "recording/MidiLoopPasses.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::midirec
{
std::vector<UnloopedNote> unloopedNotesOf (const juce::var& liveNotes)
{
    std::vector<UnloopedNote> notes;
    const auto* array = liveNotes.getArray();
    if (array == nullptr)
        return notes;

    const auto number = [] (const juce::var& object, const char* key)
    {
        // A missing or non-numeric property counts as 0, so text is not parsed as a number.
        const auto value = object.getProperty (key, {});
        return value.isDouble() || value.isInt() || value.isInt64() || value.isBool() ? static_cast<double> (value) : 0.0;
    };

    for (const auto& object : *array)
        if (object.hasProperty ("unloopedStartSeconds") && object.hasProperty ("unloopedEndSeconds"))
            notes.push_back ({ static_cast<int> (number (object, "pitch")), number (object, "unloopedStartSeconds"),
                               number (object, "unloopedEndSeconds"), static_cast<int> (number (object, "velocity")),
                               static_cast<int> (number (object, "channel")) });
    return notes;
}

PassMap capturedLoopPasses (const std::vector<UnloopedNote>& notes, const LoopRange& loop, const std::function<double (double)>& timeToTicks)
{
    PassMap passes;
    const auto length = loop.lengthSeconds;
    if (! (length > 0) || notes.empty())
        return passes;

    for (const auto& played : notes)
    {
        const auto start = played.unloopedStartSeconds, end = played.unloopedEndSeconds;
        // The negated comparisons also reject NaN. A note that ends at or before the loop start
        // belongs to no pass.
        if (! (start < end) || ! (end > loop.startSeconds))
            continue;

        const auto first = std::max (0.0, std::floor ((start - loop.startSeconds) / length));
        // With a loop from 4 s lasting 2 s, a note from 5.5 to 8.5 s gives first = 0 and last = 2,
        // and is cut into 1.5 to 2, 0 to 2 and 0 to 0.5 s within the passes. The minus 1 keeps a
        // note ending exactly on a border out of the next pass.
        const auto last = std::max (first, std::ceil ((end - loop.startSeconds) / length) - 1.0);

        for (auto n = first; n <= last; n += 1.0)
        {
            const auto passStart = loop.startSeconds + n * length;
            const auto from = std::max (start, passStart) - passStart;
            const auto to = std::min (end, passStart + length) - passStart;
            if (! (from < to))
                continue;

            const auto startTicks = timeToTicks (loop.startSeconds + from);
            // A piece that reaches the pass end takes the loop's own end tick, so conversion
            // rounding cannot leave it short of or beyond the loop.
            const auto endTicks = to >= length ? loop.endTicks : timeToTicks (loop.startSeconds + to);
            if (! (startTicks < endTicks))
                continue;

            // An entry is made only when a piece survives the checks above, so a pass without
            // notes has no key in the map.
            auto [entry, fresh] = passes.try_emplace (static_cast<int> (n));
            if (fresh)
            {
                entry->second.recordStartTicks = loop.startTicks;
                entry->second.recordEndTicks = loop.endTicks;
            }

            Note note;
            note.pitch = juce::jlimit (0, 127, played.pitch);
            note.startTicks = startTicks;
            note.durationTicks = endTicks - startTicks;
            note.velocity = juce::jlimit (1, 127, played.velocity);
            note.channel = played.channel;
            entry->second.notes.push_back (note);
        }
    }

    for (auto& [pass, take] : passes)
        std::stable_sort (take.notes.begin(), take.notes.end(), byStart);

    return passes;
}

std::vector<Take> combineLoopPasses (const std::vector<Take>& recordedTakes, const PassMap& capturedTakes, int expectedCount)
{
    std::vector<Take> result (recordedTakes);
    if (capturedTakes.empty())
        return result;

    // Pass numbers can index the recorded takes only if there is one take per expected pass;
    // otherwise captured passes are appended as takes of their own.
    const bool perPass = expectedCount != 0 && expectedCount == static_cast<int> (recordedTakes.size());

    for (const auto& [pass, captured] : capturedTakes)
    {
        if (perPass && pass >= 0 && pass < expectedCount)
        {
            auto& take = result[static_cast<size_t> (pass)];
            take.notes.insert (take.notes.end(), captured.notes.begin(), captured.notes.end());
            // The sort is stable, so where byStart finds no difference, recorded notes stay ahead
            // of captured ones.
            std::stable_sort (take.notes.begin(), take.notes.end(), byStart);
        }
        else
        {
            result.push_back (captured);
        }
    }

    return result;
}

int passesBegun (double unloopedStopSeconds, double loopStartSeconds, double loopLengthSeconds)
{
    if (! (unloopedStopSeconds > loopStartSeconds) || ! (loopLengthSeconds > 0))
        return 0;

    // The small subtraction absorbs rounding: with a 2 s loop from 0, a stop at 4.0000000001 s
    // still counts 2 passes, not 3. The lower bound of 1 keeps a stop just after the loop start
    // from giving 0.
    return std::max (1, static_cast<int> (std::ceil ((unloopedStopSeconds - loopStartSeconds) / loopLengthSeconds - 1.0e-9)));
}
} // namespace quillmoor::midirec
