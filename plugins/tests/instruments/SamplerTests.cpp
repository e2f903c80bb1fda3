/*
 * Tests two sample-playing instruments, one with four slots of pitched zones and one with a
 * nine-piece drum kit, against content each test writes for itself. The fixture points the
 * process-wide store at a fresh folder, loads instruments there, and builds prepared plugins that
 * name them through state properties. Two tests render tables of cases and hand the same events,
 * parameters and records to a Python script, whose differences must stay under 1e-4. The rest
 * render very short blocks and read the plugin's voices or hits directly, because increments,
 * fades, stealing and record lifetimes can be checked there to the exact sample.
 */
#include "plugins/instruments/QuillmoorDrumSampler.h"
#include "plugins/instruments/QuillmoorSampler.h"
#include "plugins/tests/instruments/SampleContentTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using instruments::SamplerVoice;

/** Stops the process-wide store once every test has run, while the message loop its workers
    post to still exists: a worker finishing a load after the framework shut down would write
    to the message queue's closed socket. */
struct SampleStoreShutdown : ::testing::Environment
{
    // Shutdown has to be asked for before the wait. The wait runs the message loop instead of
    // sleeping, since the workers post to that loop, and a store still busy at the time limit
    // fails the run instead of hanging it.
    void TearDown() override
    {
        auto& store = instruments::SampleInstrumentStore::shared();
        store.beginShutdown();
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! store.isBusy(); }, testing::hangLimitMs));
    }
};

// GoogleTest owns the environment once it is registered, so nothing here deletes it. Registration
// happens during static initialisation, before the tests run; the variable exists for that side
// effect alone, hence maybe_unused.
[[maybe_unused]] const auto* const sampleStoreShutdown = ::testing::AddGlobalTestEnvironment (new SampleStoreShutdown);

/** An engine, and sample content of the test's own in the process-wide store. */
struct SamplerFixture : EditFixture
{
    // A member with an initialiser, so the folder exists before the constructor body passes its
    // root to the store.
    TestContent content { "samples" };

    // GoogleTest builds a new fixture for each test, so the shared store is pointed at a new root
    // each time and a test can't count on content that an earlier one wrote.
    SamplerFixture() { instruments::SampleInstrumentStore::shared().setContentRoot (content.root); }

    /** Writes and loads an instrument; its record for the reference script. */
    juce::var load (const juce::String& id, const std::vector<ZoneSpec>& zones, const juce::var& extra = {})
    {
        auto record = content.writeInstrument (id, zones, extra);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
        // used in a function that returns one. A failed load is reported with its id and the test
        // carries on.
        EXPECT_NE (loadShared (content, id), nullptr) << id;
        return record;
    }

    /** A sampler (prepared) whose slots play the given ids, each already loaded. */
    juce::ReferenceCountedObjectPtr<QuillmoorSampler> sampler (const std::array<juce::String, 4>& ids, const ParamList& params, double rate,
                                                               int blockSize = 512)
    {
        auto s = make<QuillmoorSampler>();
        // Properties count from 1 and the array from 0: ids[0] goes to "instrument1". An empty
        // string leaves that slot without an instrument.
        for (int slot = 0; slot < 4; ++slot)
            s->state.setProperty (juce::Identifier ("instrument" + juce::String (slot + 1)), ids[static_cast<size_t> (slot)], nullptr);
        // Set after the ids, because an instrument can bring an envelope of its own when it is
        // assigned; the values a test passes are therefore the last ones written.
        setParams (*s, params);
        prepare (*s, rate, blockSize);
        return s;
    }

    // A drum sampler (prepared) playing the named kit. The name is the bare one: loadKit() stores
    // the content under "drum-kit:" plus that name, and the plugin adds the same prefix when it
    // looks the kit up.
    juce::ReferenceCountedObjectPtr<QuillmoorDrumSampler> drums (const juce::String& kit, const ParamList& params, double rate,
                                                                 int blockSize = 512)
    {
        auto d = make<QuillmoorDrumSampler>();
        d->state.setProperty ("kit", kit, nullptr);
        setParams (*d, params);
        prepare (*d, rate, blockSize);
        return d;
    }

    /** A nine-piece kit: mono and stereo recordings of different lengths, one quiet (peak
        0.45, raised to 0.9) and one at full scale. */
    juce::var loadKit (const juce::String& kit, double rate = 44100.0)
    {
        // The first field, a root note in pitched instruments, is the piece index 0 to 8 here.
        // Lengths run from 0.06 s to 0.06 + 0.03 * 8 = 0.30 s, pieces 1, 4 and 7 are stereo, and
        // each piece has its own frequency (90, 160, ... 650 Hz), so a wrongly chosen piece shows
        // in the sound.
        std::vector<ZoneSpec> pieces;
        for (int piece = 0; piece < 9; ++piece)
            pieces.push_back ({ piece, rate, piece % 3 == 1 ? 2 : 1, 0.06 + 0.03 * piece, 90.0 + 70.0 * piece,
                                piece == 4 ? 0.45f : (piece == 7 ? 1.0f : 0.6f) });
        return load ("drum-kit:" + kit, pieces);
    }
};

