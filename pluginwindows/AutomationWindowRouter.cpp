/*
 * Routes commands between the main page, the automation window's page and the host that drives the
 * window. Each side has its own method prefix, and a command arriving from the wrong side gets an
 * error envelope. The main page's state is kept in windowState, sent on when the window opens or
 * the state changes, and dropped at close. Page actions and keys travel back as pushed events.
 * Page commands are refused until an open has succeeded, and each way of closing meets in close,
 * which does its work once per opening.
 */
#include "pluginwindows/AutomationWindowRouter.h"

#include "bridge/SourceGates.h"
#include "foundation/Json.h"

#include <cmath>

namespace quillmoor::automationwindow
{
namespace
{
juce::var error (const char* code, const juce::String& message)
{
    return midieditorwindow::bridgeErrorEnvelope (code, message);
}

bool isJsonObject (const juce::var& value)
{
    // A var can hold other reference-counted objects or a null pointer, so the DynamicObject test
    // is needed too.
    return value.isObject() && value.getDynamicObject() != nullptr;
}

bool isPositiveNumber (const juce::var& value)
{
    // The type test turns away numeric strings and booleans, which would otherwise convert; NaN
    // and infinities fail the finite test.
    return (value.isInt() || value.isInt64() || value.isDouble()) && std::isfinite (static_cast<double> (value)) && static_cast<double> (value) > 0;
}

/** Halves go to the even neighbour (300.5 is 300, 301.5 is 302). */
int roundedHalfToEven (double value)
{
    // The clamp comes before the cast because a double beyond the range of int has no defined
    // conversion: 5e9 becomes 1000000000.
    return static_cast<int> (std::nearbyint (juce::jlimit (0.0, 1.0e9, value)));
}
} // namespace

const juce::String& refusedFromWindowMessage()
{
    static const juce::String text ("This command is not available from the Automation window.");
    return text;
}

AutomationWindowRouter::AutomationWindowRouter (AutomationWindowHost* h, Push push) : host (h), pushToMain (std::move (push)) {}

juce::var AutomationWindowRouter::handleMainCommand (const juce::String& method, const juce::var& params)
{
    if (method.startsWith ("automationWindowPage."))
        return error ("UNSUPPORTED", "This command is only available from the Automation window.");

    if (method == "automationWindow.open")
    {
        // openWindow would replace an open window, so a second open only raises the one there.
        if (isOpen)
        {
            if (host != nullptr)
                host->bringToFront();
            return json::object ({ { "opened", true } });
        }
        // Without a window the router stays closed, so the page does not wait for one.
        if (host == nullptr || ! host->openWindow())
            return json::object ({ { "opened", false } });
        isOpen = true;
        // A state set while closed is held and reaches the new window here; void means none was
        // set since the last close.
        if (! windowState.isVoid())
            host->emitToWindow ("automationWindowState", windowState);
        return json::object ({ { "opened", true } });
    }

    if (method == "automationWindow.close")
    {
        closeAndNotify();
        return true;
    }

    if (method == "automationWindow.getState")
    {
        auto state = json::object ({ { "open", isOpen } });
        // frontmost is left out while closed rather than reported as false.
        if (isOpen)
            state.getDynamicObject()->setProperty ("frontmost", host != nullptr && host->isFrontmost());
        return state;
    }

    if (method == "automationWindow.setState")
    {
        const auto& state = params["state"];
        if (! isJsonObject (state))
            return error ("VALIDATION", "state must be an object");
        windowState = state;
        if (isOpen && host != nullptr)
            host->emitToWindow ("automationWindowState", windowState);
        return json::object ({ { "delivered", isOpen } });
    }

    return error ("UNSUPPORTED", "Unknown Automation window command: " + method);
}

juce::var AutomationWindowRouter::handleWindowCommand (const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("automationWindowPage."))
        return error ("UNSUPPORTED", refusedFromWindowMessage());
    if (! isOpen)
        return error ("VALIDATION", "The Automation window is not open.");

    if (method == "automationWindowPage.getState")
        return json::object ({ { "state", windowState } });

    if (method == "automationWindowPage.ready")
    {
        if (host != nullptr)
            host->revealWindow();
        return true;
    }
    if (method == "automationWindowPage.close")
    {
        closeAndNotify();
        return true;
    }
    if (method == "automationWindowPage.beginDrag")
    {
        if (host != nullptr)
            host->beginDrag();
        return true;
    }
    if (method == "automationWindowPage.focus")
    {
        // Armed before the watch starts, since the watch reports at once and frontmostChanged
        // drops reports while unarmed.
        dismissWatchArmed = true;
        becameFrontmost = false;
        if (host != nullptr)
        {
            host->focusWindow();
            host->watchKeyWindow (true);
        }
        return true;
    }
    if (method == "automationWindowPage.setContentSize")
    {
        const auto& width = params["width"];
        const auto& height = params["height"];
        if (! isPositiveNumber (width) || ! isPositiveNumber (height))
            return error ("VALIDATION", "width and height must be positive numbers");
        if (host != nullptr)
            host->setContentSize (roundedHalfToEven (width), roundedHalfToEven (height));
        return true;
    }
    if (method == "automationWindowPage.action")
    {
        if (! isJsonObject (params["action"]))
            return error ("VALIDATION", "action must be an object");
        pushEvent ("action", "action", params["action"]);
        return true;
    }
    if (method == "automationWindowPage.forwardKey")
    {
        if (! isJsonObject (params["key"]))
            return error ("VALIDATION", "key must be an object");
        pushEvent ("key", "key", params["key"]);
        return true;
    }
    return error ("UNSUPPORTED", refusedFromWindowMessage());
}

// An event is the kind plus one optional payload under key: a forwarded key gives {"kind": "key",
// "key": {...}}, a close only {"kind": "closed"}.
void AutomationWindowRouter::pushEvent (const juce::String& kind, const char* key, const juce::var& value) const
{
    if (pushToMain == nullptr)
        return;
    auto data = json::object ({ { "kind", kind } });
    if (key != nullptr)
        data.getDynamicObject()->setProperty (key, value);
    pushToMain ("automationWindowEvent", data);
}

// closeHostWindow is false when the host reports its window already gone.
void AutomationWindowRouter::close (bool closeHostWindow)
{
    if (! isOpen)
        return;
    if (dismissWatchArmed)
    {
        dismissWatchArmed = false;
        becameFrontmost = false;
        if (host != nullptr)
            host->watchKeyWindow (false);
    }
    // Cleared before closeWindow and the push run, so a close that comes back from either finds
    // nothing to do.
    isOpen = false;
    windowState = juce::var();
    if (closeHostWindow && host != nullptr)
        host->closeWindow();
    pushEvent ("closed", nullptr, {});
}

void AutomationWindowRouter::closeAndNotify()
{
    close (true);
}

void AutomationWindowRouter::windowClosed()
{
    close (false);
}

// Reports of false, true, false run so: the first is ignored because focus has not arrived yet,
// the second is remembered, the third dismisses the menus. The watch then stays off until the page
// asks for focus again.
void AutomationWindowRouter::frontmostChanged (bool frontmost)
{
    if (! isOpen || ! dismissWatchArmed)
        return;
    if (frontmost)
    {
        becameFrontmost = true;
        return;
    }
    if (! becameFrontmost)
        return;
    dismissWatchArmed = false;
    becameFrontmost = false;
    if (host != nullptr)
    {
        host->watchKeyWindow (false);
        host->emitToWindow ("automationWindowDismissMenus", new juce::DynamicObject());
    }
}
} // namespace quillmoor::automationwindow
