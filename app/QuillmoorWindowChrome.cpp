/*
 * Carries out window operations on an X11 desktop: maximise, full screen, stacking, opacity,
 * dragging and per-window callbacks. A call on a component first finds the top-level window around
 * it, and has no effect if that window is not on the desktop. State changes then take one of two
 * paths: a window manager that handles window states is asked through the x11 functions, otherwise
 * the window sets its own bounds. What must be remembered between calls lives in one WindowHooks
 * record per window, which goes when the window is deleted.
 */
#include "app/QuillmoorWindowChrome.h"

#include "app/SystemPowerWatch.h"
#include "app/webview/WebBrowserComponent.h"

#include <array>
#include <map>

namespace quillmoor::QuillmoorWindowChrome
{
// QuillmoorWindowChromeX11.cpp, the one place that speaks Xlib.
namespace x11
{
bool available();
// An owner of 0 takes the hint away, as setPluginWindowBelowOwner uses it.
void setTransientFor (unsigned long window, unsigned long owner);
unsigned long transientFor (unsigned long window);
void restack (unsigned long window, unsigned long sibling, bool above);
std::optional<bool> isAbove (unsigned long window, unsigned long other);
void setOpacity (unsigned long window, std::optional<double> opacity);
bool pointerButtonHeldInside (unsigned long window);
void beginMove (unsigned long window, int screenX, int screenY);
// This answer picks the path in the functions below: true leaves size and state to the manager,
// false makes the window set its own bounds.
bool managerHandlesWindowState();
bool hasWindowState (unsigned long window, const char* state);
/** The client area of a window on the screen, in device pixels: x, y, width, height. */
std::optional<std::array<int, 4>> clientGeometry (unsigned long window);
// `second` may be null when one state is enough, as for full screen; maximising passes both axes
// in one call.
void setWindowState (unsigned long window, const char* first, const char* second, bool on);
/** States the window set on itself before the manager took it in are asked of the manager
    once it has taken the window in. True when they were asked. */
bool askAgainOnceManaged (unsigned long window);
} // namespace x11

namespace
{
/** The top-level window a component is in, when it is on the desktop. */
juce::Component* nativeWindowOf (juce::Component& component)
{
    // The walk starts at the component itself, so a top-level window finds itself. It ends at the
    // first ancestor on the desktop even if that has no peer, so a non-null result had a peer when
    // it was looked up; isWindowMaximized relies on this.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->isOnDesktop())
            return c->getPeer() != nullptr ? c : nullptr;

    return nullptr;
}

/** The X window of a top-level window's peer (0 without one). */
unsigned long xWindowOf (juce::Component& window)
{
    // The native handle is an X window id carried in a pointer type, hence the cast through a
    // pointer-sized integer.
    auto* peer = window.getPeer();
    return peer != nullptr ? static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle())) : 0;
}

const juce::Displays::Display* displayOf (const juce::Component& window)
{
    // The result can still be null when no display is known, so callers test it.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* display = displays.getDisplayForRect (window.getScreenBounds()))
        return display;

    return displays.getPrimaryDisplay();
}

WebBrowserComponent* firstWebViewIn (juce::Component& parent)
{
    // The search goes depth first: a child's whole subtree is searched before its next sibling,
    // and the first web view met wins.
    for (auto* child : parent.getChildren())
    {
        if (auto* view = dynamic_cast<WebBrowserComponent*> (child))
            return view;

        if (auto* view = firstWebViewIn (*child))
            return view;
    }
    return nullptr;
}

/** What is kept per window: made by the first call that needs it and dropped with the
    window. */
class WindowHooks final : private juce::ComponentListener
{
public:
    // Makes the record on first use. The reference stays good while other windows come and go, but
    // not beyond the deletion of its own window, so it must not be kept.
    static WindowHooks& of (juce::Component& window)
    {
        auto& all = table();
        auto found = all.find (&window);
        if (found == all.end())
            found = all.emplace (&window, std::unique_ptr<WindowHooks> (new WindowHooks (window))).first;
        return *found->second;
    }

