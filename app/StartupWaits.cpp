/*
 * Keeps the message loop turning while the start-up waits for a device scan on a worker thread or
 * for the page to report ready. Both waits alternate a slice of the given pump with a check of
 * their end condition and time themselves with the given clock. The scan wait ends only when the
 * worker sets a shared flag; the page wait also ends on a quit request or at its time limit.
 */
#include "app/StartupWaits.h"

#include <atomic>
#include <memory>
#include <thread>

namespace quillmoor::startup
{
Pump messageLoopPump()
{
    return [] (int milliseconds)
    {
        return juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    };
}

void scanAudioDeviceTypes (juce::AudioDeviceManager& devices, const Clock& clock, std::ostream& out)
{
    // Creates the types and runs the manager's own first scan when the list still needs it.
    const auto& types = devices.getAvailableDeviceTypes();

    for (auto* type : types)
    {
        const auto start = clock.steadyMillis();
        type->scanForDevices();
        out << "[Quillmoor][startup] scanned '" << type->getTypeName() << "' devices in "
            << (clock.steadyMillis() - start) << "ms" << std::endl;
    }
}

std::int64_t runAudioDevicePreScan (juce::AudioDeviceManager& devices, const Clock& clock, const Pump& pump, Console console)
{
    console.out << "[Quillmoor][lifecycle] audio device scan starting (worker thread)" << std::endl;

    // Shared with the worker, which may outlive a wait that never ends only with the process.
    auto finished = std::make_shared<std::atomic<bool>> (false);
    auto& out = console.out;
    const auto start = clock.steadyMillis();

    // The devices, clock and stream are captured by reference, so they must outlive the worker.
    // The flag is shared by value, because the worker may still be inside its last store when the
    // waiting side sees true and returns.
    juce::Thread::launch ([&devices, &clock, &out, finished]
    {
        scanAudioDeviceTypes (devices, clock, out);
        finished->exchange (true);
    });

    std::int64_t warnAtMs = preScanWarningIntervalMs;
    while (! finished->load())
    {
        // A stopped loop returns at once; the sleep then keeps this wait from spinning.
        if (! pump (shortWaitSliceMs))
            std::this_thread::sleep_for (std::chrono::milliseconds (shortWaitSliceMs));

        const auto elapsed = clock.steadyMillis() - start;
        if (elapsed >= warnAtMs && ! finished->load())
        {
            console.err << "[Quillmoor][lifecycle] WARNING: audio device pre-scan still running after " << (elapsed / 1000)
                        << "s (worker wedged in device enumeration?)" << std::endl;
            // The threshold moves in fixed steps (15000, 30000, 45000), so a slice that blocks
            // until 31000 ms brings two warnings in quick succession.
            warnAtMs += preScanWarningIntervalMs;
        }
    }

    return clock.steadyMillis() - start;
}

FrontendWaitResult waitForFrontend (const Clock& clock, const std::function<bool()>& frontendReady,
                                    const std::function<bool()>& quitRequested, const Pump& pump, Console console)
{
    console.out << "[Quillmoor][lifecycle] waiting for frontend ready" << std::endl;

    FrontendWaitResult result;
    const auto start = clock.steadyMillis();

    for (;;)
    {
        if (frontendReady() || quitRequested())
            break;

        pump (16);

        // Time is checked before readiness is asked again: a page that becomes ready in the slice
        // that crosses the limit still counts as timed out.
        if (clock.steadyMillis() - start >= frontendWaitLimitMs)
        {
            console.err << "[Quillmoor][lifecycle] WARNING: frontend did not report ready within " << (frontendWaitLimitMs / 1000)
                        << "s; showing the window anyway" << std::endl;
            result.timedOut = true;
            break;
        }
    }

    result.waitedMs = clock.steadyMillis() - start;
    console.out << "[Quillmoor][lifecycle] frontend wait finished after " << result.waitedMs << "ms" << std::endl;
    return result;
}
} // namespace quillmoor::startup
