#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
/** Why a device says it must be reopened. */
enum class DeviceInvalidation
{
    inputStalled = 0,   ///< the input callback stopped arriving
    deviceChanged = 1   ///< a side went away, or its buffer size was changed by another program
};

/** Implemented beside an audio device class whose driver can tell that the device went bad
    underneath the engine. The callbacks may be called on a device's own threads (the split
    device calls them on the message thread); a receiver only posts the report on to the
    message thread. Installing a callback replaces the previous one; an empty function
    removes it. */
class DeviceChangeReporter
{
public:
    virtual ~DeviceChangeReporter() = default;

    using InvalidatedCallback = std::function<void (DeviceInvalidation, const juce::String& reason)>;
    using SampleRateChangedCallback = std::function<void (double newRateHz, const juce::String& deviceName)>;

    virtual void setDeviceInvalidatedCallback (InvalidatedCallback) = 0;

    /** Another application changed the device's nominal rate. */
    virtual void setSampleRateChangedExternallyCallback (SampleRateChangedCallback) = 0;
};
} // namespace quillmoor
