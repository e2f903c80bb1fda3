#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace quillmoor
{
/** Reports the MIDI inputs that appear and disappear while the transport plays or records;
    changes at rest are taken in silently. Each list it is handed is compared with the last
    one by device identifier (names are only reported), and becomes the new last one.

    The framework gives no notice of MIDI device changes here, so the owner hands it the
    current list on a timer (poll()). Message thread only. */
class MidiDeviceChangeNotifier
{
public:
    enum class TransportActivity
    {
        idle,
        playing,
        recording
    };

    struct Change
    {
        juce::StringArray added, removed;
        TransportActivity activity = TransportActivity::idle;
    };

    using ListDevices = std::function<juce::Array<juce::MidiDeviceInfo>()>;

    /** Without `listDevices`, the framework's list of MIDI inputs. */
    MidiDeviceChangeNotifier (std::function<TransportActivity()> transportActivity, std::function<void (const Change&)> onChange,
                              ListDevices listDevices = {});

    /** Takes the first list: it is never reported. */
    void startWatching() { poll(); }

    /** Reads the current list and hands it to handleDeviceList. */
    bool poll();

    /** True when the identifiers differ from the last list's (the first list: false). */
    bool handleDeviceList (const juce::Array<juce::MidiDeviceInfo>& devices);

    /** {"added", "removed", "activity": "recording" or "playing"}. */
    static juce::var toVar (const Change&);

private:
    std::function<TransportActivity()> transportActivity;
    std::function<void (const Change&)> onChange;
    ListDevices listDevices;
    juce::Array<juce::MidiDeviceInfo> lastDevices;
    bool hasBaseline = false;

    JUCE_DECLARE_NON_COPYABLE (MidiDeviceChangeNotifier)
};
} // namespace quillmoor
