// Routing through the playback graph: delay compensation, track-to-track outputs, gated
// inputs and render flags, silent tracks, mute and solo, MIDI into an instrument.

#include "GraphTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Identifiers.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

#include <set>

using namespace graphtests;

namespace
{
// Finds out what the playback graph lets through, when and how loud, by putting one-sample
// impulses on tracks and looking for non-zero samples in the result. Each test makes its own
// Scene, adds tracks and plug-ins, then either renders the Edit to a file and reads it back or
// builds a graph directly and inspects it. An impulse's position tells which track it came from,
// or exposes a missing delay when several tracks share one position. Its level tells how many
// copies were summed.
constexpr double routingRate = 44100.0;

// The base class has created the engine and the Edit before the folder is made, so the helpers can
// use all three at once. Nothing is shared between scenes.
struct Scene : EngineWithEdit
{
    juce::File folder = quillmoor::testing::makeTempFolder ("routing");

    // The name is also the file name, so it must be unique within a scene and must not be "out",
    // which render writes. The position must lie in 0 to 4409. The clip starts at time zero, so a
    // sample's index in the file is also its index in the render.
    ae::AudioTrack* trackWithImpulse (int position, const juce::String& name)
    {
        auto* t = addMonoTrack();
        t->setName (name);
        const auto file = writeImpulse (folder.getChildFile (name + ".wav"), 4410, position);
        ae::insertWaveClip (*t, name, file, { { ae::TimePosition(), ae::TimeDuration::fromSamples (4410, routingRate) }, {} },
                            ae::DeleteExistingClips::no);
        return t;
    }

    // The send is set to 0 dB so that expected levels need no factor for it.
    ae::Plugin::Ptr addSend (ae::AudioTrack& t, int bus)
    {
        auto p = t.pluginList.insertPlugin (ae::AuxSendPlugin::create (bus), -1);
        dynamic_cast<ae::AuxSendPlugin&> (*p).setGainDb (0.0f);
        return p;
    }

    ae::Plugin::Ptr addReturn (ae::AudioTrack& t, int bus, int index = -1)
    {
        return t.pluginList.insertPlugin (ae::AuxReturnPlugin::create (bus), index);
    }

    juce::AudioBuffer<float> render (ae::Renderer::Parameters* custom = nullptr)
    {
        ae::Renderer::Parameters params (*edit);

        // The copy comes before the assignments below, so those win: a caller can choose things
        // like track masks, but not the file, range or format.
        if (custom != nullptr)
            params = *custom;

        params.destFile = folder.getChildFile ("out.wav");
        // 4410 samples is 0.1 s, the length of the clips, so audio delayed beyond sample 4409 is
        // not seen.
        params.time = { ae::TimePosition(), ae::TimeDuration::fromSamples (4410, routingRate) };
        params.sampleRateForAudio = routingRate;
        params.bitDepth = 32;
        params.checkNodesForAudio = false;
        const auto result = ae::EditRenderer::renderNow (params);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a buffer.
        EXPECT_TRUE (result.succeeded()) << result.error;
        // The audio is returned in memory, so a second render may replace out.wav without changing
        // an earlier result.
        return readWav (params.destFile);
    }

    /** The index of a track in render masks. */
    int maskIndex (ae::Track& t) { return ae::getAllTracks (*edit).indexOf (&t); }

    int latencyOfGraph()
    {
        ae::graph::EditGraphOptions o;
        o.sampleRate = routingRate;
        o.forRendering = true;
        return ae::graph::buildEditGraph (*edit, o)->getLatencySamples();
    }
};

// Looks at the left channel only and ignores magnitudes up to 1e-7. Impulses that coincide, or
// arrive by two paths, give one entry, so tests that care about the number of copies must check
// the level too.
std::set<int> positions (const juce::AudioBuffer<float>& b)
{
    const auto v = nonZeroSamples (b, 0);
    return { v.begin(), v.end() };
}
} // namespace

