// The X11 half of the window glue: transient hints, stacking through the window manager,
// the maximised and full-screen states, opacity, the pointer's buttons and the move a
// page's drag area starts. Xlib's headers stay in this file (their macros clash with the
// framework's names); it speaks to the X server on a connection of its own, so nothing
// here waits on the framework's lock.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmoor::QuillmoorWindowChrome::x11
{
namespace
{
Display* connection()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

Atom atom (const char* name)
{
    return XInternAtom (connection(), name, False);
}

std::vector<unsigned long> windowListProperty (::Window window, const char* name, Atom type)
{
    std::vector<unsigned long> result;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (connection(), window, atom (name), 0, 65536, False, type, &actualType, &format, &count, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 32)
        {
            const auto* values = reinterpret_cast<const unsigned long*> (data);
            result.assign (values, values + count);
        }
        XFree (data);
    }
    return result;
}

bool managerSupports (const char* name)
{
    const auto supported = windowListProperty (DefaultRootWindow (connection()), "_NET_SUPPORTED", XA_ATOM);
    return std::find (supported.begin(), supported.end(), atom (name)) != supported.end();
}

void sendToRoot (::Window window, const char* message, std::initializer_list<long> values)
{
    auto* display = connection();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom (message);
    event.xclient.format = 32;
    int i = 0;
    for (auto v : values)
        event.xclient.data.l[i++] = v;

    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}
/** Whether a window manager that follows the desktop conventions runs: the root names a
    check window that names itself. */
bool managerRuns()
{
    auto* display = connection();
    const auto check = windowListProperty (DefaultRootWindow (display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty() || check.front() == 0)
        return false;

    const auto own = windowListProperty (check.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return ! own.empty() && own.front() == check.front();
}

bool isMapped (::Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (connection(), window, &attributes) && attributes.map_state != IsUnmapped;
}

/** The manager has taken the window in: it gave the window its WM_STATE. */
bool isManaged (::Window window)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto wmState = atom ("WM_STATE");
    const bool found = XGetWindowProperty (connection(), window, wmState, 0, 2, False, wmState, &actualType, &format, &count, &remaining, &data) == Success
                       && data != nullptr && format == 32 && count > 0;
    if (data != nullptr)
        XFree (data);
    return found;
}

/** States a window set on itself before the manager had taken it in, with whether each is
    wanted on. A manager that read the window's list before the change landed never applies
    it (the property then names a state the manager does not keep), so each is asked of the
    manager once the window is managed. Message thread. */
std::map<::Window, std::vector<std::pair<Atom, bool>>>& statesSetBeforeManaged()
{
    static std::map<::Window, std::vector<std::pair<Atom, bool>>> states;
    return states;
}

void forgetStateSetBeforeManaged (::Window window, Atom state)
{
    const auto found = statesSetBeforeManaged().find (window);
    if (found == statesSetBeforeManaged().end())
        return;
    std::erase_if (found->second, [state] (const auto& entry) { return entry.first == state; });
    if (found->second.empty())
        statesSetBeforeManaged().erase (found);
}

void askManager (::Window window, Atom state, bool on)
{
    constexpr long remove = 0, add = 1, sourceIsApplication = 1;
    sendToRoot (window, "_NET_WM_STATE", { on ? add : remove, static_cast<long> (state), 0, sourceIsApplication });
}
} // namespace

bool available()
{
    return connection() != nullptr;
}

void setTransientFor (unsigned long window, unsigned long owner)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return;

    if (owner != 0)
        XSetTransientForHint (display, window, owner);
    else
        XDeleteProperty (display, window, XA_WM_TRANSIENT_FOR);
    XFlush (display);
}

unsigned long transientFor (unsigned long window)
{
    ::Window owner = 0;
    if (connection() == nullptr || window == 0 || XGetTransientForHint (connection(), window, &owner) == 0)
        return 0;
    return owner;
}

void restack (unsigned long window, unsigned long sibling, bool above)
{
    auto* display = connection();
    if (display == nullptr || window == 0 || sibling == 0)
        return;

    // A window manager frames its clients, so only it can order them: ask it when it can.
    if (managerSupports ("_NET_RESTACK_WINDOW"))
    {
        sendToRoot (window, "_NET_RESTACK_WINDOW", { 2, static_cast<long> (sibling), above ? Above : Below });
    }
    else
    {
        ::Window order[2] = { above ? window : sibling, above ? sibling : window };
        XRestackWindows (display, order, 2);
    }
    XFlush (display);
}

