/*
 * Plays timed MIDI into the synth and checks either the audio that comes out or the state of its
 * voices. The helpers build event lists and a synth with its parameters set, and the tests render
 * a whole plan at once or, where the moment of a voice change matters, one sample at a time. The
 * widest test renders many patches at two sample rates and compares them with a Python model; the
 * others read voices, controllers, levels or the filter cutoff after a render. A synth keeps its
 * voices from one render to the next, and several tests build on that.
 */
#include "plugins/instruments/QuillmoorSynth.h"
#include "plugins/tests/instruments/InstrumentTestSupport.h"

#include <thread>

namespace quillmoor::plugintests
{
namespace
{
using Synth = EditFixture;
using instruments::SynthVoice;

// The events come out grouped by note, not in order of time, so a caller must not take the list as
// sorted by sample.
std::vector<MidiAt> chord (std::initializer_list<int> notes, int velocity, int on, int off)
{
    std::vector<MidiAt> events;
    for (auto n : notes)
        for (const auto& e : noteFor (n, velocity, on, off))
            events.push_back (e);
    return events;
}

// Nothing is sorted: events on the same sample keep the order of the lists. In the all-notes-off
// test this puts the pedal ahead of the chord, both on sample 0.
std::vector<MidiAt> joinEvents (std::vector<std::vector<MidiAt>> lists)
{
    std::vector<MidiAt> all;
    for (auto& l : lists)
        all.insert (all.end(), l.begin(), l.end());
    return all;
}

// Voices in their short fade-out are left out, because they go on sounding beside the 24 notes
// that the limit allows. Sounding voices can therefore outnumber this count.
int unfadedVoices (const QuillmoorSynth& synth)
{
    const auto& voices = synth.getVoices();
    return static_cast<int> (std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.isSounding() && ! v.isFading(); }));
}

// Parameters go in before the synth is prepared, so it starts with the patch in place. The
// returned pointer shares ownership of the synth.
juce::ReferenceCountedObjectPtr<QuillmoorSynth> preparedSynth (EditFixture& fixture, const ParamList& params, double rate, int blockSize = 512)
{
    auto synth = fixture.make<QuillmoorSynth>();
    setParams (*synth, params);
    EditFixture::prepare (*synth, rate, blockSize);
    return synth;
}

/** Renders `events` one sample at a time, calling `afterSample` after each. */
void renderSampleBySample (QuillmoorSynth& synth, double rate, int samples, const std::vector<MidiAt>& events,
                           const std::function<void (int)>& afterSample)
{
    for (int i = 0; i < samples; ++i)
    {
        // Each render is one sample long and starts its own count, so an event due at sample i is
        // handed over at sample 0.
        std::vector<MidiAt> now;
        for (const auto& e : events)
            if (e.sample == i)
                now.push_back ({ 0, e.status, e.data1, e.data2 });
        renderInstrument (synth, rate, { 1, 1 }, now);
        afterSample (i);
    }
}
} // namespace

TEST_F (Synth, ANewSynthIsNamedAndDeclaresItsParametersAndTail)
{
    auto synth = make<QuillmoorSynth>();
    EXPECT_EQ (synth->getName(), "Synth");
    EXPECT_EQ (synth->getPluginType(), "SYNTH");
    EXPECT_TRUE (synth->takesMidiInput());
    EXPECT_FALSE (synth->takesAudioInput());
    ASSERT_EQ (synth->getNumAutomatableParameters(), 52);
    EXPECT_EQ (synth->getAutomatableParameter (0)->paramID, "osc1Range");
    EXPECT_EQ (synth->getAutomatableParameter (51)->paramID, "arpMode");

    // The tail is the longer of the two envelope releases, in seconds. Raising env2Release to 5000
    // ms makes that one the longer, hence 5.0.
    EXPECT_DOUBLE_EQ (synth->getTailLength(), 0.3) << "the filter's release beats the amp's";
    setParam (*synth, "env2Release", 5000.0f);
    EXPECT_DOUBLE_EQ (synth->getTailLength(), 5.0);
}