TEST (DelayCompensation, ImpulsesOnTwoTracksCoincide)
{
    Scene s;
    auto* a = s.trackWithImpulse (1000, "a");
    s.trackWithImpulse (1000, "b");
    s.addPlugin (*a, LatencyPlugin::xmlTypeName, 0);

    EXPECT_EQ (s.latencyOfGraph(), LatencyPlugin::latencySamples);

    const auto out = s.render();
    // The plug-in delays one track by 64 samples. Without compensation the set would be 1000 and
    // 1064, each at 0.7071; aligned, they add up to 1.4142 at 1000.
    EXPECT_EQ (positions (out), std::set<int> { 1000 });
    EXPECT_NEAR (out.getSample (0, 1000), 2.0f * centre, 1e-6);
    EXPECT_NEAR (out.getSample (1, 1000), 2.0f * centre, 1e-6);
}

TEST (DelayCompensation, AuxReturnIsAlignedWithTheReturnTracksOwnAudio)
{
    Scene s;
    auto* a = s.trackWithImpulse (1000, "a");
    auto* b = s.trackWithImpulse (1000, "b");
    auto* bus = s.trackWithImpulse (1000, "bus");
    s.addPlugin (*a, LatencyPlugin::xmlTypeName, 0);

    for (auto* t : { a, b })
    {
        s.addSend (*t, 1);
        // With no output of their own, the two tracks can reach the mix only through the bus, so
        // each is counted once.
        t->getOutput().setOutputToNothing();
    }

    s.addReturn (*bus, 1, 0);

    const auto out = s.render();
    EXPECT_EQ (positions (out), std::set<int> { 1000 });
    // The bus clip gives 1.0 and the two sends 0.7071 each, about 2.4142 in total.
    EXPECT_NEAR (out.getSample (0, 1000), 1.0f + 2.0f * centre, 1e-5) << "the bus track is stereo: its clip at unity";
}

TEST (DelayCompensation, KeyInputIsAlignedWithMainInput)
{
    Scene s;
    auto* key = s.trackWithImpulse (1000, "key");
    auto* keyed = s.trackWithImpulse (1000, "keyed");
    s.addPlugin (*key, LatencyPlugin::xmlTypeName, 0);
    // The key track is then heard only through the probe, which adds the key channels to the main
    // ones. A late key would show up as a second impulse at 1064.
    key->getOutput().setOutputToNothing();

    auto probe = s.addPlugin (*keyed, KeyProbe::xmlTypeName, -1);
    probe->setSidechainSourceID (key->itemID);

    const auto out = s.render();
    EXPECT_EQ (positions (out), std::set<int> { 1000 });
    EXPECT_NEAR (out.getSample (0, 1000), 2.0f * centre, 1e-6) << "main and key both arrive";

    // Without a source the key channels are silent.
    probe->setSidechainSourceID ({});
    const auto unkeyed = s.render();
    EXPECT_NEAR (unkeyed.getSample (0, 1000), centre, 1e-6);
}

