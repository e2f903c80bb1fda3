/*
 * Runs an input stream and an output stream of a split::Backend as one JUCE audio device. open()
 * settles both sides on one rate, sizes the scratch buffers and the FIFO, creates the streams and
 * then listens for property changes; start() hands over the callback before the streams run. With
 * input channels, samples go from runInput through the callback into the FIFO, and runOutput takes
 * them out; otherwise runOutput calls the callback itself. Backend notices and the timer meet in
 * handleAsyncUpdate and checkTimedRules, which ask the owner for a reopen or report a moved rate.
 * tearDown() undoes it all and also begins every open().
 */
#include "devices/SplitCoreAudioIODevice.h"

#include "diagnostics/ProgramLog.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
namespace
{
// Kept in ascending order: ratesFromRanges preserves it, and open() takes the first common rate of
// at least 44100 when none was asked for.
constexpr double standardRates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000 };

/** Shared by every split device of the process: each start gets a larger serial. */
std::atomic<int> startCounter { 0 };

/** Frames of a cycle as its first buffer holds them. */
int framesOf (const split::IoBufferList& list) noexcept
{
    // A list without buffers counts as 0 frames, which both runInput and runOutput treat as a
    // cycle with nothing to do.
    return list.buffers != nullptr && list.numBuffers > 0 ? list.buffers[0].numFrames : 0;
}

juce::String twoDecimals (double value)
{
    return juce::String (value, 2);
}

juce::String sideName (bool input)
{
    return input ? "input" : "output";
}
} // namespace

// The backend pointer must not be null, since it is dereferenced here. The reference is bound from
// backendOwner, which works because backendOwner is declared before it and so is initialised
// first; the shared ownership then keeps the reference valid for the life of the device.
SplitCoreAudioIODevice::SplitCoreAudioIODevice (std::shared_ptr<split::Backend> b, const juce::String& name, split::DeviceId input,
                                                split::DeviceId output, bool none)
    : juce::AudioIODevice (name, typeName), backendOwner (std::move (b)), backend (*backendOwner), inputDeviceId (input), outputDeviceId (output), inputIsNone (none)
{
}

SplitCoreAudioIODevice::~SplitCoreAudioIODevice()
{
    cancelPendingUpdate();
    close();
}

//==============================================================================
juce::Array<double> SplitCoreAudioIODevice::ratesFromRanges (const std::vector<split::Range>& ranges, double nominalRate)
{
    juce::Array<double> rates;

    // The outer loop runs over the standard rates, so the result is ascending whatever the order
    // of the ranges. A range of 44100 to 96000 gives 44100, 48000, 64000, 88200 and 96000.
    for (const auto rate : standardRates)
        for (const auto& range : ranges)
            if (range.minimum <= rate && rate <= range.maximum)
            {
                rates.addIfNotAlreadyThere (rate);
                break;
            }

    // A range narrower than 1 Hz stands for a single rate, which is added even when it is not a
    // standard one. Such rates come after the standard ones, so the list is no longer sure to be
    // sorted.
    for (const auto& range : ranges)
        if (range.maximum - range.minimum < 1.0)
            rates.addIfNotAlreadyThere (range.minimum);

    // With no usable range, the rate the device runs at now is the one offered; a nominal rate of
    // 0 or less leaves the list empty.
    if (rates.isEmpty() && nominalRate > 0)
        rates.add (nominalRate);

    return rates;
}

juce::Array<int> SplitCoreAudioIODevice::sizesFromRanges (const std::vector<split::Range>& ranges)
{
    juce::Array<int> sizes;
    if (ranges.empty())
        return sizes;

    // Integer arithmetic rounds up to a multiple of 16: a minimum of 14 gives 29 / 16 * 16 = 16,
    // and 100 gives 115 / 16 * 16 = 112.
    const auto first = static_cast<int> (ranges.front().minimum);
    sizes.add ((first + 15) / 16 * 16);

    for (int size = 32; size <= 4096; size += 32)
        for (const auto& range : ranges)
            if (static_cast<int> (range.minimum) <= size && size <= static_cast<int> (range.maximum))
            {
                sizes.addIfNotAlreadyThere (size);
                break;
            }

    return sizes;
}

