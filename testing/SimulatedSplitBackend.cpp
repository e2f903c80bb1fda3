/*
 * Plays audio devices and their streams against a manual clock, so that a test decides when time
 * passes. Streams are made by createStream, given their first due time by startStream, and called
 * back only from advance, which picks the earliest due stream, moves the clock to it and hands it
 * to runCycle. Devices, streams and listeners sit in maps under rising ids; a stream keeps its
 * device's id and looks the device up again in each cycle, so a changed rate or period takes
 * effect while it runs. Changes made from outside update the device first and call its listeners
 * afterwards.
 */
#include "testing/SimulatedSplitBackend.h"

#include "audioengine/live/RealTimeSection.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillmoor::testing
{
namespace
{
// Room per channel in a stream's storage, and the distance between two channels in it when they
// are not interleaved. runCycle caps its frames at this, so even a larger period set by
// changePeriodExternally stays within the storage.
constexpr int maxFrames = 8192;
}

// Only a reference to the clock is kept, so the clock must outlive the backend.
SimulatedSplitBackend::SimulatedSplitBackend (ManualClock& c) : clock (c) {}
SimulatedSplitBackend::~SimulatedSplitBackend() = default;

split::DeviceId SimulatedSplitBackend::addDevice (SimulatedSplitDevice settings)
{
    const std::scoped_lock sl (lock);
    const auto id = nextDevice++;
    devices[id].settings = std::move (settings);
    return id;
}

// Takes no lock itself: some callers already hold the mutex, which is not recursive. The pointer
// stays valid when devices are added, since map entries do not move and no device is ever erased,
// not even by unplug.
SimulatedSplitBackend::Device* SimulatedSplitBackend::find (split::DeviceId id)
{
    const auto it = devices.find (id);
    return it != devices.end() ? &it->second : nullptr;
}

// Calls the listeners in the order they were added, on the calling thread. A listener must not
// remove itself from within the call, because the loop still stands on its entry.
void SimulatedSplitBackend::notify (split::DeviceId id)
{
    for (auto& [token, listener] : listeners)
        if (listener.first == id && listener.second)
            listener.second();
}

void SimulatedSplitBackend::unplug (split::DeviceId id)
{
    {
        // Released before the listeners run: one that asks for deviceName or a new scan takes the
        // same mutex and would deadlock.
        const std::scoped_lock sl (lock);
        if (auto* device = find (id))
            device->alive = device->listed = false;
    }
    notify (id);
    announceListChange();
}

// The stream stays marked as running and its due times keep moving on; advance merely skips the
// cycles. After the stall it resumes with the next due cycle and does not catch up on the missed
// ones.
void SimulatedSplitBackend::stallInput (split::DeviceId id, bool stalled)
{
    if (auto* device = find (id))
        device->stalled = stalled;
}

void SimulatedSplitBackend::stallOutput (split::DeviceId id, bool stalled)
{
    if (auto* device = find (id))
        device->outputStalled = stalled;
}

void SimulatedSplitBackend::changeRateExternally (split::DeviceId id, double rate)
{
    if (auto* device = find (id))
    {
        device->settings.rate = rate;
        // Drops a switch still waiting from setNominalRate, which would otherwise replace this
        // rate once its time came.
        device->switchAtMs = -1;
    }
    notify (id);
}

void SimulatedSplitBackend::changePeriodExternally (split::DeviceId id, int frames)
{
    if (auto* device = find (id))
        device->settings.periodSize = frames;
    notify (id);
}

void SimulatedSplitBackend::setDefault (bool forInput, split::DeviceId id)
{
    (forInput ? defaultInput : defaultOutput) = id;
}

void SimulatedSplitBackend::setScanHook (std::function<void()> hook)
{
    scanHook = std::move (hook);
}

void SimulatedSplitBackend::announceListChange()
{
    if (listListener)
        listListener();
}

// Switching on or off both empty the earlier recording, so fetch it with recordedOutput before
// switching off.
void SimulatedSplitBackend::recordOutput (split::DeviceId id, bool on)
{
    if (auto* device = find (id))
    {
        device->recording = on;
        device->recorded.assign (static_cast<size_t> (device->settings.outputChannels), {});
    }
}

std::vector<std::vector<float>> SimulatedSplitBackend::recordedOutput (split::DeviceId id) const
{
    const auto it = devices.find (id);
    return it != devices.end() ? it->second.recorded : std::vector<std::vector<float>> {};
}

// Counts only streams that still exist; cycles skipped by a stall or an unplugged device are not
// included.
int SimulatedSplitBackend::numCycles (split::DeviceId id, bool isInput) const
{
    int total = 0;
    for (const auto& [streamId, stream] : streams)
        if (stream.device == id && stream.isInput == isInput)
            total += stream.cycles;
    return total;
}

bool SimulatedSplitBackend::isStreamRunning (split::DeviceId id, bool isInput) const
{
    for (const auto& [streamId, stream] : streams)
        if (stream.device == id && stream.isInput == isInput && stream.running)
            return true;
    return false;
}

//==============================================================================
std::vector<split::DeviceInfo> SimulatedSplitBackend::listDevices()
{
    std::vector<split::DeviceInfo> result;
    {
        const std::scoped_lock sl (lock);
        ++scans;
        for (const auto& [id, device] : devices)
            if (device.listed)
                result.push_back ({ id, device.settings.name, device.settings.inputChannels, device.settings.outputChannels });
    }

    // Called without the lock, so a hook that waits does not block unplug or addDevice on another
    // thread. The result was copied before, so changes made meanwhile show only in the next scan.
    if (scanHook)
        scanHook();

    return result;
}

std::optional<split::DeviceId> SimulatedSplitBackend::defaultDevice (bool forInput)
{
    return forInput ? defaultInput : defaultOutput;
}

juce::String SimulatedSplitBackend::deviceName (split::DeviceId id)
{
    const std::scoped_lock sl (lock);
    auto* device = find (id);
    return device != nullptr ? device->settings.name : juce::String();
}

split::DeviceDescription SimulatedSplitBackend::describe (split::DeviceId id)
{
    const std::scoped_lock sl (lock);
    auto* device = find (id);
    return device != nullptr ? device->settings.description : split::DeviceDescription {};
}

int SimulatedSplitBackend::channelCount (split::DeviceId id, bool isInput)
{
    auto* device = find (id);
    return device == nullptr ? 0 : isInput ? device->settings.inputChannels : device->settings.outputChannels;
}

std::vector<split::Range> SimulatedSplitBackend::sampleRateRanges (split::DeviceId id)
{
    auto* device = find (id);
    return device != nullptr ? device->settings.rates : std::vector<split::Range> {};
}

std::vector<split::Range> SimulatedSplitBackend::bufferSizeRanges (split::DeviceId id)
{
    auto* device = find (id);
    return device != nullptr ? device->settings.periodSizes : std::vector<split::Range> {};
}

// The switch is made lazily, when the rate is next read or set; until then the streams keep the
// old period. With rateSwitchMs 50 and a set at 1000 ms, a read at 1049 still gives the old rate
// and one at 1050 the new. A switchAtMs of -1 means that none is waiting.
void SimulatedSplitBackend::applyPendingRate (Device& device)
{
    if (device.switchAtMs >= 0 && clock.steadyMillis() >= device.switchAtMs)
    {
        device.settings.rate = device.pendingRate;
        device.switchAtMs = -1;
    }
}

double SimulatedSplitBackend::nominalRate (split::DeviceId id)
{
    auto* device = find (id);
    if (device == nullptr || ! device->alive)
        return 0;

    applyPendingRate (*device);
    return device->settings.rate;
}

int SimulatedSplitBackend::setNominalRate (split::DeviceId id, double rate)
{
    auto* device = find (id);
    if (device == nullptr || ! device->alive)
        return -19;

    // Reports success although nothing changes, so the caller finds out only by reading the rate
    // back.
    if (device->settings.refusesRates)
        return 0;

    // A second set before the switch replaces the first and starts the wait again.
    device->pendingRate = rate;
    device->switchAtMs = clock.steadyMillis() + device->settings.rateSwitchMs;
    applyPendingRate (*device);
    return 0;
}

int SimulatedSplitBackend::bufferFrameSize (split::DeviceId id)
{
    auto* device = find (id);
    return device != nullptr && device->alive ? device->settings.periodSize : 0;
}

int SimulatedSplitBackend::setBufferFrameSize (split::DeviceId id, int frames)
{
    auto* device = find (id);
    if (device == nullptr || ! device->alive)
        return -19;

    // The nearest size the device offers.
    auto best = device->settings.periodSize;
    // Each range offers its value closest to the request, and the smallest distance wins. For 300
    // frames with fixed sizes 128 and 512 the distances are 172 and 212, giving 128; on a tie the
    // earlier range stays. Without ranges the present size is kept.
    auto bestDistance = std::numeric_limits<double>::max();
    for (const auto& range : device->settings.periodSizes)
    {
        const auto candidate = std::clamp (static_cast<double> (frames), range.minimum, range.maximum);
        if (std::abs (candidate - frames) < bestDistance)
        {
            bestDistance = std::abs (candidate - frames);
            best = static_cast<int> (candidate);
        }
    }
    device->settings.periodSize = std::min (best, maxFrames);
    return 0;
}

bool SimulatedSplitBackend::isAlive (split::DeviceId id)
{
    auto* device = find (id);
    return device != nullptr && device->alive;
}

split::LatencyTerms SimulatedSplitBackend::latencyTerms (split::DeviceId id, bool isInput)
{
    auto* device = find (id);
    return device == nullptr ? split::LatencyTerms {} : isInput ? device->settings.inputLatency : device->settings.outputLatency;
}

int SimulatedSplitBackend::createStream (split::DeviceId id, bool isInput, split::IoProc proc, void* client, split::StreamId& result)
{
    auto* device = find (id);
    if (device == nullptr || ! device->alive)
        return -19;

    const auto channels = isInput ? device->settings.inputChannels : device->settings.outputChannels;
    const bool interleaved = ! isInput && device->settings.interleavedOutput;
    auto& stream = streams[nextStream];
    stream.device = id;
    stream.isInput = isInput;
    stream.proc = proc;
    stream.client = client;
    // Sized for the largest period at once, so that a later period change needs no allocation
    // inside a cycle. The buffers' pointers are filled in by runCycle.
    stream.storage.assign (static_cast<size_t> (std::max (1, channels)) * maxFrames, 0.0f);
    stream.buffers.resize (interleaved ? 1 : static_cast<size_t> (std::max (0, channels)));
    result = nextStream++;
    return 0;
}

// Must not be called for a stream from its own procedure: runCycle still uses the stream after the
// procedure returns.
void SimulatedSplitBackend::destroyStream (split::StreamId id)
{
    streams.erase (id);
}

int SimulatedSplitBackend::startStream (split::StreamId id)
{
    const auto it = streams.find (id);
    // A scripted startStatus takes precedence over the -1 for an unknown stream.
    if (it == streams.end() || startStatus != 0)
        return startStatus != 0 ? startStatus : -1;

    it->second.running = true;
    // The first cycle comes one full period after the start, not at once.
    it->second.nextDueMs = static_cast<double> (clock.steadyMillis()) + periodMsOf (devices[it->second.device]);
    return 0;
}

void SimulatedSplitBackend::stopStream (split::StreamId id)
{
    if (const auto it = streams.find (id); it != streams.end())
        it->second.running = false;
}

int SimulatedSplitBackend::addPropertyListener (split::DeviceId id, std::function<void()> listener)
{
    listeners[nextListener] = { id, std::move (listener) };
    return nextListener++;
}

void SimulatedSplitBackend::removePropertyListener (int token)
{
    listeners.erase (token);
}

void SimulatedSplitBackend::setDeviceListListener (std::function<void()> listener)
{
    listListener = std::move (listener);
}

std::uint32_t SimulatedSplitBackend::millisecondCounter()
{
    return static_cast<std::uint32_t> (clock.steadyMillis());
}

// Moves the time without running cycles; those that fell due meanwhile run in the next advance.
void SimulatedSplitBackend::sleepMs (int ms)
{
    clock.advance (ms);
}

//==============================================================================
double SimulatedSplitBackend::periodMsOf (const Device& device) const
{
    // A drift of 0.005 turns 48000 into 48240, so 512 frames last about 10.61 ms instead of 10.67.
    // The lower bound of 1 avoids a division by zero.
    const auto rate = std::max (1.0, device.settings.rate * (1.0 + device.settings.drift));
    return device.settings.periodSize * 1000.0 / rate;
}

void SimulatedSplitBackend::advance (int ms)
{
    const auto target = static_cast<double> (clock.steadyMillis() + ms);

    for (;;)
    {
        // Searched afresh on each turn, since a cycle may start or stop streams or change a
        // period. When two are due at the same time, the lower stream id goes first.
        Stream* due = nullptr;
        for (auto& [id, stream] : streams)
            if (stream.running && stream.nextDueMs <= target && (due == nullptr || stream.nextDueMs < due->nextDueMs))
                due = &stream;

        if (due == nullptr)
            break;

        // The clock counts whole milliseconds, so a cycle due at 10.67 runs at 11. nextDueMs keeps
        // the fraction, so the rounding does not add up: the following one is due at 21.33 and
        // runs at 22.
        const auto at = static_cast<std::int64_t> (std::ceil (due->nextDueMs));
        if (at > clock.steadyMillis())
            clock.advance (at - clock.steadyMillis());

        auto& device = devices[due->device];
        // Moved on before the check below, so that skipped cycles advance too; otherwise the loop
        // would pick the same stream forever.
        due->nextDueMs += periodMsOf (device);
        if (device.alive && ! (due->isInput ? device.stalled : device.outputStalled))
            runCycle (*due);
    }

    // Covers the time left after the last cycle. A procedure that slept may already have taken the
    // clock past the target, and then it stays there.
    if (target > static_cast<double> (clock.steadyMillis()))
        clock.advance (static_cast<std::int64_t> (target) - clock.steadyMillis());
}

// Fills the input, calls the procedure, then counts and records. Output storage is not cleared
// beforehand, so samples the procedure leaves unwritten still hold the previous cycle's values.
void SimulatedSplitBackend::runCycle (Stream& stream)
{
    auto& device = devices[stream.device];
    const auto frames = std::min (device.settings.periodSize, maxFrames);
    const auto channels = stream.isInput ? device.settings.inputChannels : device.settings.outputChannels;

    if (stream.buffers.size() == 1 && ! stream.isInput && device.settings.interleavedOutput)
        stream.buffers[0] = { stream.storage.data(), channels, frames };
    else
        for (size_t c = 0; c < stream.buffers.size(); ++c)
            stream.buffers[c] = { stream.storage.data() + c * maxFrames, 1, frames };

    if (stream.isInput)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                stream.storage[static_cast<size_t> (c) * maxFrames + static_cast<size_t> (i)]
                    = device.settings.input ? device.settings.input (c, stream.frame + i) : 0.0f;

    const split::IoBufferList list { stream.buffers.data(), static_cast<int> (stream.buffers.size()) };
    {
        // Spans the procedure alone: the input generator has already run, and the recording, which
        // may allocate, comes after it ends.
        std::optional<audioengine::realtime::ScopedSection> section;
        if (markRealTime)
            section.emplace();
        stream.proc (stream.client, list);
    }

    ++stream.cycles;
    stream.frame += frames;

    // Interleaved samples lie frame by frame: with 2 channels, channel 1 of frame 3 is at index 7.
    // Otherwise each channel starts at its own multiple of maxFrames.
    if (! stream.isInput && device.recording)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                device.recorded[static_cast<size_t> (c)].push_back (
                    device.settings.interleavedOutput ? stream.storage[static_cast<size_t> (i * channels + c)]
                                                      : stream.storage[static_cast<size_t> (c) * maxFrames + static_cast<size_t> (i)]);
}
} // namespace quillmoor::testing
