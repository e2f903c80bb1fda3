// The state and the parameters of external plug-ins: the tree that names them, the saved
// state and copies made from it, parameter ids, and the traffic between the parameters and
// the processor in both directions, on and off the audio thread.

#include "ExternalTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <thread>

using namespace externaltests;

namespace
{
// Checks that the engine's view of a hosted plug-in and the processor's own view agree. The
// parameterised tests build an ExternalRig, put the test effect on a track and run once for each
// format; the plain tests mostly use a FakeProcessor, whose counter shows how often its value was
// set. Writes from the host reach the processor inside the call, while changes from the processor
// wait in a queue until the message loop or dispatchPendingParameterChanges delivers them. A
// Recorder turns what listeners hear into strings, so a test can compare both content and order.
class ExternalParameters : public ::testing::TestWithParam<Format>
{
};

/** Records what the parameter's listeners hear, and what the processor holds meanwhile. */
struct Recorder final : ae::AutomatableParameter::Listener
{
    // Without a processor parameter the recorder only lists events, which is enough for changes
    // that start in the processor.
    explicit Recorder (juce::AudioProcessorParameter* p = nullptr) : processorParameter (p) {}

    void parameterChanged (ae::AutomatableParameter&, float v) override
    {
        // Four decimals keep steps of 0.001 apart, and the expected strings must be formatted the
        // same way: 0.25 becomes "value 0.2500".
        events.add ("value " + juce::String (v, 4));

        // Read during the callback, not after it, since only that shows whether the processor was
        // written before the listeners were told.
        if (processorParameter != nullptr)
            processorValueDuringCall = processorParameter->getValue();
    }

    void parameterChangeGestureBegin (ae::AutomatableParameter&) override { events.add ("begin"); }
    void parameterChangeGestureEnd (ae::AutomatableParameter&) override { events.add ("end"); }

    juce::AudioProcessorParameter* processorParameter;
    juce::StringArray events;
    // Lies outside the normalised range 0..1, so a callback that never came cannot pass for a real
    // value.
    float processorValueDuringCall = -1.0f;
};
} // namespace

// The lambda's result becomes the end of each test's name, where GoogleTest accepts only letters,
// digits and underscores; "VST3" and "LV2" fit.
INSTANTIATE_TEST_SUITE_P (Formats, ExternalParameters, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return juce::String (formatName (info.param)).toStdString(); });

TEST_P (ExternalParameters, HostedParametersAreNumberedAndAHostWriteArrivesInsideTheCall)
{
    ExternalRig rig;
    auto* fx = rig.addExternal (*rig.addTrack(), testEffect (*rig.engine, GetParam()));
    ASSERT_NE (fx->getAudioPluginInstance(), nullptr) << fx->getLoadError();

    // The hosted parameters carry ids of their own; ours are their positions. (The two
    // formats list them in different orders, and each adds a "Bypass".)
    const auto parameters = fx->getAutomatableParameters();
    juce::StringArray names;

    for (int i = 0; i < parameters.size(); ++i)
    {
        // The id is the position written as a decimal string, which is what lets the lookup of the
        // processor's parameter below turn it back into an index.
        EXPECT_EQ (parameters[i]->paramID, juce::String (i));
        names.add (parameters[i]->getParameterName());
    }

    for (const auto* name : { "Gain", "Key Mix", "Latency", "Crash" })
        EXPECT_TRUE (names.contains (name)) << names.joinIntoString (",");

    auto& keyMix = parameterNamed (*fx, "Key Mix");
    // Goes from the engine's parameter to the hosted one by position, so both lists must have the
    // same order.
    auto* processorKeyMix = fx->getAudioPluginInstance()->getParameters()[keyMix.paramID.getIntValue()];
    Recorder recorder (processorKeyMix);
    keyMix.addListener (&recorder);

    keyMix.setParameter (0.25f, juce::sendNotification);

    // No message loop has run since the write, so the event can only have been delivered
    // synchronously. Comparing the whole list also rules out a second notification or a gesture.
    EXPECT_EQ (recorder.events, juce::StringArray ({ "value 0.2500" })) << "inside the call";
    EXPECT_FLOAT_EQ (recorder.processorValueDuringCall, 0.25f) << "the processor has it before the listeners hear it";
    EXPECT_FLOAT_EQ (processorKeyMix->getValue(), 0.25f);
    // The parameter outlives this local recorder, so the listener has to go before the recorder
    // does.
    keyMix.removeListener (&recorder);
}

