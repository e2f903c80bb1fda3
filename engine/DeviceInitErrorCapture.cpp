/*
 * Catches the text of a device initialisation failure as it passes through the log. A scope arms
 * one shared logger and makes it current; from then on each line goes through logMessage, which
 * copies the text behind the marker and hands the line on. The text outlives the scope's end and
 * is cleared by the next arm, so it must be read before another scope begins.
 */
#include "engine/DeviceInitErrorCapture.h"

#include <iostream>

namespace quillmoor
{
namespace
{
/** Calls another logger's own logMessage (the static writeToLog would come back here). */
struct LoggerAccess : juce::Logger
{
    // logMessage is protected in juce::Logger; naming it through this derived struct gives a
    // member pointer that still calls the target's own override.
    static void pass (juce::Logger& logger, const juce::String& message)
    {
        (logger.*(&LoggerAccess::logMessage)) (message);
    }
};

class CaptureLogger final : public juce::Logger
{
public:
    void arm (juce::Logger* passOnTo)
    {
        std::lock_guard guard (lock);
        next = passOnTo;
        armed = true;
        captured = {};
    }

    void disarm()
    {
        std::lock_guard guard (lock);
        armed = false;
    }

    juce::String getCaptured() const
    {
        std::lock_guard guard (lock);
        return captured;
    }

protected:
    void logMessage (const juce::String& message) override
    {
        static const juce::String marker ("AudioDeviceManager init: ");
        juce::Logger* passOnTo = nullptr;

        {
            std::lock_guard guard (lock);

            // A line ending in "AudioDeviceManager init: No device" leaves "No device"; a later
            // marked line replaces it.
            if (armed && message.contains (marker))
                captured = message.fromFirstOccurrenceOf (marker, false, false).trim();

            passOnTo = next;
        }

        // Runs outside the lock, so a slow logger doesn't hold up other threads' capture.
        if (passOnTo != nullptr && passOnTo != this)
        {
            LoggerAccess::pass (*passOnTo, message);
        }
        else
        {
            std::cerr << message << std::endl;
            std::cerr.flush();
        }
    }

private:
    mutable std::recursive_mutex lock;
    juce::Logger* next = nullptr;
    bool armed = false;
    juce::String captured;
};

CaptureLogger& theCapture()
{
    static auto* capture = new CaptureLogger(); // never deleted: other threads may still be logging through it
    return *capture;
}
} // namespace

juce::Logger& ScopedDeviceInitErrorCapture::captureLogger()
{
    return theCapture();
}

ScopedDeviceInitErrorCapture::ScopedDeviceInitErrorCapture()
{
    auto& capture = theCapture();
    auto* current = juce::Logger::getCurrentLogger();
    previous = current != &capture ? current : nullptr;
    // Armed before it becomes current, so the first line already has its next logger.
    capture.arm (previous);
    juce::Logger::setCurrentLogger (&capture);
}

ScopedDeviceInitErrorCapture::~ScopedDeviceInitErrorCapture()
{
    auto& capture = theCapture();
    capture.disarm();

    if (juce::Logger::getCurrentLogger() == &capture)
        juce::Logger::setCurrentLogger (previous);
}

juce::String ScopedDeviceInitErrorCapture::getCapturedError() const
{
    return theCapture().getCaptured();
}
} // namespace quillmoor
