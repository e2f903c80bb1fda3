#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/** The audio hardware under the split input/output device: its devices, their rates and
    period sizes, and one capture or playback stream per side whose I/O thread calls the
    device's procedures with float buffers. The program runs it over ALSA (AlsaSplitBackend);
    tests run it over a simulated one. */
namespace quillmoor::split
{
/** A device of the backend; 0 is no device. Ids stay the same for the life of the backend. */
using DeviceId = std::uint32_t;

/** A stream (the I/O procedure of one side of one device); 0 is none. */
using StreamId = std::uint32_t;

struct DeviceInfo
{
    DeviceId id = 0;
    juce::String name;              ///< what the user sees
    int inputChannels = 0, outputChannels = 0;
};

/** What a dropout report says about a device. */
struct DeviceDescription
{
    juce::String transport { "unknown" };   ///< "usb", "built-in", "pci", "hdmi", "displayport", "virtual", "unknown", ...
    juce::String manufacturer, model;
};

/** A closed range of rates (Hz) or period sizes (frames); a discrete value has minimum = maximum. */
struct Range
{
    double minimum = 0, maximum = 0;
};

/** Frames one side adds to the round trip: the device's own, a safety offset and the stream's. */
struct LatencyTerms
{
    std::uint32_t device = 0, safety = 0, stream = 0;

    bool operator== (const LatencyTerms& other) const noexcept
    {
        return device == other.device && safety == other.safety && stream == other.stream;
    }
};

/** One buffer of a cycle: one channel, or `numChannels` interleaved, of `numFrames` frames. */
struct IoBuffer
{
    float* data = nullptr;
    int numChannels = 0;
    int numFrames = 0;
};

struct IoBufferList
{
    IoBuffer* buffers = nullptr;
    int numBuffers = 0;
};

/** Called once per cycle on the stream's I/O thread: with the captured audio (a capture
    stream) or with the buffers to fill (a playback stream). Must not allocate, log or wait. */
using IoProc = void (*) (void* clientData, const IoBufferList& buffers);

/** Backend calls return 0 on success, else a negative error status. */
class Backend
{
public:
    virtual ~Backend() = default;

    /** The devices now, in the backend's order. May take a while; any thread. */
    virtual std::vector<DeviceInfo> listDevices() = 0;

    /** The system's default device for one direction, when it has one. */
    virtual std::optional<DeviceId> defaultDevice (bool forInput) = 0;

    virtual juce::String deviceName (DeviceId) = 0;
    virtual DeviceDescription describe (DeviceId) = 0;
    virtual int channelCount (DeviceId, bool isInput) = 0;

    virtual std::vector<Range> sampleRateRanges (DeviceId) = 0;
    virtual std::vector<Range> bufferSizeRanges (DeviceId) = 0;

    /** The device's rate; 0 when unreadable. A set rate may show only some time later. */
    virtual double nominalRate (DeviceId) = 0;
    virtual int setNominalRate (DeviceId, double rate) = 0;

    /** Frames per cycle; 0 when unreadable. */
    virtual int bufferFrameSize (DeviceId) = 0;
    virtual int setBufferFrameSize (DeviceId, int frames) = 0;

    virtual bool isAlive (DeviceId) = 0;
    virtual LatencyTerms latencyTerms (DeviceId, bool isInput) = 0;

    //==============================================================================
    /** Makes the capture (`isInput`) or playback stream of a device; `proc` is called with
        `clientData` once per cycle once the stream is started. */
    virtual int createStream (DeviceId, bool isInput, IoProc proc, void* clientData, StreamId& stream) = 0;
    virtual void destroyStream (StreamId) = 0;
    virtual int startStream (StreamId) = 0;

    /** Returns once the stream's procedure is no longer called. */
    virtual void stopStream (StreamId) = 0;

    /** Overruns and underruns the stream's device reported; -1 when the backend counts none. */
    virtual int xrunCount (StreamId) { return -1; }

    //==============================================================================
    /** Called on a backend thread when a device's rate, period size, latency or health
        changed (the receiver only posts). Returns a token for removal. */
    virtual int addPropertyListener (DeviceId, std::function<void()>) = 0;
    virtual void removePropertyListener (int token) = 0;

    /** Called on a backend thread when devices came or went (the receiver only posts); an
        empty function stops the watch. */
    virtual void setDeviceListListener (std::function<void()>) = 0;

    //==============================================================================
    /** The millisecond counter of callback times and the device's time rules (wraps). */
    virtual std::uint32_t millisecondCounter() = 0;

    /** Waits while a device settles to a new rate. */
    virtual void sleepMs (int ms) = 0;
};
} // namespace quillmoor::split
