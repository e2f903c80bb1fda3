#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace quillmoor
{
/** Keeps the text of the engine's device initialisation failure, which the engine reports
    only as a log line "AudioDeviceManager init: <error>".

    The logger behind it is made once per process and never deleted, because other threads
    may be inside it at any time; each scope only arms the capture around one
    initialisation, makes it the framework's current logger for that time and then puts
    back the logger that was current before (unless someone installed another meanwhile).
    Every line is passed on to the logger that was current when the scope began, or to
    standard error when there was none. The scope lives on the message thread; lines may
    arrive from any thread. */
class ScopedDeviceInitErrorCapture
{
public:
    ScopedDeviceInitErrorCapture();
    ~ScopedDeviceInitErrorCapture();

    /** The failure text of the last marked line seen while armed; empty when none. */
    juce::String getCapturedError() const;

    /** The process-wide capture logger (for tests that check what is current). */
    static juce::Logger& captureLogger();

private:
    juce::Logger* previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedDeviceInitErrorCapture)
};
} // namespace quillmoor
