#pragma once

#include "devices/SplitCoreAudioIODevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace quillmoor
{
/** The device lists of a scan, with the two default indices. */
struct DeviceListSnapshot
{
    juce::StringArray inputNames, outputNames;
    juce::Array<std::int64_t> inputIds, outputIds;
    int defaultInputIndex = -1, defaultOutputIndex = -1;

    bool operator== (const DeviceListSnapshot&) const;
};

/** Remembers the lists last announced, so that listeners hear only of real changes. */
class DeviceListAnnouncer
{
public:
    bool isSeeded() const noexcept { return last.has_value(); }
    void seed (const DeviceListSnapshot& snapshot) { last = snapshot; }

    /** False when `snapshot` equals the last one; else remembers it and answers true. */
    bool shouldAnnounce (const DeviceListSnapshot& snapshot);

private:
    std::optional<DeviceListSnapshot> last;
};

/** The driver type "CoreAudio (Split I/O)": the backend's devices as two lists, inputs and
    outputs, and a SplitCoreAudioIODevice for any pair of them, so that the session records
    from one device and plays through another. The backend's device-list watch triggers a
    rescan on the message thread, and listeners hear of it only when the lists or the
    default devices changed.

    A change that leaves both devices of an open split device listed does not go to the
    framework's own handling (which would close and reopen a device whose combined name
    neither list holds): it goes to the handler installed with `setListChangeKeepingDevice`,
    which passes the new lists on without touching the device.

    Scans, queries and device creation may run on several threads at once; the lists are
    guarded by one mutex, held only to read or replace them. */
class SplitCoreAudioIODeviceType final : public juce::AudioIODeviceType, private juce::AsyncUpdater
{
public:
    struct DeviceLists
    {
        juce::StringArray inputNames, outputNames;
        juce::Array<split::DeviceId> inputIds, outputIds;
    };

    explicit SplitCoreAudioIODeviceType (std::shared_ptr<split::Backend>);
    ~SplitCoreAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice*, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    DeviceLists copyLists() const;
    DeviceListSnapshot currentSnapshot() const;

    /** Where a list change that keeps the open device's two devices goes; none: to the
        framework's device-change listeners like any other change. */
    void setListChangeKeepingDevice (std::function<void()>);

    /** Rescans and announces now (what a device-list notice does on the message thread). */
    void handleDeviceListChangeNow() { cancelPendingUpdate(); handleAsyncUpdate(); }

    split::Backend& getBackend() const noexcept { return *backend; }

private:
    struct CreatedDevices
    {
        std::mutex lock;
        std::vector<SplitCoreAudioIODevice*> devices;
    };

    std::shared_ptr<split::Backend> backend;

    mutable std::mutex listLock;
    DeviceLists lists;
    DeviceListSnapshot current;
    std::uint64_t appliedScanTicket = 0;
    std::atomic<std::uint64_t> nextScanTicket { 0 };
    mutable std::atomic<bool> hasScanned { false };
    DeviceListAnnouncer announcer;

    std::shared_ptr<CreatedDevices> created = std::make_shared<CreatedDevices>();
    std::function<void()> listChangeKeepingDevice;

    void scanIfNeverScanned() const;
    int defaultDeviceIndex (const DeviceLists&, bool forInput) const;
    bool anOpenDeviceKeepsItsDevices (const DeviceLists&) const;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SplitCoreAudioIODeviceType)
};
} // namespace quillmoor