std::optional<bool> isAbove (unsigned long window, unsigned long other)
{
    if (connection() == nullptr)
        return std::nullopt;

    // Bottom to top.
    const auto stacking = windowListProperty (DefaultRootWindow (connection()), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    const auto a = std::find (stacking.begin(), stacking.end(), window);
    const auto b = std::find (stacking.begin(), stacking.end(), other);
    if (a == stacking.end() || b == stacking.end())
        return std::nullopt;
    return a > b;
}

void setOpacity (unsigned long window, std::optional<double> opacity)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return;

    const auto property = atom ("_NET_WM_WINDOW_OPACITY");
    if (! opacity.has_value() || *opacity >= 1.0)
    {
        XDeleteProperty (display, window, property);
    }
    else
    {
        const unsigned long value = static_cast<unsigned long> (std::clamp (*opacity, 0.0, 1.0) * 0xffffffffu);
        XChangeProperty (display, window, property, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (&value), 1);
    }
    XFlush (display);
}

bool pointerButtonHeldInside (unsigned long window)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return false;

    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (! XQueryPointer (display, window, &root, &child, &rootX, &rootY, &x, &y, &mask))
        return false;

    XWindowAttributes attributes {};
    if (! XGetWindowAttributes (display, window, &attributes))
        return false;

    const bool inside = x >= 0 && y >= 0 && x < attributes.width && y < attributes.height;
    return inside && (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

void beginMove (unsigned long window, int screenX, int screenY)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return;

    // The pointer grab of the press is released first, or the manager cannot take it.
    XUngrabPointer (display, CurrentTime);
    constexpr long moveAction = 8; // _NET_WM_MOVERESIZE_MOVE
    sendToRoot (window, "_NET_WM_MOVERESIZE", { screenX, screenY, moveAction, Button1, 1 });
    XFlush (display);
}

bool inputFocusIsInside (unsigned long window, const std::vector<unsigned long>& webViewHolders)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return true;

    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    if (focus == 0 || focus == PointerRoot)
        return false;

    // Walk up from the focused window: inside a web view's holder before the window itself.
    for (::Window w = focus; w != 0;)
    {
        if (std::find (webViewHolders.begin(), webViewHolders.end(), w) != webViewHolders.end())
            return true;
        if (w == window)
            return false;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (! XQueryTree (display, w, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree (children);
        if (parent == root)
            return false;
        w = parent;
    }
    return false;
}

bool managerHandlesWindowState()
{
    // Asked on every tick of the publishing loop: a manager once found is kept (one that
    // starts after the program is still found, as a missing one is asked again).
    static bool found = false;
    if (! found)
        found = connection() != nullptr && managerRuns() && managerSupports ("_NET_WM_STATE");
    return found;
}

std::optional<std::array<int, 4>> clientGeometry (unsigned long window)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return std::nullopt;

    ::Window root = 0, child = 0;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth) == 0
        || XTranslateCoordinates (display, window, root, 0, 0, &rootX, &rootY, &child) == 0)
        return std::nullopt;

    return std::array<int, 4> { rootX, rootY, static_cast<int> (width), static_cast<int> (height) };
}

bool hasWindowState (unsigned long window, const char* state)
{
    if (connection() == nullptr || window == 0)
        return false;

    const auto states = windowListProperty (window, "_NET_WM_STATE", XA_ATOM);
    return std::find (states.begin(), states.end(), atom (state)) != states.end();
}

void setWindowState (unsigned long window, const char* first, const char* second, bool on)
{
    auto* display = connection();
    if (display == nullptr || window == 0)
        return;

    const Atom wanted[] = { atom (first), second != nullptr ? atom (second) : None };

    if (isMapped (window) || isManaged (window))
    {
        // A shown window's state belongs to the manager: it is asked, and answers by
        // changing the property.
        constexpr long remove = 0, add = 1, sourceIsApplication = 1;
        sendToRoot (window, "_NET_WM_STATE", { on ? add : remove, static_cast<long> (wanted[0]), static_cast<long> (wanted[1]), sourceIsApplication });
        for (const auto a : wanted)
            forgetStateSetBeforeManaged (window, a);
    }
    else
    {
        // Before it is shown the window sets the property itself; the manager reads it on
        // mapping. A map already on its way may have been read first: askAgainOnceManaged.
        auto states = windowListProperty (window, "_NET_WM_STATE", XA_ATOM);
        for (const auto a : wanted)
        {
            if (a == None)
                continue;
            states.erase (std::remove (states.begin(), states.end(), a), states.end());
            if (on)
                states.push_back (a);
            forgetStateSetBeforeManaged (window, a);
            statesSetBeforeManaged()[window].emplace_back (a, on);
        }
        XChangeProperty (display, window, atom ("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (states.data()), static_cast<int> (states.size()));
    }
    XFlush (display);
}

bool askAgainOnceManaged (unsigned long window)
{
    const auto found = statesSetBeforeManaged().find (window);
    if (found == statesSetBeforeManaged().end() || connection() == nullptr || ! isManaged (window))
        return false;

    // The property cannot tell: it may hold the window's own change that the manager never
    // read. Asking for a state the manager already keeps changes nothing.
    const auto asked = found->second;
    statesSetBeforeManaged().erase (found);
    for (const auto& [state, on] : asked)
        askManager (window, state, on);
    XFlush (connection());
    return true;
}
} // namespace quillmoor::QuillmoorWindowChrome::x11
