#pragma once

#include "services/FileDialogs.h"

#include <optional>

namespace quillmoor::services::testing
{
/** Dialogs that a test answers by hand: the last request is kept with its completion;
    opening another replaces it (the replaced completion never runs). */
class ScriptedFileDialogProvider final : public FileDialogProvider
{
public:
    void open (const FileDialogRequest& request, Completion completion) override
    {
        lastRequest = request;
        pending = std::move (completion);
        ++opened;
    }

    bool isOpen() const { return pending != nullptr; }

    /** Closes the open dialog with these files (none: cancelled). */
    void answer (const juce::Array<juce::File>& chosen)
    {
        auto completion = std::move (pending);
        pending = nullptr;
        if (completion != nullptr)
            completion (chosen);
    }

    void cancel() { answer ({}); }

    std::optional<FileDialogRequest> lastRequest;
    int opened = 0;

private:
    Completion pending;
};
} // namespace quillmoor::services::testing
