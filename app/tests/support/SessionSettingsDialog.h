#pragma once

// Reading the Session Settings dialog as a user sees it.
#include "app/tests/support/Workflow.h"

namespace quillmoor::testing
{
/** The text of the option a select of the open dialog shows. */
inline juce::String shownChoice (Workflow& w, const juce::String& label)
{
    const auto text = w.app.evaluate ("(() => { const s = document.querySelector('[role=dialog] select[aria-label=\"" + label
                                      + "\"]'); return s && s.selectedOptions.length ? s.selectedOptions[0].textContent.trim() : ''; })()");
    return text.has_value() ? text->toString() : juce::String();
}

/** Session Settings waits for no reply. */
inline bool dialogIsIdle (Workflow& w)
{
    return w.user.attribute ("dialog", "Session Settings", "aria-busy") == "false";
}
} // namespace quillmoor::testing
