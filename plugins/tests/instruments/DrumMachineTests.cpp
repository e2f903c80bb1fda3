/*
 * Renders the drum machine through renderInstrument() and checks it in two ways: the audio against
 * a Python reference, and the list of ringing hits from getHits() after renders of chosen lengths.
 * Hits stay in that list from one render call to the next, so a test can start a sound in one call
 * and look at its state some samples later in another. The hit tests rely on the list running from
 * oldest to newest and on a fading hit staying in it until its fade has ended.
 */
#include "plugins/instruments/MetalVoicings.h"
#include "plugins/instruments/QuillmoorDrumMachine.h"
#include "plugins/tests/instruments/InstrumentTestSupport.h"

#include <thread>

namespace quillmoor::plugintests
{
namespace
{
using DrumMachine = EditFixture;
using instruments::DrumHit;

// Makes a new machine on every call, so no hit rings over from an earlier case. Parameters not
// named in `params` keep their defaults, and an empty list therefore tests the default sound.
juce::ReferenceCountedObjectPtr<QuillmoorDrumMachine> preparedDrums (EditFixture& fixture, const ParamList& params, double rate, int blockSize = 512)
{
    auto drums = fixture.make<QuillmoorDrumMachine>();
    setParams (*drums, params);
    EditFixture::prepare (*drums, rate, blockSize);
    return drums;
}

// Each triple is sample, note and velocity. Only note-ons (status 0x90, channel 1) are made, with
// no note-offs, so a hit ends by its own decay or by being faded.
std::vector<MidiAt> hitsAt (std::initializer_list<std::array<int, 3>> notes)
{
    std::vector<MidiAt> events;
    for (const auto& [sample, note, velocity] : notes)
        events.push_back ({ sample, 0x90, note, velocity });
    return events;
}
} // namespace

TEST_F (DrumMachine, ANewDrumMachineDeclaresItsParametersAndRingsOutInItsTail)
{
    auto drums = make<QuillmoorDrumMachine>();
    EXPECT_EQ (drums->getName(), "Drum Machine");
    EXPECT_EQ (drums->getPluginType(), "DRUM_MACHINE");
    ASSERT_EQ (drums->getNumAutomatableParameters(), 34);
    EXPECT_EQ (drums->getAutomatableParameter (33)->paramID, "volume");
    // Both tail lengths fit 1.2 times the cymbal decay plus 0.025 s: 1.2 * 1.8 + 0.025 = 2.185
    // with the default decay, and 1.2 * 6.0 + 0.025 = 7.225 after the change below.
    EXPECT_NEAR (drums->getTailLength(), 2.185, 1.0e-9) << "ride 2 rings longest";
    setParam (*drums, "cymbalDecay", 6000.0f);
    EXPECT_NEAR (drums->getTailLength(), 7.225, 1.0e-9);
}

TEST_F (DrumMachine, RendersAsTheNumpyModelSays)
{
    struct Case
    {
        const char* name;
        ParamList params;
        std::vector<MidiAt> notes;
        double seconds = 1.0;
    };

    // The "ends" cases push parameters far from their defaults, where a mismatch in a formula
    // shows most. A trailing number is the render's length in seconds; it is one second where none
    // is given.
    std::vector<Case> cases {
        { "kick", {}, hitsAt ({ { 0, 36, 127 } }) },
        { "kick ends", { { "kickPitch", 100.0f }, { "kickPitchDecay", 5.0f }, { "kickDecay", 20.0f }, { "kickClick", 100.0f }, { "kickDrive", 100.0f }, { "kickPan", -100.0f } },
          hitsAt ({ { 0, 35, 90 }, { 9000, 36, 20 } }), 0.5 },
        { "snare", {}, hitsAt ({ { 100, 38, 110 } }) },
        { "snare ends", { { "snarePitch", 300.0f }, { "snarePitchDecay", 100.0f }, { "snareDecay", 500.0f }, { "snareNoise", 0.0f }, { "snareTone", 100.0f }, { "snarePan", 100.0f } },
          hitsAt ({ { 0, 40, 127 } }), 1.5 },
        { "toms", {}, hitsAt ({ { 0, 41, 127 }, { 4000, 43, 110 }, { 8000, 45, 100 }, { 12000, 47, 90 }, { 16000, 48, 80 }, { 20000, 50, 70 } }) },
        { "toms ends", { { "tomPitch", 24.0f }, { "tomPitchDecay", 150.0f }, { "tomDecay", 1000.0f }, { "tomClick", 100.0f }, { "tomDrive", 100.0f }, { "tomPan", 50.0f } },
          hitsAt ({ { 0, 41, 127 }, { 30000, 50, 64 } }) },
        { "toms low", { { "tomPitch", -24.0f }, { "tomPitchDecay", 5.0f }, { "tomDecay", 50.0f }, { "tomClick", 0.0f } }, hitsAt ({ { 0, 45, 127 } }), 0.5 },
        { "hi-hats", {}, hitsAt ({ { 0, 42, 127 }, { 12000, 44, 90 }, { 24000, 46, 110 } }), 1.5 },
        { "hi-hats ends", { { "hihatCutoff", 16000.0f }, { "hihatDecayClosed", 600.0f }, { "hihatMetallic", 100.0f }, { "hihatPan", -40.0f } },
          hitsAt ({ { 0, 42, 100 }, { 30000, 44, 127 } }) },
        { "crash", {}, hitsAt ({ { 0, 49, 127 } }), 2.0 },
        { "ride bell", { { "cymbalMetallic", 0.0f }, { "cymbalBright", 100.0f } }, hitsAt ({ { 0, 53, 100 } }), 1.6 },
        { "china", { { "cymbalCutoff", 12000.0f }, { "cymbalDecay", 600.0f }, { "cymbalMetallic", 100.0f }, { "cymbalBright", 0.0f }, { "cymbalPan", 70.0f } },
          hitsAt ({ { 0, 52, 127 } }) },
        { "ride and splash", { { "cymbalDecay", 400.0f } }, hitsAt ({ { 0, 51, 127 }, { 2000, 59, 80 }, { 4000, 55, 60 }, { 6000, 57, 100 } }) },
    };

    for (const double rate : { 48000.0 })
    {
        ReferenceRun reference ("drums.py", "drums");
        const juce::AudioBuffer<float> none (1, 1);
        std::vector<juce::String> names;

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            // A length need not be a multiple of the block: 0.5 s is 24000 samples, which gives 46
            // blocks of 512 and a last one of 448.
            RenderPlan plan { static_cast<int> (c.seconds * rate), 512, 2 };
            auto drums = preparedDrums (*this, c.params, rate);
            const auto rendered = renderInstrument (*drums, rate, plan, c.notes);

            juce::NamedValueSet fields;
            fields.set ("rate", rate);
            fields.set ("samples", plan.samples);
            fields.set ("params", ReferenceRun::paramsOf (c.params));
            juce::Array<juce::var> notes;
            for (const auto& e : c.notes)
                notes.add (juce::Array<juce::var> { e.sample, e.data1, e.data2 });
            fields.set ("notes", notes);

            // The result is looked up by this name, and the index keeps it unique even if two
            // cases were given the same label.
            const auto name = juce::String (c.name) + " " + juce::String (i);
            names.push_back (name);
            reference.add (name, none, rendered, fields);
        }

        // The cases are only collected above; the reference runs once for all of them. The count
        // is asserted before at(), which would throw for a case the reference did not answer.
        const auto differences = reference.run();
        for (const auto& name : names)
        {
            ASSERT_EQ (differences.count (name), 1u) << name;
            EXPECT_LT (differences.at (name), 1.0e-4) << name << " at " << rate << " Hz";
        }
    }
}

