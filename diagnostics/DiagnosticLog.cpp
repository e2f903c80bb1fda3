/*
 * Appends time-stamped lines to a text log and reads pieces of it back by byte position. There are
 * two files, the current log and one previous log, and appending swaps them when the current one
 * has grown too large. Readers that remember a position from before such a swap are sent to the
 * previous file. Nothing here is locked, so callers must see to it that one thread writes.
 */
#include "diagnostics/DiagnosticLog.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/RecentEvents.h"

namespace quillmoor::diagnostics::diagnosticlog
{
namespace
{
juce::String readRange (const juce::File& file, std::int64_t start, std::int64_t length)
{
    if (! existsAsFile (file) || length <= 0)
        return {};

    juce::FileInputStream in (file);

    if (! in.openedOk() || ! in.setPosition (start))
        return {};

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (length));
    return juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
}

std::int64_t sizeOf (const juce::File& file)
{
    return existsAsFile (file) ? file.getSize() : 0;
}
} // namespace

void appendLine (const juce::File& log, const juce::File& previousLog, const juce::String& text, std::int64_t nowMs)
{
    if (log == juce::File())
        return;

    // The size is tested before the line is added, so the log can pass the limit by one line
    // before the next call rotates it.
    if (existsAsFile (log) && log.getSize() > rotationBytes)
    {
        // One older log is kept; the one before it is lost here.
        previousLog.deleteFile();
        log.moveFileTo (previousLog);
    }

    const auto line = (timeText (nowMs) + " " + truncatedText (text, maxLineChars) + "\n").removeCharacters ("\r");

    // Opening an existing file places the stream at its end, so this appends.
    juce::FileOutputStream out (log, 16384);

    if (out.openedOk())
        out.write (line.toRawUTF8(), line.getNumBytesAsUTF8());
}

juce::String readTailEndingAt (const juce::File& file, const juce::File& fallback, std::int64_t endOffset, int maxBytes)
{
    auto chosen = file;

    // With endOffset 900000, a current log of 2000 bytes and a previous log of 1048700, the offset
    // was taken before the rotation and the previous log is read. If neither file is long enough,
    // the current one is used and the end is cut to its size.
    if (sizeOf (file) < endOffset && fallback != juce::File() && sizeOf (fallback) >= endOffset)
        chosen = fallback;

    if (! existsAsFile (chosen))
        return {};

    const auto end = std::min<std::int64_t> (endOffset, chosen.getSize());
    // An end of 100000 with 49152 bytes wanted starts at 50848; an end of 1000 starts at 0. The
    // start may fall in the middle of a line.
    const auto start = std::max (end - maxBytes, std::int64_t { 0 });
    return readRange (chosen, start, end - start);
}

juce::String readNewest (const juce::File& file, int maxBytes)
{
    if (! existsAsFile (file))
        return {};

    const auto size = file.getSize();
    const auto start = std::max<std::int64_t> (size - maxBytes, 0);
    return readRange (file, start, size - start);
}
} // namespace quillmoor::diagnostics::diagnosticlog
