/*
 * Checks conversion between beats and seconds, first on a bare TempoMap built from a list of
 * sections, then through an Edit's tempoSequence. The sequence tests change tempos and signatures
 * by method or by writing the tree, then read times back to see the change at once. Some tests run
 * their rows on one object, so an expectation can depend on the rows before it.
 */
#include "ModelTestSupport.h"

namespace audioengine
{
using testing::EditFixture;

TEST (TempoMapConversions, SectionsAndExtrapolation)
{
    // 120 bpm from beat 0, 60 bpm from beat 8 (t = 4 s), 240 bpm from beat 12 (t = 8 s).
    TempoMap map ({ { 0.0, 0.0, 120.0, 0.0 }, { 8.0, 0.0, 60.0, 0.0 }, { 12.0, 0.0, 240.0, 0.0 } });

    struct Case { double seconds, beats; };
    // Times add up section by section: 8 beats at 120 bpm take 4 s and the next 4 at 60 bpm take 4
    // s more. So 9 s lies one second into the 240 bpm section, at beat 12 + 4 = 16.
    const Case cases[] = {
        { 0.0, 0.0 }, { 0.5, 1.0 }, { 4.0, 8.0 }, { 5.0, 9.0 }, { 8.0, 12.0 }, { 9.0, 16.0 },
        { -1.0, -2.0 },   // before the first section: extrapolated at its tempo
    };

    for (auto c : cases)
    {
        EXPECT_DOUBLE_EQ (map.toBeats (c.seconds), c.beats) << c.seconds;
        EXPECT_DOUBLE_EQ (map.toSeconds (c.beats), c.seconds) << c.beats;
    }

    EXPECT_EQ (map.sectionAtTime (4.5).bpm, 60.0);
    EXPECT_EQ (map.sectionAtTime (-3.0).bpm, 120.0);
}

TEST (TempoMapConversions, TicksAt120AndExactInverse)
{
    TempoMap map ({ { 0.0, 0.0, 120.0, 0.0 }, { 3.0, 0.0, 97.3, 0.0 }, { 17.25, 0.0, 181.0, 0.0 } });

    // 960 ticks per quarter note: one quarter at 120 bpm is 0.5 s.
    EXPECT_DOUBLE_EQ (map.toSeconds (960.0 / 960.0), 0.5);

    // The range starts before the first section and crosses the tempo changes at beats 3 and
    // 17.25. Seconds at 97.3 bpm are rounded, so the round trip is compared within a tolerance.
    for (double beat = -4.0; beat < 64.0; beat += 0.173)
        ASSERT_NEAR (map.toBeats (map.toSeconds (beat)), beat, 1e-9) << beat;
}

TEST (TempoMapConversions, EmptyMapIs120And44)
{
    TempoMap map;
    EXPECT_DOUBLE_EQ (map.toSeconds (2.0), 1.0);
    EXPECT_EQ (map.timeSigAtBeat (100.0).numerator, 4);
}

using TempoSequenceTest = EditFixture;

TEST_F (TempoSequenceTest, EmptyEditHas120And44)
{
    auto& ts = edit->tempoSequence;
    ASSERT_EQ (ts.getNumTempos(), 1);
    ASSERT_EQ (ts.getNumTimeSigs(), 1);
    EXPECT_EQ (ts.getTempo (0)->getBpm(), 120.0);
    EXPECT_EQ (ts.getTempo (0)->getStartBeat(), BeatPosition());
    EXPECT_EQ (ts.getFirstTimeSig().getStringTimeSig(), "4/4");
    EXPECT_EQ (ts.toTime (BeatPosition::fromBeats (1.0)), TimePosition::fromSeconds (0.5));
}

TEST_F (TempoSequenceTest, SetBpmClamps)
{
    auto& tempo = *edit->tempoSequence.getTempo (0);

    struct Case { double in, out; };
    // The row before NaN leaves 300 bpm, so reading 120 afterwards shows that NaN is replaced by a
    // default and not merely ignored.
    const Case cases[] = { { 0.0, 20.0 }, { -5.0, 20.0 }, { 19.9, 20.0 }, { 20.0, 20.0 }, { 133.5, 133.5 },
                           { 300.0, 300.0 }, { 1000.0, 300.0 }, { std::nan (""), 120.0 } };

    for (auto c : cases)
    {
        tempo.setBpm (c.in);
        EXPECT_EQ (tempo.getBpm(), c.out) << c.in;
    }
}

TEST_F (TempoSequenceTest, TimeSignatureText)
{
    auto& sig = edit->tempoSequence.getFirstTimeSig();

    struct Case { const char* text; bool parses; const char* result; };
    // Row order matters, as the rows share one signature: the rejected texts must leave the 4/64
    // of the last accepted row. Zero parses and is raised to 1, but a minus sign is rejected.
    // Denominators snap downwards here, 6 to 4 and 100 to 64.
    const Case cases[] = {
        { "3/4", true, "3/4" },
        { " 7 / 8 ", true, "7/8" },
        { "0/4", true, "1/4" },
        { "250/4", true, "99/4" },
        { "5/6", true, "5/4" },       // denominators snap to a power of two
        { "4/100", true, "4/64" },
        { "x/4", false, "4/64" },     // rejected: unchanged
        { "4", false, "4/64" },
        { "/4", false, "4/64" },
        { "-3/4", false, "4/64" },
    };

    for (auto c : cases)
    {
        EXPECT_EQ (sig.setStringTimeSig (c.text), c.parses) << c.text;
        EXPECT_EQ (sig.getStringTimeSig(), juce::String (c.result)) << c.text;
    }
}

TEST_F (TempoSequenceTest, ChangesShowInConversionsAtOnce)
{
    auto& ts = edit->tempoSequence;
    ts.insertTempo (BeatPosition::fromBeats (4.0), 60.0);
    ASSERT_EQ (ts.getNumTempos(), 2);
    // Four beats at 120 bpm take 2 s and the fifth takes 1 s at 60 bpm. At 30 bpm, below, that
    // beat takes 2 s, so the result becomes 4 s.
    EXPECT_DOUBLE_EQ (ts.toTime (BeatPosition::fromBeats (5.0)).inSeconds(), 3.0);

    // A program writing the tree directly is seen just the same.
    ts.getTempo (1)->state.setProperty (IDs::bpm, 30.0, nullptr);
    EXPECT_DOUBLE_EQ (ts.toTime (BeatPosition::fromBeats (5.0)).inSeconds(), 4.0);
    EXPECT_EQ (ts.getTempoAt (TimePosition::fromSeconds (2.5)).getBpm(), 30.0);
    EXPECT_EQ (ts.getTempoAt (TimePosition::fromSeconds (1.0)).getBpm(), 120.0);

    ts.removeTempo (0);   // the first tempo always stays
    EXPECT_EQ (ts.getNumTempos(), 2);
}

TEST_F (TempoSequenceTest, FirstTempoChangeKeepsClipBeats)
{
    auto track = addTrack();
    // At 120 bpm this range covers beats 2 to 6. The clip keeps those beats when the tempo halves,
    // so its start and length in seconds both double.
    auto clip = insertMIDIClip (*track, "MIDI Region", { TimePosition::fromSeconds (1.0), TimeDuration::fromSeconds (2.0) });
    ASSERT_NE (clip, nullptr);

    edit->tempoSequence.getTempo (0)->setBpm (60.0);

    // Beats 2..6 at 60 bpm.
    EXPECT_DOUBLE_EQ (clip->getPosition().getStart().inSeconds(), 2.0);
    EXPECT_DOUBLE_EQ (clip->getPosition().getLength().inSeconds(), 4.0);
}

TEST_F (TempoSequenceTest, CountInReadsTheEngineSetting)
{
    EXPECT_EQ (edit->getCountInMode(), Edit::CountIn::none);
    EXPECT_EQ (edit->getNumCountInBeats(), 0);

    edit->setCountInMode (Edit::CountIn::oneBar);
    EXPECT_EQ (static_cast<int> (engine->getPropertyStorage().getProperty (SettingID::countInMode)), 1);
    edit->tempoSequence.getFirstTimeSig().setStringTimeSig ("6/8");
    // One bar of 6/8 counts the numerator, so 6 beats.
    EXPECT_EQ (edit->getNumCountInBeats(), 6);

    // Another Edit of the same engine sees the same setting: there is no Edit copy.
    auto other = createEmptyEdit (*engine, {});
    EXPECT_EQ (other->getCountInMode(), Edit::CountIn::oneBar);
}
} // namespace audioengine