    // Looks up without creating, so that a mere query neither adds a record nor registers a
    // listener.
    static WindowHooks* find (juce::Component& window)
    {
        const auto found = table().find (&window);
        return found != table().end() ? found->second.get() : nullptr;
    }

    ~WindowHooks() override { window.removeComponentListener (this); }

    std::function<void()> liveResizeStart, liveResizeEnd, willMinimise;
    std::optional<juce::Rectangle<int>> restoreBounds;

    // Full screen without a window manager: the bounds it left, while it lasts.
    std::optional<juce::Rectangle<int>> boundsBeforeFullScreen;

private:
    explicit WindowHooks (juce::Component& w) : window (w) { window.addComponentListener (this); }

    static std::map<const juce::Component*, std::unique_ptr<WindowHooks>>& table()
    {
        static std::map<const juce::Component*, std::unique_ptr<WindowHooks>> hooks;
        return hooks;
    }

    // The erase destroys this very object, so nothing may use a member after it. Without it, a
    // later window allocated at the same address would inherit the old callbacks and bounds.
    void componentBeingDeleted (juce::Component& c) override { table().erase (&c); }

    juce::Component& window;
};
} // namespace

//==============================================================================
bool fillsUserArea (juce::Rectangle<int> frame, juce::Rectangle<int> userArea)
{
    // Position and size are compared separately, each within the tolerance, so the right or bottom
    // edge may be off by up to twice that amount.
    const auto near = [] (int a, int b) { return std::abs (a - b) <= maximisedTolerance; };
    return near (frame.getX(), userArea.getX()) && near (frame.getY(), userArea.getY()) && near (frame.getWidth(), userArea.getWidth())
           && near (frame.getHeight(), userArea.getHeight());
}

juce::Rectangle<int> restoreBoundsWithin (juce::Rectangle<int> userArea)
{
    // The result is centred in the area and rounded only at the end. With a share of 0.8, for
    // example, an area of 1000 x 700 at (0, 30) would give 800 x 560 at (100, 100).
    const auto area = userArea.toDouble();
    const auto width = area.getWidth() * restoredShareOfWorkArea;
    const auto height = area.getHeight() * restoredShareOfWorkArea;
    return juce::Rectangle<double> (area.getX() + (area.getWidth() - width) / 2, area.getY() + (area.getHeight() - height) / 2, width, height)
        .toNearestInt();
}

const juce::Displays::Display* displayOverlappingMost (const juce::Array<juce::Displays::Display>& displays, juce::Rectangle<int> bounds)
{
    const juce::Displays::Display* best = nullptr;
    // Starting below zero lets a display with no overlap be chosen too, so a window off every
    // screen still gets one; the result is null only for an empty list.
    juce::int64 bestArea = -1;

    for (const auto& display : displays)
    {
        const auto overlap = display.totalArea.getIntersection (bounds);
        // One factor is widened before the multiplication, so the product is computed in 64 bits
        // and cannot overflow an int.
        const auto area = static_cast<juce::int64> (overlap.getWidth()) * overlap.getHeight();
        // On equal areas the later display in the list wins.
        if (area >= bestArea)
        {
            best = &display;
            bestArea = area;
        }
    }
    return best;
}

void seedInitialBounds (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    // A managed window starts at its restored size, so leaving the maximised state has
    // somewhere to go and the manager's title bar stays on the screen.
    if (const auto* display = displayOverlappingMost (juce::Desktop::getInstance().getDisplays().displays, window->getScreenBounds()))
        window->setBounds (x11::managerHandlesWindowState() ? restoreBoundsWithin (display->userArea) : display->userArea);
}

void maximizeToWorkArea (juce::Component& component)
{
    setWindowMaximized (component, true);
}