TEST_F (Synth, RendersAsTheNumpyModelSays)
{
    struct Case
    {
        const char* name;
        ParamList params;
        std::vector<MidiAt> events;
        std::vector<std::pair<int, int>> playingSeconds {}; // in tenths of a second
        int blockSize = 512;
        double seconds = 2.0;
    };

    const auto pedal = [] (int sample, int value) { return MidiAt { sample, 0xb0, 64, value }; };
    // Sends one value per step and stops before `to`: 64 to 127 from sample 1000 in steps of 50
    // ends with 126 at sample 4100. A negative controller means the pitch wheel, whose 14-bit
    // value is v * 128, so the low seven bits are 0 and v = 64 gives the centre, 8192.
    const auto ramp = [] (int controller, int from, int to, int firstSample, int step)
    {
        std::vector<MidiAt> events;
        for (int v = from, s = firstSample; v != to; v += (to > from ? 1 : -1), s += step)
            events.push_back (controller < 0 ? MidiAt { s, 0xe0, (v * 128) & 0x7f, (v * 128) >> 7 } : MidiAt { s, 0xb0, controller, v });
        return events;
    };
    const auto join = joinEvents;

    // The keys go up at sample 60000, past the 55125 samples of a 1.25 second arpeggiator case, so
    // the chord stays held to the end.
    const auto held = chord ({ 60, 64, 67 }, 100, 100, 60000);
    std::vector<Case> cases {
        { "default note", {}, noteFor (60, 127, 0, 60000) },
        { "default chord", {}, chord ({ 60, 64, 67, 71 }, 100, 1000, 50000) },
        { "noise", { { "osc1Shape", 3.0f }, { "osc2Shape", 3.0f }, { "osc2Level", 50.0f } }, chord ({ 48, 55 }, 90, 0, 40000) },
        { "ring and drive",
          { { "osc2Shape", 2.0f }, { "osc2Range", 1.0f }, { "ringMod", 100.0f }, { "drive", 60.0f }, { "osc2Level", 30.0f }, { "osc1Fine", -7.0f } },
          noteFor (57, 110, 0, 50000) },
        { "dust and drift", { { "dust", 100.0f }, { "drift", 100.0f } }, chord ({ 50, 62 }, 80, 0, 70000) },
        { "lfo saw on osc 1 pitch", { { "modSource", 2.0f }, { "modDepth", 100.0f }, { "modDestOsc1Pitch", 1.0f } }, noteFor (64, 100, 0, 70000) },
        { "envelope to pulse width and vca",
          { { "osc1Shape", 2.0f }, { "osc1EnvToShape", 100.0f }, { "modSource", 3.0f }, { "modDepth", 70.0f }, { "modDestVca", 1.0f }, { "modDestOsc1Shape", 1.0f } },
          chord ({ 45, 69 }, 70, 0, 30000) },
        { "sustain pedal", {}, join ({ { pedal (0, 127) }, chord ({ 60, 67 }, 100, 500, 9000), { pedal (30000, 0) }, noteFor (67, 90, 40000, 50000) }) },
        { "wheels and volume", {},
          join ({ noteFor (62, 100, 0, 80000), ramp (-1, 64, 127, 1000, 50), ramp (1, 0, 127, 8000, 40), ramp (7, 127, 40, 14000, 60), ramp (11, 127, 80, 20000, 80) }),
          {}, 64 },
    };

    // The two slopes add up to 24 in each case, running from low-pass alone (0 and 24) through 12
    // and 12 to high-pass alone (24 and 0).
    for (int slope = 0; slope <= 24; slope += 6)
        cases.push_back ({ "slopes", { { "hpfSlope", (float) slope }, { "hpfCutoff", 200.0f }, { "hpfResonance", 30.0f }, { "hpfEnvAmount", 20.0f },
                                       { "hpfKeyTracking", 50.0f }, { "lpfSlope", (float) (24 - slope) }, { "lpfCutoff", 900.0f }, { "lpfResonance", 60.0f },
                                       { "lpfEnvAmount", 40.0f }, { "lpfKeyTracking", 100.0f }, { "env1Velocity", 60.0f }, { "osc2Level", 40.0f },
                                       { "osc2Shape", 1.0f }, { "osc2Range", -1.0f } },
                           chord ({ 48, 60 }, 100, 0, 40000), {}, 512, 1.25 });

    // Mode and rate move together, from mode 0 with rate 1 to mode 3 with rate 4, each with the
    // transport stopped and playing. Note 72 joins the held chord at sample 30000 and leaves at
    // 50000, so the set of held notes changes mid-run. Playing from 0 to 20 tenths covers the
    // whole 1.25 seconds.
    for (int mode = 0; mode < 4; ++mode)
        for (const bool playing : { false, true })
            cases.push_back ({ playing ? "arpeggiator playing" : "arpeggiator stopped",
                               { { "arpEnabled", 1.0f }, { "arpMode", (float) mode }, { "arpRate", (float) (mode + 1) }, { "env2Release", 30.0f } },
                               join ({ held, noteFor (72, 60, 30000, 50000) }),
                               playing ? std::vector<std::pair<int, int>> { { 0, 20 } } : std::vector<std::pair<int, int>> {}, 512, 1.25 });

    // Both rates rendered here, then checked by two runs of the model side by side.
    struct RateRun
    {
        double rate;
        std::unique_ptr<ReferenceRun> reference;
        std::vector<juce::String> names;
        std::map<juce::String, double> differences;
    };
    // Must be full before the model threads start: they hold references to its elements, and a
    // later push_back could move them.
    std::vector<RateRun> runs;

    for (const double rate : { 44100.0, 48000.0 })
    {
        RateRun run { rate, std::make_unique<ReferenceRun> ("synth.py", "synth"), {}, {} };
        // The synth takes no audio, so this one-sample buffer only fills the input argument.
        const juce::AudioBuffer<float> none (1, 1);

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            RenderPlan plan { static_cast<int> (c.seconds * rate), c.blockSize };
            for (const auto& [from, to] : c.playingSeconds)
                plan.playing.push_back ({ static_cast<int> (from * rate / 10), static_cast<int> (to * rate / 10) });

            // The events' samples are written for 44.1 kHz; at 48 kHz they keep their times.
            auto events = c.events;
            // Sample 60000 becomes 65306 at 48 kHz, the same moment in time. The change is made on
            // a copy because the cases are used again for the other rate.
            for (auto& e : events)
                e.sample = static_cast<int> (std::llround (e.sample * rate / 44100.0));

            auto synth = preparedSynth (*this, c.params, rate, c.blockSize);
            const auto rendered = renderInstrument (*synth, rate, plan, events);
            // Several cases share a name, such as the five called "slopes", so the index keeps the
            // keys of the result map apart.
            const auto name = juce::String (c.name) + " " + juce::String (i);
            run.names.push_back (name);
            // The model gets the rescaled events, the same ones the synth has just played.
            run.reference->add (name, none, rendered, referenceFields (rate, plan, c.params, events));
        }

        runs.push_back (std::move (run));
    }

    {
        // Each thread writes to the differences of its own run alone, so no lock is needed. Both
        // must be joined before the results are read and before the vector goes, since destroying
        // a joinable thread ends the program.
        std::vector<std::thread> models;
        for (auto& run : runs)
            models.emplace_back ([&run] { run.differences = run.reference->run(); });
        for (auto& t : models)
            t.join();
    }

    for (const auto& run : runs)
        for (const auto& name : run.names)
        {
            // A case without a result has to fail here, because `at` throws on a missing key.
            ASSERT_EQ (run.differences.count (name), 1u) << name;
            EXPECT_LT (run.differences.at (name), 1.0e-4) << name << " at " << run.rate << " Hz";
        }
}

