#pragma once

// Reaching a screen's controls with the Tab key as a keyboard user does: keys typed to the
// program's main window on an X server of the test's own.
#include "app/tests/support/Workflow.h"

#include <set>

namespace quillmoor::testing
{
/** The program's largest visible window (the main window), as an X window id. */
inline juce::String mainWindowOf (Workflow& w)
{
    const auto ids = runToEnd ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (w.app.child().pid()), "--name", "" }, 10000).output;
    juce::String largest;
    for (int area = 0; const auto& id : juce::StringArray::fromLines (ids.trim()))
    {
        const auto info = runToEnd ({ "xwininfo", "-id", id }, 10000).output;
        const auto size = info.fromFirstOccurrenceOf ("Width:", false, false).getIntValue() * info.fromFirstOccurrenceOf ("Height:", false, false).getIntValue();
        if (size > area)
            area = size, largest = id;
    }
    return largest;
}

/** An X server of the test's own (Xvfb) for as long as it lives: the programs the test starts
    and xdotool use it, so that no program of another test takes the keyboard focus while
    the test types. */
class OwnDisplay
{
public:
    OwnDisplay() : server ({ "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp" })
    {
        const auto number = server.readLine (hangLimitMs).trim();
        if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        {
            ADD_FAILURE() << "Xvfb did not start: " << server.errorOutput();
            return;
        }
        ::setenv ("DISPLAY", (":" + number).toRawUTF8(), 1);
    }

    ~OwnDisplay()
    {
        ::setenv ("DISPLAY", shared.toRawUTF8(), 1);
    }

private:
    const juce::String shared = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    quillmoor::testing::ChildProcess server;
};

/** The names of the controls in the first element that `container` selects (the open
    dialog unless told) that Tab, pressed on the keyboard from the first of them until the
    focus leaves them or comes back round, never reached. Needs an `OwnDisplay`. */
inline juce::StringArray missedByTab (Workflow& w, const juce::String& container = "[role=dialog]")
{
    // The controls a keyboard user should reach, numbered in the page (of a group of radio
    // buttons the chosen one: the arrow keys move between them). The page notes every
    // control the focus comes to.
    const auto count = static_cast<int> (w.app.evaluate (
        "(function () { var d = document.querySelector(" + juce::JSON::toString (juce::var (container)) + "); if (!d) return 0;"
        " var cs = Array.from(d.querySelectorAll('button, input, select, textarea, [tabindex]')).filter(function (el) {"
        " return el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0 && !el.closest('[hidden]')"
        " && (el.type !== 'radio' || el.checked); });"
        " cs.forEach(function (el, i) { el.setAttribute('data-tab-stop', String(i)); }); cs[0].focus();"
        " window.__qmFocusTrail = [0];"
        " if (!window.__qmFocusNoted) { window.__qmFocusNoted = true; document.addEventListener('focusin', function (e) {"
        " window.__qmFocusTrail.push(e.target.hasAttribute('data-tab-stop') ? Number(e.target.getAttribute('data-tab-stop')) : -1); }, true); }"
        " return cs.length; })()").value_or (0));
    EXPECT_GT (count, 0);

    // The numbered control that has the focus (-1 outside them), and every one it came to.
    const auto focused = [&]
    {
        const auto at = w.app.evaluate ("(function (el) { return el && el.hasAttribute('data-tab-stop') ? Number(el.getAttribute('data-tab-stop')) : -1; })(document.activeElement)");
        return at.has_value() && ! at->isVoid() ? static_cast<int> (*at) : -1;
    };
    const auto trail = [&] { return w.app.evaluate ("window.__qmFocusTrail").value_or (juce::var()); };

    // Typed as on a keyboard, to the focused main window. A press that moved nothing (the
    // first after the window takes the focus only brings the focus into the page) is typed
    // again; as the page notes each control it comes to, a press that arrives late is never
    // lost from the count.
    const auto window = mainWindowOf (w);
    std::set<int> reached;
    int at = 0;
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        runToEnd ({ "xdotool", "windowfocus", "--sync", window }, 10000);
        runToEnd ({ "xdotool", "key", "Tab" }, 10000);
        const auto before = at;
        const auto noted = trail().size();
        if (! runMessageLoopUntil ([&] { return (at = focused()) != before || trail().size() != noted; }, 3000))
            return false;

        const auto stops = trail();
        for (int i = 0; i < stops.size(); ++i)
            if (static_cast<int> (stops[i]) >= 0)
                reached.insert (static_cast<int> (stops[i]));
        return static_cast<int> (reached.size()) == count || at < before;
    }, hangLimitMs)) << "the focus stopped moving";

    juce::StringArray missed;
    for (int i = 0; i < count; ++i)
        if (reached.count (i) == 0)
            missed.add (w.app.evaluate ("(function (el) { return el.getAttribute('aria-label') || el.textContent || el.tagName; })"
                                        "(document.querySelector('[data-tab-stop=\"" + juce::String (i) + "\"]'))").value_or ("?").toString());
    return missed;
}
} // namespace quillmoor::testing