// With a manager this is only a request and the component's bounds are not touched here;
// followManagedGeometry can take over the resulting size later. Without one, leaving the maximised
// state goes to the centred share of the user area, not to the bounds the window had before.
void setWindowMaximized (juce::Component& component, bool maximized)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    if (x11::managerHandlesWindowState())
    {
        x11::setWindowState (xWindowOf (*window), "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", maximized);
        return;
    }

    // Without a manager the window gives itself the area; nothing draws a title bar.
    if (const auto* display = displayOf (*window))
        window->setBounds (maximized ? display->userArea : restoreBoundsWithin (display->userArea));
}

void setWindowFullScreen (juce::Component& component, bool fullScreen)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    if (x11::managerHandlesWindowState())
    {
        x11::setWindowState (xWindowOf (*window), "_NET_WM_STATE_FULLSCREEN", nullptr, fullScreen);
        return;
    }

    auto& hooks = WindowHooks::of (*window);
    // The guard makes repeated calls harmless. A second request for full screen would otherwise
    // save the full-screen bounds over the real ones: a window that entered at 800 x 600 must
    // still return to 800 x 600.
    if (fullScreen && ! hooks.boundsBeforeFullScreen)
    {
        // Saved before the bounds change, because this value is also the flag isWindowFullScreen
        // reads: resize callbacks run by setBounds already see the window as full screen.
        hooks.boundsBeforeFullScreen = window->getBounds();
        if (const auto* display = displayOf (*window))
            window->setBounds (display->totalArea);
    }
    else if (! fullScreen && hooks.boundsBeforeFullScreen)
    {
        // The flag is cleared after the bounds are back, so callbacks during this setBounds still
        // see full screen.
        window->setBounds (*hooks.boundsBeforeFullScreen);
        hooks.boundsBeforeFullScreen.reset();
    }
}

bool isWindowFullScreen (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return false;

    if (x11::managerHandlesWindowState())
        return x11::hasWindowState (xWindowOf (*window), "_NET_WM_STATE_FULLSCREEN");

    // Without a manager, having saved bounds is what full screen means; a window with no record
    // was never put there.
    const auto* hooks = WindowHooks::find (*window);
    return hooks != nullptr && hooks->boundsBeforeFullScreen.has_value();
}

bool isWindowMaximized (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return false;

    const auto client = window->getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (client);
    if (display == nullptr)
        return false;

    // Both axes must be set: a window maximised in one direction only does not count by its states
    // and goes on to the geometry tests.
    if (x11::managerHandlesWindowState() && x11::hasWindowState (xWindowOf (*window), "_NET_WM_STATE_MAXIMIZED_VERT")
        && x11::hasWindowState (xWindowOf (*window), "_NET_WM_STATE_MAXIMIZED_HORZ"))
        return true;

    // Window managers differ in whether a maximised window's client area or its outer
    // frame (with the native title bar) fills the user area: either counts.
    if (fillsUserArea (client, display->userArea))
        return true;

    // Covers a client area that lies below a title bar. With a user area of 1920 x 1080 at (0, 0)
    // and a 30 pixel bar, the client is 1920 x 1050 at (0, 30); adding the border gives 1920 x
    // 1080 at (0, 0), which fills the area. If no frame size is known, the answer is false.
    const auto border = window->getPeer()->getFrameSizeIfPresent();
    return border && fillsUserArea ((*border).addedTo (client), display->userArea);
}

