#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <optional>

namespace quillmoor
{
/** Play and record are refused while the device runs at another rate than the session. */
struct SampleRateBlock
{
    bool changedByAnotherApp = false;   ///< another application changed the device's rate
    double sessionSampleRate = 0;       ///< Hz, when the block was set
    double deviceSampleRate = 0;        ///< Hz, when the block was set
    juce::String deviceName;
    bool recordingStopped = false;      ///< stopping the transport for the block ended a recording

    /** {"sessionSampleRate", "deviceSampleRate", "deviceName", "recordingStopped", "reason"}. */
    juce::var toJson() const;

    /** The user's sentence (the refusal text of play and record). */
    juce::String describe() const;
};

/** Memory of a session open that succeeded on the output alone, without its input. */
struct InputOpenFallback
{
    juce::String driverType, inputDevice, outputDevice;
    juce::String error;   ///< of the failed duplex open ("no error text" when there was none)
};

/** Where and how the devices of a device action are created. */
struct DeviceCreationPlan
{
    juce::AudioIODeviceType* type = nullptr;   ///< not owned
    juce::String inputDevice, outputDevice;
    juce::String deviceLabel;                  ///< the device name user messages use
    std::function<void()> beforeCreate;        ///< runs just before a settle timer starts
    int settleMs = 0;                          ///< negative counts as 0
    bool settleBeforeOpen = false;             ///< settle on a timer, then carry out the action
};

/** How a device action is queued and when it is refused. */
struct DeviceActionOptions
{
    /** Cancelled when the session's devices close; never answered by `applyWithoutSession`. */
    bool sessionScoped = false;

    /** Refused when the live Edit was replaced between queueing and running. */
    bool sameSessionOnly = false;

    /** Asked while a recording runs: true when the action would change the device the
        recording uses. */
    std::function<bool()> refusesWhileRecording;

    /** Carries the action out while no session audio is open (remembers the change for the
        next open) and returns the reply. */
    std::function<juce::var()> applyWithoutSession;

    /** The hold this action belongs to (0: none). */
    int holdTicket = 0;
};

using DeviceActionReply = std::function<void (const juce::var&)>;

/** One queued or running device action. Moved, never copied. */
struct SessionPrepareRequest
{
    juce::String kind;          ///< "session", "preferredInput", "driverType", "sessionSampleRate"...
    juce::String inputDevice;   ///< for "driverType" the driver type's name
    juce::String outputDevice;
    double sampleRate = 0;      ///< Hz; never negative
    std::function<std::optional<DeviceCreationPlan>()> buildPlan;
    std::function<juce::var()> action;
    DeviceActionOptions options;
    std::vector<DeviceActionReply> replies;   ///< the first caller, then those merged in
    int queuedEditGeneration = 0, startEditGeneration = 0;
    int prepareTicket = 0;
    juce::String deviceLabel;
    double startedMs = 0;

    SessionPrepareRequest() = default;
    SessionPrepareRequest (SessionPrepareRequest&&) = default;
    SessionPrepareRequest& operator= (SessionPrepareRequest&&) = default;
    SessionPrepareRequest (const SessionPrepareRequest&) = delete;
    SessionPrepareRequest& operator= (const SessionPrepareRequest&) = delete;
};
} // namespace quillmoor
