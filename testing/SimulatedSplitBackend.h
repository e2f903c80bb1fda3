#pragma once

#include "devices/split/SplitBackend.h"
#include "foundation/Clock.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quillmoor::testing
{
/** One device of the simulated split backend. */
struct SimulatedSplitDevice
{
    juce::String name;
    int inputChannels = 2, outputChannels = 2;
    std::vector<split::Range> rates { { 44100, 44100 }, { 48000, 48000 } };
    std::vector<split::Range> periodSizes { { 16, 4096 } };
    double rate = 48000;
    int periodSize = 512;

    /** A set rate shows this long after the set. */
    int rateSwitchMs = 0;
    /** The device keeps its own rate whatever is set. */
    bool refusesRates = false;

    split::LatencyTerms inputLatency, outputLatency;
    split::DeviceDescription description;

    /** How much faster than nominal the device's clock runs (0.005: half a percent). */
    double drift = 0;

    /** Output in one interleaved buffer (more than 64 channels stay silent); else one buffer per channel. */
    bool interleavedOutput = false;

    /** Input sample of `channel` at `frame` (a frame counter of the capture stream). */
    std::function<float (int channel, std::int64_t frame)> input;
};

/** The split device's backend without hardware: configured devices whose streams run when
    the test moves the clock (`advance`), each side at its own rate and period, in time order;
    and the faults of real hardware: a stalled input, an unplugged device, a rate or period
    changed by another program, two clocks that drift, a slow scan and a refused rate.

    The streams' procedures run on the thread that calls `advance`, inside a real-time
    section of the checker when `markRealTime` is set; nothing the backend does around them
    allocates once the streams exist (unless output is being recorded). */
class SimulatedSplitBackend final : public split::Backend
{
public:
    explicit SimulatedSplitBackend (ManualClock&);
    ~SimulatedSplitBackend() override;

    split::DeviceId addDevice (SimulatedSplitDevice);

    /** The device goes: no longer listed, not alive; its streams stop calling. */
    void unplug (split::DeviceId);
    /** A device's capture stream stops (or starts again) delivering. */
    void stallInput (split::DeviceId, bool stalled);
    /** A device's playback stream stops (or starts again) asking for audio. */
    void stallOutput (split::DeviceId, bool stalled);
    void changeRateExternally (split::DeviceId, double rate);
    void changePeriodExternally (split::DeviceId, int frames);
    void setDefault (bool forInput, split::DeviceId);
    /** Runs inside every scan (a slow scan waits here). */
    void setScanHook (std::function<void()>);
    /** Tells the device-list watcher that the list changed. */
    void announceListChange();

    /** Moves the clock by `ms`, running every stream cycle that falls due on the way. */
    void advance (int ms);

    /** Records what the playback streams of a device write, channel by channel. */
    void recordOutput (split::DeviceId, bool on);
    std::vector<std::vector<float>> recordedOutput (split::DeviceId) const;

    bool markRealTime = false;
    int numCycles (split::DeviceId, bool isInput) const;
    bool isStreamRunning (split::DeviceId, bool isInput) const;
    int numScans() const { return scans; }

    //==============================================================================
    std::vector<split::DeviceInfo> listDevices() override;
    std::optional<split::DeviceId> defaultDevice (bool forInput) override;
    juce::String deviceName (split::DeviceId) override;
    split::DeviceDescription describe (split::DeviceId) override;
    int channelCount (split::DeviceId, bool isInput) override;
    std::vector<split::Range> sampleRateRanges (split::DeviceId) override;
    std::vector<split::Range> bufferSizeRanges (split::DeviceId) override;
    double nominalRate (split::DeviceId) override;
    int setNominalRate (split::DeviceId, double) override;
    int bufferFrameSize (split::DeviceId) override;
    int setBufferFrameSize (split::DeviceId, int) override;
    bool isAlive (split::DeviceId) override;
    split::LatencyTerms latencyTerms (split::DeviceId, bool isInput) override;
    int createStream (split::DeviceId, bool isInput, split::IoProc, void*, split::StreamId&) override;
    void destroyStream (split::StreamId) override;
    int startStream (split::StreamId) override;
    void stopStream (split::StreamId) override;
    int addPropertyListener (split::DeviceId, std::function<void()>) override;
    void removePropertyListener (int) override;
    void setDeviceListListener (std::function<void()>) override;
    std::uint32_t millisecondCounter() override;
    void sleepMs (int) override;

    /** Streams refuse to start with this status (0: they start). */
    int startStatus = 0;

private:
    struct Device
    {
        SimulatedSplitDevice settings;
        bool alive = true, listed = true, stalled = false, outputStalled = false;
        double pendingRate = 0;
        std::int64_t switchAtMs = -1;
        bool recording = false;
        std::vector<std::vector<float>> recorded;
    };

    struct Stream
    {
        split::DeviceId device = 0;
        bool isInput = false, running = false;
        split::IoProc proc = nullptr;
        void* client = nullptr;
        double nextDueMs = 0;
        std::int64_t frame = 0;
        int cycles = 0;
        std::vector<float> storage;
        std::vector<split::IoBuffer> buffers;
    };

    ManualClock& clock;
    mutable std::mutex lock;   // the device table, for scans on other threads
    std::map<split::DeviceId, Device> devices;
    std::map<split::StreamId, Stream> streams;
    std::map<int, std::pair<split::DeviceId, std::function<void()>>> listeners;
    std::function<void()> listListener;
    std::function<void()> scanHook;
    std::optional<split::DeviceId> defaultInput, defaultOutput;
    split::DeviceId nextDevice = 1;
    split::StreamId nextStream = 1;
    int nextListener = 1, scans = 0;

    Device* find (split::DeviceId);
    void applyPendingRate (Device&);
    void notify (split::DeviceId);
    double periodMsOf (const Device&) const;
    void runCycle (Stream&);
};
} // namespace quillmoor::testing
