#pragma once

#include "commands/CommandHost.h"

#include <memory>

namespace quillmoor::commands
{
/** The "transferProgress" pushes of one transfer the page started with a "progressId":
    {"progressId", "direction" ("download" or "upload"), "bytesMoved", "totalBytes"}, at
    most ten a second while it runs and one more when it ends.

    note() is called on the transfer's thread; the pushes are posted to the message thread
    and dropped once the host is gone (`alive` expired) or its teardown has begun. */
class TransferProgressPush
{
public:
    TransferProgressPush (CommandHost& host, std::weak_ptr<const bool> alive, juce::String progressId, juce::String direction);

    /** Transfer's thread: the latest counts; pushed when 100 ms passed since the last push. */
    void note (juce::int64 bytesMoved, juce::int64 totalBytes);

    /** Transfer's thread, after it ended: the last counts, always pushed. */
    void finish();

    /** The most pushes a second. */
    static constexpr double minIntervalMs = 100.0;

private:
    void post();

    CommandHost& host;
    std::weak_ptr<const bool> alive;
    const juce::String progressId, direction;
    juce::int64 moved = 0, total = -1;
    double lastPushMs = -minIntervalMs;
};

/** True for a page-chosen transfer name: 1 to 64 of "A"-"Z", "a"-"z", "0"-"9", "_", "-". */
bool isValidProgressId (const juce::String& progressId);
} // namespace quillmoor::commands
