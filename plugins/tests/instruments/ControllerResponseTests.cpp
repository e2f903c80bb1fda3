/*
 * Feeds MIDI messages to a ControllerResponse and checks what it gives back per sample: a pitch
 * ratio from the wheels and a gain from volume and expression. The result of handle() is a
 * separate signal, true when the notes held by the pedal have to go. Scenarios start from a fresh
 * object, whose output counts as silent until setOutputSilent (false); that state decides whether
 * a gain change jumps or glides. The rate is 44100 Hz throughout, so times turn directly into
 * sample counts.
 */
#include "plugins/instruments/ControllerResponse.h"

#include <gtest/gtest.h>

namespace quillmoor::plugintests
{
namespace
{
using instruments::ControllerResponse;

juce::MidiMessage cc (int number, int value)
{
    return juce::MidiMessage::controllerEvent (1, number, value);
}
} // namespace

TEST (ControllerResponse, TheWheelsBendAndVibratoOnlyMelodicInstruments)
{
    struct Case
    {
        const char* name;
        int wheel;
        bool melodic;
        float ratio;
    };
    // A full bend is two semitones: 2^(2/12) = 1.12246 and 2^(-2/12) = 0.89090. Fully up gives
    // 1.12245 because 16383 lies 8191 steps above the centre of 8192, one step fewer than there
    // are below it.
    const Case cases[] = {
        { "up", 16383, true, 1.12245f },
        { "down", 0, true, 0.89090f },
        { "centre", 8192, true, 1.0f },
        { "drum instrument", 16383, false, 1.0f },
    };

    for (const auto& c : cases)
    {
        ControllerResponse response;
        EXPECT_FALSE (response.handle (juce::MidiMessage::pitchWheel (1, c.wheel), 44100.0f, c.melodic));
        EXPECT_NEAR (response.nextPitchRatio (44100.0f), c.ratio, 1.0e-5f) << c.name;
    }

    // Mod wheel 127: +/-50 cents at 5 Hz, peaking a quarter cycle in.
    ControllerResponse vibrato;
    vibrato.handle (cc (1, 127), 44100.0f, true);
    float highest = 0.0f, lowest = 2.0f;
    // 8820 samples make one whole 5 Hz cycle, so the peak near sample 2205 and the trough near
    // sample 6615 both fall inside the loop.
    for (int i = 0; i < 44100 / 5; ++i)
    {
        const auto r = vibrato.nextPitchRatio (44100.0f);
        highest = std::max (highest, r);
        lowest = std::min (lowest, r);
    }
    EXPECT_NEAR (highest, std::exp2 (50.0f / 1200.0f), 1.0e-5f);
    EXPECT_NEAR (lowest, std::exp2 (-50.0f / 1200.0f), 1.0e-5f);
}

TEST (ControllerResponse, VolumeJumpsAfterSilenceAndGlidesWhileSounding)
{
    // The controller value is squared: (64 / 127)^2 is about 0.254.
    const auto expected = (64.0f / 127.0f) * (64.0f / 127.0f);

    ControllerResponse silent;
    silent.handle (cc (7, 64), 44100.0f, false);
    EXPECT_FLOAT_EQ (silent.nextGain(), expected) << "after silence the gain jumps";

    ControllerResponse sounding;
    sounding.setOutputSilent (false);
    sounding.handle (cc (7, 64), 44100.0f, false);
    float previous = 1.0f;
    // The glide lasts 10 ms, 441 samples at this rate. Its first 440 gains must fall strictly and
    // stay above the target, so a glide that stalls or arrives early fails here.
    for (int i = 0; i < 440; ++i)
    {
        const auto g = sounding.nextGain();
        ASSERT_LT (g, previous) << i;
        ASSERT_GT (g, expected) << i;
        previous = g;
    }
    EXPECT_EQ (sounding.nextGain(), expected) << "the glide ends exactly on the target after 441 samples";

    // Either controller at zero mutes by itself, with the other left at its starting value.
    for (const auto& [number, value] : { std::pair { 7, 0 }, std::pair { 11, 0 } })
    {
        ControllerResponse muted;
        muted.handle (cc (number, value), 44100.0f, false);
        EXPECT_EQ (muted.nextGain(), 0.0f) << number;
    }
}

TEST (ControllerResponse, ThePedalAndTheResetTellWhenHeldNotesGo)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> messages;
        bool melodic;
        std::vector<bool> answers;
    };
    // Only the change from down to up answers true. A value of 70 still counts as down, and a
    // second up (10 after 0) finds nothing more to let go.
    const Case cases[] = {
        { "pedal down then up", { { 64, 127 }, { 64, 0 } }, true, { false, true } },
        { "pedal stays down", { { 64, 100 }, { 64, 70 } }, true, { false, false } },
        { "up twice", { { 64, 127 }, { 64, 0 }, { 64, 10 } }, true, { false, true, false } },
        { "reset with the pedal down", { { 64, 127 }, { 121, 0 } }, true, { false, true } },
        { "reset on a drum instrument", { { 64, 127 }, { 121, 0 } }, false, { false, false } },
    };

    for (const auto& c : cases)
    {
        ControllerResponse response;
        for (size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_EQ (response.handle (cc (c.messages[i].first, c.messages[i].second), 44100.0f, c.melodic), c.answers[i]) << c.name << " " << i;
    }

    // The reset centres the wheels and lifts the pedal but keeps the volume.
    ControllerResponse reset;
    reset.handle (cc (7, 64), 44100.0f, true);
    reset.handle (cc (11, 10), 44100.0f, true);
    reset.handle (juce::MidiMessage::pitchWheel (1, 0), 44100.0f, true);
    reset.handle (cc (64, 127), 44100.0f, true);
    reset.handle (cc (121, 0), 44100.0f, true);
    EXPECT_EQ (reset.getVolume(), 64);
    EXPECT_FALSE (reset.isPedalDown());
    EXPECT_EQ (reset.nextPitchRatio (44100.0f), 1.0f);
    // Expression stood at 10 before the reset, so this gain shows that it went back to 127 while
    // the volume stayed at 64.
    EXPECT_FLOAT_EQ (reset.nextGain(), ControllerResponse::gainOf (64, 127));
}

TEST (ControllerResponse, ReleasingResourcesKeepsTheControllersButLiftsThePedal)
{
    ControllerResponse response;
    response.setOutputSilent (false);
    response.handle (juce::MidiMessage::pitchWheel (1, 16383), 44100.0f, true);
    response.handle (cc (64, 127), 44100.0f, true);
    response.handle (cc (7, 64), 44100.0f, true); // a glide is under way
    response.releaseKeepingControllers();

    EXPECT_FALSE (response.isPedalDown());
    EXPECT_NEAR (response.nextPitchRatio (44100.0f), 1.12245f, 1.0e-5f);
    EXPECT_FLOAT_EQ (response.nextGain(), ControllerResponse::gainOf (64, 127)) << "the first sample already has the new gain";
}
} // namespace quillmoor::plugintests
