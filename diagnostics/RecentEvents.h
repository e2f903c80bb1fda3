#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <map>

namespace quillmoor::diagnostics
{
/** Cuts a text to its first `maxChars` characters (code points) and marks the cut with
    "\n[truncated]"; a text that fits comes back as it is. */
juce::String truncatedText (const juce::String& text, int maxChars);

/** The newest events of the run, oldest first, each "<time text> <event>".

    Bridge calls are folded: consecutive calls of one method share one entry ("... x3"),
    and a method gets a fresh entry at most once every 3000 ms. Not thread-safe: the
    diagnostics service guards it with its lock. */
class RecentEvents
{
public:
    static constexpr std::size_t capacity = 300;
    static constexpr int maxEventChars = 240;
    static constexpr std::int64_t bridgeRefreshMs = 3000;

    /** Adds an event (cut to 240 characters); empty texts are ignored. A following bridge
        call starts a fresh entry. */
    void note (const juce::String& text, std::int64_t nowMs);

    /** Records one call of a bridge method. */
    void noteBridgeCall (const juce::String& method, std::int64_t nowMs);

    /** The entries, oldest first. */
    juce::var snapshot() const;

    std::size_t size() const noexcept { return entries.size(); }

    /** Forgets every entry and the bridge-call tally (a new run starts). */
    void clear();

private:
    void append (juce::String entry);

    std::deque<juce::String> entries;
    std::map<juce::String, std::int64_t> bridgeMethodNotedAt;
    juce::String lastBridgeMethod;
    int bridgeRepeatCount = 0;
};
} // namespace quillmoor::diagnostics