TEST_P (ExternalParameters, AFlushedStateMakesACopyThatSoundsTheSame)
{
    const auto folder = quillmoor::testing::makeTempFolder ("state");
    const auto noise = writeWav (folder.getChildFile ("noise.wav"), graphtests::noise (2, 48000), 48000.0);

    ExternalRig rig;
    auto* track = rig.addTrackPlaying (noise, 1.0);
    auto* fx = rig.addExternal (*track, testEffect (*rig.engine, GetParam()));
    // -12 dB is (-12 + 60) / 72 = 0.6667 on the normalised scale.
    parameterNamed (*fx, "Gain").setParameter (gainValue (-12.0), juce::sendNotification);
    // The copy below is made from the tree alone, so the processor's current state must be written
    // there first.
    fx->flushPluginStateToValueTree();

    const auto saved = fx->state[ae::IDs::state].toString();
    juce::MemoryOutputStream decoded;
    // JUCE's MemoryBlock has a Base64 dialect of its own that starts with the size; decoding with
    // juce::Base64 shows that the standard form was saved.
    ASSERT_TRUE (saved.isNotEmpty() && juce::Base64::convertFromBase64 (decoded, saved)) << "standard base64";

    const auto original = renderToBuffer (*rig.edit, folder.getChildFile ("original.wav"), 1.0, 48000.0);

    auto copyState = fx->state.createCopy();
    // The original's id must not be carried over, or two plug-ins would claim the same one;
    // without the property the cache has to assign a new id.
    copyState.removeProperty (ae::IDs::id, nullptr);
    // Only one of the two may be on the track during the second render, otherwise the gain would
    // be applied twice. The original's render and state are already taken by now.
    fx->removeFromParent();
    auto copy = rig.edit->getPluginCache().createNewPlugin (copyState);
    ASSERT_NE (copy, nullptr);
    EXPECT_TRUE (copy->itemID.isValid()) << "a tree without an id gets one";
    track->pluginList.insertPlugin (copy, 0, nullptr);

    EXPECT_FLOAT_EQ (parameterNamed (*copy, "Gain").getCurrentValue(), gainValue (-12.0));
    EXPECT_TRUE (sameSamples (renderToBuffer (*rig.edit, folder.getChildFile ("copy.wav"), 1.0, 48000.0), original));
}

TEST (ExternalPluginTree, NamesTheFileAndIdsAsLowerCaseHex)
{
    ExternalRig rig;
    auto d = fakeDescription();
    // The leading zeros are dropped in the text: 0x00abcdef is written as "abcdef".
    d.uniqueId = 0x00abcdef;
    // A negative id is written as its unsigned 32-bit pattern, without a minus sign.
    d.deprecatedUid = -2;   // 0xfffffffe
    const auto tree = ae::ExternalPlugin::create (*rig.engine, d);

    EXPECT_EQ (tree[ae::IDs::type].toString(), "vst");
    EXPECT_EQ (tree[ae::IDs::uniqueId].toString(), "abcdef");
    EXPECT_EQ (tree[ae::IDs::uid].toString(), "fffffffe");
    EXPECT_EQ (tree[ae::IDs::filename].toString(), "fake:processor");
    EXPECT_EQ (tree[ae::IDs::name].toString(), "Fake");
    // A description's tree is only a template; the id comes when a plug-in is created from it.
    EXPECT_FALSE (tree.hasProperty (ae::IDs::id));
    // Zero must still give one digit, not an empty string.
    EXPECT_EQ (ae::ExternalPlugin::hexId (0), "0");
}

TEST (ExternalParameterTraffic, ProcessorChangesArriveInOrderOnTheMessageThreadWithoutEcho)
{
    ExternalRig rig;
    // The hook has to be in place before addExternal, because that is when the instance is
    // created.
    ScopedFakeProcessors fakes (rig.engine->getPluginManager());
    auto* fx = rig.addExternal (*rig.addTrack(), fakeDescription());
    // The cast succeeds only if the instance came from the hook, and it gives access to the
    // counter.
    auto* processor = dynamic_cast<FakeProcessor*> (fx->getAudioPluginInstance());
    ASSERT_NE (processor, nullptr);

    auto drive = fx->getAutomatableParameterByID ("drive");
    ASSERT_NE (drive, nullptr) << "a parameter with an id of its own keeps it";

    Recorder recorder;
    drive->addListener (&recorder);
    // Creating the plug-in may already have set the value, so the test counts from here and not
    // from zero.
    const auto valuesBefore = processor->drive->valuesSet.load();

    // The processor's parameter is captured as a raw pointer; joining the thread below keeps the
    // rig alive for as long as the thread uses it.
    std::thread plugInThread ([p = processor->drive]
    {
        p->beginChangeGesture();

        for (int i = 1; i <= 500; ++i)
            p->setValueNotifyingHost ((float) i / 1000.0f);

        p->endChangeGesture();
    });
    // All the changes are made before the message loop gets a turn, so the queue has to hold the
    // 500 values and both gesture marks at once.
    plugInThread.join();

    EXPECT_TRUE (recorder.events.isEmpty()) << "nothing is delivered off the message thread";
    // The end of the gesture is sent last, so with the order kept its arrival means that
    // everything before it has arrived too.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return recorder.events.contains ("end"); }, 60000));

    juce::StringArray expected { "begin" };

    for (int i = 1; i <= 500; ++i)
        expected.add ("value " + juce::String ((float) i / 1000.0f, 4));

    expected.add ("end");
    EXPECT_EQ (recorder.events, expected);
    // Each setValueNotifyingHost sets the value once itself, which makes 500; a host that wrote
    // received values back would push the count higher.
    EXPECT_EQ (processor->drive->valuesSet.load() - valuesBefore, 500) << "the host sent none of them back";
    EXPECT_EQ (fx->getNumDroppedParameterChanges(), 0);
    drive->removeListener (&recorder);
}

