#pragma once

#include "app/tests/AppHarness.h"

#include <juce_graphics/juce_graphics.h>

namespace quillmoor::testing
{
/** A user's hands in the program's page: controls are found by ARIA role and accessible
    name (a name ending in "*" matches every name beginning with the rest) and pressed,
    dragged and typed into with the pointer and key events a user's hands send, through the
    harness's script evaluation (app/tests/support/page-user.js).

        PageUser user (app);
        ASSERT_TRUE (user.click ("button", "New session"));
        ASSERT_TRUE (user.waitFor ("application", "Timeline"));
        user.slide ("slider", "Pan of Drums", -0.5);

    Every action answers false when the control is not there (or is disabled); every wait is
    bounded. Positions are the page's client coordinates. */
class PageUser
{
public:
    explicit PageUser (AppHarness& harness) : app (harness) {}
    /** The same hands in a side window's page, named by its bridge source (see
        AppHarness::evaluateInWindow). */
    PageUser (AppHarness& harness, juce::String windowSource) : app (harness), source (std::move (windowSource)) {}

    bool click (const juce::String& role, const juce::String& name, const juce::var& modifiers = {});
    /** A pointer drag on a control from one point to another, in `steps` moves. */
    bool drag (const juce::String& role, const juce::String& name, juce::Point<double> from, juce::Point<double> to, int steps = 8,
               const juce::var& modifiers = {});
    /** A double click on a control at a point. */
    bool doubleClick (const juce::String& role, const juce::String& name, juce::Point<double> at, const juce::var& modifiers = {});
    /** A right-click on a control at `at` (its centre when none is given): the secondary
        button's press and release, then the "contextmenu" event. */
    bool contextClick (const juce::String& role, const juce::String& name, std::optional<juce::Point<double>> at = std::nullopt);
    /** The pointer moved over a control with no button held. */
    bool hover (const juce::String& role, const juce::String& name, juce::Point<double> at);
    /** A key (a KeyboardEvent "key") typed to the control, or to the focus when none is named;
        `modifiers` as {"ctrlKey": true, "shiftKey": true}. */
    bool key (const juce::String& key, const juce::var& modifiers = {}, const juce::String& role = {}, const juce::String& name = {});
    bool slide (const juce::String& role, const juce::String& name, double value);
    /** A slider pressed and held (`grab`), moved while held (`moveHeld`) and let go (`letGo`). */
    bool grab (const juce::String& role, const juce::String& name);
    bool moveHeld (const juce::String& role, const juce::String& name, double value);
    bool letGo (const juce::String& role, const juce::String& name);
    /** Replaces a field's text and presses Enter. */
    bool type (const juce::String& role, const juce::String& name, const juce::String& text);
    bool choose (const juce::String& role, const juce::String& name, const juce::String& optionText);
    /** A value chosen in a picker (a colour field: "#22aa66"). */
    bool pick (const juce::String& role, const juce::String& name, const juce::String& value);

    bool exists (const juce::String& role, const juce::String& name);
    int count (const juce::String& role, const juce::String& name);
    std::optional<juce::Rectangle<double>> box (const juce::String& role, const juce::String& name);
    /** A field's value, or the visible text of any other control; empty when not there. */
    juce::String text (const juce::String& role, const juce::String& name);
    /** The visible text of every matching control, one line each. */
    juce::String allText (const juce::String& role, const juce::String& name);
    juce::String attribute (const juce::String& role, const juce::String& name, const juce::String& attribute);
    /** Whether a check box, switch or toggle is on (false when it is not there). */
    bool checked (const juce::String& role, const juce::String& name);
    /** The names of the shown controls of a role (for failure messages). */
    juce::String names (const juce::String& role);

    bool waitFor (const juce::String& role, const juce::String& name, int timeoutMs = hangLimitMs);
    bool waitUntil (const std::function<bool()>& done, int timeoutMs = hangLimitMs);

    /** Calls window.__qmUser.<function> (arguments...) in the page; installs the helpers first
        when the page has none (a fresh load). Void when the script threw. */
    juce::var run (const juce::String& function, const juce::Array<juce::var>& arguments);

private:
    std::optional<juce::var> evaluate (const juce::String& script);

    AppHarness& app;
    juce::String source;
};

/** {"x": ..., "y": ...} as the helpers take a point. */
juce::var pagePoint (juce::Point<double> at);
} // namespace quillmoor::testing