// Brings the component's bounds into line with the size the X window really has while it is
// maximised or full screen. True means that the bounds were changed by this call.
bool followManagedGeometry (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr || ! x11::managerHandlesWindowState())
        return false;

    const auto handle = xWindowOf (*window);
    // A maximise asked while the manager was taking the window in may have been lost.
    x11::askAgainOnceManaged (handle);

    // A window in neither state keeps the bounds it has; one maximised along a single axis is left
    // alone too.
    if (! x11::hasWindowState (handle, "_NET_WM_STATE_FULLSCREEN")
        && ! (x11::hasWindowState (handle, "_NET_WM_STATE_MAXIMIZED_VERT") && x11::hasWindowState (handle, "_NET_WM_STATE_MAXIMIZED_HORZ")))
        return false;

    const auto geometry = x11::clientGeometry (handle);
    if (! geometry.has_value())
        return false;

    const auto& [x, y, width, height] = *geometry;
    // X reports device pixels while component bounds are logical: at a display scale of 2, a width
    // of 3840 becomes 1920.
    const auto onScreen = juce::Desktop::getInstance().getDisplays().physicalToLogical (juce::Rectangle<int> (x, y, width, height));
    const auto believed = window->getScreenBounds();

    // Rounding between device and logical pixels is no difference.
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 1; };
    // Only the size decides. A height of 1079 against 1080 passes as equal, 1050 against 1080 does
    // not; a difference in position alone changes nothing, though the position is taken over along
    // with a new size.
    if (near (onScreen.getWidth(), believed.getWidth()) && near (onScreen.getHeight(), believed.getHeight()))
        return false;

    window->setBounds (onScreen);
    return true;
}

void activateWindow (juce::Component& component)
{
    // The argument asks for keyboard focus as well as raising the window.
    if (auto* window = nativeWindowOf (component))
        window->toFront (true);
}

void setWindowDocumentEdited (juce::Component& component, bool edited)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    // The leading asterisk in the name is the only record of the edited state, so repeated calls
    // add no second one: "Song" becomes "*Song", stays so, and returns to "Song". Code that
    // renames the window drops the mark and must set it again.
    const auto title = window->getName();
    const bool marked = title.startsWithChar ('*');

    // A document window hands its new name on to the native title.
    if (edited && ! marked)
        window->setName ("*" + title);
    else if (! edited && marked)
        window->setName (title.substring (1));
}

bool applyWebViewBackgroundFix (juce::Component& component, juce::Colour colour)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return false;

    // Transparency is removed before the colour is used for either the window or the web view.
    const auto opaque = colour.withAlpha (1.0f);
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (window))
        resizable->setBackgroundColour (opaque);

    // The window background is already set at this point, so a false result means only that no web
    // view was found to colour.
    auto* webView = firstWebViewIn (*window);
    if (webView == nullptr)
        return false;

    webView->setBackgroundColour (opaque);
    return true;
}

//==============================================================================
void floatPluginWindowAboveOwner (juce::Component& component, juce::Component& owner)
{
    // Transient for its owner: the window manager keeps it above the owner (and only the
    // owner) and minimises it with it.
    if (auto* window = nativeWindowOf (component))
        x11::setTransientFor (xWindowOf (*window), xWindowOf (owner));
}

void orderWindowBehind (juce::Component& component, juce::Component& other)
{
    auto* window = nativeWindowOf (component);
    auto* otherWindow = nativeWindowOf (other);
    // Only the window being moved has to be visible; a hidden one is left where it is, without a
    // sign to the caller.
    if (window != nullptr && otherWindow != nullptr && window->isVisible())
        x11::restack (xWindowOf (*window), xWindowOf (*otherWindow), false);
}

void orderWindowInFrontOf (juce::Component& component, juce::Component& other)
{
    auto* window = nativeWindowOf (component);
    auto* otherWindow = nativeWindowOf (other);
    if (window != nullptr && otherWindow != nullptr && window->isVisible())
        x11::restack (xWindowOf (*window), xWindowOf (*otherWindow), true);
}

void setPluginWindowBelowOwner (juce::Component& component, juce::Component& owner, bool below)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    // A transient window cannot go below its owner: the hint goes while it waits there.
    if (below)
    {
        // The hint changes even for a hidden window; only the restacking in the next call is
        // skipped then.
        x11::setTransientFor (xWindowOf (*window), 0);
        orderWindowBehind (*window, owner);
        return;
    }

    // The hint is put back before the window is raised, the reverse of the branch above.
    floatPluginWindowAboveOwner (*window, owner);
    orderWindowInFrontOf (*window, owner);
}

