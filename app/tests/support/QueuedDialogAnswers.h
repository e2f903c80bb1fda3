#pragma once

#include "services/tests/ScriptedFileDialogProvider.h"

#include <deque>
#include <functional>
#include <memory>

namespace quillmoor::testing
{
/** File dialogs answered from a queue that a test program fills: each dialog that opens
    takes the oldest queued answer (on the next turn of the message loop, as a real dialog
    closes), or waits open until one is queued. Every opening is reported first, so a test
    can see what was asked. Message thread only. */
class QueuedDialogAnswers final : public services::FileDialogProvider
{
public:
    using Report = std::function<void (const services::FileDialogRequest&)>;

    explicit QueuedDialogAnswers (Report reportOpened) : reportOpened (std::move (reportOpened)) {}

    void open (const services::FileDialogRequest& request, Completion completion) override
    {
        dialogs.open (request, std::move (completion));
        if (reportOpened != nullptr)
            reportOpened (request);
        if (! queued.empty())
            answerSoon();
    }

    /** Answers the open dialog, or the next one to open, with `chosen` (none: cancelled). */
    void queue (const juce::Array<juce::File>& chosen)
    {
        queued.push_back (chosen);
        if (dialogs.isOpen())
            answerSoon();
    }

private:
    void answerSoon()
    {
        juce::MessageManager::callAsync ([this, alive = std::weak_ptr<bool> (token)]
        {
            if (alive.expired() || queued.empty() || ! dialogs.isOpen())
                return;
            const auto chosen = queued.front();
            queued.pop_front();
            dialogs.answer (chosen);
        });
    }

    services::testing::ScriptedFileDialogProvider dialogs;
    std::deque<juce::Array<juce::File>> queued;
    Report reportOpened;
    std::shared_ptr<bool> token = std::make_shared<bool> (true);
};
} // namespace quillmoor::testing