// Writes the result to mask and returns its bit count. With 2 channels, a request for bits 0 and 5
// clears the 4 bits from bit 2 up and leaves bit 0, so 1 is returned; a request for bits 4 and 5
// leaves nothing, so bits 0 and 1 are set and 2 is returned. An empty request also activates all
// channels.
int SplitCoreAudioIODevice::intersectChannelMask (juce::BigInteger& mask, const juce::BigInteger& requested, int numChannels)
{
    mask = requested;
    if (numChannels < 1)
    {
        mask.clear();
        return 0;
    }

    // The count is held at 0 or more because the highest requested bit may lie below numChannels,
    // in which case there is nothing to cut off.
    mask.setRange (numChannels, std::max (0, mask.getHighestBit() + 1 - numChannels), false);
    if (mask.isZero())
        mask.setRange (0, numChannels, true);

    return mask.countNumberOfSetBits();
}

//==============================================================================
juce::StringArray SplitCoreAudioIODevice::getOutputChannelNames()
{
    juce::StringArray names;
    // Names count from 1 while the channel masks count from 0, so "Output 1" belongs to bit 0.
    for (int i = 1; i <= backend.channelCount (outputDeviceId, false); ++i)
        names.add ("Output " + juce::String (i));
    return names;
}

juce::StringArray SplitCoreAudioIODevice::getInputChannelNames()
{
    juce::StringArray names;
    if (! inputIsNone)
        for (int i = 1; i <= backend.channelCount (inputDeviceId, true); ++i)
            names.add ("Input " + juce::String (i));
    return names;
}

juce::Array<double> SplitCoreAudioIODevice::getAvailableSampleRates()
{
    auto rates = ratesFromRanges (backend.sampleRateRanges (inputDeviceId), backend.nominalRate (inputDeviceId));
    const auto outputs = ratesFromRanges (backend.sampleRateRanges (outputDeviceId), backend.nominalRate (outputDeviceId));
    // Keeps the rates that both devices offer, compared exactly and in the input device's order.
    // Devices with nothing in common give an empty list, which open() reports as an error if it
    // has to choose the rate.
    rates.removeIf ([&outputs] (double rate) { return ! outputs.contains (rate); });
    return rates;
}

juce::Array<int> SplitCoreAudioIODevice::getAvailableBufferSizes()
{
    return sizesFromRanges (backend.bufferSizeRanges (inputDeviceId));
}

// Takes the first offered size of at least 256, else the last one offered, else 512 when the
// device lists none. A single range of 14 to 128 gives 16, 32, 64, 96, 128, so the default is 128.
int SplitCoreAudioIODevice::getDefaultBufferSize()
{
    const auto sizes = getAvailableBufferSizes();
    for (const auto size : sizes)
        if (size >= 256)
            return size;

    return sizes.isEmpty() ? 512 : sizes.getLast();
}

double SplitCoreAudioIODevice::getCurrentSampleRate()
{
    // Until the device is open, no rate has been agreed, so the input device's present rate is
    // reported instead.
    return deviceOpen ? currentSampleRate : backend.nominalRate (inputDeviceId);
}

int SplitCoreAudioIODevice::getXRunCount() const noexcept
{
    const auto input = inputStream != 0 ? backend.xrunCount (inputStream) : -1;
    const auto output = outputStream != 0 ? backend.xrunCount (outputStream) : -1;
    if (input < 0 && output < 0)
        return -1;

    // One stream without a counter must not lower the sum: -1 and 3 give 3. Two such streams have
    // already returned -1 above.
    return std::max (0, input) + std::max (0, output);
}

//==============================================================================
double SplitCoreAudioIODevice::nowMs() const
{
    return static_cast<double> (backend.millisecondCounter());
}

// Each handle is set to 0 as it is given up, so calling this again, or after only one stream was
// created, destroys nothing twice.
void SplitCoreAudioIODevice::destroyStreams()
{
    if (inputStream != 0)
        backend.destroyStream (std::exchange (inputStream, 0));
    if (outputStream != 0)
        backend.destroyStream (std::exchange (outputStream, 0));
}