bool isWindowInFrontOf (juce::Component& component, juce::Component& other)
{
    auto* window = nativeWindowOf (component);
    auto* otherWindow = nativeWindowOf (other);
    if (window == nullptr || otherWindow == nullptr)
        return false;

    // An order that cannot be determined counts as not in front, so false does not prove that the
    // window is behind.
    return x11::isAbove (xWindowOf (*window), xWindowOf (*otherWindow)).value_or (false);
}

bool deferUntilAppIsActive (juce::Component&)
{
    // Nothing is ever deferred here; the answer is constant.
    return false;
}

void setWindowRevealed (juce::Component& component, bool revealed)
{
    // Concealing works by opacity alone: the component stays visible to the framework, so the
    // ordering functions still act on it. Revealing passes no value instead of 1.0.
    if (auto* window = nativeWindowOf (component))
        x11::setOpacity (xWindowOf (*window), revealed ? std::optional<double>() : std::optional<double> (0.0));
}

bool isPointerButtonHeldInside (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    return window != nullptr && x11::pointerButtonHeldInside (xWindowOf (*window));
}

void applyMacNativeControls (juce::Component&) {}

void beginMacWindowDrag (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return;

    // The position is rounded, then multiplied by the window's scale factor: at 1.5, (400, 300) is
    // passed on as (600, 450).
    const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    const auto scale = window->getDesktopScaleFactor();
    x11::beginMove (xWindowOf (*window), juce::roundToInt (pointer.x * scale), juce::roundToInt (pointer.y * scale));
}

void applyPluginWindowShape (juce::Component&) {}

bool keyboardFocusIsInWebView (juce::Component&)
{
    return true;
}

//==============================================================================
bool setLiveResizeCallbacks (juce::Component& component, std::function<void()> start, std::function<void()> end)
{
    auto* window = nativeWindowOf (component);
    if (window == nullptr)
        return false;

    // Both callbacks are replaced together, and an empty function clears its slot. The window must
    // already be on the desktop, or they are dropped and the result is false.
    auto& hooks = WindowHooks::of (*window);
    hooks.liveResizeStart = std::move (start);
    hooks.liveResizeEnd = std::move (end);
    return true;
}

void setSystemPowerCallbacks (juce::Component& component, std::function<void()> willSleep, std::function<void()> didWake)
{
    // Registered under the top-level window, not the component passed in. Before that window is on
    // the desktop the call does nothing, and the caller is not told.
    if (auto* window = nativeWindowOf (component))
        SystemPowerWatch::instance().setCallbacks (window, std::move (willSleep), std::move (didWake));
}

void setWillMinimiseCallback (juce::Component& component, std::function<void()> willMinimise)
{
    if (auto* window = nativeWindowOf (component))
        WindowHooks::of (*window).willMinimise = std::move (willMinimise);
}

void windowWillMinimise (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    auto* hooks = window != nullptr ? WindowHooks::find (*window) : nullptr;
    // The test is needed because calling an empty std::function throws. The callback runs inside
    // this call and must not delete the window, since its record, with the running function in it,
    // would go too.
    if (hooks != nullptr && hooks->willMinimise != nullptr)
        hooks->willMinimise();
}

void setRestoreBoundsFallback (juce::Component& component, juce::Rectangle<int> bounds)
{
    // The bounds are only kept for restoreBoundsFallback to hand back; setWindowMaximized does not
    // use them.
    if (auto* window = nativeWindowOf (component))
        WindowHooks::of (*window).restoreBounds = bounds;
}

std::optional<juce::Rectangle<int>> restoreBoundsFallback (juce::Component& component)
{
    auto* window = nativeWindowOf (component);
    auto* hooks = window != nullptr ? WindowHooks::find (*window) : nullptr;
    // Empty both when the window has no record and when it has one without bounds, so a record
    // made for a callback is not mistaken for a stored size.
    return hooks != nullptr ? hooks->restoreBounds : std::nullopt;
}
} // namespace quillmoor::QuillmoorWindowChrome
