/*
 * Runs the registered playback contexts inside the device callback, sums their stereo output and
 * writes the sum to the device. The message thread publishes the context list through an atomic
 * pointer, which the device thread loads once per callback; list and worker pool are swapped under
 * the manager's callback lock, and what they replace is freed after it is released. The start
 * notice must come first: it sets the rate, block size, buffers and input map the callback relies
 * on. A callback then renders chunk by chunk, writes each chunk out and finally publishes its
 * timing.
 */
#include "audioengine/live/EngineDeviceCallback.h"
#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/model/PublishedSnapshot.h"

#include "audioengine/live/RealTimeSection.h"
#include "audioengine/model/TransportControl.h"

#include <algorithm>

namespace audioengine
{
namespace
{
    constexpr int mixChannels = 2;
}

EngineDeviceCallback::EngineDeviceCallback (juce::AudioDeviceManager& m)
    : manager (m), ownedSnapshot (std::make_unique<Snapshot>())
{
    // Publishes the empty list at once, because the callback dereferences the pointer without a
    // null test.
    snapshot.store (ownedSnapshot.get(), std::memory_order_release);
}

EngineDeviceCallback::~EngineDeviceCallback() = default;

//==============================================================================
void EngineDeviceCallback::registerContext (EditPlaybackContext& context)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (std::find (ownedSnapshot->begin(), ownedSnapshot->end(), &context) != ownedSnapshot->end())
        return;

    // The device thread may be iterating the current list, and a push_back there could reallocate
    // it mid-loop, so the change goes into a copy.
    auto next = std::make_unique<Snapshot> (*ownedSnapshot);
    next->push_back (&context);
    swapSnapshot (std::move (next));
}

void EngineDeviceCallback::unregisterContext (EditPlaybackContext& context)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto next = std::make_unique<Snapshot> (*ownedSnapshot);
    next->erase (std::remove (next->begin(), next->end(), &context), next->end());

    // Equal sizes mean the context was not in the list, so there is nothing to swap and no lock to
    // wait for.
    if (next->size() != ownedSnapshot->size())
        swapSnapshot (std::move (next));
}

int EngineDeviceCallback::getNumRegisteredContexts() const
{
    return (int) ownedSnapshot->size();
}

void EngineDeviceCallback::swapSnapshot (std::unique_ptr<Snapshot> next)
{
    // The framework holds this lock for the length of every callback: once we have it, the
    // device thread is outside, and the old list can go. No callback running means no wait.
    {
        const juce::ScopedLock outsideTheCallback (manager.getAudioCallbackLock());
        snapshot.store (next.get(), std::memory_order_release);
    }

    // Frees the old list, so it has to follow the store above: until then the atomic still points
    // to it.
    ownedSnapshot = std::move (next);
}

void EngineDeviceCallback::setNumGraphWorkers (int requested)
{
    JUCE_ASSERT_MESSAGE_THREAD

    requestedWorkers.store (requested);

    // Without a running device the stored count is enough, since the next start reads it and
    // builds the pool.
    if (! running.load())
        return;

    // Workers start here, outside the callback; the device thread meets the new pool at its
    // next callback, and the old one is stopped once it has left it.
    const auto count = graph::GraphThreadPool::clampNumWorkers (requested);
    auto next = count > 0 ? std::make_unique<graph::GraphThreadPool> (count) : nullptr;

    {
        const juce::ScopedLock outsideTheCallback (manager.getAudioCallbackLock());
        // `next` now owns the old pool and destroys it on return, after the lock is released, so
        // the callback is not held up while the old workers stop.
        std::swap (pool, next);
    }
}

int EngineDeviceCallback::getNumGraphWorkers() const
{
    // The start notice replaces the pool under this lock, so the pool cannot change between the
    // null test and the call.
    const juce::ScopedLock outsideTheCallback (manager.getAudioCallbackLock());
    return pool != nullptr ? pool->getNumWorkers() : 0;
}

void EngineDeviceCallback::runWithCallbackStopped (const std::function<void()>& job)
{
    // The callback cannot begin while the job runs, so a long job delays audio.
    const juce::ScopedLock outsideTheCallback (manager.getAudioCallbackLock());
    job();
}

//==============================================================================
void EngineDeviceCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Called with the framework's callback lock held (or before this callback is added).
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    const auto block = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;

    // Rate and block size are kept or zeroed as a pair; the callback tests for zero and writes
    // silence.
    const bool valid = rate > 0.0 && block > 0;
    preparedRate = valid ? rate : 0.0;
    preparedBlockSize = valid ? block : 0;

    // Sized here so that rendering needs no allocation: no chunk is longer than preparedBlockSize.
    mix.setSize (mixChannels, std::max (1, preparedBlockSize));
    contextOutput.setSize (mixChannels, std::max (1, preparedBlockSize));
    mix.clear();
    contextOutput.clear();

    // The framework passes only the active input channels, in order.
    const auto active = device != nullptr ? device->getActiveInputChannels() : juce::BigInteger();
    // With no active input the highest bit is -1, which gives a count of 0.
    numDeviceInputs = std::min (maxDeviceInputs, active.getHighestBit() + 1);

    // With device channels 0, 2 and 3 active the map becomes 0, -1, 1, 2: channel 2 is the second
    // pointer the framework passes, and -1 marks an inactive channel.
    for (int ch = 0, next = 0; ch < numDeviceInputs; ++ch)
        indexOfDeviceInput[ch] = active[ch] ? next++ : -1;

    inputLatencyAtStart = device != nullptr ? std::max (0, device->getInputLatencyInSamples()) : 0;
    outputLatencyAtStart = device != nullptr ? std::max (0, device->getOutputLatencyInSamples()) : 0;
    roundTripLatency = inputLatencyAtStart + outputLatencyAtStart;

    // A fresh pool for every start: its workers copy the scheduling of this device's thread.
    pool.reset();
    if (const auto workers = graph::GraphThreadPool::clampNumWorkers (requestedWorkers.load()); workers > 0 && valid)
        pool = std::make_unique<graph::GraphThreadPool> (workers);

    ++numStarts;
    running = true;
}

