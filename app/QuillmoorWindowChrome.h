#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** The window glue the program's windows need beyond the framework: placement on a
    display's work area, the maximised test, activation and ordering, the edited mark,
    the native background behind the web view and the hooks for live resizing,
    minimising and the machine's sleep and wake.

    Every function takes a framework component and works on the top-level window it is in
    (the nearest component with a native peer). A component that is not on the desktop
    makes every function do nothing; queries then answer false, except
    `keyboardFocusIsInWebView`, which answers true.

    On an X11 desktop the window manager owns the title bar, its buttons, the window's
    shape and the stacking order: floating windows are ordered by asking it (transient
    hints, restack requests), and a page's drag area hands the move to it. Message thread
    only. */
namespace quillmoor::QuillmoorWindowChrome
{
/** Tolerance, in pixels, within which a window's frame counts as filling its display. */
constexpr int maximisedTolerance = 2;

/** Share of the work area a window takes when it leaves the maximised state. */
constexpr double restoredShareOfWorkArea = 0.82;

/** Whether a window frame matches the display's user area within the tolerance on each of
    x, y, width and height. */
bool fillsUserArea (juce::Rectangle<int> frame, juce::Rectangle<int> userArea);

/** `restoredShareOfWorkArea` of the area's width and height, centred in it. */
juce::Rectangle<int> restoreBoundsWithin (juce::Rectangle<int> userArea);

/** Among `displays`, the one whose whole area overlaps `bounds` most (the later one wins a
    tie, so with no overlap at all the last is taken); null for an empty list. */
const juce::Displays::Display* displayOverlappingMost (const juce::Array<juce::Displays::Display>& displays, juce::Rectangle<int> bounds);

//==============================================================================
/** Places the window on the display it overlaps most: at its restored bounds under a
    window manager that keeps window states, else over the display's whole user area. */
void seedInitialBounds (juce::Component&);

/** `setWindowMaximized (window, true)`. */
void maximizeToWorkArea (juce::Component&);

/** Maximises the window or gives it back its restored size: through the window manager
    (its maximised state, title bar kept) where one keeps window states, else by giving
    the window the user area of its display (or the restored share of it). A shown window's
    state changes when the manager has answered. */
void setWindowMaximized (juce::Component&, bool maximized);

/** The full-screen state, through the window manager where one keeps window states, else
    by covering the display's whole area and returning to the bounds it left. */
void setWindowFullScreen (juce::Component&, bool fullScreen);

/** The window manager's full-screen state of the window; without one, whether it was
    made full screen here. */
bool isWindowFullScreen (juce::Component&);

/** The window is maximised: the window manager says so, or its client area, or its frame with the native title bar,
    fills the user area of its display within the tolerance (window managers do not all
    report a maximised state to the program). */
bool isWindowMaximized (juce::Component&);

/** A window the manager keeps maximised or full screen takes the size the manager gave it
    when the framework still believes an older one: a resize asked while the manager
    maximised the window is refused by the manager and never answered, and the content would
    keep the refused size. True when the size was taken. */
bool followManagedGeometry (juce::Component&);

/** Brings the window to the front with keyboard focus. */
void activateWindow (juce::Component&);

/** A leading "*" on the window's title while `edited`. */
void setWindowDocumentEdited (juce::Component&, bool edited);

/** Paints the window behind its content in `colour` (opaque) and gives the first web view
    inside it the same background; true when a web view was found. */
bool applyWebViewBackgroundFix (juce::Component&, juce::Colour colour);

//==============================================================================
// Ordering of floating windows (plug-in editors and side windows) against their owner.

/** Makes the window transient for its owner (WM_TRANSIENT_FOR): the window manager keeps
    it above the owner and minimises it with it; it does not float over other programs. */
void floatPluginWindowAboveOwner (juce::Component&, juce::Component& owner);

/** Asks the window manager to put the window directly behind `other` (a restack request,
    or a plain restack without a manager that offers it), when both are on the desktop and
    the window is visible. */
void orderWindowBehind (juce::Component&, juce::Component& other);

/** The same, directly in front of `other`, without focus. */
void orderWindowInFrontOf (juce::Component&, juce::Component& other);

/** Below: the transient hint goes and the window is ordered directly behind its owner.
    Otherwise the hint comes back and the window is ordered in front of the owner, without
    focus. */
void setPluginWindowBelowOwner (juce::Component&, juce::Component& owner, bool below);

/** Whether the window stands above `other` in the window manager's stacking list; false
    without that list or when either is not in it. */
bool isWindowInFrontOf (juce::Component&, juce::Component& other);

/** A floating window that is not revealed yet carries an opacity of 0 (shown only under
    a compositing manager; without one it shows its background until its page painted). */
void setWindowRevealed (juce::Component&, bool revealed);

/** A mouse button is held with the pointer inside the window: it was activated by a click. */
bool isPointerButtonHeldInside (juce::Component&);

/** Nothing waits for the program to become active here: always false. */
bool deferUntilAppIsActive (juce::Component&);

//==============================================================================
// The window manager draws the title bar and the window's shape: nothing to do.
void applyMacNativeControls (juce::Component&);
void applyPluginWindowShape (juce::Component&);

/** The window manager moves the window with the pointer from here on (a page's own drag
    area); the framework's pointer grab is released first. */
void beginMacWindowDrag (juce::Component&);

/** The web view is the whole content of every window: true. */
bool keyboardFocusIsInWebView (juce::Component&);

//==============================================================================
// Hooks kept per window for as long as the window exists.

/** Functions called when a live resize starts and ends; empty functions switch them off.
    X11 reports no live resize, so they are kept and not called. False when the window
    is not on the desktop. */
bool setLiveResizeCallbacks (juce::Component&, std::function<void()> start, std::function<void()> end);

/** The machine's sleep and wake (logind, through `SystemPowerWatch`), for this window. */
void setSystemPowerCallbacks (juce::Component&, std::function<void()> willSleep, std::function<void()> didWake);

/** A function the program's own minimise calls just before it minimises the window. */
void setWillMinimiseCallback (juce::Component&, std::function<void()> willMinimise);

/** Calls the window's will-minimise function; the program's minimise calls this first. */
void windowWillMinimise (juce::Component&);

/** The bounds the window returns to when it leaves the maximised state. */
void setRestoreBoundsFallback (juce::Component&, juce::Rectangle<int> bounds);
std::optional<juce::Rectangle<int>> restoreBoundsFallback (juce::Component&);
} // namespace quillmoor::QuillmoorWindowChrome