// The order matters: stop() reads outputDrives and the stream handles, so it must run before these
// are reset. The listeners go before the streams. Clearing invalidationRequested lets the next
// opening ask for a reopen again.
void SplitCoreAudioIODevice::tearDown()
{
    rateRecheckAtMs = -1.0;
    stop();
    unregisterListeners();
    destroyStreams();
    outputDrives = deviceOpen = invalidationRequested = false;
    // stop() returns early when the device is not playing, so a timer started for a pending rate
    // recheck is ended here.
    updateTimer();
}

juce::String SplitCoreAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                           double sampleRate, int bufferSizeSamples)
{
    // Starting from a closed device means that the early error returns below leave deviceOpen
    // false, with no listeners and no streams.
    tearDown();
    lastError = {};
    const bool sameDevice = inputDeviceId == outputDeviceId;

    // The rate: the one asked for, else the first common rate of at least 44.1 kHz.
    auto rate = sampleRate;
    if (rate <= 0)
    {
        const auto candidates = getAvailableSampleRates();
        if (candidates.isEmpty())
            return "No common sample rate available";

        // The first common rate is the fallback when all of them lie below 44100. With 32000,
        // 48000 and 96000 in common, the loop picks 48000.
        rate = candidates.getFirst();
        for (const auto candidate : candidates)
            if (candidate >= 44100)
            {
                rate = candidate;
                break;
            }
    }

    auto size = bufferSizeSamples >= 1 ? bufferSizeSamples : getDefaultBufferSize();

    // A difference below 1 Hz counts as the same rate, here and in the later comparisons, so a
    // device already at the rate is not switched.
    if (std::abs (backend.nominalRate (inputDeviceId) - rate) >= 1.0)
        backend.setNominalRate (inputDeviceId, rate);
    if (! sameDevice && std::abs (backend.nominalRate (outputDeviceId) - rate) >= 1.0)
        backend.setNominalRate (outputDeviceId, rate);

    // A device may take a while to switch: up to half a second each.
    const auto settle = [this, rate] (split::DeviceId device)
    {
        for (int i = 0; i < 50 && std::abs (backend.nominalRate (device) - rate) >= 1.0; ++i)
            backend.sleepMs (10);
        return backend.nominalRate (device);
    };

    const auto inputRate = settle (inputDeviceId);
    const auto outputRate = sameDevice ? inputRate : settle (outputDeviceId);

    if (inputRate <= 0 || outputRate <= 0)
        return "Input or output device reported an invalid sample rate";

    // The two sides are compared with each other, not with the rate asked for. If 96000 was
    // requested and both devices stay at 48000, opening goes on at 48000, which
    // getCurrentSampleRate then reports.
    if (std::abs (inputRate - outputRate) >= 1.0)
        return "Input and output devices could not be set to the same sample rate (input=" + juce::String (inputRate, 1)
               + " Hz, output=" + juce::String (outputRate, 1) + " Hz)";

    currentSampleRate = inputRate;
    backend.setBufferFrameSize (inputDeviceId, size);
    // The size is read back because the device may settle on another one than requested;
    // everything below is sized from what it reports.
    inputBufferSize = backend.bufferFrameSize (inputDeviceId);
    if (! sameDevice)
    {
        backend.setBufferFrameSize (outputDeviceId, size);
        outputBufferSize = backend.bufferFrameSize (outputDeviceId);
    }
    else
    {
        outputBufferSize = inputBufferSize;
    }

    if (inputBufferSize <= 0 || outputBufferSize <= 0)
        return "Input or output device reported an invalid buffer size";

    inputChannelCount = inputIsNone ? 0 : backend.channelCount (inputDeviceId, true);
    outputChannelCount = backend.channelCount (outputDeviceId, false);
    // No input channels means no input cycles to run the callback, so the output stream takes
    // over. This flag decides which streams are created, started and stopped and whether the FIFO
    // is used.
    outputDrives = inputChannelCount == 0;

    inputDescription = inputIsNone ? split::DeviceDescription { {}, {}, {} } : backend.describe (inputDeviceId);
    outputDescription = backend.describe (outputDeviceId);

    if (! outputDrives)
        numActiveInputs = intersectChannelMask (activeInputChannels, inputChannels, inputChannelCount);
    else
        numActiveInputs = 0;
    numActiveOutputs = intersectChannelMask (activeOutputChannels, outputChannels, outputChannelCount);

    // All audio buffers get their size here so that the I/O procedures need not allocate.
    // outputScratch serves cycles of either side, hence the larger of the two: with 512 input and
    // 256 output frames it holds 512.
    inputScratch.setSize (numActiveInputs, inputBufferSize, false, true, true);
    outputScratch.setSize (numActiveOutputs, std::max (inputBufferSize, outputBufferSize), false, true, true);
    if (! outputDrives)
    {
        fifo.configure (numActiveOutputs, std::max ({ 1, inputBufferSize, outputBufferSize }));
        outputPull.setSize (numActiveOutputs, fifo.capacity, false, true, true);
    }

    // The value -1 differs from any ordinary latency, so refreshLatencies stores and logs the new
    // figures even if they equal those of the last opening. It must follow the FIFO setup and the
    // rate, since it reads both.
    inputLatency = outputLatency = -1;
    refreshLatencies();

    if (! outputDrives)
        if (const auto status = backend.createStream (inputDeviceId, true, &inputIOProc, this, inputStream); status != 0)
        {
            // A handle of 0 marks the stream as absent, so destroyStreams will not touch whatever
            // the failed call left in it.
            inputStream = 0;
            return "Failed to create input IOProc (error " + juce::String (status) + ")";
        }

    if (const auto status = backend.createStream (outputDeviceId, false, &outputIOProc, this, outputStream); status != 0)
    {
        outputStream = 0;
        // The input stream may already exist at this point and is released before the error is
        // returned.
        destroyStreams();
        return "Failed to create output IOProc (error " + juce::String (status) + ")";
    }

    // These values are the baseline that handleAsyncUpdate compares later readings with, so they
    // are set before the listeners are registered.
    openedInputRate = inputRate;
    openedOutputRate = outputRate;
    openedInputBufferSize = inputBufferSize;
    openedOutputBufferSize = outputBufferSize;
    rateChangeFirstSeenMs = -1.0;
    rateChangeReported = false;
    inputNominalRate = inputRate;
    outputNominalRate = outputRate;

    if (! listenersRegistered)
        registerListeners();

    deviceOpen = true;
    return {};
}