void EngineDeviceCallback::audioDeviceStopped()
{
    pool.reset();
    ++numStops;
    running = false;
}

void EngineDeviceCallback::audioDeviceError (const juce::String&)
{
    // The framework stops or closes the device after an error; the stop notice follows.
}

//==============================================================================
void EngineDeviceCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                             float* const* outputs, int numOutputs,
                                                             int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const realtime::ScopedSection realTime;
    const SnapshotReadSection readingSnapshots;   // tempo maps and curves, for the whole callback
    const auto startTicks = juce::Time::getHighResolutionTicks();

    // The exchange takes each request once, and the sums are cleared here because the audio thread
    // alone touches them.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
    {
        timingSum = timingMax = 0.0;
        timingCount = 0;
    }

    const auto* contexts = snapshot.load (std::memory_order_acquire);
    // The callback's start plus the block's length: 480 samples at 48000 Hz allow 10,000,000 ns.
    // The one deadline covers all chunks of the block.
    const auto deadline = graph::GraphThreadPool::nowNanos()
                          + (preparedRate > 0.0 ? (std::int64_t) ((double) std::max (0, numSamples) * 1.0e9 / preparedRate) : 0);

    if (pool != nullptr)
        pool->setDeadline (deadline, &numMissedBlocks);

    if (preparedBlockSize <= 0 || preparedRate <= 0.0 || numSamples <= 0)
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], std::max (0, numSamples));
    }
    else
    {
        // A block larger than prepared runs in chunks of the prepared size, so the split is
        // the one a render at that block size makes.
        for (int done = 0; done < numSamples;)
        {
            // With a prepared size of 256, a block of 600 runs as 256, 256 and 88.
            const auto count = std::min (preparedBlockSize, numSamples - done);
            // The input pointers stay at the start of the device block, so `done` goes along to
            // tell where this chunk begins.
            const DeviceInputBlock input { inputs, inputs != nullptr ? numInputs : 0, indexOfDeviceInput, numDeviceInputs, done, roundTripLatency };
            renderChunk (*contexts, input, count);
            writeOutputs (outputs, numOutputs, done, count);
            done += count;
        }

        // Counts at most one miss per callback: if the pool already counted this deadline while
        // waiting, the check is skipped.
        if (! (pool != nullptr && pool->hasCountedMissedDeadline()) && graph::GraphThreadPool::nowNanos() > deadline)
            numMissedBlocks.fetch_add (1, std::memory_order_relaxed);
    }

    recordTiming (juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks));
}

void EngineDeviceCallback::renderChunk (const Snapshot& contexts, const DeviceInputBlock& input, int numSamples) noexcept
{
    mix.clear (0, numSamples);

    for (auto* context : contexts)
    {
        // contextOutput is shared by the contexts and not cleared between them, so each has to
        // fill all numSamples, or audio of the one before would be mixed in again.
        context->processLiveBlock (contextOutput, numSamples, preparedRate, input, pool.get());

        for (int ch = 0; ch < mixChannels; ++ch)
            mix.addFrom (ch, 0, contextOutput, ch, 0, numSamples);
    }
}

void EngineDeviceCallback::writeOutputs (float* const* outputs, int numOutputs, int offset, int numSamples) noexcept
{
    if (numOutputs == 1)
    {
        if (auto* out = outputs[0])
        {
            // The copy overwrites what the device buffer held and has to precede the add. Left 0.8
            // and right 0.4 give 0.6.
            juce::FloatVectorOperations::copyWithMultiply (out + offset, mix.getReadPointer (0), 0.5f, numSamples);
            juce::FloatVectorOperations::addWithMultiply (out + offset, mix.getReadPointer (1), 0.5f, numSamples);
        }

        return;
    }

    for (int ch = 0; ch < numOutputs; ++ch)
    {
        if (auto* out = outputs[ch])
        {
            if (ch < mixChannels)
                juce::FloatVectorOperations::copy (out + offset, mix.getReadPointer (ch), numSamples);
            else
                juce::FloatVectorOperations::clear (out + offset, numSamples);
        }
    }
}

void EngineDeviceCallback::recordTiming (double seconds) noexcept
{
    timingSum += seconds;
    timingMax = std::max (timingMax, seconds);
    // Raised before the division, so the first callback after a reset divides by 1. Callbacks of 2
    // ms and 4 ms publish a mean of 3 ms and a maximum of 4 ms.
    ++timingCount;
    timing.write ({ timingSum / (double) timingCount, timingMax });
}
} // namespace audioengine
