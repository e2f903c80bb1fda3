#pragma once

#include "audioengine/scanning/ScanProtocol.h"
#include "foundation/Clock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace audioengine::PluginScanHelpers
{
class WorkerProcess;

/** The coordinator of out-of-process examination: starts the scan worker program, asks
    it about one file at a time and waits for the answer, killing a worker that hangs and
    retrying once after one that crashed, so that no plug-in can bring the program down
    while it is examined.

    One worker serves a whole scan; `endWorker` (at the end of the scan) closes its socket,
    gives it 2000 ms to leave, kills it otherwise and always reaps it.

    The wait polls every `pollIntervalMs` of real time and measures its time-outs on the
    injected clock. At every poll, in this order: an abort gives code 4; a monotonic jump
    of more than 3000 ms since the last poll, or a change of more than 3000 ms between wall
    and monotonic time (a suspended computer stops the monotonic clock, a clock change moves
    the wall), marks the wait interrupted (code 5 when it then fails) and restarts its
    time-out; a reply ends it; a dead worker is replaced once when it had announced itself
    (a second death gives 2), else gives 3; the time-out kills the worker and gives 1 when it
    had announced itself, else 3. A malformed, oversized or mismatched reply gives 3. */
class PluginScanMasterProcess
{
public:
    explicit PluginScanMasterProcess (std::function<juce::File()> workerExecutable);
    ~PluginScanMasterProcess();

    /** Examines one file of `formatName` in the worker. 0 with the types found in `result`,
        or a failure code (above) with `result` untouched. Blocks the calling thread (the
        scan thread) for as long as the worker takes; `shouldStop` is asked at every poll
        and counts like an abort. */
    int examine (const juce::String& formatName, const juce::String& file,
                 juce::OwnedArray<juce::PluginDescription>& result, const std::function<bool()>& shouldStop);

    /** Makes a running examination give up at its next poll. Any thread. */
    void abort() noexcept { aborted.store (true); }

    /** Ends the worker, if one runs. Any thread; waits for an examination in progress. */
    void endWorker();

    void setReplyTimeoutMs (double ms) noexcept { replyTimeoutMs.store (ms); }
    void setTiming (const quillmoor::Clock& c, int pollMs) noexcept;

    int getNumLaunches() const noexcept { return launches.load(); }
    int getWorkerPid() const noexcept { return workerPid.load(); }
    int getNumPolls() const noexcept { return polls.load(); }

private:
    struct Wait;

    std::function<juce::File()> workerExecutable;
    std::atomic<const quillmoor::Clock*> clock { &quillmoor::Clock::system() };
    std::atomic<int> pollIntervalMs { 50 };
    std::atomic<double> replyTimeoutMs { 30000.0 };
    std::atomic<bool> aborted { false };
    std::atomic<int> launches { 0 }, workerPid { 0 }, nextRequestId { 0 }, polls { 0 };

    std::mutex workerLock;   // held for an examination and to end the worker
    std::unique_ptr<WorkerProcess> worker;

    bool startWorker();
    void dropWorker (bool kill);

    JUCE_DECLARE_NON_COPYABLE (PluginScanMasterProcess)
};
} // namespace audioengine::PluginScanHelpers