void SplitCoreAudioIODevice::close()
{
    tearDown();
}

void SplitCoreAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == nullptr || ! deviceOpen || playing)
        return;

    {
        // The callback is prepared and the FIFO emptied under the lock before either stream
        // starts, so the first cycle finds both ready.
        const juce::ScopedLock sl (callbackLock);
        callback = newCallback;
        callback->audioDeviceAboutToStart (this);
        if (! outputDrives)
            fifo.reset();
        // Seeding the time with now gives a new run the full stall limit; a time left from an
        // earlier run could look like a stall at the first watchdog check.
        lastInputCallbackMs = backend.millisecondCounter();
        lastOutputCallbackMs = 0;
    }

    // Undoes a start that failed before playing was set, which stop() would skip. Taking the
    // callback out with exchange tells it once that it has stopped and leaves null for any later
    // cycle.
    const auto fail = [this] (const char* error)
    {
        lastError = error;
        nextWatchdogMs = -1.0;
        updateTimer();
        const juce::ScopedLock sl (callbackLock);
        if (auto* stopped = std::exchange (callback, nullptr))
            stopped->audioDeviceStopped();
    };

    nextWatchdogMs = nowMs() + watchdogPeriodMs;

    if (backend.startStream (outputStream) != 0)
        return fail ("Failed to start output device");

    if (! outputDrives && backend.startStream (inputStream) != 0)
    {
        // The output is already running when the input fails, so it is stopped before the callback
        // is withdrawn.
        backend.stopStream (outputStream);
        return fail ("Failed to start input device");
    }

    playing = true;
    // A fresh serial for each successful start lets a reader of the telemetry tell one run from
    // the next.
    startSerial = ++startCounter;
    updateTimer();
}

void SplitCoreAudioIODevice::stop()
{
    if (! playing)
        return;

    playing = false;
    nextWatchdogMs = -1.0;
    updateTimer();

    if (! outputDrives && inputStream != 0)
        backend.stopStream (inputStream);
    if (outputStream != 0)
        backend.stopStream (outputStream);

    // Taking the lock waits for a cycle that is still inside the callback; later cycles find null
    // and return. It is taken after the stopStream calls because holding it there could deadlock
    // with a backend that waits for a running cycle.
    const juce::ScopedLock sl (callbackLock);
    if (auto* stopped = std::exchange (callback, nullptr))
        stopped->audioDeviceStopped();
}