TEST_F (Synth, TheOutputStageHoldsItsLevels)
{
    // One note of the default patch peaks near -8 dBFS with the filters open (they ring on
    // the naive saw's steps: the low-pass at 20 kHz, next to the Nyquist frequency, up to
    // about 0.58 at 44.1 kHz).
    {
        auto synth = preparedSynth (*this, { { "lpfSlope", 0.0f }, { "hpfSlope", 0.0f } }, 44100.0);
        const auto out = renderInstrument (*synth, 44100.0, { 44100 }, noteFor (60, 127, 0, 30000));
        EXPECT_NEAR (out.getMagnitude (0, 0, out.getNumSamples()), 0.40f, 0.005f);
    }

    // A voice sum of 1 (a full pulse in sustain, filters off, full volume) leaves the clipper at 0.5503.
    {
        auto synth = preparedSynth (*this, { { "osc1Shape", 2.0f }, { "osc1Level", 100.0f }, { "volume", 100.0f }, { "env2Sustain", 100.0f },
                                             { "hpfSlope", 0.0f }, { "lpfSlope", 0.0f } },
                                    44100.0);
        const auto out = renderInstrument (*synth, 44100.0, { 44100 }, noteFor (60, 127, 0, 40000));
        // Sample 20000 is about 0.45 seconds in, well before the note-off at 40000. The absolute
        // value lets the sample fall in either half of the pulse.
        EXPECT_NEAR (std::abs (out.getSample (0, 20000)), 0.5503f, 1.0e-4f);
    }

    // Notes 60 and 72 with full key tracking from 1 kHz share a low-pass at 1.5 kHz.
    {
        auto synth = preparedSynth (*this, { { "lpfKeyTracking", 100.0f }, { "lpfCutoff", 1000.0f } }, 44100.0);
        renderInstrument (*synth, 44100.0, { 4410 }, chord ({ 60, 72 }, 100, 0, 40000));
        // 1500 is the arithmetic mean of 1000 and 2000 Hz, the cutoffs an octave apart; a
        // geometric mean would give about 1414 and fail.
        EXPECT_FLOAT_EQ (synth->getLowPassCutoff(), 1500.0f);
    }
}