using InstrumentSampler = SamplerFixture;
using DrumSampler = SamplerFixture;

juce::var changesOf (const ParamChanges& changes)
{
    return ReferenceRun::changesOf (changes);
}

// Shorthand for MIDI events as { sample, status, data 1, data 2 }, with the sample counted from
// the start of the render. Statuses used below are 0x90 note on, 0x80 note off, 0xb0 controller
// and 0xe0 pitch bend, on the first channel.
std::vector<MidiAt> notes (std::initializer_list<std::array<int, 4>> list)
{
    std::vector<MidiAt> events;
    for (const auto& [sample, status, d1, d2] : list)
        events.push_back ({ sample, status, d1, d2 });
    return events;
}
} // namespace

//==============================================================================
TEST_F (InstrumentSampler, DeclaresItsParametersAndTail)
{
    auto s = make<QuillmoorSampler>();
    EXPECT_EQ (s->getName(), "Instrument Sampler");
    EXPECT_EQ (s->getPluginType(), "INSTRUMENT_SAMPLER");
    EXPECT_TRUE (s->takesMidiInput());
    EXPECT_FALSE (s->takesAudioInput());
    // The count together with the ids at the first, tenth and last positions catches a parameter
    // that is added, dropped or moved, which would shift the indices of those after it.
    ASSERT_EQ (s->getNumAutomatableParameters(), 26);
    EXPECT_EQ (s->getAutomatableParameter (0)->paramID, "volume1");
    EXPECT_EQ (s->getAutomatableParameter (9)->paramID, "filterCutoff");
    EXPECT_EQ (s->getAutomatableParameter (25)->paramID, "release4");
    EXPECT_EQ (s->getStringParamIds(), juce::StringArray ({ "instrument1", "instrument2", "instrument3", "instrument4" }));
    EXPECT_EQ (s->getStringParamValue ("instrument1"), "grand-piano");
    EXPECT_EQ (s->getStringParamValue ("instrument2"), "");
    EXPECT_DOUBLE_EQ (s->getTailLength(), 0.2);
    // The tail is the longest release of the slots, in seconds: the default 200 ms gives 0.2, and
    // 4000 ms in slot 3 alone raises it to 4.0.
    setParam (*s, "release3", 4000.0f);
    EXPECT_DOUBLE_EQ (s->getTailLength(), 4.0);
}

