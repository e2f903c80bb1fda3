#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quillmoor
{
/** The machine's sleep and wake, as logind announces them: the signal
    org.freedesktop.login1.Manager.PrepareForSleep(bool) on the system bus, sent by
    org.freedesktop.login1 (true: about to sleep, false: woke up).

    One watch per process. It connects asynchronously, so a missing bus never holds up the
    message thread; without a system bus or logind it logs one line and watches nothing.
    The GLib main context is pumped from the framework's message loop (GTK's pump), so the
    callbacks run on the message thread. */
class SystemPowerWatch final
{
public:
    static SystemPowerWatch& instance();

    /** Sets the sleep and wake functions of `owner`, replacing earlier ones; empty
        functions remove them. Starts watching on the first call. Message thread. */
    void setCallbacks (const void* owner, std::function<void()> willSleep, std::function<void()> didWake);

    /** True once the subscription to logind's signal is in place. */
    bool isWatching() const noexcept;

    struct Impl;

private:
    SystemPowerWatch();
    ~SystemPowerWatch();

    std::unique_ptr<Impl> impl;
};
} // namespace quillmoor