TEST_F (Synth, BeyondTwentyFourNotesTheQuietestFadesOutOverFiveMilliseconds)
{
    // Staggered starts in a long attack: the latest note is the quietest.
    auto synth = preparedSynth (*this, { { "env2Attack", 2000.0f } }, 44100.0);
    // Notes 40 to 64 start ten samples apart, so the 25th, note 64, arrives at sample 240 while
    // the others are still in their attack.
    std::vector<MidiAt> events;
    for (int n = 0; n < 25; ++n)
        events.push_back ({ n * 10, 0x90, 40 + n, 100 });

    // Stays at -1 when no voice is fading at sample 240, which fails the check after the render.
    int fadedNote = -1;
    renderSampleBySample (*synth, 44100.0, 25 * 10 + 230, events,
                          [&] (int i)
                          {
                              ASSERT_LE (unfadedVoices (*synth), 24) << i;
                              if (i != 240)
                                  return;
                              for (const auto& v : synth->getVoices())
                                  if (v.isFading())
                                  {
                                      // Five milliseconds at 44.1 kHz are 220.5 samples, cut to
                                      // 220. One of them has been rendered by the time of this
                                      // check, leaving 219.
                                      EXPECT_EQ (v.fadeLength, 220);
                                      EXPECT_EQ (v.fadeRemaining, 219);
                                      fadedNote = v.note;
                                  }
                          });
    EXPECT_EQ (fadedNote, 40 + 23) << "the most recent of the first 24 notes was the quietest";
    // The fade covers samples 240 to 459 and the render ends with 479, so only the 24 unfaded
    // notes should be left.
    const auto& voices = synth->getVoices();
    EXPECT_EQ (std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.isSounding(); }), 24)
        << "the faded voice is idle after 220 samples";
}

TEST_F (Synth, WithEveryVoiceBusyANoteTakesTheFadeNearestItsEnd)
{
    // 32 notes on successive samples: 24 sound, 8 are fading, the first of them nearest its end.
    auto synth = preparedSynth (*this, { { "env2Attack", 2000.0f } }, 48000.0);
    // Notes 30 to 62, one per sample. Five milliseconds are 240 samples at 48 kHz, so no fade can
    // run out by itself within these 33.
    std::vector<MidiAt> events;
    for (int n = 0; n < 33; ++n)
        events.push_back ({ n, 0x90, 30 + n, 100 });

    renderSampleBySample (*synth, 48000.0, 33, events,
                          [&] (int i)
                          {
                              ASSERT_LE (unfadedVoices (*synth), 24) << i;
                              if (i != 31)
                                  return;
                              // After sample 31 the 25th to 32nd notes have each pushed an earlier
                              // one into its fade: 24 unfaded and 8 fading make 32. Note 62, on
                              // the next sample, then finds no idle voice.
                              const auto& voices = synth->getVoices();
                              ASSERT_EQ (std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.isSounding(); }), 32);
                          });

    const auto& voices = synth->getVoices();
    const auto fading = std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.isFading(); });
    EXPECT_EQ (fading, 8) << "one fade was cut short, one began";
    const auto newest = std::find_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.note == 62; });
    ASSERT_NE (newest, voices.end());
    EXPECT_FALSE (newest->isFading());
    // Note 53 was the quietest when the 25th note came at sample 24, so its fade is the oldest and
    // has the fewest samples left.
    EXPECT_EQ (std::find_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.note == 30 + 24 - 1 && v.isSounding(); }), voices.end())
        << "the first fade, nearest its end, gave its voice to the new note";
}