TEST (ExternalParameterTraffic, AFullQueueLeadsToAFreshReadOfEveryValue)
{
    ExternalRig rig;
    ScopedFakeProcessors fakes (rig.engine->getPluginManager());
    auto* fx = rig.addExternal (*rig.addTrack(), fakeDescription());
    auto* processor = dynamic_cast<FakeProcessor*> (fx->getAudioPluginInstance());

    // Nothing is dispatched between these writes, so they pile up until the queue overflows. The
    // last one is 2999 % 1000 / 1000 = 0.999.
    for (int i = 0; i < 3000; ++i)
        processor->drive->setValueNotifyingHost ((float) (i % 1000) / 1000.0f);

    // Differs from the loop's last value of 0.999 and comes after the overflow, so the engine must
    // read the parameter afresh to end up with it.
    processor->drive->setValueNotifyingHost (0.875f);
    // Delivers on the spot what the message loop would otherwise bring later.
    fx->dispatchPendingParameterChanges();

    EXPECT_GT (fx->getNumDroppedParameterChanges(), 0);
    EXPECT_FLOAT_EQ (fx->getAutomatableParameterByID ("drive")->getCurrentValue(), 0.875f);
}

TEST (ExternalParameterTraffic, ProcessingWithMidiAndAutomationAllocatesNothing)
{
    // The LV2 test plug-in and a hook-made processor that takes MIDI. (The VST3 build of the
    // test plug-in is left out: JUCE 7.0.5's VST3 wrapper, inside the plug-in, allocates two
    // channel maps in every process call of its own.)
    ExternalRig rig;
    auto* track = rig.addTrack();

    {
        auto* fx = rig.addExternal (*track, testEffect (*rig.engine, Format::lv2));
        auto& gain = parameterNamed (*fx, "Gain").getCurve();
        gain.addPoint (0.0, 0.2f);
        gain.addPoint (10.0, 0.9f);
    }

    {
        // A processor that takes the MIDI too.
        ScopedFakeProcessors fakes (rig.engine->getPluginManager());
        // The hook is needed only while the instance is created; the processor lives on after the
        // scope has put the previous hook back.
        rig.addExternal (*track, fakeDescription())->getAutomatableParameterByID ("drive")->getCurve().addPoint (5.0, 0.1f);
    }

    auto midi = ae::insertMIDIClip (*track, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (20.0) });

    // A note starts every 0.1 beats and lasts 0.05, so note-ons and note-offs keep coming up to
    // beat 19.95. The pitches cycle through 40 to 63.
    for (int k = 0; k < 200; ++k)
        midi->getSequence().addNote (40 + k % 24, ae::BeatPosition::fromBeats (0.1 * k), ae::BeatDuration::fromBeats (0.05), 90, 0, nullptr);

    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    auto graph = ae::graph::buildEditGraph (*rig.edit, options);
    juce::AudioBuffer<float> out (2, graph->getBlockSize());
    // Shared by both runs through the lambda's reference capture, so the measured blocks go on
    // where the warm-up stopped and the timeline does not jump.
    juce::int64 position = 0;

    const auto processBlocks = [&] (int n)
    {
        for (int i = 0; i < n; ++i, position += graph->getBlockSize())
            graph->process ({ position, graph->getBlockSize(), true, true }, out, 0);
    };

    processBlocks (8);   // warm-up

    // Made after the warm-up, so that what the first blocks set up is not held against the steady
    // state.
    ae::testing::RealTimeChecker checker;
    {
        // The section ends with this scope, before the assertions, which may allocate themselves.
        const ae::realtime::ScopedSection mark;
        processBlocks (1000);
    }

    EXPECT_EQ (checker.getViolations().allocations, 0);
    EXPECT_EQ (checker.getViolations().frees, 0);
}