//==============================================================================
void SplitCoreAudioIODevice::setDeviceInvalidatedCallback (InvalidatedCallback f)
{
    deviceInvalidatedCallback = std::move (f);
}

void SplitCoreAudioIODevice::setSampleRateChangedExternallyCallback (SampleRateChangedCallback f)
{
    sampleRateChangedExternallyCallback = std::move (f);
}

void SplitCoreAudioIODevice::registerListeners()
{
    // The notice is passed on through the async updater, so the work is done on the message thread
    // and several notices in quick succession can merge into one update. The lambda holds this, so
    // the listeners must be removed before the device is destroyed.
    const auto post = [this] { triggerAsyncUpdate(); };
    inputListenerToken = backend.addPropertyListener (inputDeviceId, post);
    // One device used for both sides needs one listener; -1 marks the output token as unused for
    // unregisterListeners.
    outputListenerToken = inputDeviceId != outputDeviceId ? backend.addPropertyListener (outputDeviceId, post) : -1;
    listenersRegistered = true;
}

void SplitCoreAudioIODevice::unregisterListeners()
{
    if (! listenersRegistered)
        return;

    for (auto* token : { &inputListenerToken, &outputListenerToken })
        if (*token >= 0)
            backend.removePropertyListener (std::exchange (*token, -1));

    listenersRegistered = false;
}

void SplitCoreAudioIODevice::refreshLatencies()
{
    inputLatencyTerms = backend.latencyTerms (inputDeviceId, true);
    outputLatencyTerms = backend.latencyTerms (outputDeviceId, false);

    // Frames wait in the FIFO only when an input side feeds it, so the output-driven path has no
    // cushion and reports an input latency of 0.
    const int cushion = outputDrives ? 0 : fifo.primeFrames;
    const int input = outputDrives ? 0 : static_cast<int> (inputLatencyTerms.device + inputLatencyTerms.safety + inputLatencyTerms.stream);
    // With a 512-frame buffer, a cushion of 256, a device term of 20 and a safety term of 40, the
    // output latency is 828 frames.
    const int output = outputBufferSize + cushion + static_cast<int> (outputLatencyTerms.device + outputLatencyTerms.safety);

    // Every property notice leads here, so unchanged totals return before the log line is written
    // again.
    if (input == inputLatency && output == outputLatency)
        return;

    inputLatency = input;
    outputLatency = output;

    // At 48000 Hz, 480 frames become 480 * 1000 / 48000 = 10.00 ms; a rate of 0 gives 0.00 instead
    // of a division by zero.
    const auto ms = [this] (int frames) { return twoDecimals (currentSampleRate > 0 ? frames * 1000.0 / currentSampleRate : 0.0); };
    logLine ("[latency] SplitCoreAudio reported latency @ " + juce::String (juce::roundToInt (currentSampleRate)) + " Hz: input "
             + juce::String (input) + " frames (" + ms (input) + " ms) = device " + juce::String (inputLatencyTerms.device) + " + safety "
             + juce::String (inputLatencyTerms.safety) + " + stream " + juce::String (inputLatencyTerms.stream) + "; output "
             + juce::String (output) + " frames (" + ms (output) + " ms) = device " + juce::String (outputLatencyTerms.device)
             + " + safety " + juce::String (outputLatencyTerms.safety) + " + buffer " + juce::String (outputBufferSize) + " + cushion "
             + juce::String (cushion) + " (output stream latency " + juce::String (outputLatencyTerms.stream) + " read, not added)");
}

void SplitCoreAudioIODevice::requestDeviceInvalidation (DeviceInvalidation kind, const juce::String& reason)
{
    // One request per opening: the watchdog would otherwise repeat it every second while the stall
    // lasts. tearDown() lifts the block.
    if (invalidationRequested)
        return;

    invalidationRequested = true;
    logLine ("[wake-recovery] SplitCoreAudio watchdog: " + reason + juce::String::fromUTF8 (" \xe2\x80\x94 requesting device reopen"));
    if (deviceInvalidatedCallback)
        deviceInvalidatedCallback (kind, reason);
}

