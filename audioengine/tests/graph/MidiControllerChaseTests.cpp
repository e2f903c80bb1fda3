// Controllers at the start of playback: a render or a jump puts the instrument into the
// controller state the track's MIDI holds there, whatever an earlier render left behind.

#include "GraphTestSupport.h"

#include "audioengine/graph/ClipPlayers.h"
#include "audioengine/model/MidiList.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
/** An instrument whose output is its controller state, on every sample: left (mod wheel + 1)
    / 128 × volume / 127, right the pitch wheel / 16383. It keeps that state from one render to
    the next, as instruments do, and answers reset all controllers (121) as the MIDI
    recommendation says: everything but volume goes back. */
class ControllerInstrument : public TestInstrument
{
public:
    static constexpr const char* xmlTypeName = "testControllers";

    explicit ControllerInstrument (const ae::PluginCreationInfo& info) : TestInstrument (info) {}
    ~ControllerInstrument() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Controllers"; }
    juce::String getPluginType() override { return xmlTypeName; }

private:
    int mod = 0, volume = 127, bend = 8192;

    void writeSample (juce::AudioBuffer<float>& b, int index) override
    {
        b.setSample (0, index, (float) (mod + 1) / 128.0f * (float) volume / 127.0f);
        b.setSample (1, index, (float) bend / 16383.0f);
    }

    void take (const juce::MidiMessage& m) override
    {
        if (m.isControllerOfType (1))
            mod = m.getControllerValue();
        else if (m.isControllerOfType (7))
            volume = m.getControllerValue();
        else if (m.isControllerOfType (121))
            mod = 0, bend = 8192;
        else if (m.isPitchWheel())
            bend = m.getPitchWheelValue();
    }
};

struct ControllerSession : EngineWithEdit
{
    ControllerSession()
    {
        engine->getPluginManager().createBuiltInType<ControllerInstrument>();
        track = addTrack();
        addPlugin (*track, ControllerInstrument::xmlTypeName, 0);
        clip = ae::insertMIDIClip (*track, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (2.0) });
        clip->getSequence().addNote (60, ae::BeatPosition(), ae::BeatDuration::fromBeats (2.0), 100, 0, nullptr);
    }

    /** A controller event at `seconds` (120 bpm: two beats a second). */
    void add (double seconds, int type, int value)
    {
        const bool fourteenBit = type == ae::MidiControllerEvent::pitchWheelType;
        clip->getSequence().addControllerEvent (ae::BeatPosition::fromBeats (2.0 * seconds), type, fourteenBit ? value : value << 7, 0, nullptr);
    }

    juce::AudioBuffer<float> render (const juce::File& file, double start, double seconds)
    {
        ae::Renderer::Parameters params (*edit);
        params.destFile = file;
        params.time = { ae::TimePosition::fromSeconds (start), ae::TimeDuration::fromSeconds (seconds) };
        params.sampleRateForAudio = 44100.0;
        params.bitDepth = 32;
        params.checkNodesForAudio = false;
        const auto result = ae::EditRenderer::renderNow (params);
        EXPECT_TRUE (result.succeeded()) << result.error;
        return readWav (file);
    }

    ae::AudioTrack* track = nullptr;
    ae::MidiClip::Ptr clip;
};

} // namespace

TEST (MidiControllerChase, ARenderAfterControllerCurvesWereRemovedEqualsAFreshRender)
{
    const auto folder = quillmoor::testing::makeTempFolder ("chase");

    ControllerSession fresh;
    const auto expected = fresh.render (folder.getChildFile ("fresh.wav"), 0.0, 1.0);

    ControllerSession s;
    for (int k = 0; k < 8; ++k)
        s.add (0.1 * k, 1, 16 * k + 15);   // a mod-wheel ramp up to 127
    s.add (0.5, 7, 30);
    s.add (0.6, ae::MidiControllerEvent::pitchWheelType, 15000);
    const auto withCurves = s.render (folder.getChildFile ("curves.wav"), 0.0, 1.0);
    ASSERT_FALSE (sameSamples (withCurves, expected)) << "the curves should be heard";

    // The curves go (as an undo takes them away); the notes stay.
    auto& list = s.clip->getSequence();
    while (! list.getControllerEvents().isEmpty())
        list.removeControllerEvent (*list.getControllerEvents().getFirst(), nullptr);

    EXPECT_TRUE (sameSamples (s.render (folder.getChildFile ("after.wav"), 0.0, 1.0), expected));
}

