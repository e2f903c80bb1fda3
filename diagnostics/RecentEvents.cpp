#include "diagnostics/RecentEvents.h"

#include "diagnostics/DiagnosticFiles.h"

namespace quillmoor::diagnostics
{
juce::String truncatedText (const juce::String& text, int maxChars)
{
    // Every character takes at least one byte: a text with few bytes needs no counting.
    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (maxChars) || text.length() <= maxChars)
        return text;

    return text.substring (0, maxChars) + "\n[truncated]";
}

void RecentEvents::note (const juce::String& text, std::int64_t nowMs)
{
    if (text.isEmpty())
        return;

    append (timeText (nowMs) + " " + truncatedText (text, maxEventChars));
    lastBridgeMethod.clear();
    bridgeRepeatCount = 0;
}

void RecentEvents::noteBridgeCall (const juce::String& method, std::int64_t nowMs)
{
    if (method == lastBridgeMethod && ! entries.empty())
    {
        ++bridgeRepeatCount;
        entries.back() = timeText (nowMs) + " bridge " + method + " x" + juce::String (bridgeRepeatCount + 1);
        return;
    }

    if (const auto noted = bridgeMethodNotedAt.find (method);
        noted != bridgeMethodNotedAt.end() && nowMs - noted->second < bridgeRefreshMs)
        return;

    bridgeMethodNotedAt[method] = nowMs;
    lastBridgeMethod = method;
    bridgeRepeatCount = 0;
    append (timeText (nowMs) + " bridge " + method);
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