// Handles causes in order of weight: a dead device first, then a moved rate, and a changed buffer
// size only while both rates match the opening. A notice that arrives after closing is ignored.
void SplitCoreAudioIODevice::handleAsyncUpdate()
{
    if (! deviceOpen)
        return;

    refreshLatencies();

    const bool inputAlive = backend.isAlive (inputDeviceId);
    const bool outputAlive = backend.isAlive (outputDeviceId);
    inputNominalRate = backend.nominalRate (inputDeviceId);
    outputNominalRate = backend.nominalRate (outputDeviceId);
    const auto inputSize = backend.bufferFrameSize (inputDeviceId);
    const auto outputSize = backend.bufferFrameSize (outputDeviceId);

    if (! inputAlive || ! outputAlive)
    {
        requestDeviceInvalidation (DeviceInvalidation::deviceChanged, "device died: " + sideName (! inputAlive) + " is no longer alive");
        return;
    }

    const bool inputMoved = std::abs (inputNominalRate - openedInputRate) >= 1.0;
    const bool outputMoved = std::abs (outputNominalRate - openedOutputRate) >= 1.0;

    if (! inputMoved && ! outputMoved)
    {
        // The rate is back at its opening value, so a change still on hold is forgotten and a
        // later one will be reported afresh.
        rateChangeFirstSeenMs = -1.0;
        rateChangeReported = false;
        rateRecheckAtMs = -1.0;
        updateTimer();

        if (inputSize != openedInputBufferSize || outputSize != openedOutputBufferSize)
            requestDeviceInvalidation (DeviceInvalidation::deviceChanged,
                                       "buffer size changed: input " + juce::String (openedInputBufferSize) + " -> " + juce::String (inputSize)
                                           + ", output " + juce::String (openedOutputBufferSize) + " -> " + juce::String (outputSize));
        return;
    }

    // A lasting change is reported once; the flag clears when both rates return or the device is
    // reopened.
    if (rateChangeReported)
        return;

    const auto now = nowMs();
    // A change must last rateChangeHoldMs before it is reported. First seen at 1000 ms, it sets a
    // recheck for 1310; by then 310 ms have passed, more than the 300 required, so it is reported
    // without another notice. Notices in between keep the first time and the recheck already set.
    if (rateChangeFirstSeenMs < 0 || now - rateChangeFirstSeenMs < rateChangeHoldMs)
    {
        if (rateChangeFirstSeenMs < 0)
            rateChangeFirstSeenMs = now;
        if (rateRecheckAtMs < 0)
            rateRecheckAtMs = now + rateChangeRecheckMs;
        updateTimer();
        return;
    }

    rateChangeReported = true;
    rateRecheckAtMs = -1.0;
    updateTimer();

    // When both sides moved, the input's device and rates are the ones reported.
    const auto changed = inputMoved ? inputDeviceId : outputDeviceId;
    const auto from = inputMoved ? openedInputRate : openedOutputRate;
    const auto to = inputMoved ? inputNominalRate : outputNominalRate;
    auto name = backend.deviceName (changed);
    if (name.isEmpty())
        name = getName();

    logLine ("[session-audio] SplitCoreAudio: " + sideName (inputMoved) + " nominal rate changed from " + juce::String (juce::roundToInt (from))
             + " Hz to " + juce::String (juce::roundToInt (to)) + " Hz ('" + name + "'), not by Quillmoor Pro");

    if (sampleRateChangedExternallyCallback)
        sampleRateChangedExternallyCallback (to, name);
}

void SplitCoreAudioIODevice::checkTimedRules()
{
    const auto now = nowMs();

    if (rateRecheckAtMs >= 0 && now >= rateRecheckAtMs)
    {
        // Cleared before the call so that handleAsyncUpdate can set a new recheck time.
        rateRecheckAtMs = -1.0;
        handleAsyncUpdate();
    }

    if (playing && nextWatchdogMs >= 0 && now >= nextWatchdogMs)
    {
        nextWatchdogMs = now + watchdogPeriodMs;
        // Unsigned 32-bit subtraction stays right when the counter wraps: from 0xFFFFFF00 to
        // 0x00000100 is 512 ms.
        const auto elapsed = static_cast<std::uint32_t> (backend.millisecondCounter() - lastInputCallbackMs.load());
        if (! outputDrives && elapsed > stallLimitMs)
            requestDeviceInvalidation (DeviceInvalidation::inputStalled, "input callback stalled for >3000ms");
    }

    updateTimer();
}

