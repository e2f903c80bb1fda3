#pragma once

#include "recording/InputSignalProbe.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <optional>
#include <vector>

namespace quillmoor
{
/** Watches the session's audio input and explains, in whole sentences, why a take would be
    silent: an input that delivers only zeros, no input device at all, a stalled input, or
    (where the platform has one) a refused microphone permission. Notices go to the notice
    sink (the main window pushes them as "recordingWarning"); refusal sentences go back to
    the recording start.

    Owns the input signal probe, an extra callback of the engine's device manager. Runs a
    250 ms timer on the message thread while attached. Every callback is optional; a missing
    one switches its check off. Message thread, except the probe. */
class AudioInputHealth final : private juce::Timer
{
public:
    /** What the owner says about the session's input, asked on every use. */
    struct Context
    {
        bool inputWanted = false;          ///< a track that records from a hardware input is armed or monitors
        juce::String inputDeviceName;      ///< of the current device setup
        bool noInputDevice = false;        ///< a device is open but its setup names no input
        bool armedWithoutInput = false;    ///< only with noInputDevice: such a track is armed
        bool wantedWithoutInput = false;   ///< only with noInputDevice: such a track is armed or monitors
    };

    enum class MicrophoneAccess
    {
        granted = 0,
        notDetermined = 1,
        denied = 2,
        restricted = 3
    };

    struct Notice
    {
        juce::String code, title, message;
    };

    AudioInputHealth();
    ~AudioInputHealth() override;

    std::function<Context()> contextProvider;
    std::function<void (const Notice&)> noticeSink;
    std::function<bool (const juce::String& deviceName)> isVirtualDevice;
    std::function<MicrophoneAccess()> microphoneAccessQuery;
    std::function<void (std::function<void (bool granted)>)> microphoneAccessRequest;

    //==============================================================================
    /** Puts the probe on `manager` (taking it off any earlier one) and starts the timer. */
    void attachTo (juce::AudioDeviceManager& manager);

    /** Stops the timer and takes the probe off its manager. */
    void detach();

    bool isAttached() const noexcept { return attachedManager != nullptr; }

    /** A track was record-enabled, its monitoring switched or its input routing changed. */
    void audioInputRequested();

    /** A sentence when recording must not start; none when it may. */
    std::optional<juce::String> recordingInputRefusal (bool needsHardwareInput);

    /** The text of the "silent-take" notice. */
    static juce::String silentTakeMessage (const juce::String& deviceName);

    void requestMicrophoneAccessOnce();

    /** Logs "[input-health] <code>: <message>" and passes the notice to the sink. */
    void emit (const juce::String& code, const juce::String& title, const juce::String& message);

    /** Clears the stall record once the probe has counted two seconds of samples since the
        stall. */
    void forgetStallsIfInputRecovered (const InputSignalProbe::Reading&);

    InputSignalProbe::Reading readProbe() const noexcept { return probe.read(); }
    InputSignalProbe& getProbe() noexcept { return probe; }

    /** Runs one timer tick now (tests). */
    void tick() { timerCallback(); }

    //==============================================================================
    /** Set by the transport recording start (whether a recorded track takes a hardware
        input), cleared by its stop. While set it decides whether the input is watched when
        the context wants no input. */
    std::optional<bool> recordingOverride;

    /** Stall record, kept by the engine manager's device-change recovery. */
    struct StallRecord
    {
        std::vector<std::int64_t> reopenTimesMs;   ///< when a stalled input was reopened
        std::int64_t sampleCountAtStall = 0;
        bool gaveUp = false;                       ///< the recovery stopped reopening
        juce::String gaveUpDeviceName;
        InputSignalProbe::Reading lastReportReading;

        bool isRecorded() const noexcept { return ! reopenTimesMs.empty() || gaveUp; }
    };

    StallRecord stalls;

private:
    InputSignalProbe probe;
    juce::AudioDeviceManager* attachedManager = nullptr;

    // Silence watch.
    std::int64_t baseline = 0;
    bool hasBaseline = false;
    juce::String watchedDeviceName;
    bool silenceNoticeGiven = false;
    std::int64_t silenceNoticeSampleCount = 0;

    // Virtual-device cache.
    juce::String virtualCacheName;
    bool virtualCacheResult = false, virtualCacheValid = false;

    // Microphone.
    bool microphoneRequestOutstanding = false;
    std::optional<MicrophoneAccess> rememberedRefusal;

    bool noInputNoticeGiven = false;

    juce::WeakReference<AudioInputHealth>::Master masterReference;
    friend class juce::WeakReference<AudioInputHealth>;

    void timerCallback() override;
    Context askContext() const;
    bool isVirtual (const juce::String& deviceName);
    void emitRefusalNotice (MicrophoneAccess);

    JUCE_DECLARE_NON_COPYABLE (AudioInputHealth)
};
} // namespace quillmoor
