#pragma once

#include "devices/split/SplitBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace quillmoor::split
{
/** The split device's backend over libasound: the PCMs the ALSA hints list (as the
    framework's "ALSA" type lists them), one capture or playback PCM per stream with an I/O
    thread of its own, and an inotify watch on /dev/snd for devices that come and go.

    A device's rate and period size are what the next stream opens with (ALSA fixes them
    when a PCM is configured), so a set shows at once and no rate or period changes arrive
    from outside. A stream converts between the PCM's format (float, 32-, 24- or 16-bit) and
    float in buffers sized when it is made; it counts xruns and recovers from them, and a
    PCM that went away makes its device not alive.

    Device names from elsewhere never reach libasound: streams open only PCMs of the last
    listing, by the id that listing gave them. */
class AlsaSplitBackend final : public Backend
{
public:
    struct Options
    {
        /** Where the card descriptions are read ("/sys" and "/proc" by default). */
        juce::File sysfsRoot { "/sys" }, procRoot { "/proc" };
        /** The folder whose changes are device-list changes; none when it does not exist. */
        juce::File deviceFolder { "/dev/snd" };
    };

    AlsaSplitBackend();
    explicit AlsaSplitBackend (Options);
    ~AlsaSplitBackend() override;

    std::vector<DeviceInfo> listDevices() override;
    std::optional<DeviceId> defaultDevice (bool forInput) override;
    juce::String deviceName (DeviceId) override;
    DeviceDescription describe (DeviceId) override;
    int channelCount (DeviceId, bool isInput) override;
    std::vector<Range> sampleRateRanges (DeviceId) override;
    std::vector<Range> bufferSizeRanges (DeviceId) override;
    double nominalRate (DeviceId) override;
    int setNominalRate (DeviceId, double) override;
    int bufferFrameSize (DeviceId) override;
    int setBufferFrameSize (DeviceId, int) override;
    bool isAlive (DeviceId) override;
    LatencyTerms latencyTerms (DeviceId, bool isInput) override;
    int createStream (DeviceId, bool isInput, IoProc, void*, StreamId&) override;
    void destroyStream (StreamId) override;
    int startStream (StreamId) override;
    void stopStream (StreamId) override;
    int xrunCount (StreamId) override;
    int addPropertyListener (DeviceId, std::function<void()>) override;
    void removePropertyListener (int) override;
    void setDeviceListListener (std::function<void()>) override;
    std::uint32_t millisecondCounter() override;
    void sleepMs (int) override;

    /** A PCM's report description from sysfs: no card (a plug-in) or a dummy or loopback
        card is "virtual"; a USB card is "usb" with the USB manufacturer; a PCI card is
        "built-in" for an HDA codec, else "pci"; an HDMI or DisplayPort PCM says so. The
        model is the card's long name. Every read is of a regular file, 4 KiB at most. */
    static DeviceDescription describePcm (const juce::String& pcmName, const juce::String& pcmDescription, int cardIndex,
                                          const juce::String& cardLongName, const juce::File& sysfsRoot);

    /** The first bytes (4 KiB at most) of a regular file as trimmed text; empty otherwise. */
    static juce::String readSmallFile (const juce::File&);

    /** Which PCM hints are devices, and in which directions. */
    struct Hint
    {
        juce::String name, description, ioid;
    };
    struct Listed
    {
        juce::String pcm, name;
        bool input = false, output = false;
    };
    static std::vector<Listed> filterHints (const std::vector<Hint>&);

private:
    struct Device;
    class Stream;
    class ListWatch;

    Options options;
    std::mutex lock;   // the tables below and the devices' probed values; never held by an I/O thread
    std::map<DeviceId, std::shared_ptr<Device>> devices;
    std::map<juce::String, DeviceId> idsByPcm;
    std::map<StreamId, std::unique_ptr<Stream>> streams;
    std::map<int, std::pair<DeviceId, std::function<void()>>> listeners;
    DeviceId nextDevice = 1;
    StreamId nextStream = 1;
    int nextListener = 1;
    std::unique_ptr<ListWatch> listWatch;

    std::shared_ptr<Device> find (DeviceId);
    /** `read` of the device `id` under the tables' lock (a rescan probes known devices
        again in place); `otherwise` when there is none. */
    template <typename Result, typename Read>
    Result readDevice (DeviceId, Result otherwise, Read&&);
    void notifyListeners (DeviceId);
};
} // namespace quillmoor::split
