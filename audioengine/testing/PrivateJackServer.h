#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <functional>

namespace audioengine::testing
{
/** A JACK server of the test's own (dummy back end, 48 kHz, 512-sample periods, not
    real-time), stopped by pid. Making one sets JACK_DEFAULT_SERVER, so this process and the
    programs it starts talk to this server only. A server killed with SIGKILL leaves its entry
    in the machine's JACK registry (which holds only a few servers): the destructor starts it
    again under the same name and stops it with SIGTERM, which removes the entry. */
struct PrivateJackServer
{
    PrivateJackServer();
    ~PrivateJackServer();

    /** Waits until the server answers, starting it again while the machine's JACK registry
        has no place for it. */
    bool isUp();
    void kill();

    juce::String name;
    pid_t pid = -1;
    bool killed = false;

private:
    pid_t spawn() const;
    void stop (int signal);

    JUCE_DECLARE_NON_COPYABLE (PrivateJackServer)
};

/** Runs `attempt` (given its number from 0) until a run the JACK server kept free of xruns,
    at most `maxRuns` times: `attempt` answers whether its run had them (a run the server
    broke up cannot match sample for sample). False when every run had them: a test never
    passes by skipping its check. */
inline bool runWithoutServerXruns (const std::function<bool (int)>& attempt, int maxRuns = 5)
{
    for (int run = 0; run < maxRuns; ++run)
        if (! attempt (run))
            return true;
    return false;
}
} // namespace audioengine::testing