// Renders each case with a new sampler, queues the audio with a description of how it was made,
// then runs the reference script once per sample rate and checks the result for each name. A new
// case needs a name unique within the table, as results are looked up by it.
TEST_F (InstrumentSampler, RendersAsTheNumpyModelSays)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // Converts seconds to a sample position at the current rate, dropping any fraction: 0.25 s
        // is 11025 at 44.1 kHz and 12000 at 48 kHz.
        const auto at = [rate] (double seconds) { return static_cast<int> (seconds * rate); };
        const auto suffix = "-" + juce::String (static_cast<int> (rate));

        // Roots 48 and 60 (listed high first), a 48 kHz recording, mono and stereo layers.
        const auto twoRoots = uniqueId ("two-roots");
        // The two zones differ in level as well as pitch, so playing the wrong one can't pass as a
        // small error.
        const auto twoRootsRecord = load (twoRoots, { { 60, 44100.0, 1, 0.8, hzOfNote (60), 0.5f }, { 48, 44100.0, 1, 0.8, hzOfNote (48), 0.25f } });
        const auto foreign = uniqueId ("foreign-rate");
        // Rendered at 44.1 kHz this recording has to be resampled by 48000 / 44100; at 48 kHz the
        // ratio is 1, so the two passes cover both situations.
        const auto foreignRecord = load (foreign, { { 60, 48000.0, 1, 0.5, hzOfNote (60), 0.8f } });
        const auto wide = uniqueId ("wide");
        const auto wideRecord = load (wide, { { 57, 44100.0, 2, 0.6, hzOfNote (57), 0.6f }, { 69, 44100.0, 2, 0.6, hzOfNote (69), 0.3f } });

        struct Case
        {
            const char* name;
            std::array<juce::String, 4> ids;
            ParamList params;
            std::vector<MidiAt> events;
            double seconds = 0.5;
            int block = 512;
            ParamChanges changes {};
        };

        // Notes are picked to cross boundaries. With roots 48 and 60, note 54 plays 48 and 55
        // plays 60. In the pedal case the note off at 0.05 s comes while controller 64 is down,
        // which is lifted at 0.15 s, and the note on with velocity 0 at 0.22 s is a note off by
        // MIDI convention. Controllers 121 and 123 reset the controllers and end the notes.
        // Changes are given as multiples of the case's block size, and in the small blocks case
        // events at 3, 70, 130 and 131 fall into the first three blocks of 64.
        const std::vector<Case> cases {
            { "nearest root", { twoRoots, "", "", "" }, {},
              notes ({ { 0, 0x90, 54, 100 }, { at (0.15), 0x80, 54, 0 }, { at (0.2), 0x90, 55, 60 }, { at (0.3), 0x80, 55, 0 }, { at (0.35), 0x90, 60, 127 } }), 0.6 },
            { "foreign rate", { foreign, "", "", "" }, { { "release1", 50.0f } },
              notes ({ { 0, 0x90, 60, 100 }, { 0, 0x90, 67, 100 }, { at (0.2), 0x80, 67, 0 } }), 0.4 },
            { "layers and pan", { twoRoots, wide, wide, foreign },
              { { "pan1", -50.0f }, { "volume1", 100.0f }, { "pan2", 70.0f }, { "volume2", 40.0f }, { "pan3", -100.0f }, { "pan4", 100.0f },
                { "attack2", 50.0f }, { "decay2", 20.0f }, { "sustain2", 30.0f }, { "release2", 40.0f }, { "velocitySensitivity", 100.0f } },
              notes ({ { 10, 0x90, 62, 30 }, { at (0.1), 0x90, 66, 127 }, { at (0.25), 0x80, 62, 0 }, { at (0.3), 0x80, 66, 0 } }), 0.5 },
            { "tone and automation", { wide, "", "", "" }, { { "filterCutoff", 3000.0f } },
              notes ({ { 0, 0x90, 57, 110 }, { at (0.1), 0x90, 64, 90 }, { at (0.2), 0x80, 57, 0 }, { at (0.25), 0x90, 69, 100 } }), 0.5, 256,
              { { 256 * 10, { { "filterCutoff", 20000.0f }, { "volume1", 20.0f } } }, { 256 * 20, { { "filterCutoff", 800.0f }, { "pan1", 60.0f } } },
                { 256 * 30, { { "filterCutoff", 19990.0f }, { "release1", 1.0f }, { "attack1", 300.0f } } } } },
            { "pedal and controllers", { twoRoots, "", "", "" }, {},
              notes ({ { 0, 0xb0, 64, 127 }, { 5, 0x90, 60, 100 }, { at (0.05), 0x80, 60, 0 }, { at (0.1), 0xe0, 0, 100 },
                       { at (0.12), 0xb0, 1, 100 }, { at (0.15), 0xb0, 64, 0 }, { at (0.2), 0xb0, 64, 100 }, { at (0.21), 0x90, 52, 90 },
                       { at (0.22), 0x90, 52, 0 }, { at (0.3), 0xb0, 7, 60 }, { at (0.32), 0xb0, 11, 90 }, { at (0.35), 0xb0, 121, 0 },
                       { at (0.4), 0x90, 64, 80 }, { at (0.45), 0xb0, 123, 0 } }), 0.5 },
            { "limiter", { twoRoots, "", "", "" }, { { "volume1", 100.0f }, { "velocitySensitivity", 0.0f } },
              notes ({ { 0, 0x90, 60, 127 }, { 0, 0x90, 60, 127 }, { 0, 0x90, 60, 127 }, { at (0.05), 0x90, 60, 127 } }), 0.3 },
            { "small blocks", { twoRoots, wide, "", "" }, { { "filterCutoff", 5000.0f } },
              notes ({ { 3, 0x90, 50, 100 }, { 70, 0x90, 53, 100 }, { 130, 0x80, 50, 0 }, { 131, 0x90, 50, 50 }, { 700, 0x80, 53, 0 },
                       { at (0.1), 0x80, 50, 0 } }), 0.25, 64 },
        };

        ReferenceRun reference ("samplers.py", "samplers");
        const juce::AudioBuffer<float> none (1, 1);
        std::map<juce::String, juce::var> records { { twoRoots, twoRootsRecord }, { foreign, foreignRecord }, { wide, wideRecord } };
        std::vector<juce::String> names;

        for (const auto& c : cases)
        {
            // A new sampler per case, so no voice, pedal state or filter memory from one case
            // leaks into the next.
            auto s = sampler (c.ids, c.params, rate, c.block);
            RenderPlan plan { static_cast<int> (c.seconds * rate), c.block, 2 };
            plan.beforeBlock = [&] (int start)
            {
                // A change applies when its position equals the start of a block. With blocks of
                // 256, 256 * 10 matches the block starting at 2560; a position inside a block
                // would match none and the change would be skipped without a message.
                for (const auto& [when, changed] : c.changes)
                    if (when == start)
                        setParams (*s, changed);
            };
            const auto rendered = renderInstrument (*s, rate, plan, c.events);

            auto fields = referenceFields (rate, plan, c.params, c.events);
            fields.set ("kind", "sampler");
            fields.set ("changes", changesOf (c.changes));
            // An empty slot is added as a void value rather than left out, so the four entries
            // keep their positions and still line up with volume1 to volume4 and the other
            // numbered parameters.
            juce::Array<juce::var> slots;
            for (const auto& id : c.ids)
                slots.add (id.isEmpty() ? juce::var() : records[id]);
            fields.set ("slots", slots);

            const auto name = c.name + suffix;
            names.push_back (name);
            reference.add (name, none, rendered, fields);
        }

        const auto differences = reference.run();
        for (const auto& name : names)
        {
            // Stops here if the script gave no result for a case, since at() below would throw on
            // a missing name.
            ASSERT_EQ (differences.count (name), 1u) << name;
            EXPECT_LT (differences.at (name), 1.0e-4) << name;
        }
    }
}

