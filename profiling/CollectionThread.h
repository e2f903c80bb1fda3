#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <thread>

/** The thread of a background collection of a profile: started without throwing, and at
    the end joined when it finished in time or left running detached otherwise. */
namespace quillmoor::collectionthread
{
/** Starts `thread` on `body`; false when no thread could be made. */
template <typename Body>
bool start (std::thread& thread, Body&& body) noexcept
{
    try
    {
        thread = std::thread (std::forward<Body> (body));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

/** Waits up to `timeoutMs`, looking every `pollMs`, for the thread to set `finished`; then
    joins it and answers true, or detaches it and answers false. A thread already joined or
    detached (or never started) answers `finished`. */
inline bool joinOrDetach (std::thread& thread, const std::atomic<bool>& finished, int timeoutMs, int pollMs)
{
    if (! thread.joinable())
        return finished.load();

    for (const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
         ! finished.load() && juce::Time::getMillisecondCounterHiRes() < deadline;)
        std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));

    if (finished.load())
    {
        thread.join();
        return true;
    }

    thread.detach();
    return false;
}
} // namespace quillmoor::collectionthread
