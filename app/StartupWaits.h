#pragma once

#include "foundation/Clock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <cstdint>
#include <functional>
#include <iostream>

namespace quillmoor::startup
{
/** Where the start-up's waits let the message loop run: one slice of the given length,
    answering false when the loop has been told to stop and returned at once. */
using Pump = std::function<bool (int milliseconds)>;

/** The real pump: `juce::MessageManager::runDispatchLoopUntil`. */
Pump messageLoopPump();

/** The console streams of the start-up's lines and warnings. */
struct Console
{
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
};

//==============================================================================
/** Enumerates the device manager's device types on a worker while the message loop keeps
    running, so that slow drivers never freeze the splash. There is no time limit: the
    start-up cannot go on before the devices are known; a warning goes to standard error
    every 15000 ms while the worker runs. Returns the milliseconds waited. */
std::int64_t runAudioDevicePreScan (juce::AudioDeviceManager& devices, const Clock& clock, const Pump& pump,
                                    Console console = {});

/** The worker's part: the device manager's own first scan, then one timed scan of every
    type with its "scanned" line. */
void scanAudioDeviceTypes (juce::AudioDeviceManager& devices, const Clock& clock, std::ostream& out);

//==============================================================================
struct FrontendWaitResult
{
    std::int64_t waitedMs = 0;
    bool timedOut = false;
};

/** Waits in 16 ms slices until the page reports ready or a quit is requested; after
    15000 ms it writes a warning to standard error and gives up (the window is shown
    anyway). */
FrontendWaitResult waitForFrontend (const Clock& clock, const std::function<bool()>& frontendReady,
                                    const std::function<bool()>& quitRequested, const Pump& pump, Console console = {});

inline constexpr int frontendWaitLimitMs = 15000;

/** One slice of the waits on the way to the page's load (the splash's first paint, the
    device pre-scan): a loop slice runs for its whole length, so a short one ends the wait
    soon after what it waits for has happened. */
inline constexpr int shortWaitSliceMs = 2;
inline constexpr int preScanWarningIntervalMs = 15000;
} // namespace quillmoor::startup