// The increment is how far a voice moves through its recording per output sample: 2^((note - root)
// / 12) times recording rate over output rate. Note 54 on root 48 gives 2^(6/12) * 48000 / 44100,
// about 1.539. It lies six semitones from both roots and goes to the lower one, although 60 is
// listed first; 55 goes to 60 and plays slower, at about 0.749.
TEST_F (InstrumentSampler, PlaysTheNearestZoneAtItsOwnRate)
{
    const auto id = uniqueId ("roots");
    load (id, { { 60, 44100.0, 1, 0.5, 440.0, 0.5f }, { 48, 48000.0, 1, 0.5, 440.0, 0.5f } });
    auto s = sampler ({ id, "", "", "" }, {}, 44100.0);

    struct Case
    {
        int note, root;
        double increment;
    };
    for (const auto& c : { Case { 54, 48, std::exp2 (6.0 / 12.0) * 48000.0 / 44100.0 }, Case { 55, 60, std::exp2 (-5.0 / 12.0) },
                           Case { 48, 48, 48000.0 / 44100.0 }, Case { 127, 60, std::exp2 (67.0 / 12.0) } })
    {
        // One sample is enough to start the voice, and keeps it from reaching the end of its
        // recording before it is inspected.
        renderInstrument (*s, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0x90, c.note, 100 } }));
        ASSERT_FALSE (s->getVoices().empty());
        // Voices from earlier cases may still be in their 200 ms release, so the newest is taken
        // from the back.
        const auto& v = s->getVoices().back();
        EXPECT_EQ (v.zone->note, c.root) << c.note;
        EXPECT_DOUBLE_EQ (v.increment, c.increment) << c.note;
        renderInstrument (*s, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0xb0, 123, 0 } }));
    }
}

TEST_F (InstrumentSampler, RetiredIdsPlayTheirReplacementsAndEmptySlotsStaySilent)
{
    const auto alto = load ("saxophone-alto", { { 60, 44100.0, 1, 0.3, 261.63, 0.5f } });
    // Three of these ids lead to instruments that the test's folder does not hold. Only the first
    // slot's replacement has been written, which lets one sampler show both a translated id that
    // plays and translated ids that stay silent.
    auto s = sampler ({ "alto-sax", "strings-ensemble", "synth-pad", "nylon-guitar" }, {}, 44100.0);
    // Translation happens on lookup and never rewrites the property: the slot goes on reporting
    // "alto-sax" while its content comes from "saxophone-alto".
    EXPECT_EQ (s->getStringParamValue ("instrument1"), "alto-sax") << "the choice is stored as made";
    EXPECT_EQ (s->getSlotInstrumentId (0), "saxophone-alto");
    EXPECT_EQ (s->getSlotInstrumentId (1), "string-ensemble");
    EXPECT_EQ (s->getSlotInstrumentId (2), "string-ensemble");
    EXPECT_EQ (s->getSlotInstrumentId (3), "acoustic-guitar");
    ASSERT_NE (s->getSlotData (0), nullptr);
    EXPECT_EQ (s->getSlotData (0)->id, "saxophone-alto");
    EXPECT_EQ (s->getSlotData (1), nullptr) << "not installed: silent";

    const auto out = renderInstrument (*s, 44100.0, { 4410, 512, 2 }, notes ({ { 0, 0x90, 60, 100 } }));
    EXPECT_GT (out.getMagnitude (0, 0, 4410), 0.1f);

    // Emptying every slot silences the sampler, whose tail is still its longest release.
    for (int slot = 1; slot <= 4; ++slot)
        s->state.setProperty (juce::Identifier ("instrument" + juce::String (slot)), "", nullptr);
    EXPECT_EQ (s->getSlotData (0), nullptr);
    // The voice of the earlier note may still be fading at the start of this render, so only the
    // second half is checked. It begins 0.5 s in, well past the 200 ms release.
    const auto silent = renderInstrument (*s, 44100.0, { 44100, 512, 2 }, notes ({ { 0, 0x90, 60, 100 } }));
    EXPECT_EQ (silent.getMagnitude (0, 22050, 22050), 0.0f);
    EXPECT_DOUBLE_EQ (s->getTailLength(), 0.2);
}

TEST_F (InstrumentSampler, AnInstrumentsEnvelopeFillsOnlyAnUntouchedSlot)
{
    auto adsr = std::make_unique<juce::DynamicObject>();
    adsr->setProperty ("attack", 12);
    juce::DynamicObject::Ptr extra = new juce::DynamicObject();
    // The var takes over the reference-counted object, which is why the unique_ptr gives it up
    // with release().
    extra->setProperty ("defaultADSR", juce::var (adsr.release()));
    const auto id = uniqueId ("with-envelope");
    load (id, { { 60, 44100.0, 1, 0.2, 261.63, 0.5f } }, juce::var (extra.get()));

    // The record holds an attack and no other envelope member, so the slot takes 12 ms from it and
    // keeps its own 200 ms release.
    auto fresh = sampler ({ id, "", "", "" }, {}, 44100.0);
    EXPECT_FLOAT_EQ (fresh->getAutomatableParameterByID ("attack1")->getCurrentValue(), 12.0f);
    EXPECT_FLOAT_EQ (fresh->getAutomatableParameterByID ("release1")->getCurrentValue(), 200.0f) << "a missing member keeps its default";

    // A session's own envelope survives the instrument, whether loaded or arriving later.
    auto touched = make<QuillmoorSampler>();
    // The attack is set before the instrument is chosen, which marks slot 2 as touched. Slot 3 of
    // the same sampler then gets the same instrument and does take its 12 ms, so the decision is
    // made slot by slot.
    setParam (*touched, "attack2", 10.0f);
    touched->state.setProperty ("instrument2", id, nullptr);
    EXPECT_FLOAT_EQ (touched->getAutomatableParameterByID ("attack2")->getCurrentValue(), 10.0f);
    touched->state.setProperty ("instrument3", id, nullptr);
    EXPECT_FLOAT_EQ (touched->getAutomatableParameterByID ("attack3")->getCurrentValue(), 12.0f);
}