TEST_F (DrumMachine, MetalHitsLastTheirPlannedLength)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto drums = preparedDrums (*this, {}, rate);
        // One sample is enough to start both hits and fix their lengths. At 44100 Hz the crash
        // gets 1.825 * 44100 = 80482.5, rounded up to 80483 samples, and the closed hi-hat 7717.5,
        // rounded up to 7718.
        renderInstrument (*drums, rate, { 1 }, hitsAt ({ { 0, 49, 127 }, { 0, 42, 127 } }));
        ASSERT_EQ (drums->getHits().size(), 2u);
        EXPECT_EQ (drums->getHits()[0].length, static_cast<std::int64_t> (std::ceil ((1.8 + 0.025) * rate))) << "crash";
        EXPECT_EQ (drums->getHits()[1].length, static_cast<std::int64_t> (std::ceil ((0.15 + 0.025) * rate))) << "closed hi-hat";
    }
}

TEST_F (DrumMachine, AClosedHiHatChokesTheOpenOneOverThirtyMilliseconds)
{
    auto drums = preparedDrums (*this, {}, 48000.0);
    // The open hi-hat rings for 4800 samples (100 ms) first, so the choke meets a sound already
    // under way.
    renderInstrument (*drums, 48000.0, { 4800 }, hitsAt ({ { 0, 46, 127 } }));
    ASSERT_EQ (drums->getHits().size(), 1u);
    renderInstrument (*drums, 48000.0, { 1, 1 }, hitsAt ({ { 0, 42, 127 } }));
    // This reference points into the machine's own list. It is read only before the next render,
    // which removes the hit.
    const auto& open = drums->getHits()[0];
    EXPECT_TRUE (open.isOpenHihat);
    EXPECT_TRUE (open.fading);
    // 30 ms at 48000 Hz are 1440 samples. The fade starts on the very sample of the closed hit, so
    // the one-sample render has already used up one of them.
    EXPECT_EQ (open.fadeLength, 1440);
    EXPECT_EQ (open.fadeSamplesLeft, 1439) << "the first faded sample is at 1439/1440";

    // Renders exactly the rest of the fade: 1439 samples bring the counter to zero, and the hit
    // must be gone by the end of this call, not one block later.
    renderInstrument (*drums, 48000.0, { 1439, 1439 }, {});
    ASSERT_EQ (drums->getHits().size(), 1u) << "the open hi-hat is gone, the closed one rings";
    EXPECT_FALSE (drums->getHits()[0].isOpenHihat);
}

