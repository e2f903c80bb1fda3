/*
 * Stores scan lines in three places so that a long scan stays within its limits. A line goes to
 * the head until that is full, then into a ring; when the ring overflows, its oldest line is
 * dropped, or moved to the kept failures if it was flagged and there is room. Rendering joins the
 * three, with the drop counts between.
 */
#include "pluginscan/BoundedScanLog.h"

namespace quillmoor::pluginscan
{
namespace
{
juce::String truncated (const juce::String& line, int maxBytes)
{
    const auto utf8 = line.toRawUTF8();
    const auto total = static_cast<int> (line.getNumBytesAsUTF8());

    if (total <= maxBytes)
        return line;

    auto cut = maxBytes;

    // Steps back over UTF-8 continuation bytes so no character is split. With a limit of 4, "abcé"
    // (5 bytes) is cut at 3 and reports 2 truncated bytes. The suffix comes on top of the limit.
    while (cut > 0 && (static_cast<unsigned char> (utf8[cut]) & 0xc0) == 0x80)
        --cut;

    return juce::String::fromUTF8 (utf8, cut) + " ...truncatedBytes=" + juce::String (total - cut);
}
} // namespace

BoundedScanLog::BoundedScanLog (int head, int tail, int failureKeep, int maxBytes)
    : headLimit (head), tailCapacity (tail), failureKeepLimit (failureKeep), maxLineBytes (maxBytes),
      tailLines (static_cast<size_t> (tail)), tailIsFailure (static_cast<size_t> (tail), false)
{
    headLines.reserve (static_cast<size_t> (head));
}

void BoundedScanLog::add (const juce::String& original, bool isFailureLine)
{
    auto line = truncated (original, maxLineBytes);

    if (static_cast<int> (headLines.size()) < headLimit)
    {
        headLines.push_back (std::move (line));
        return;
    }

    // Without a ring, later lines are only counted, and the modulo below never divides by zero.
    if (tailCapacity <= 0)
    {
        anyDropped = true;
        ++linesDropped;
        failureLinesDropped += isFailureLine ? 1 : 0;
        return;
    }

    if (tailCount < tailCapacity)
    {
        const auto slot = static_cast<size_t> ((tailStart + tailCount) % tailCapacity);
        tailLines[slot] = std::move (line);
        tailIsFailure[slot] = isFailureLine;
        ++tailCount;
        return;
    }

    // Set even when the oldest line is rescued and no count rises, because render() shows the kept
    // failures only under this flag.
    anyDropped = true;
    const auto oldest = static_cast<size_t> (tailStart);

    if (tailIsFailure[oldest])
    {
        if (static_cast<int> (keptFailureLines.size()) < failureKeepLimit)
        {
            keptFailureLines.push_back (std::move (tailLines[oldest]));
        }
        else
        {
            ++linesDropped;
            ++failureLinesDropped;
        }
    }
    else
    {
        ++linesDropped;
    }

    tailLines[oldest] = std::move (line);
    tailIsFailure[oldest] = isFailureLine;
    tailStart = (tailStart + 1) % tailCapacity;
}

juce::StringArray BoundedScanLog::render() const
{
    juce::StringArray lines;
    lines.ensureStorageAllocated (static_cast<int> (headLines.size() + keptFailureLines.size()) + tailCount + 2);

    for (const auto& line : headLines)
        lines.add (line);

    if (anyDropped)
    {
        lines.add ("linesDropped=" + juce::String (linesDropped));
        lines.add ("failureLinesKept=" + juce::String (static_cast<int> (keptFailureLines.size())) + " failureLinesDropped="
                   + juce::String (failureLinesDropped));

        for (const auto& line : keptFailureLines)
            lines.add (line);
    }

    // With a capacity of 3 and a start of 1, the slots are read as 1, 2, 0.
    for (int j = 0; j < tailCount; ++j)
        lines.add (tailLines[static_cast<size_t> ((j + tailStart) % tailCapacity)]);

    return lines;
}

void BoundedScanLog::clear()
{
    headLines.clear();
    // The ring is blanked but not shrunk, since add() writes to its slots by index.
    std::fill (tailLines.begin(), tailLines.end(), juce::String());
    std::fill (tailIsFailure.begin(), tailIsFailure.end(), false);
    tailStart = tailCount = 0;
    keptFailureLines.clear();
    linesDropped = failureLinesDropped = 0;
    anyDropped = false;
}
} // namespace quillmoor::pluginscan
