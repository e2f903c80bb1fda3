#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The desktop's requests that reach the application object outside its own windows:
    files to open, a quit while the program is still starting, and microphone access.
    Message thread only, except where a function says otherwise. */
namespace quillmoor
{
/** Files the desktop asks the program to open. On Linux, files arrive on the command line
    or from a second start (SingleInstance), so no event source calls the installed function;
    the hook keeps its contract for the application object. */
namespace opendocuments
{
void install (std::function<void (const juce::String& path)> openFunction);
void uninstall();

/** Hands one path to the installed function; false when none is installed. */
bool deliver (const juce::String& path);
} // namespace opendocuments

/** A quit request (SIGTERM, SIGINT) while the start-up still runs. While installed, the
    quit signals log "[Quillmoor][lifecycle] quit event during startup" and call the hook's
    function; after uninstall they go to the application's systemRequestedQuit. */
namespace startupquit
{
void install (std::function<void()> quitFunction);

/** Harmless when not installed. */
void uninstall();
bool isInstalled();

/** Called by the quit signals: logs and calls the function when installed. False when the
    hook is not installed (the caller then quits the ordinary way). */
bool deliverQuitEvent();
} // namespace startupquit

/** A pause at the very start of initialise, before diagnostics begin, for tests that need a
    start which spends time before anything can measure it. None unless set. */
namespace startupdelay
{
void setBeforeDiagnostics (int milliseconds);
void waitBeforeDiagnostics();
} // namespace startupdelay

/** Audio capture access. A plain Linux desktop has no per-application microphone
    permission: access is always granted. */
namespace microphonepermission
{
/** The access state, as AudioInputHealth::MicrophoneAccess numbers it: 0, granted. */
int accessStatus();

/** Calls `completion` with true on the message thread, later; dropped when the message
    loop is gone or quitting. Any thread. */
void request (std::function<void (bool granted)> completion);
} // namespace microphonepermission
} // namespace quillmoor