TEST_F (DrumMachine, The257thRingingHitFadesTheOldestOverFiveMilliseconds)
{
    // The long decay keeps all 256 crashes ringing, so none can end by itself and make room for
    // the next hit.
    auto drums = preparedDrums (*this, { { "cymbalDecay", 6000.0f } }, 48000.0);
    std::vector<MidiAt> notes;
    for (int i = 0; i < 256; ++i)
        notes.push_back ({ 0, 0x90, 49, 100 });
    renderInstrument (*drums, 48000.0, { 64, 64 }, notes);
    ASSERT_EQ (drums->getHits().size(), 256u);

    renderInstrument (*drums, 48000.0, { 1, 1 }, hitsAt ({ { 0, 36, 127 } }));
    const auto& hits = drums->getHits();
    // The faded hit still counts, so the list goes one over 256 for the length of the fade, 5 ms
    // or 240 samples.
    ASSERT_EQ (hits.size(), 257u);
    EXPECT_TRUE (hits[0].fading);
    EXPECT_EQ (hits[0].fadeLength, 240);
    EXPECT_FALSE (hits[1].fading);
    EXPECT_FALSE (hits[256].fading) << "the new hit sounds at once";
}

TEST_F (DrumMachine, ADenseLoudPatternStaysBelowTheClipperAndRendersAlike)
{
    // All 17 pieces on every 1/32 at 120 bpm, at full velocity, for four seconds.
    static constexpr int pieces[] = { 36, 38, 42, 44, 46, 41, 43, 45, 47, 48, 50, 49, 57, 51, 59, 53, 52, 55 };
    std::vector<MidiAt> notes;
    // At 120 bpm a beat has 24000 samples and a 1/32 note is an eighth of it, 3000. Four seconds
    // hold 64 such steps.
    const int step = 48000 / 16;
    for (int at = 0; at < 4 * 48000; at += step)
        for (const auto note : pieces)
            notes.push_back ({ at, 0x90, note, 127 });

    // Each render uses a fresh machine, so the two results can only agree if nothing but the
    // notes, the parameters and the rate shapes the sound.
    const auto render = [&]
    {
        auto drums = preparedDrums (*this, { { "volume", 100.0f } }, 48000.0);
        return renderInstrument (*drums, 48000.0, { 4 * 48000, 512, 2 }, notes);
    };
    const auto first = render();
    // The lower bound goes with the upper one: without it a nearly silent render would pass as
    // well.
    EXPECT_LT (first.getMagnitude (0, first.getNumSamples()), 0.85f);
    EXPECT_GT (first.getMagnitude (0, first.getNumSamples()), 0.5f) << "loud enough to reach the clipper";
    const auto second = render();
    // Compares bits, which is stricter than comparing values: 0.0 and -0.0 would count as
    // different.
    bool identical = true;
    for (int c = 0; c < 2; ++c)
        identical = identical && std::memcmp (first.getReadPointer (c), second.getReadPointer (c), sizeof (float) * static_cast<size_t> (first.getNumSamples())) == 0;
    EXPECT_TRUE (identical) << "two renders of one pattern differ";
}
} // namespace quillmoor::plugintests