// A pending recheck needs the finer 10 ms step and comes first, even while stopped; the watchdog
// alone makes do with 100 ms. Call this after changing playing or rateRecheckAtMs, or the timer
// keeps its old pace.
void SplitCoreAudioIODevice::updateTimer()
{
    // The rules follow the backend's clock; the timer only looks at it.
    if (rateRecheckAtMs >= 0)
        startTimer (10);
    else if (playing)
        startTimer (100);
    else
        stopTimer();
}

AudioDropoutTelemetrySource::Reading SplitCoreAudioIODevice::readDropoutTelemetry() const
{
    Reading reading;
    reading.usesFifo = ! outputDrives;
    reading.path = outputDrives ? "output_drives" : inputDeviceId == outputDeviceId ? "split_same_device" : "split_fifo";

    // Without the FIFO its fields keep the defaults of Reading, and usesFifo tells the reader to
    // disregard them.
    if (reading.usesFifo)
    {
        reading.underrunEvents = fifo.underrunEvents.load();
        reading.overflowFrames = fifo.overflowFrames.load();
        reading.fifoFillEma = fifo.fillEma.load (std::memory_order_relaxed);
        reading.fifoFill = fifo.fill();
    }

    reading.inputBufferSize = inputBufferSize;
    reading.outputBufferSize = outputBufferSize;
    reading.inputTransport = inputDescription.transport;
    reading.inputManufacturer = inputDescription.manufacturer;
    reading.inputModel = inputDescription.model;
    reading.outputTransport = outputDescription.transport;
    reading.outputManufacturer = outputDescription.manufacturer;
    reading.outputModel = outputDescription.model;
    reading.startSerial = startSerial;
    return reading;
}

// Gives the rates last stored by open() or handleAsyncUpdate, without asking the backend.
void SplitCoreAudioIODevice::readNominalSampleRates (double& input, double& output) const
{
    input = inputNominalRate;
    output = outputNominalRate;
}

//==============================================================================
void SplitCoreAudioIODevice::inputIOProc (void* client, const split::IoBufferList& buffers)
{
    // The client pointer is the this that open() passed to createStream.
    static_cast<SplitCoreAudioIODevice*> (client)->runInput (buffers);
}

void SplitCoreAudioIODevice::outputIOProc (void* client, const split::IoBufferList& buffers)
{
    static_cast<SplitCoreAudioIODevice*> (client)->runOutput (buffers);
}

void SplitCoreAudioIODevice::runInput (const split::IoBufferList& buffers) noexcept
{
    const auto frames = framesOf (buffers);
    if (frames <= 0)
        return;

    // Noted before the callback is looked up, so the watchdog judges whether the stream delivers,
    // not whether a callback is attached.
    lastInputCallbackMs = backend.millisecondCounter();

    const juce::ScopedLock sl (callbackLock);
    if (callback == nullptr)
        return;

    // A cycle longer than the scratch buffer is cut to its size, which keeps the copies below in
    // bounds.
    const auto n = std::min (frames, inputScratch.getNumSamples());
    int hardware = 0, filled = 0;

    for (int b = 0; b < buffers.numBuffers && filled < numActiveInputs; ++b)
    {
        const auto& buffer = buffers.buffers[b];
        // hardware numbers the channels across all buffers, while filled numbers the active ones
        // without gaps. With two stereo buffers and bits 1 and 2 active, the second channel of the
        // first buffer goes to scratch 0 and the first channel of the second to scratch 1. The
        // loop header advances hardware for skipped channels too.
        for (int k = 0; k < buffer.numChannels && filled < numActiveInputs; ++k, ++hardware)
        {
            if (! activeInputChannels[hardware])
                continue;

            auto* dest = inputScratch.getWritePointer (filled++);
            if (buffer.data == nullptr)
                std::fill_n (dest, n, 0.0f);
            else if (buffer.numChannels == 1)
                std::copy_n (buffer.data, n, dest);
            else
                for (int i = 0; i < n; ++i)
                    dest[i] = buffer.data[i * buffer.numChannels + k];
        }
    }

    // If the buffers held fewer channels than the mask expects, the rest are silenced so the
    // callback does not see samples of an earlier cycle.
    for (int c = filled; c < numActiveInputs; ++c)
        juce::FloatVectorOperations::clear (inputScratch.getWritePointer (c), n);

    // Cleared first so that channels the callback leaves unwritten are silent instead of repeating
    // the last cycle.
    outputScratch.clear();
    const juce::AudioIODeviceCallbackContext context {};
    callback->audioDeviceIOCallbackWithContext (inputScratch.getArrayOfReadPointers(), numActiveInputs,
                                                outputScratch.getArrayOfWritePointers(), numActiveOutputs, n, context);

    // Still under callbackLock, so the reset in start(), which takes the same lock, cannot overlap
    // a push.
    fifo.push (outputScratch.getArrayOfReadPointers(), numActiveOutputs, n);
}

