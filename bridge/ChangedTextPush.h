#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::bridge
{
/** The memory behind one push-when-changed state: the JSON text last pushed.

    A state is built and written as text on every call; only a text that differs from the
    one last pushed (or a forced call) goes out. The cache is written after the push, so a
    push that throws leaves it as it was. Message thread only. */
class ChangedTextPush
{
public:
    /** Calls `push (text)` and remembers the text when it differs from the last one pushed
        or when forced. Returns whether it pushed. */
    template <typename Push>
    bool pushIfChanged (const juce::String& text, bool force, Push&& push)
    {
        if (! force && text == lastText)
            return false;

        push (text);
        lastText = text;
        return true;
    }

    /** The next call pushes whatever it is given (after a hydration, say). */
    void clear() { lastText.clear(); }

    const juce::String& getLastText() const noexcept { return lastText; }

private:
    juce::String lastText;
};
} // namespace quillmoor::bridge
