#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor::automationwindow
{
/** The automation window as its router drives it. Message thread. */
class AutomationWindowHost
{
public:
    virtual ~AutomationWindowHost() = default;

    /** Makes a new window (an open one is replaced); false when none could be made. */
    virtual bool openWindow() = 0;
    virtual void bringToFront() = 0;
    /** Closes the window without callbacks. */
    virtual void closeWindow() = 0;
    virtual void emitToWindow (const juce::String& event, const juce::var& data) = 0;
    virtual void revealWindow() = 0;
    virtual void focusWindow() = 0;
    /** While on, reports whether the window is the active one at once and at each change. */
    virtual void watchKeyWindow (bool on) = 0;
    virtual void beginDrag() = 0;
    virtual void setContentSize (int width, int height) = 0;
    virtual bool isFrontmost() const = 0;
};

const juce::String& refusedFromWindowMessage();

/** Between the main page, which owns what the automation window shows ("automationWindow.":
    open, close, query, set state), and the window's page ("automationWindowPage.": ready,
    close, drag, focus, content size, actions, keys, state). The state goes to the page as
    "automationWindowState"; what the user does there reaches the main page as
    "automationWindowEvent" {"kind": "action" | "key" | "closed"}. After the page asked for
    focus (to open a menu), it is told "automationWindowDismissMenus" once the window loses
    focus again. Message thread. */
class AutomationWindowRouter
{
public:
    using Push = std::function<void (const juce::String& event, const juce::var& data)>;

    AutomationWindowRouter (AutomationWindowHost* host, Push pushToMain);

    juce::var handleMainCommand (const juce::String& method, const juce::var& params);
    juce::var handleWindowCommand (const juce::String& method, const juce::var& params);

    /** Closes the window and tells the main page; nothing while closed. */
    void closeAndNotify();

    /** The host's reports: the user closed the window; the window became or stopped being
        the active one while watched. */
    void windowClosed();
    void frontmostChanged (bool frontmost);

    bool isWindowOpen() const noexcept { return isOpen; }

private:
    void pushEvent (const juce::String& kind, const char* key, const juce::var& value) const;
    void close (bool closeHostWindow);

    AutomationWindowHost* host;
    Push pushToMain;
    bool isOpen = false;
    juce::var windowState;
    bool dismissWatchArmed = false;
    bool becameFrontmost = false;
};
} // namespace quillmoor::automationwindow
