#pragma once

namespace quillmoor::webview
{
/** GTK for the whole process, started once on the message thread.

    The framework's own X connection is made first (it installs its X error handlers
    and thread support when it connects); then GTK is started on the X11 back end and its
    main context is pumped from the framework's message loop (GlibPump) until the
    framework shuts down. */
namespace gtkruntime
{
/** Starts GTK on the first call (message thread only). False when there is no X display
    or GTK cannot open it; later calls return the first call's answer. */
bool start();

/** True when start() succeeded. */
bool isRunning();

/** Dispatches whatever GLib has ready now, unless called from inside a GLib dispatch
    (see GlibPump::flush); nothing when GTK is not running. */
void pump();

/** How a display's scale is shared between GDK and a web view, so that one CSS pixel is
    one logical pixel of the framework's windows: GDK's windows take the whole-number part
    (at least 1) and the web view zooms by what is left (1.5: 1 and 1.5; 2.5: 2 and 1.25). */
struct ScaleShare
{
    int windowScale = 1;
    double zoom = 1.0;
};

ScaleShare shareDisplayScale (double displayScale);

/** Gives GDK the window scale of a display of `displayScale`, unless the user chose one
    with GDK_SCALE (then GDK keeps it and nothing is zoomed); returns the zoom a web view
    on that display takes. Message thread, GTK running. */
double applyDisplayScale (double displayScale);

/** Dispatches what is ready, then waits until the X server has handled every request sent
    so far: a frame the web view has drawn is then on the screen. Nothing when GTK is not
    running. */
void flushPresentation();
} // namespace gtkruntime
} // namespace quillmoor::webview
