// Xlib and GDK stay in this file (their macros clash with the framework's names).
#include "app/X11ErrorGuard.h"

#include "diagnostics/ProgramLog.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace quillmoor::x11errorguard
{
namespace
{
XErrorHandler gdkHandler = nullptr;
Display* gdkDisplay = nullptr;
bool installed = false;
std::atomic<int> ignored { 0 };

std::mutex reportedLock;
std::set<std::pair<int, int>> reported; // (error code, request code) already logged

const char* errorName (int code)
{
    // Indexed by the core protocol's error code, 0 to 17, so the order is fixed: code 3 gives
    // "BadWindow", while 18 or more falls to "extension error".
    static const char* const names[] = { "Success",  "BadRequest", "BadValue",  "BadWindow",         "BadPixmap",    "BadAtom",
                                         "BadCursor", "BadFont",   "BadMatch",  "BadDrawable",       "BadAccess",    "BadAlloc",
                                         "BadColor", "BadGC",      "BadIDChoice", "BadName",         "BadLength",    "BadImplementation" };
    return code >= 0 && code < static_cast<int> (std::size (names)) ? names[code] : "extension error";
}

int handleError (Display* display, XErrorEvent* event)
{
    if (display == gdkDisplay && gdkHandler != nullptr)
        return gdkHandler (display, event);

    ++ignored;
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock (reportedLock);
        // The insertion succeeds only for a new pair; the lock is released before the line is
        // logged.
        first = reported.emplace (event->error_code, event->request_code).second;
    }
    if (first)
        logLine ("[plugin-window] X error " + juce::String (errorName (event->error_code)) + " from request " + juce::String (event->request_code)
                 + " ignored");
    return 0;
}
} // namespace

void install()
{
    if (installed)
        return;

    installed = true;
    // Without an X11 display this stays null, no error matches it, and all are counted and
    // ignored.
    if (auto* display = gdk_display_get_default(); display != nullptr && GDK_IS_X11_DISPLAY (display))
        gdkDisplay = gdk_x11_display_get_xdisplay (display);

    const auto previous = XSetErrorHandler (handleError);
    // Keeping our own handler here would make it call itself without end for GDK's errors.
    if (previous != handleError)
        gdkHandler = previous;
}

bool isInstalled()
{
    return installed;
}

bool restoreIfReplaced()
{
    if (! installed)
        return false;

    // Xlib has no call that only reads the handler, so this sets it and looks at what it
    // displaced. A plug-in's handler is dropped, not chained.
    const auto current = XSetErrorHandler (handleError);
    if (current == handleError)
        return false;

    logLine ("[plugin-window] plug-in code replaced the X error handler; the program's own is back");
    return true;
}

void installDefaultHandlerForTesting()
{
    // The installed flag stays set, so the next restore still acts.
    XSetErrorHandler (nullptr);
}

int ignoredErrorCount()
{
    return ignored.load();
}
} // namespace quillmoor::x11errorguard
