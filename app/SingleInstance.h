#pragma once

#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>

namespace quillmoor
{
/** One running Quillmoor Pro per user: a second start hands its command line to the
    running program and ends.

    The running program holds an exclusive `flock` on "instance.lock" and listens on the
    Unix socket "instance.socket" beside it (mode 0600, in a 0700 folder). A second start
    finds the lock taken, connects, sends its command line (UTF-8, then end of stream) and
    waits for the one-byte acknowledgement. The listener accepts a message only from a
    peer of this user (SO_PEERCRED), of at most `maxMessageBytes`, in valid UTF-8; anything
    else is dropped with one log line and gets no acknowledgement.

    A socket file left behind by a program that died is replaced by the next program that
    takes the lock. */
class SingleInstance final
{
public:
    static constexpr int maxMessageBytes = 64 * 1024;
    static constexpr std::int64_t acknowledgementTimeoutMs = 2000;

    /** $XDG_RUNTIME_DIR/quillmoor-pro, or "quillmoor-pro" in the program's private
        temporary folder when XDG_RUNTIME_DIR is not set. */
    static juce::File defaultFolder();

    using MessageHandler = std::function<void (const juce::String& commandLine)>;

    SingleInstance (juce::File folder, const Clock& clock = Clock::system());
    ~SingleInstance();

    /** Takes the lock; true when this process is now the running instance. False when
        another process holds it, or the folder or lock cannot be made (then there is
        nothing to hand over to either: see isLockHeldElsewhere()). */
    bool tryToBecomeTheInstance();

    /** True after tryToBecomeTheInstance() failed because another process holds the lock. */
    bool isLockHeldElsewhere() const noexcept { return lockHeldElsewhere; }

    /** The running instance: listens for hand-overs on the framework's event loop;
        `onMessage` runs on the message thread for each accepted message. False when the
        socket cannot be set up (the program then runs without hand-over). */
    bool listen (MessageHandler onMessage);

    /** A second start: sends `commandLine` to the running instance and waits for its
        acknowledgement, at most acknowledgementTimeoutMs on the clock. True when it came. */
    bool handOver (const juce::String& commandLine);

    juce::File getLockFile() const { return folder.getChildFile ("instance.lock"); }
    juce::File getSocketFile() const { return folder.getChildFile ("instance.socket"); }

    /** The command line a second start sends: its arguments, each that names an existing
        file made absolute (the running instance has another working folder), quoted when
        it holds a space. */
    static juce::String commandLineForHandOver (const juce::StringArray& arguments);

private:
    struct Connection;

    void acceptConnections();
    void readFrom (Connection&);
    void finish (int fd);

    juce::File folder;
    const Clock& clock;
    int lockFd = -1;
    int listenFd = -1;
    bool lockHeldElsewhere = false;
    MessageHandler handler;
    std::map<int, std::unique_ptr<Connection>> connections;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};
} // namespace quillmoor
