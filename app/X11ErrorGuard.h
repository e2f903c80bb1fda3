#pragma once

#include <juce_core/juce_core.h>

/** The one X error handler of the process. Plug-in editors make X protocol errors on their
    own connections (editors that expect a window manager's atoms, OpenGL editors); under
    Xlib's default handler each would end the program.

    Errors on GDK's connection go to GDK's own handler (its error traps depend on it);
    every other error is logged once per error code and request as "[plugin-window] X error
    <name> from request <n> ignored" and ignored. Plug-in code may install a handler of its
    own: after each call into editor code `restoreIfReplaced` puts this one back. Message
    thread. */
namespace quillmoor::x11errorguard
{
/** Installs the handler, once per process, after GTK has started (whose handler it keeps
    for GDK's errors). */
void install();

bool isInstalled();

/** Puts the handler back when plug-in code replaced it (with a log line); true when it had to. */
bool restoreIfReplaced();

/** Replaces the handler with Xlib's default one, as a plug-in might (for tests). */
void installDefaultHandlerForTesting();

/** Errors ignored so far. */
int ignoredErrorCount();
} // namespace quillmoor::x11errorguard