TEST_F (InstrumentSampler, ASavedChoiceSurvivesBuildingTheSamplerFromItsTree)
{
    const auto id = uniqueId ("saved");
    load (id, { { 60, 44100.0, 1, 0.2, 261.63, 0.5f } });
    juce::ValueTree saved (audioengine::IDs::PLUGIN);
    saved.setProperty (audioengine::IDs::type, QuillmoorSampler::xmlTypeName, nullptr);
    saved.setProperty ("instrument1", id, nullptr);
    saved.setProperty ("instrument4", "alto-sax", nullptr);

    // No property changes after construction, so the sampler has to read its choices from the tree
    // while it is being built; a version that reacted to changes alone would come up with the
    // wrong instruments.
    auto copy = make<QuillmoorSampler> (saved);
    EXPECT_EQ (copy->getStringParamValue ("instrument1"), id);
    EXPECT_EQ (copy->getSlotInstrumentId (3), "saxophone-alto");
    ASSERT_NE (copy->getSlotData (0), nullptr);
    EXPECT_EQ (copy->getSlotData (0)->id, id);
}

// Two limits are at work: 64 voices that sound normally, and 32 more that are fading out after
// losing their place. Blocks are kept to a few samples so that no fade finishes between the steps.
TEST_F (InstrumentSampler, VoiceLimitsFadeTheOldestReleasingVoiceThenCutTheOldestFading)
{
    const auto id = uniqueId ("long");
    load (id, { { 60, 44100.0, 1, 2.0, 261.63, 0.5f } });
    // A release of 5 s keeps the released voice sounding, so it is still there to be chosen when
    // the limit is reached.
    auto s = sampler ({ id, "", "", "" }, { { "release1", 5000.0f } }, 44100.0);

    // 64 notes sound; the second is released. The 65th fades the released one over 5 ms.
    std::vector<MidiAt> held;
    // Notes 30 to 93 in order, so the voice at index i plays note 30 + i and the note off for 31
    // releases index 1.
    for (int i = 0; i < 64; ++i)
        held.push_back ({ 0, 0x90, 30 + i, 100 });
    held.push_back ({ 0, 0x80, 31, 0 });
    renderInstrument (*s, 44100.0, { 8, 8, 2 }, held);
    renderInstrument (*s, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0x90, 100, 100 } }));

    const auto& voices = s->getVoices();
    ASSERT_EQ (voices.size(), 65u);
    EXPECT_EQ (voices[1].note, 31);
    // 5 ms at 44.1 kHz is 220.5 samples, cut to 220. One sample has been rendered since the fade
    // began, so the counter stands at 219.
    EXPECT_EQ (voices[1].fadeLength, 220);
    EXPECT_EQ (voices[1].fadeCounter, 219);
    EXPECT_FALSE (voices[0].isFading()) << "a held voice gives way only when none is releasing";

    // More than 32 voices fading at once: the oldest fading one stops.
    std::vector<MidiAt> burst;
    // All 64 places are taken, so each of the 33 notes pushes one voice out. With the one already
    // fading that would make 34 at once, two over the limit.
    for (int i = 0; i < 33; ++i)
        burst.push_back ({ 0, 0x90, 40, 100 });
    renderInstrument (*s, 44100.0, { 1, 1, 2 }, burst);
    int fading = 0, sounding = 0;
    for (const auto& v : s->getVoices())
        (v.isFading() ? fading : sounding) += 1;
    EXPECT_EQ (sounding, 64);
    EXPECT_LE (fading, 32);
    EXPECT_LE (s->getVoices().size(), 98u);
}