TEST (Routing, WhatReachesTheMix)
{
    // a -> bus -> master, c -> master; impulses a@100, bus's own clip@200, c@300.
    struct Case
    {
        const char* name;
        // Runs after a has been routed to the bus, and may change the Edit, the render parameters
        // or both.
        std::function<void (Scene&, ae::AudioTrack& a, ae::AudioTrack& bus, ae::AudioTrack& c, ae::Renderer::Parameters&)> setUp;
        std::set<int> heard;
    };

    // Since a reaches the mix through the bus, muting the bus removes both 100 and 200 and leaves
    // 300. In the send cases the return sits on c, so 100 can arrive without passing through the
    // bus.
    const Case cases[] = {
        { "plain", [] (auto&, auto&, auto&, auto&, auto&) {}, { 100, 200, 300 } },
        { "gated input", [] (auto&, auto& a, auto& bus, auto&, auto&)
            { bus.state.setProperty (ae::IDs::gatedInputTrack, a.itemID.toString(), nullptr); }, { 200, 300 } },
        { "gated input audible when rendering", [] (auto&, auto& a, auto& bus, auto&, auto&)
            { bus.state.setProperty (ae::IDs::gatedInputTrack, a.itemID.toString(), nullptr);
              bus.state.setProperty (ae::IDs::gatedInputAudibleWhenRendering, true, nullptr); }, { 100, 200, 300 } },
        { "clips muted when rendering", [] (auto&, auto&, auto& bus, auto&, auto&)
            { bus.state.setProperty (ae::IDs::clipsMutedWhenRendering, true, nullptr); }, { 100, 300 } },
        { "silent feeding track", [] (Scene& s, auto& a, auto&, auto&, auto& p) { p.silentTracks.setBit (s.maskIndex (a)); }, { 200, 300 } },
        { "only some tracks", [] (Scene& s, auto&, auto&, auto& c, auto& p) { p.tracksToDo.setBit (s.maskIndex (c)); }, { 300 } },
        { "output to nothing", [] (auto&, auto& a, auto&, auto&, auto&) { a.getOutput().setOutputToNothing(); }, { 200, 300 } },
        { "muted feeding track", [] (auto&, auto& a, auto&, auto&, auto&) { a.setMute (true); }, { 200, 300 } },
        { "muted bus", [] (auto&, auto&, auto& bus, auto&, auto&) { bus.setMute (true); }, { 300 } },
        { "soloed bus keeps its sources", [] (auto&, auto&, auto& bus, auto&, auto&) { bus.setSolo (true); }, { 100, 200 } },
        // The bus stays audible for its soloed source, and so does its own audio.
        { "soloed source keeps its bus", [] (auto&, auto& a, auto&, auto&, auto&) { a.setSolo (true); }, { 100, 200 } },
        { "solo isolate stays", [] (auto&, auto& a, auto&, auto& c, auto&) { a.setSolo (true); c.setSoloIsolate (true); }, { 100, 200, 300 } },
        { "a muted track's sends are silent", [] (Scene& s, auto& a, auto&, auto& c, auto&)
            { s.addSend (a, 3); a.getOutput().setOutputToNothing(); s.addReturn (c, 3); a.setMute (true); }, { 200, 300 } },
        { "a silent track still feeds its sends", [] (Scene& s, auto& a, auto&, auto& c, auto& p)
            { s.addSend (a, 3); s.addReturn (c, 3); p.silentTracks.setBit (s.maskIndex (a)); }, { 100, 200, 300 } },
    };

    for (const auto& c : cases)
    {
        Scene s;
        auto* a = s.trackWithImpulse (100, "a");
        auto* bus = s.trackWithImpulse (200, "bus");
        auto* other = s.trackWithImpulse (300, "c");
        ASSERT_TRUE (a->getOutput().setOutputToTrack (bus));

        // The same object goes through setUp and on to render, which keeps the masks a case has
        // set.
        ae::Renderer::Parameters params (*s.edit);
        c.setUp (s, *a, *bus, *other, params);
        EXPECT_EQ (positions (s.render (&params)), c.heard) << c.name;
    }
}

TEST (Routing, CycleInLoadedStateIsBrokenNotHung)
{
    Scene s;
    auto* a = s.trackWithImpulse (100, "a");
    auto* b = s.trackWithImpulse (200, "b");
    ASSERT_TRUE (a->getOutput().setOutputToTrack (b));

    // Close the cycle behind the setter's back, as a damaged saved state could.
    auto graphDescription = ae::graph::describeEdit (*s.edit, {});
    ASSERT_EQ (graphDescription.tracks.size(), 2u);
    // The first track already feeds the second, so pointing the second at index 0 makes a loop of
    // two.
    graphDescription.tracks[1].destination = 0;

    ae::graph::CompiledGraph g (std::move (graphDescription));
    EXPECT_EQ (g.getBrokenCycles().size(), 1);
    // Breaking the cycle must not drop a track: both are still processed.
    EXPECT_EQ (g.getProcessingOrder().size(), 2u);
}

