/*
 * Keeps a bounded list of timestamped event texts in memory and folds repeated bridge calls so
 * that they take up fewer entries. Plain events and bridge calls both get their text from
 * entryText; new entries go through append, which drops the oldest ones beyond capacity. A plain
 * event also resets the folding state, because that state describes the entry at the back of the
 * queue.
 */
#include "diagnostics/RecentEvents.h"

#include "diagnostics/DiagnosticFiles.h"

#include <cstring>
#include <string>

namespace quillmoor::diagnostics
{
namespace
{
/** "<time text> " followed by the parts, built with one allocation. */
juce::String entryText (std::int64_t nowMs, std::initializer_list<const char*> parts)
{
    // A local buffer, not a thread-local one: the exit handler notes an event after the
    // main thread's thread-local objects are gone.
    char time[maxTimeTextBytes];
    const auto timeLength = formatTimeText (nowMs, time);
    auto length = static_cast<std::size_t> (timeLength) + 1;

    for (const auto* part : parts)
        length += std::strlen (part);

    std::string buffer;
    buffer.reserve (length);
    buffer.assign (time, static_cast<std::size_t> (timeLength));
    buffer += ' ';

    for (const auto* part : parts)
        buffer += part;

    return juce::String::fromUTF8 (buffer.data(), static_cast<int> (buffer.size()));
}
} // namespace

juce::String truncatedText (const juce::String& text, int maxChars)
{
    // Every character takes at least one byte: a text with few bytes needs no counting.
    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (maxChars) || text.length() <= maxChars)
        return text;

    // The marker comes on top of maxChars, so an event cut to 240 characters is 252 long before
    // its time text is added.
    return text.substring (0, maxChars) + "\n[truncated]";
}

void RecentEvents::note (const juce::String& text, std::int64_t nowMs)
{
    if (text.isEmpty())
        return;

    append (entryText (nowMs, { truncatedText (text, maxEventChars).toRawUTF8() }));
    lastBridgeMethod.clear();
    bridgeRepeatCount = 0;
}

void RecentEvents::noteBridgeCall (const juce::String& method, std::int64_t nowMs)
{
    // A matching lastBridgeMethod means that the back entry belongs to this method, since note
    // clears it. The tally counts repeats after the first call: the second call makes it 1 and the
    // text reads x2.
    if (method == lastBridgeMethod && ! entries.empty())
    {
        ++bridgeRepeatCount;
        const auto count = std::to_string (bridgeRepeatCount + 1);
        entries.back() = entryText (nowMs, { "bridge ", method.toRawUTF8(), " x", count.c_str() });
        return;
    }

    // The age runs from the method's last fresh entry, and folding does not renew it. A call 2999
    // ms later is dropped, one 3000 ms later gets an entry.
    if (const auto noted = bridgeMethodNotedAt.find (method);
        noted != bridgeMethodNotedAt.end() && nowMs - noted->second < bridgeRefreshMs)
        return;

    bridgeMethodNotedAt[method] = nowMs;
    lastBridgeMethod = method;
    bridgeRepeatCount = 0;
    append (entryText (nowMs, { "bridge ", method.toRawUTF8() }));
}

juce::var RecentEvents::snapshot() const
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (static_cast<int> (entries.size()));

    for (const auto& entry : entries)
        list.add (entry);

    return list;
}

void RecentEvents::clear()
{
    entries.clear();
    bridgeMethodNotedAt.clear();
    lastBridgeMethod.clear();
    bridgeRepeatCount = 0;
}

void RecentEvents::append (juce::String entry)
{
    entries.push_back (std::move (entry));

    while (entries.size() > capacity)
        entries.pop_front();
}
} // namespace quillmoor::diagnostics