// Follows a record from replacement to release. A record taken out of a slot is kept as retired
// while a voice may still read it, and reclaiming lets it go once the last such voice has gone.
TEST_F (InstrumentSampler, ChangingAnInstrumentFadesItsVoicesAndReleasesItsRecordLater)
{
    const auto first = uniqueId ("first");
    const auto second = uniqueId ("second");
    load (first, { { 60, 44100.0, 1, 1.0, 261.63, 0.5f } });
    load (second, { { 60, 44100.0, 1, 1.0, 523.25, 0.5f } });
    auto s = sampler ({ "", first, "", "" }, {}, 44100.0);
    // Kept to compare addresses. It is never followed, since the record may be gone by the end of
    // the test.
    const auto* firstRecord = s->getSlotData (1);

    renderInstrument (*s, 44100.0, { 512, 512, 2 }, notes ({ { 0, 0x90, 60, 100 } }));
    s->state.setProperty ("instrument2", second, nullptr);
    EXPECT_EQ (s->getRetiredCount(), 1u) << "the audio thread still names the first record";
    EXPECT_TRUE (s->isReclaimScheduled());

    // 64 samples is shorter than the 220-sample fade, so the old voice is still present, with 156
    // samples left, beside the new one.
    renderInstrument (*s, 44100.0, { 64, 64, 2 }, notes ({ { 0, 0x90, 62, 100 } }));
    ASSERT_EQ (s->getVoices().size(), 2u);
    EXPECT_EQ (s->getVoices()[0].record, firstRecord);
    EXPECT_EQ (s->getVoices()[0].fadeLength, 220) << "the old voice fades over 5 ms";
    EXPECT_EQ (s->getVoices()[1].record, s->getSlotData (1)) << "a new note plays the new record";
    // Called directly so that the test need not wait for the scheduled run. The fading voice still
    // points at the first record, so it must stay.
    s->reclaimRetiredSampleData();
    EXPECT_EQ (s->getRetiredCount(), 1u) << "still draining";

    // 512 samples outlast the 156 left of the fade. The old voice is dropped, nothing names the
    // first record any more, and the next reclaim can release it and end the schedule.
    renderInstrument (*s, 44100.0, { 512, 512, 2 }, {});
    ASSERT_EQ (s->getVoices().size(), 1u);
    s->reclaimRetiredSampleData();
    EXPECT_EQ (s->getRetiredCount(), 0u);
    EXPECT_FALSE (s->isReclaimScheduled());
}

TEST_F (InstrumentSampler, ANoteBeforeTheInstrumentArrivesIsLostAndTheNextOnePlays)
{
    const auto id = uniqueId ("late");
    // Written but not loaded, unlike load(), so that choosing the id in the sampler is what starts
    // the load.
    content.writeInstrument (id, { { 60, 44100.0, 1, 0.3, 261.63, 0.5f } });
    auto s = sampler ({ id, "", "", "" }, {}, 44100.0);

    // The store's loader runs on threads of its own and now and then hands the instrument over
    // before the first block: only a block played while it is still loading has a note to lose.
    if (s->getSlotData (0) == nullptr)
    {
        const auto early = renderInstrument (*s, 44100.0, { 512, 512, 2 }, notes ({ { 0, 0x90, 60, 100 } }));
        // The instrument can also arrive while the block is being rendered. Silence is expected
        // only if it is still absent afterwards, because then the whole block ran without it.
        const auto arrivedDuringTheBlock = s->getSlotData (0) != nullptr;
        if (! arrivedDuringTheBlock)
        {
            EXPECT_EQ (early.getMagnitude (0, 512), 0.0f);
        }

        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return s->getSlotData (0) != nullptr; }, testing::hangLimitMs));
        if (! arrivedDuringTheBlock)
        {
            // The early note has not been kept back: after the instrument arrives no voice exists
            // until another note on is sent.
            EXPECT_TRUE (s->getVoices().empty());
        }
    }
    const auto later = renderInstrument (*s, 44100.0, { 512, 512, 2 }, notes ({ { 0, 0x90, 60, 100 } }));
    EXPECT_GT (later.getMagnitude (0, 512), 0.0f);
}

//==============================================================================
TEST_F (DrumSampler, DeclaresItsParametersKitAndTail)
{
    auto d = make<QuillmoorDrumSampler>();
    EXPECT_EQ (d->getName(), "Drum Sampler");
    EXPECT_EQ (d->getPluginType(), "DRUM_SAMPLER");
    ASSERT_EQ (d->getNumAutomatableParameters(), 12);
    EXPECT_EQ (d->getAutomatableParameter (10)->paramID, "masterVolume");
    EXPECT_EQ (d->getStringParamValue ("kit"), "rx11-classic");
    EXPECT_EQ (d->getKitContentId(), "drum-kit:rx11-classic");
    EXPECT_DOUBLE_EQ (d->getTailLength(), 0.0) << "no kit loaded";

    // Retired kit names map to their replacements and the prefix is added afterwards. An empty
    // choice stays empty instead of becoming a bare prefix, and matching respects case, so
    // "LOFI-KIT" passes through as an unknown name.
    for (const auto& [chosen, contentId] : { std::pair { "lofi-kit", "drum-kit:boom-bap-classic" }, std::pair { "electro-808", "drum-kit:electronic-studio" },
                                           std::pair { "", "" }, std::pair { "LOFI-KIT", "drum-kit:LOFI-KIT" } })
    {
        d->state.setProperty ("kit", chosen, nullptr);
        EXPECT_EQ (d->getKitContentId(), contentId) << chosen;
    }

    const auto kit = uniqueId ("tail-kit");
    loadKit (kit);
    d->state.setProperty ("kit", kit, nullptr);
    ASSERT_NE (d->getKitData(), nullptr);
    // Piece 8 is the longest at 0.06 + 0.24 = 0.30 s, which makes the tail 0.305 s.
    EXPECT_NEAR (d->getTailLength(), 0.06 + 0.03 * 8 + 0.005, 1.0e-6) << "the longest recording and 5 ms";
}