TEST_F (Synth, AllNotesOffSilencesAtOnceAndKeepsThePedal)
{
    auto synth = preparedSynth (*this, {}, 44100.0);
    // Both keys go up at sample 100, so it is the pedal that keeps them sounding at the end of the
    // 4096 samples.
    renderInstrument (*synth, 44100.0, { 4096 }, joinEvents ({ { { 0, 0xb0, 64, 127 } }, chord ({ 60, 64 }, 100, 0, 100) }));
    ASSERT_EQ (unfadedVoices (*synth), 2) << "the pedal holds both";

    // Controller 123 is all notes off. It comes in the middle of a block and must stop the voices
    // although the pedal is down, without changing the pedal's own state.
    renderInstrument (*synth, 44100.0, { 512 }, { { 10, 0xb0, 123, 0 } });
    const auto& voices = synth->getVoices();
    EXPECT_TRUE (std::none_of (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.isSounding(); })) << "no release, no fade";
    EXPECT_TRUE (synth->getControllers().isPedalDown());
}

TEST_F (Synth, TheSameNoteAndVelocityDriftAlike)
{
    auto synth = preparedSynth (*this, { { "drift", 100.0f }, { "dust", 50.0f } }, 44100.0);
    const auto driftOf = [&] (int velocity)
    {
        renderInstrument (*synth, 44100.0, { 512 }, noteFor (60, velocity, 0, 1));
        const auto& voices = synth->getVoices();
        const auto v = std::find_if (voices.begin(), voices.end(), [] (const SynthVoice& x) { return x.isSounding(); });
        EXPECT_NE (v, voices.end());
        // Copies the values, because the next render changes the voices they are read from.
        const auto values = std::tuple { v->driftRate1, v->driftRate2, v->driftPhase1, v->driftPhase2, v->dustOffset };
        // Without this second of silence the next call could find the old note's voice instead of
        // its own.
        renderInstrument (*synth, 44100.0, { 44100 }, {}); // the release runs out
        return values;
    };

    // All three notes play on one synth, so equal values show that drift and dust follow from the
    // note and its velocity, not from how many notes came before.
    const auto first = driftOf (100);
    EXPECT_EQ (driftOf (100), first);
    EXPECT_NE (driftOf (101), first);
}

TEST_F (Synth, BackToBackNotesOfOnePitchBothSoundAtEveryBlockSize)
{
    // Twenty controllers and a note-off with the next note-on of the same key, all at one
    // sample: the note-off must stay before the note-on.
    for (const int blockSize : { 32, 64, 256, 512, 1024 })
    {
        auto synth = preparedSynth (*this, {}, 48000.0, blockSize);
        std::vector<MidiAt> events { { 0, 0x90, 60, 100 } };
        // Sample 3000 is inside a block at all five sizes, for example 24 samples into one of 32
        // and 440 into one of 512.
        const int seam = 3000;
        for (int i = 0; i < 20; ++i)
            events.push_back ({ seam, 0xb0, 20 + i, i });
        // With 22 events on one sample, any sorting by time on the way to the synth has to be
        // stable to keep this pair in order.
        events.push_back ({ seam, 0x80, 60, 0 });
        events.push_back ({ seam, 0x90, 60, 100 });

        renderInstrument (*synth, 48000.0, { 24000, blockSize }, events);
        const auto& voices = synth->getVoices();
        // The second note never gets a note-off, so it should be the one voice in sustain at the
        // end. A count of 0 means the note-off hit the new note, and 2 that the first was not
        // released.
        const auto held = std::count_if (voices.begin(), voices.end(), [] (const SynthVoice& v) { return v.note == 60 && v.ampStage == SynthVoice::sustain; });
        EXPECT_EQ (held, 1) << "block size " << blockSize;
    }
}
} // namespace quillmoor::plugintests
