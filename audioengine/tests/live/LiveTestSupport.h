#pragma once

#include "../graph/GraphTestSupport.h"

#include "audioengine/graph/StreamedClipReader.h"
#include "audioengine/testing/PumpedAudioDevice.h"

#include <atomic>
#include <thread>

namespace livetests
{
using namespace graphtests;

/** A plug-in that records what the live graph hands it: the transport state and edit time of
    its last block, whether initialise() ever ran during applyToBuffer(), the thread of
    deinitialise(), and an optional stall of the audio thread. Passes audio through. */
class LiveProbe : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testLiveProbe";

    explicit LiveProbe (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~LiveProbe() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Live probe"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void initialise (const ae::PluginInitialisationInfo& info) override
    {
        if (insideApply.load() > 0)
            ++overlaps;

        rate = info.sampleRate;
        ++initialiseCount;
    }

    void deinitialise() override
    {
        deinitialisedOffTheMessageThread = deinitialisedOffTheMessageThread
                                           || ! juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        ++insideApply;
        lastIsPlaying = rc.isPlaying;
        lastEditStart = rc.editTime.getStart().inSeconds();
        lastEditLength = rc.editTime.getLength().inSeconds();
        ++blocks;

        if (stallsToDo.load() > 0)
        {
            --stallsToDo;
            std::this_thread::sleep_for (std::chrono::duration<double> (stallSeconds.load()));
        }

        --insideApply;
    }

    std::atomic<int> insideApply { 0 }, overlaps { 0 }, initialiseCount { 0 }, blocks { 0 }, stallsToDo { 0 };
    std::atomic<bool> lastIsPlaying { true }, deinitialisedOffTheMessageThread { false };
    std::atomic<double> lastEditStart { -1.0 }, lastEditLength { -1.0 }, stallSeconds { 0.0 };
    double rate = 0.0;
};

/** An engine, an empty Edit with the test plug-ins, and the "Pumped" device open on the
    engine's device manager. */
struct LiveRig : EngineWithEdit
{
    explicit LiveRig (double rate = 44100.0, int blockSize = 512, ae::testing::PumpedDeviceSettings settings = {},
                      std::unique_ptr<ae::EngineBehaviour> behaviour = nullptr)
        : EngineWithEdit (std::move (behaviour))
    {
        engine->getPluginManager().createBuiltInType<LiveProbe>();
        juce::String error;
        device = ae::testing::openPumpedDevice (engine->getDeviceManager().deviceManager, settings, rate, blockSize, &error);
        EXPECT_NE (device, nullptr) << error;
        engine->getDeviceManager().dispatchPendingUpdates();
    }

    ~LiveRig()
    {
        // A test that closed or reopened the device left `device` pointing at one the
        // framework deleted: stop the device that is open now.
        if (auto* open = ae::testing::currentPumpedDevice (engine->getDeviceManager().deviceManager))
            open->stopFreeRunning();
    }

    ae::TransportControl& transport() { return edit->getTransport(); }

    /** Pumps `numBlocks` blocks (of `blockSize`, default the device's) and returns what the
        device played. */
    juce::AudioBuffer<float> pumpAndRecord (int numBlocks, int blockSize = -1)
    {
        const auto size = blockSize > 0 ? blockSize : device->getCurrentBufferSizeSamples();
        device->startRecording (numBlocks * size);
        device->pump (numBlocks, blockSize);
        juce::AudioBuffer<float> out (device->getRecording().getNumChannels(), device->getNumRecordedSamples());

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, 0, device->getRecording(), c, 0, out.getNumSamples());

        return out;
    }

    ae::testing::PumpedAudioIODevice* device = nullptr;
};

/** After a seek to `target` seconds while playing: pumps the block that fades out the old
    position (unless the caller pumped it: `fadePumped`), then one block at a time (the clip
    reader finishing its work before each) until the run has started at the target. Returns
    the run's first block; empty when it did not start within `maxBlocks`. `waited` gets the
    blocks the players rested. */
inline juce::AudioBuffer<float> pumpUntilTheSeekPlays (LiveRig& rig, double target, int* waited = nullptr, int maxBlocks = 200,
                                                       bool fadePumped = false)
{
    // Only the fade is pumped unheard: once it is, the very next block may be the run's first.
    if (! fadePumped)
        rig.device->pump (1);

    for (int block = 0; block < maxBlocks; ++block)
    {
        EXPECT_TRUE (rig.engine->getStreamedClipReader().waitUntilIdle());
        auto out = rig.pumpAndRecord (1);

        if (rig.transport().getPosition().inSeconds() > target + 1.0e-9)
        {
            if (waited != nullptr)
                *waited = block;

            return out;
        }

        EXPECT_EQ (rig.transport().getPosition().inSeconds(), target) << "held at the target while resting";
        EXPECT_NEAR (rig.transport().getCurrentPlaybackContext()->getUnloopedPosition(), target, 1.0e-9);
    }

    ADD_FAILURE() << "the seek never started playing";
    return {};
}

/** A stereo file holding a constant level per channel. */
inline juce::File writeConstant (const juce::File& file, int length, float left, float right, double rate = 44100.0)
{
    juce::AudioBuffer<float> b (2, length);
    juce::FloatVectorOperations::fill (b.getWritePointer (0), left, length);
    juce::FloatVectorOperations::fill (b.getWritePointer (1), right, length);
    return writeWav (file, b, rate);
}

/** Output samples where a click starts: the first non-zero sample after a quiet stretch. */
inline std::vector<int> onsets (const juce::AudioBuffer<float>& out)
{
    std::vector<int> found;
    int quiet = 1000000;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        if (std::abs (out.getSample (0, i)) > 1.0e-6f)
        {
            if (quiet > 2000)
                found.push_back (i);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }
    return found;
}

inline float peakOf (const juce::AudioBuffer<float>& b, int start = 0, int num = -1)
{
    num = num < 0 ? b.getNumSamples() - start : num;
    float peak = 0.0f;

    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = std::max (peak, b.getMagnitude (c, start, num));

    return peak;
}
} // namespace livetests