// Works like the sampler's comparison, with one kit shared by the cases and a fixed block of 512,
// so changes must fall on multiples of 512 to be applied.
TEST_F (DrumSampler, RendersAsTheNumpyModelSays)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto suffix = "-" + juce::String (static_cast<int> (rate));
        const auto at = [rate] (double seconds) { return static_cast<int> (seconds * rate); };
        const auto kit = uniqueId ("kit");
        // Recorded at 48 kHz, so the pass at 44.1 kHz resamples each piece and the pass at 48 kHz
        // does not.
        const auto record = loadKit (kit, 48000.0);

        std::vector<MidiAt> dense;
        static constexpr int keys[] = { 36, 38, 42, 46, 41, 43, 45, 47, 48, 50, 49, 51, 35, 37, 40, 44, 52, 53, 55, 57, 59 };
        // 21 keys struck together at full velocity, 16 times, 62.5 ms apart: 336 hits in one
        // second. The chords come faster than most recordings end, so the limit of 32 ringing hits
        // is reached and stealing is part of what gets compared.
        for (int step = 0; step < 16; ++step)
            for (const auto key : keys)
                dense.push_back ({ step * at (0.0625), 0x90, key, 127 });

        struct Case
        {
            const char* name;
            ParamList params;
            std::vector<MidiAt> events;
            double seconds = 0.4;
            ParamChanges changes {};
        };
        const std::vector<Case> cases {
            { "key map", {},
              notes ({ { 0, 0x90, 36, 100 }, { 100, 0x90, 38, 90 }, { 200, 0x90, 42, 80 }, { 300, 0x90, 41, 110 }, { 400, 0x90, 43, 110 },
                       { 500, 0x90, 45, 70 }, { 600, 0x90, 47, 70 }, { 700, 0x90, 48, 60 }, { 800, 0x90, 50, 60 }, { 900, 0x90, 49, 127 },
                       { 1000, 0x90, 51, 127 }, { 1100, 0x90, 39, 127 }, { 1200, 0x90, 60, 127 }, { 1300, 0x80, 36, 0 } }), 0.4 },
            { "choke", { { "hihatPan", -40.0f } }, notes ({ { 0, 0x90, 46, 120 }, { at (0.01), 0x90, 42, 100 }, { at (0.02), 0x90, 46, 50 } }), 0.2 },
            { "velocity", { { "velocitySensitivity", 0.0f }, { "kickPan", 30.0f } },
              notes ({ { 0, 0x90, 36, 1 }, { at (0.1), 0x90, 36, 64 }, { at (0.2), 0x90, 36, 127 } }), 0.4 },
            { "glides", { { "cymbalPan", 60.0f } }, notes ({ { 0, 0x90, 46, 127 }, { 0, 0x90, 38, 127 }, { 10, 0x90, 52, 100 } }), 0.3,
              { { 512 * 4, { { "hihatPan", -100.0f }, { "masterVolume", 30.0f }, { "snareVolume", 10.0f } } },
                { 512 * 8, { { "cymbalPan", -80.0f }, { "snarePan", 100.0f } } } } },
            { "controllers", {},
              notes ({ { 0, 0x90, 36, 127 }, { 50, 0xb0, 7, 40 }, { 60, 0xe0, 0, 20 }, { 70, 0xb0, 123, 0 }, { 80, 0x90, 49, 100 },
                       { 90, 0xb0, 11, 70 }, { at (0.1), 0xb0, 121, 0 } }), 0.3 },
            { "dense", { { "masterVolume", 100.0f } }, dense, 1.0 },
        };

        ReferenceRun reference ("samplers.py", "drumsamplers");
        const juce::AudioBuffer<float> none (1, 1);
        std::vector<juce::String> names;

        for (const auto& c : cases)
        {
            auto d = drums (kit, c.params, rate);
            RenderPlan plan { static_cast<int> (c.seconds * rate), 512, 2 };
            plan.beforeBlock = [&] (int start)
            {
                for (const auto& [when, changed] : c.changes)
                    if (when == start)
                        setParams (*d, changed);
            };
            const auto rendered = renderInstrument (*d, rate, plan, c.events);
            // The name is a plain char pointer, so it is wrapped in a String to compare text
            // rather than addresses. The peak check holds the loudest case below 0.85
            // independently of the reference script.
            if (juce::String (c.name) == "dense")
            {
                EXPECT_LT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.85f);
            }

            auto fields = referenceFields (rate, plan, c.params, c.events);
            fields.set ("kind", "drums");
            fields.set ("changes", changesOf (c.changes));
            fields.set ("kit", record);

            const auto name = c.name + suffix;
            names.push_back (name);
            reference.add (name, none, rendered, fields);
        }

        const auto differences = reference.run();
        for (const auto& name : names)
        {
            ASSERT_EQ (differences.count (name), 1u) << name;
            EXPECT_LT (differences.at (name), 1.0e-4) << name;
        }
    }
}

