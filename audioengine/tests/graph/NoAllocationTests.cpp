// Processing a built graph allocates nothing: malloc, calloc, realloc, free and operator
// new/delete of this test program count calls made while the current thread is marked as
// processing.

#include "GraphTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/LevelMeterPlugin.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool processing = false;
std::atomic<int> allocationsWhileProcessing { 0 }, freesWhileProcessing { 0 };

/** A place to stop a debugger at when a processing thread allocates. */
__attribute__ ((noinline)) void allocatedWhileProcessing() noexcept
{
    allocationsWhileProcessing.fetch_add (1, std::memory_order_relaxed);
}

void noteAllocation() noexcept
{
    if (processing)
        allocatedWhileProcessing();
}

void noteFree (void* p) noexcept
{
    if (processing && p != nullptr)
        freesWhileProcessing.fetch_add (1, std::memory_order_relaxed);
}

struct ScopedProcessingMark
{
    ScopedProcessingMark() { processing = true; }
    ~ScopedProcessingMark() { processing = false; }
};
} // namespace

extern "C"
{
void* malloc (size_t n) { noteAllocation(); return __libc_malloc (n); }
void* calloc (size_t n, size_t s) { noteAllocation(); return __libc_calloc (n, s); }
void* realloc (void* p, size_t n) { noteAllocation(); return __libc_realloc (p, n); }
void free (void* p) { noteFree (p); __libc_free (p); }
}

void* operator new (size_t n)
{
    noteAllocation();

    if (auto* p = __libc_malloc (n == 0 ? 1 : n))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAllocation(); return __libc_malloc (n == 0 ? 1 : n); }
void operator delete (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { noteFree (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { noteFree (p); __libc_free (p); }

using namespace graphtests;

TEST (NoAllocation, InterposerSeesAllocationsOfTheMarkedThreadOnly)
{
    allocationsWhileProcessing = 0;
    {
        const ScopedProcessingMark mark;
        auto* p = new int (3);
        delete p;
    }
    EXPECT_EQ (allocationsWhileProcessing.load(), 1);

    auto* q = new int (4);
    delete q;
    EXPECT_EQ (allocationsWhileProcessing.load(), 1);
}

TEST (NoAllocation, ProcessingAfterWarmUpAllocatesNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder ("alloc");
    EngineWithEdit e;

    auto* audio = e.addTrack();
    const auto file = writeWav (folder.getChildFile ("n.wav"), noise (2, 44100), 44100.0);
    auto clip = ae::insertWaveClip (*audio, "n", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) }, {} },
                                    ae::DeleteExistingClips::no);
    clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSeconds (0.7) });
    clip->setFadeIn (ae::TimeDuration::fromSeconds (0.2));
    e.addPlugin (*audio, LatencyPlugin::xmlTypeName, 0);
    audio->pluginList.insertPlugin (ae::AuxSendPlugin::create (2), -1);
    audio->getVolumePlugin()->volParam->getCurve().addPoint (0.0, 0.2f);
    audio->getVolumePlugin()->volParam->getCurve().addPoint (2.0, 0.9f);

    auto* synth = e.addTrack();
    e.addPlugin (*synth, SineInstrument::xmlTypeName, 0);
    auto midi = ae::insertMIDIClip (*synth, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) });
    for (int k = 0; k < 24; ++k)
        midi->getSequence().addNote (40 + k, ae::BeatPosition::fromBeats (0.25 * k), ae::BeatDuration::fromBeats (0.2), 90, 0, nullptr);
    auto probe = e.addPlugin (*synth, KeyProbe::xmlTypeName, -1);
    probe->setSidechainSourceID (audio->itemID);

    auto* bus = e.addTrack();
    bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (2), 0);
    ASSERT_TRUE (synth->getOutput().setOutputToTrack (bus));

    // A meter with a reader, as the mixer has.
    ae::LevelMeasurer::Client meterClient;
    dynamic_cast<ae::LevelMeterPlugin*> (bus->pluginList[bus->pluginList.size() - 1])->measurer.addClient (meterClient);

    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    auto graph = ae::graph::buildEditGraph (*e.edit, options);
    juce::AudioBuffer<float> out (2, graph->getBlockSize());

    juce::int64 position = 0;
    auto processBlocks = [&] (int n)
    {
        for (int i = 0; i < n; ++i, position += graph->getBlockSize())
            graph->process ({ position, graph->getBlockSize(), true, true }, out, 0);
    };

    processBlocks (4); // warm-up

    allocationsWhileProcessing = 0;
    freesWhileProcessing = 0;
    {
        const ScopedProcessingMark mark;
        processBlocks (100);
    }

    audio->setMute (true); // a runtime flag: the graph follows without being rebuilt
    {
        const ScopedProcessingMark mark;
        processBlocks (100);
    }

    EXPECT_EQ (allocationsWhileProcessing.load(), 0);
    EXPECT_EQ (freesWhileProcessing.load(), 0);
    EXPECT_GT (out.getMagnitude (0, graph->getBlockSize()), 0.0f);
    EXPECT_GT (meterClient.getAndClearAudioLevel (0).dB, -100.0f);

    dynamic_cast<ae::LevelMeterPlugin*> (bus->pluginList[bus->pluginList.size() - 1])->measurer.removeClient (meterClient);
}