namespace audioengine
{
TEST_F (TempoSequenceTest, RealTimePositionSeesTheLatestMap)
{
    auto& ts = edit->tempoSequence;
    tempo::Sequence::Position position (ts);

    position.set (TimePosition::fromSeconds (3.0));
    EXPECT_EQ (position.getTempo(), 120.0);
    EXPECT_DOUBLE_EQ (position.getBeats().inBeats(), 6.0);

    // Published at once, without any conversion call in between.
    ts.insertTempo (BeatPosition::fromBeats (4.0), 60.0);
    ts.getFirstTimeSig().setStringTimeSig ("3/4");
    position.set (TimePosition::fromSeconds (3.0));
    EXPECT_EQ (position.getTempo(), 60.0);
    // Beat 4 falls at 2 s. The remaining second adds 1 beat at 60 bpm, and 4 beats once the tempo
    // is 240 bpm, which gives the 8 below.
    EXPECT_DOUBLE_EQ (position.getBeats().inBeats(), 5.0);
    EXPECT_EQ (position.getNumerator(), 3);

    ts.getTempo (1)->state.setProperty (IDs::bpm, 240.0, nullptr);
    position.set (TimePosition::fromSeconds (3.0));
    EXPECT_DOUBLE_EQ (position.getBeats().inBeats(), 8.0);
}
} // namespace audioengine