TEST (Midi, NotesAtTickStepsStartOnTheirSamples)
{
    // 960 ticks = one beat = 0.5 s = 22050 samples at 120 bpm and 44.1 kHz.
    Scene s;
    auto* t = s.addTrack();
    s.addPlugin (*t, SineInstrument::xmlTypeName, 0);
    auto clip = ae::insertMIDIClip (*t, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (4.0) });
    ASSERT_NE (clip, nullptr);

    for (int k = 0; k < 8; ++k)
        clip->getSequence().addNote (60, ae::BeatPosition::fromBeats (960.0 * k / 960.0), ae::BeatDuration::fromBeats (0.25),
                                     100, 0, nullptr);

    const auto out = renderToBuffer (*s.edit, s.folder.getChildFile ("midi.wav"), 4.0);
    std::vector<int> onsets;

    // An onset is a non-zero sample after a zero one. Notes last a quarter beat, about 5512
    // samples, so silence separates them, and the instrument's cosine starts at full level, which
    // makes the very first sample of a note count.
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i)) > 0.0f && (i == 0 || out.getSample (0, i - 1) == 0.0f))
            onsets.push_back (i);

    const std::vector<int> expected { 0, 22050, 44100, 66150, 88200, 110250, 132300, 154350 };
    EXPECT_EQ (onsets, expected);
}

TEST (Midi, InjectedLiveNotesReachInstrumentsOfLiveGraphsOnly)
{
    for (const bool forRendering : { false, true })
    {
        Scene s;
        auto* t = s.addTrack();
        s.addPlugin (*t, SineInstrument::xmlTypeName, 0);

        ae::graph::EditGraphOptions o;
        o.forRendering = forRendering;
        auto g = ae::graph::buildEditGraph (*s.edit, o);

        // Injected after the graph is built and before its only block, so a live graph must pick
        // the note up in that block.
        t->injectLiveMidiMessage (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        juce::AudioBuffer<float> out (2, g->getBlockSize());
        g->process ({ 0, g->getBlockSize(), false, forRendering }, out, 0);

        EXPECT_EQ (out.getMagnitude (0, g->getBlockSize()) > 0.0f, ! forRendering) << (forRendering ? "render" : "live");
    }
}

namespace
{
/** Records whether denormal arithmetic is flushed to zero while it processes. */
class DenormalProbe : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testDenormalProbe";
    explicit DenormalProbe (const ae::PluginCreationInfo& info) : Plugin (info) {}
    // Called here because the object is no longer a DenormalProbe once the base destructor runs.
    ~DenormalProbe() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Denormal probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext&) override
    {
        // Volatile keeps the compiler from folding the product in advance, which would ignore the
        // processor's mode at run time. The product, about 1e-41, is below the smallest normal
        // float, about 1.18e-38, but still representable, so it is zero only when flushing is on.
        volatile float tiny = 1.0e-38f;
        volatile float product = tiny * 1.0e-3f;
        flushed = (product == 0.0f);
    }

    // Starts false, so the test also fails if the plug-in is never processed. Each block
    // overwrites it, so the last one decides. Atomic because processing may happen on another
    // thread than the one that reads it.
    std::atomic<bool> flushed { false };
};
}

TEST (Denormals, ProcessingFlushesDenormalsToZero)
{
    Scene s;
    // Must come before addPlugin, which creates the plug-in by its type name.
    s.engine->getPluginManager().createBuiltInType<DenormalProbe>();
    auto* t = s.trackWithImpulse (10, "t");
    auto probe = s.addPlugin (*t, DenormalProbe::xmlTypeName, 0);
    ASSERT_NE (probe, nullptr);

    s.render();
    EXPECT_TRUE (dynamic_cast<DenormalProbe&> (*probe).flushed.load());

    // Repeats the probe's arithmetic on the test's own thread after the render. If flushing were
    // on here as well, the result above would say nothing about processing.
    volatile float tiny = 1.0e-38f;
    volatile float product = tiny * 1.0e-3f;
    EXPECT_NE (product, 0.0f) << "outside processing denormals are kept, so the probe can tell";
}
