#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace quillmoor::pluginscan
{
/** The log of one plug-in scan, bounded in lines and in bytes per line. It keeps the first
    lines, a ring of the latest ones, and the failure lines that leave the ring (up to a
    limit), and counts what it drops. Not thread-safe: the scanner guards it. */
class BoundedScanLog
{
public:
    BoundedScanLog (int headLimit, int tailCapacity, int failureKeepLimit, int maxLineBytes);

    /** Stores the line, cut at `maxLineBytes` on a character boundary with
        " ...truncatedBytes=N" added when it is longer. */
    void add (const juce::String& line, bool isFailureLine);

    /** The first lines; when lines were dropped, the two summary lines and the rescued
        failure lines; then the latest lines, oldest first. */
    juce::StringArray render() const;

    /** Empties the log; the limits stay. */
    void clear();

    bool isEmpty() const noexcept { return headLines.empty() && tailCount == 0; }

private:
    int headLimit, tailCapacity, failureKeepLimit, maxLineBytes;
    std::vector<juce::String> headLines;
    std::vector<juce::String> tailLines;
    std::vector<bool> tailIsFailure;
    int tailStart = 0, tailCount = 0;
    std::vector<juce::String> keptFailureLines;
    std::int64_t linesDropped = 0, failureLinesDropped = 0;
    bool anyDropped = false;
};
} // namespace quillmoor::pluginscan