TEST_F (DrumSampler, HitsFollowTheKeyMapChokeAndLimits)
{
    const auto kit = uniqueId ("map-kit");
    loadKit (kit);
    auto d = drums (kit, {}, 44100.0);

    struct Case
    {
        int note, piece;
        double increment;
    };
    // Some keys share a recording: 41 plays piece 4 as recorded and 43 plays it two semitones
    // higher, at 2^(2/12), about 1.122. The kit is at the output rate, so tuning alone sets the
    // increment. A piece of -1 marks a key that has no sound.
    for (const auto& c : { Case { 44, 2, 1.0 }, Case { 43, 4, std::exp2 (2.0 / 12.0) }, Case { 41, 4, 1.0 }, Case { 50, 6, std::exp2 (2.0 / 12.0) },
                           Case { 59, 8, 1.0 }, Case { 39, -1, 0.0 }, Case { 34, -1, 0.0 }, Case { 60, -1, 0.0 } })
    {
        // Earlier hits are still ringing, as one sample is rendered per case, so an unmapped key
        // is recognised by an unchanged count rather than an empty list.
        const auto before = d->getHits().size();
        renderInstrument (*d, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0x90, c.note, 127 } }));
        const auto& hits = d->getHits();
        if (c.piece < 0)
        {
            EXPECT_EQ (hits.size(), before) << c.note << " plays nothing";
            continue;
        }
        ASSERT_FALSE (hits.empty()) << c.note;
        EXPECT_EQ (hits.back().piece, c.piece) << c.note;
        EXPECT_DOUBLE_EQ (hits.back().increment, c.increment) << c.note;
    }

    // The quiet low tom is raised to a peak of 0.9; the full-scale crash is left alone.
    auto gains = drums (kit, { { "velocitySensitivity", 0.0f } }, 44100.0);
    // Velocity sensitivity is 0, which leaves the piece's own correction in the gain: 0.9 / 0.45 =
    // 2 for the quiet one, and 1 for the one at full scale, which is not turned down to 0.9.
    renderInstrument (*gains, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0x90, 41, 127 }, { 0, 0x90, 49, 127 } }));
    ASSERT_EQ (gains->getHits().size(), 2u);
    EXPECT_NEAR (gains->getHits()[0].gain, 2.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (gains->getHits()[1].gain, 1.0f);

    // The 33rd ringing hit steals the oldest, a choked open hi-hat first.
    auto many = drums (kit, {}, 44100.0);
    // Kick first, then an open hi-hat that the closed one chokes, then 29 crashes: 3 + 29 = 32,
    // exactly the limit. The choked hit sits at index 1, behind an older one, so the next steal
    // shows which rule wins.
    std::vector<MidiAt> hits { { 0, 0x90, 36, 100 }, { 0, 0x90, 46, 100 }, { 0, 0x90, 42, 100 } };
    for (int i = 0; i < 29; ++i)
        hits.push_back ({ 0, 0x90, 49, 100 });
    renderInstrument (*many, 44100.0, { 1, 1, 2 }, hits);
    ASSERT_EQ (many->getHits().size(), 32u);
    EXPECT_TRUE (many->getHits()[1].choked);
    EXPECT_EQ (many->getHits()[1].fadeLength, 1323) << "30 ms";
    renderInstrument (*many, 44100.0, { 1, 1, 2 }, notes ({ { 0, 0x90, 38, 100 } }));
    EXPECT_TRUE (many->getHits()[1].stolen) << "the choked hi-hat gives way first";
    EXPECT_FALSE (many->getHits()[0].stolen);
    // Being stolen replaces the 30 ms choke fade of 1323 samples with the 5 ms one of 220.
    EXPECT_EQ (many->getHits()[1].fadeLength, 220);
}

TEST_F (DrumSampler, AKitChangeFadesTheOldKitsHits)
{
    const auto first = uniqueId ("first-kit");
    const auto second = uniqueId ("second-kit");
    loadKit (first);
    loadKit (second);
    auto d = drums (first, {}, 44100.0);
    const auto* firstRecord = d->getKitData();

    renderInstrument (*d, 44100.0, { 64, 64, 2 }, notes ({ { 0, 0x90, 49, 127 } }));
    d->state.setProperty ("kit", second, nullptr);
    // The first kit's crash lasts 0.27 s, so it is still ringing when the kit changes. This block
    // is shorter than the 5 ms fade, which leaves both hits in the list, each pointing at the kit
    // it was struck from.
    renderInstrument (*d, 44100.0, { 64, 64, 2 }, notes ({ { 0, 0x90, 36, 127 } }));
    ASSERT_EQ (d->getHits().size(), 2u);
    EXPECT_EQ (d->getHits()[0].kit, firstRecord);
    EXPECT_TRUE (d->getHits()[0].stolen);
    EXPECT_EQ (d->getHits()[1].kit, d->getKitData());

    // Long enough for the old hit to fade out. After that no hit refers to the first kit, so
    // reclaiming leaves nothing retired.
    renderInstrument (*d, 44100.0, { 512, 512, 2 }, {});
    d->reclaimRetiredKitData();
    EXPECT_EQ (d->getRetiredCount(), 0u);
}
} // namespace quillmoor::plugintests