TEST (MidiControllerChase, ARenderPicksUpTheValuesInForceWhereItStarts)
{
    const auto folder = quillmoor::testing::makeTempFolder ("chase");
    ControllerSession s;
    s.add (0.1, 1, 40);
    s.add (0.1, ae::MidiControllerEvent::pitchWheelType, 12000);
    s.add (0.3, 1, 90);
    s.add (0.3, 7, 50);

    struct Row
    {
        double start;
        int mod, volume, bend;
    };

    // Each render starts where the one before left the instrument otherwise.
    for (const auto& row : { Row { 0.4, 90, 50, 12000 }, Row { 0.0, 0, 127, 8192 }, Row { 0.2, 40, 127, 12000 },
                             Row { 0.3, 90, 50, 12000 } })
    {
        SCOPED_TRACE (row.start);
        const auto b = s.render (folder.getChildFile ("from.wav"), row.start, 0.05);
        ASSERT_GT (b.getNumSamples(), 0);
        EXPECT_FLOAT_EQ (b.getSample (0, 0), (float) (row.mod + 1) / 128.0f * (float) row.volume / 127.0f);
        EXPECT_FLOAT_EQ (b.getSample (1, 0), (float) row.bend / 16383.0f);
    }
}

namespace
{
/** A block's messages as text: "n60" note-on, "o60" note-off, "c1=40" controller, "b8192"
    pitch wheel, "p5" program, "a0" channel pressure; "@2" for channel 2. */
std::vector<std::string> messagesOf (const ae::MidiMessageArray& block)
{
    std::vector<std::string> found;
    for (const auto& m : block)
    {
        std::string text = m.isNoteOn() ? "n" + std::to_string (m.getNoteNumber())
                         : m.isNoteOff() ? "o" + std::to_string (m.getNoteNumber())
                         : m.isController() ? "c" + std::to_string (m.getControllerNumber()) + "=" + std::to_string (m.getControllerValue())
                         : m.isPitchWheel() ? "b" + std::to_string (m.getPitchWheelValue())
                         : m.isProgramChange() ? "p" + std::to_string (m.getProgramChangeNumber())
                         : m.isChannelPressure() ? "a" + std::to_string (m.getChannelPressureValue())
                                                 : "?";
        if (m.getChannel() != 1)
            text += "@" + std::to_string (m.getChannel());
        found.push_back (text);
    }
    return found;
}
} // namespace

TEST (MidiControllerChase, AJumpResetsThenChasesBeforeTheBlocksOwnEvents)
{
    namespace graph = ae::graph;
    using M = juce::MidiMessage;
    using Texts = std::vector<std::string>;

    // Rate 1000: sample = milliseconds.
    const std::vector<ae::graph::MidiEventDescription> events {
        { 0.010, M::controllerEvent (1, 1, 40) },   { 0.010, M::programChange (1, 5) },
        { 0.020, M::controllerEvent (2, 1, 70) },   { 0.030, M::controllerEvent (1, 74, 9) },
        { 0.040, M::controllerEvent (1, 1, 41) },   { 0.040, M::controllerEvent (1, 123, 0) },
        { 0.050, M::noteOn (1, 60, 0.5f) },         { 0.060, M::noteOff (1, 60) },
    };

    ae::MidiControllerSet before;
    before.add (M::controllerEvent (1, 7, 30));   // a volume curve since removed
    graph::MidiPlayer player (events, 1000.0, before);

    const Texts resets { "c121=0", "c1=0", "c7=127", "c74=0", "c121=0@2", "c1=0@2" };
    const auto with = [&] (Texts tail)
    {
        auto all = resets;
        all.insert (all.end(), tail.begin(), tail.end());
        return all;
    };

    struct Row
    {
        const char* what;
        juce::int64 start;
        int num;
        Texts expected;
    };

    // Played in order: each block continues the one before unless its start jumps.
    const Row rows[] {
        { "the start resets, then the block's own events", 0, 15, with ({ "c1=40", "p5" }) },
        { "a continuing block neither resets nor chases", 15, 10, { "c1=70@2" } },
        { "a jump chases in play order, channel mode messages left out", 45, 10, with ({ "p5", "c1=70@2", "c74=9", "c1=41", "n60" }) },
        { "a jump back ends the held note first", 0, 5, [&] { auto t = with ({}); t.insert (t.begin(), "o60"); return t; }() },
        { "a jump past everything chases the last values", 100, 10, with ({ "p5", "c1=70@2", "c74=9", "c1=41" }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ae::MidiMessageArray block (256);
        player.addTo (block, row.start, row.num);
        EXPECT_EQ (messagesOf (block), row.expected);
    }

    // A stop, then a start in the middle: the same reset and chase.
    ae::MidiMessageArray block (256);
    player.stop (block);
    block.clear();
    player.addTo (block, 35, 1);
    EXPECT_EQ (messagesOf (block), with ({ "c1=40", "p5", "c1=70@2", "c74=9" }));

    // Taking over from a playing player continues: nothing is reset mid-phrase.
    graph::MidiPlayer next (events, 1000.0, before);
    block.clear();
    next.continueFrom ({}, 36, block);
    next.addTo (block, 36, 10);
    EXPECT_EQ (messagesOf (block), (Texts { "c1=41", "c123=0" }));
}