void SplitCoreAudioIODevice::runOutput (const split::IoBufferList& buffers) noexcept
{
    const auto frames = framesOf (buffers);
    if (frames <= 0)
        return;

    lastOutputCallbackMs = backend.millisecondCounter();

    if (outputDrives)
    {
        const juce::ScopedLock sl (callbackLock);
        if (callback == nullptr)
            return;

        const auto n = std::min (frames, outputScratch.getNumSamples());
        outputScratch.clear();
        const juce::AudioIODeviceCallbackContext context {};
        callback->audioDeviceIOCallbackWithContext (nullptr, 0, outputScratch.getArrayOfWritePointers(), numActiveOutputs, n, context);
        writePlanarOutput (buffers, outputScratch, n);
        return;
    }

    // No lock is taken on this path, so the output thread does not wait while the engine's
    // callback runs on the input thread.
    const auto n = std::min (frames, outputPull.getNumSamples());
    fifo.pull (outputPull.getArrayOfWritePointers(), outputPull.getNumChannels(), n);
    writePlanarOutput (buffers, outputPull, n);
}

// Spreads the packed source channels over the hardware channels that are active and silences the
// others. Frames past n are silenced too, so a cycle longer than the source ends in zeros.
void SplitCoreAudioIODevice::writePlanarOutput (const split::IoBufferList& buffers, const juce::AudioBuffer<float>& source, int n) noexcept
{
    int hardware = 0, next = 0;
    const auto sources = source.getNumChannels();

    for (int b = 0; b < buffers.numBuffers; ++b)
    {
        const auto& buffer = buffers.buffers[b];
        const auto frames = buffer.numFrames;
        const auto m = std::min (frames, n);
        const auto width = buffer.numChannels;

        if (buffer.data == nullptr)
        {
            hardware += width;
            continue;
        }

        if (width == 1)
        {
            if (activeOutputChannels[hardware] && next < sources)
            {
                std::copy_n (source.getReadPointer (next++), m, buffer.data);
                std::fill (buffer.data + m, buffer.data + frames, 0.0f);
            }
            else
            {
                std::fill_n (buffer.data, frames, 0.0f);
            }
        }
        else if (width > 64)
        {
            // The map below has room for 64 channels, so a wider interleaved buffer is filled with
            // silence.
            std::fill_n (buffer.data, static_cast<size_t> (frames) * static_cast<size_t> (width), 0.0f);
        }
        else
        {
            int map[64];
            // Each channel gets its source index, or -1 for silence. A stereo buffer with only its
            // second channel active, as the first in the list, maps to { -1, 0 }: left is silent
            // and right plays source 0.
            for (int k = 0; k < width; ++k)
                map[k] = activeOutputChannels[hardware + k] ? next++ : -1;

            for (int i = 0; i < m; ++i)
                for (int k = 0; k < width; ++k)
                    buffer.data[i * width + k] = map[k] >= 0 && map[k] < sources ? source.getReadPointer (map[k])[i] : 0.0f;

            std::fill (buffer.data + static_cast<size_t> (m) * static_cast<size_t> (width),
                       buffer.data + static_cast<size_t> (frames) * static_cast<size_t> (width), 0.0f);
        }

        hardware += width;
    }
}
} // namespace quillmoor
