/*
 * Tests the FIFO, the split device and its device type against a simulated backend, without sound
 * hardware. SplitRig joins a manual clock and the backend built on it: a test adds devices, opens
 * and starts a pair with SplitPassThrough as the callback, and calls advance() to run stream
 * cycles in simulated time. Inputs carry a counter signal by default, so a recorded output sample
 * tells which input frame it came from. The tests call checkTimedRules(),
 * handlePropertyChangesNow() and handleDeviceListChangeNow() themselves after moving time or
 * changing a device, which fixes when a reaction may happen.
 */
#include "devices/SplitCoreAudioIODeviceType.h"
#include "testing/SimulatedSplitBackend.h"
#include "testing/TestSupport.h"

#include "audioengine/testing/RealTimeChecker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor
{
namespace
{
using testing::SimulatedSplitBackend;
using testing::SimulatedSplitDevice;

// Becomes JUCE's current logger for its lifetime and puts the former one back at the end. Tests
// declare it before the rig, so it is still in place while the device and the backend are
// destroyed.
class SplitLog final : public juce::Logger
{
public:
    SplitLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~SplitLog() override { juce::Logger::setCurrentLogger (previous); }

    // Counts lines, not occurrences: a line with the text twice adds 1. A common prefix can
    // therefore be counted to show that no other message of its kind was logged.
    int count (const juce::String& text) const
    {
        const juce::ScopedLock sl (lock);
        int n = 0;
        for (const auto& line : lines)
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    juce::String find (const juce::String& text) const
    {
        const juce::ScopedLock sl (lock);
        for (const auto& line : lines)
            if (line.contains (text))
                return line;
        return {};
    }

private:
    // Borrowed, not owned, and null if no logger was set before.
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
};

/** Copies input channel 0 to every output (or plays a constant without input); counts calls. */
struct SplitPassThrough final : juce::AudioIODeviceCallback
{
    std::atomic<int> calls { 0 }, lastNumInputs { -1 }, lastNumOutputs { -1 }, lastNumSamples { 0 };
    // Not zero, so output made by the callback without an input can be told from silence.
    float constant = 0.25f;
    bool started = false, stopped = false;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        ++calls;
        lastNumInputs = numInputs;
        lastNumOutputs = numOutputs;
        lastNumSamples = numSamples;
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                outputs[c][i] = numInputs > 0 ? inputs[0][i] : constant;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override { started = true; }
    void audioDeviceStopped() override { stopped = true; }
};

/** A counter signal: frame n of the capture stream carries (n % 1000 + 1) / 1000. */
float splitCounterSignal (int, std::int64_t frame)
{
    // The + 1 keeps every value above zero, so a zero in a recording is silence and not signal.
    // Frame 0 gives 0.001, frame 999 gives 1.0 and frame 1000 starts again at 0.001. The channel
    // is ignored, so all inputs carry the same values.
    return static_cast<float> (frame % 1000 + 1) / 1000.0f;
}

struct SplitRig
{
    // Must stay declared before the backend, whose initialiser uses it.
    ManualClock clock;
    std::shared_ptr<SimulatedSplitBackend> backend = std::make_shared<SimulatedSplitBackend> (clock);

    // `edit` runs after the defaults are set, so it can replace any of them, the input signal
    // included. The returned id is what the other calls on the backend take.
    split::DeviceId add (const juce::String& name, int inputs, int outputs, std::function<void (SimulatedSplitDevice&)> edit = {})
    {
        SimulatedSplitDevice d;
        d.name = name;
        d.inputChannels = inputs;
        d.outputChannels = outputs;
        d.input = splitCounterSignal;
        if (edit)
            edit (d);
        return backend->addDevice (std::move (d));
    }

    // `none` is separate from the input id: for an output-only device the tests pass the output's
    // id as the input too and set the flag.
    std::unique_ptr<SplitCoreAudioIODevice> device (split::DeviceId in, split::DeviceId out, bool none = false)
    {
        return std::make_unique<SplitCoreAudioIODevice> (backend, "split", in, out, none);
    }
};

// Sets 256 bits, more than any device here has channels (80 at most), so opening must cut the mask
// down to the channels that exist.
juce::BigInteger splitAllChannels()
{
    juce::BigInteger all;
    all.setRange (0, 256, true);
    return all;
}

juce::BigInteger splitChannels (int n)
{
    juce::BigInteger mask;
    mask.setRange (0, n, true);
    return mask;
}
} // namespace

//==============================================================================
TEST (SplitDeviceFifo, PrimesWrapsAndCountsWhatDidNotFit)
{
    SplitIoFifo fifo;
    // The ring keeps one slot empty to tell full from empty, hence 16 usable frames of 17. The 4
    // is the cushion of silence that is ready from the start.
    fifo.configure (1, 4);   // capacity 17: 16 frames fit
    EXPECT_EQ (fifo.capacity, 17);
    EXPECT_EQ (fifo.readyFrames(), 4);

    // Filled with -1 so that the zeros checked below prove that pull() wrote them.
    std::vector<float> out (8, -1.0f), in (8);
    float* dest[] = { out.data() };
    const float* source[] = { in.data() };

    fifo.pull (dest, 1, 8);
    EXPECT_EQ (out, std::vector<float> (8, 0.0f)) << "before the first push the output is silent";
    EXPECT_EQ (fifo.underrunEvents.load(), 0) << "and nothing is counted";
    EXPECT_EQ (fifo.readyFrames(), 4) << "the cushion is still there";

    // Around the ring a few times: the cushion of silence comes first, then every frame in order.
    std::vector<float> played;
    // Ten blocks of 6 are 60 frames, which takes the positions around the 17 slots more than three
    // times. Each round starts and ends with 4 frames ready.
    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < 6; ++i)
            in[static_cast<size_t> (i)] = static_cast<float> (block * 6 + i + 1);
        // Pushing first raises the fill from 4 to 10, within the 16 that fit, and the pull brings
        // it back to 4. Nothing is lost or missing on the way, as the two counters confirm.
        fifo.push (source, 1, 6);
        fifo.pull (dest, 1, 6);
        played.insert (played.end(), out.begin(), out.begin() + 6);
    }
    // Of the 60 frames played the first 4 are the cushion, which leaves 56 of the input to
    // compare. Input frames 57 to 60 are still in the ring.
    for (int i = 0; i < 56; ++i)
        ASSERT_EQ (played[static_cast<size_t> (i + 4)], static_cast<float> (i + 1)) << "frame " << i;
    EXPECT_EQ (fifo.overflowFrames.load(), 0);
    EXPECT_EQ (fifo.underrunEvents.load(), 0);

    // 16 fit: pushing 24 onto 4 ready loses 12; pulling 8 from 0 counts one underrun.
    fifo.push (source, 1, 8);
    // The first push took the fill from 4 to 12. This one has room for 4 of its 8 frames and the
    // next for none, so 4 + 8 = 12 are lost. A push that doesn't fit stores what it can.
    fifo.push (source, 1, 8);
    fifo.push (source, 1, 8);
    EXPECT_EQ (fifo.overflowFrames.load(), 12);
    EXPECT_EQ (fifo.freeFrames(), 0);
    // Two pulls of 8 empty the 16 frames. The third finds nothing, plays silence and counts as one
    // event, not as 8 frames.
    for (int i = 0; i < 2; ++i)
        fifo.pull (dest, 1, 8);
    fifo.pull (dest, 1, 8);
    EXPECT_EQ (fifo.underrunEvents.load(), 1);
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));
}

//==============================================================================
struct SplitNegotiationCase
{
    const char* what;
    std::vector<split::Range> inputRates, outputRates;
    // A request of 0 leaves the choice of rate to the device.
    double requested;
    bool outputRefuses;
    int outputSwitchMs;
    // Compared only where opening succeeds; the failing cases hold 0 here.
    double expectedRate;
    const char* expectedError;
};

class SplitDeviceRates : public ::testing::TestWithParam<SplitNegotiationCase> {};

TEST_P (SplitDeviceRates, OpenAtTheCommonRateOrSayWhy)
{
    const auto& c = GetParam();
    SplitRig rig;
    // Each device starts at the first rate in its list. In the slow-switch case the output
    // therefore begins at 44100 and has to be moved to 48000 before the open can succeed.
    const auto in = rig.add ("In", 2, 0, [&] (auto& d) { d.rates = c.inputRates; d.rate = c.inputRates.front().minimum; });
    const auto out = rig.add ("Out", 0, 2, [&] (auto& d)
    {
        d.rates = c.outputRates;
        d.rate = c.outputRates.front().minimum;
        d.refusesRates = c.outputRefuses;
        d.rateSwitchMs = c.outputSwitchMs;
    });

    auto device = rig.device (in, out);
    const auto error = device->open (splitAllChannels(), splitAllChannels(), c.requested, 256);
    EXPECT_EQ (error, juce::String (c.expectedError)) << c.what;
    // A failed open must not leave the device open, and a successful one must not return a
    // message.
    EXPECT_EQ (device->isOpen(), error.isEmpty()) << c.what;
    if (error.isEmpty())
    {
        EXPECT_EQ (device->getCurrentSampleRate(), c.expectedRate) << c.what;
    }
}

// Where no rate is requested, the lowest common one is expected: 48000 from 48000 and 96000, 22050
// from 22050 and 32000. The refusing output stays at 44100, and the error names the rates both
// devices really run at.
INSTANTIATE_TEST_SUITE_P (Devices, SplitDeviceRates, ::testing::Values (
    SplitNegotiationCase { "48 and 96 kHz in common", { { 44100, 44100 }, { 48000, 48000 }, { 96000, 96000 } }, { { 48000, 48000 }, { 96000, 96000 } }, 0, false, 0, 48000, "" },
    SplitNegotiationCase { "only low rates in common", { { 22050, 22050 }, { 32000, 32000 }, { 48000, 48000 } }, { { 22050, 22050 }, { 32000, 32000 } }, 0, false, 0, 22050, "" },
    SplitNegotiationCase { "a continuous range counts its standard rates", { { 8000, 96000 } }, { { 44100, 44100 }, { 48000, 48000 } }, 0, false, 0, 44100, "" },
    SplitNegotiationCase { "nothing in common", { { 48000, 48000 } }, { { 44100, 44100 } }, 0, false, 0, 0, "No common sample rate available" },
    SplitNegotiationCase { "a slow switch is waited for", { { 48000, 48000 } }, { { 44100, 44100 }, { 48000, 48000 } }, 48000, false, 200, 48000, "" },
    SplitNegotiationCase { "a device that keeps its own rate", { { 48000, 48000 } }, { { 44100, 44100 }, { 48000, 48000 } }, 48000, true, 0, 0,
                      "Input and output devices could not be set to the same sample rate (input=48000.0 Hz, output=44100.0 Hz)" }));

struct SplitSizeCase
{
    std::vector<split::Range> ranges;
    int expected;
};

class SplitDeviceBufferSizes : public ::testing::TestWithParam<SplitSizeCase> {};

// Asks for the default before opening, then opens with a size of 0 and expects the same number.
// For 14 to 4096 the first size of at least 256 is 256 itself; for 64 to 128 none is that large,
// so the last one, 128, is taken.
TEST_P (SplitDeviceBufferSizes, TheDefaultIsTheFirstOfAtLeast256ElseTheLast)
{
    SplitRig rig;
    const auto id = rig.add ("Both", 2, 2, [&] (auto& d) { d.periodSizes = GetParam().ranges; });
    auto device = rig.device (id, id);
    EXPECT_EQ (device->getDefaultBufferSize(), GetParam().expected);
    // Without any size range there is a default of 512 to report, but opening is not tried.
    if (! GetParam().ranges.empty())
    {
        ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 0, 0).isEmpty());
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P (Devices, SplitDeviceBufferSizes, ::testing::Values (SplitSizeCase { { { 14, 4096 } }, 256 },
                                                                             SplitSizeCase { { { 64, 128 } }, 128 },
                                                                             SplitSizeCase { {}, 512 }));

// The minimum of 14 becomes 16, and the multiples 32, 64 and 96 follow. The next one, 128, is
// above the maximum of 100 and is left out.
TEST (SplitDeviceBufferSizes, TheListStartsAtTheRoundedMinimumThenMultiplesOf32)
{
    const auto sizes = SplitCoreAudioIODevice::sizesFromRanges ({ { 14, 100 } });
    EXPECT_EQ (sizes, (juce::Array<int> { 16, 32, 64, 96 }));
}

// intersectChannelMask writes the usable channels into its first argument and returns how many
// there are. Bits 4 to 7 on a two-channel device match nothing, so both channels are switched on
// instead of none.
TEST (SplitDeviceChannels, AskingOnlyForMissingChannelsActivatesAllOfThem)
{
    juce::BigInteger mask, beyond;
    beyond.setRange (4, 4, true);
    EXPECT_EQ (SplitCoreAudioIODevice::intersectChannelMask (mask, beyond, 2), 2);
    EXPECT_EQ (mask, splitChannels (2));

    juce::BigInteger some;
    some.setBit (1);
    some.setBit (5);
    // Of bits 1 and 5, only bit 1 exists on four channels. With no channels at all there is
    // nothing to fall back on, so the count is 0 and the bit left in the mask by this call is
    // cleared.
    EXPECT_EQ (SplitCoreAudioIODevice::intersectChannelMask (mask, some, 4), 1);
    EXPECT_EQ (SplitCoreAudioIODevice::intersectChannelMask (mask, some, 0), 0);
    EXPECT_TRUE (mask.isZero());
}

//==============================================================================
TEST (SplitDeviceStreaming, TheOutputPlaysSilenceThenTheCushionThenTheInputInOrder)
{
    SplitRig rig;
    const auto in = rig.add ("In", 1, 0, [] (auto& d) { d.periodSize = 64; });
    const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.periodSize = 64; });
    auto device = rig.device (in, out);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 64).isEmpty());

    SplitPassThrough engine;
    // Recording and stalling are set before the start, so the recording holds the very first
    // output cycle and the input can't deliver before it.
    rig.backend->recordOutput (out, true);
    rig.backend->stallInput (in, true);
    device->start (&engine);
    ASSERT_TRUE (device->isPlaying());
    EXPECT_TRUE (engine.started);

    // The input side delivers its first block only after a few output cycles.
    rig.backend->advance (10);
    const auto outputCyclesBeforeInput = rig.backend->numCycles (out, false);
    EXPECT_GT (outputCyclesBeforeInput, 5);
    rig.backend->stallInput (in, false);
    rig.backend->advance (490);
    const auto played = rig.backend->recordedOutput (out);
    ASSERT_EQ (played.size(), 2u);
    ASSERT_GT (played[0].size(), 2000u);

    // Silence until the input delivered once (not counted as underruns), then the cushion
    // (64 frames), then frame 0 of the input onward on both channels.
    const auto first = std::find_if (played[0].begin(), played[0].end(), [] (float s) { return s != 0.0f; }) - played[0].begin();
    // The counter signal has no zeros, so the first other value is input frame 0. Before it come
    // 64 frames for each output cycle without input, then the 64 of the cushion: seven such cycles
    // would give 448 + 64 = 512.
    EXPECT_EQ (first, 64 * outputCyclesBeforeInput + 64);
    // Compares every frame up to the end of the recording. One frame lost or doubled would shift
    // all later ones, so this also proves that the FIFO kept the order.
    for (size_t i = 0; i + static_cast<size_t> (first) < played[0].size(); ++i)
    {
        ASSERT_EQ (played[0][i + static_cast<size_t> (first)], splitCounterSignal (0, static_cast<std::int64_t> (i))) << "frame " << i;
        ASSERT_EQ (played[1][i + static_cast<size_t> (first)], played[0][i + static_cast<size_t> (first)]);
    }

    const auto telemetry = device->readDropoutTelemetry();
    EXPECT_EQ (telemetry.path, "split_fifo");
    EXPECT_TRUE (telemetry.usesFifo);
    EXPECT_EQ (telemetry.underrunEvents, 0);
    EXPECT_EQ (telemetry.overflowFrames, 0);
    // The mask asked for 256 inputs, and the callback gets the one that exists.
    EXPECT_EQ (engine.lastNumInputs.load(), 1);

    device->stop();
    EXPECT_TRUE (engine.stopped);
    EXPECT_FALSE (rig.backend->isStreamRunning (in, true));
    EXPECT_FALSE (rig.backend->isStreamRunning (out, false));
}

struct SplitPathCase
{
    const char* what;
    // `inputNone` is the user's choice, while `inputHasChannels` decides whether the shared device
    // has 2 inputs or 0. Either one can leave the device without an input.
    bool sameDevice, inputNone, inputHasChannels;
    const char* path;
};

class SplitDevicePaths : public ::testing::TestWithParam<SplitPathCase> {};

// With an input, the input stream runs the callback and a FIFO carries the result to the output.
// Without one, the output stream calls it directly, and the telemetry, the cycle counts and the
// first recorded sample must all agree on that.
TEST_P (SplitDevicePaths, TheTelemetryNamesThePathAndAnOutputOnlyDeviceRunsTheCallbackItself)
{
    const auto& c = GetParam();
    SplitRig rig;
    const auto both = rig.add ("Both", c.inputHasChannels ? 2 : 0, 2, [] (auto& d) { d.periodSize = 128; });
    const auto other = rig.add ("Other", 2, 2, [] (auto& d) { d.periodSize = 128; });
    // The second device is the input just in the two-device case; in the others the output's id is
    // passed for both sides.
    auto device = rig.device (c.sameDevice || c.inputNone ? both : other, both, c.inputNone);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 128).isEmpty());

    SplitPassThrough engine;
    rig.backend->recordOutput (both, true);
    device->start (&engine);
    rig.backend->advance (100);

    const auto reading = device->readDropoutTelemetry();
    EXPECT_EQ (reading.path, juce::String (c.path)) << c.what;
    const bool drives = juce::String (c.path) == "output_drives";
    EXPECT_EQ (reading.usesFifo, ! drives) << c.what;
    EXPECT_EQ (device->runsWithoutInput(), drives) << c.what;
    if (drives)
    {
        // A fill of -1 marks that there is no FIFO, as 0 would read as an empty one.
        EXPECT_EQ (reading.fifoFill, -1.0) << c.what;
        EXPECT_EQ (engine.lastNumInputs.load(), 0) << c.what;
        EXPECT_EQ (rig.backend->numCycles (both, true), 0) << c.what << ": no input stream runs";
        // The first sample is already the callback's 0.25. With a FIFO the recording would open
        // with the cushion's zeros.
        EXPECT_EQ (rig.backend->recordedOutput (both)[0].front(), engine.constant) << c.what << ": no cushion without a FIFO";
    }
}

// The last case doesn't set the none flag. The input side is dropped there because the chosen
// device has no input channels.
INSTANTIATE_TEST_SUITE_P (Devices, SplitDevicePaths, ::testing::Values (
    SplitPathCase { "two devices", false, false, true, "split_fifo" },
    SplitPathCase { "one device through two streams", true, false, true, "split_same_device" },
    SplitPathCase { "input chosen as none", true, true, true, "output_drives" },
    SplitPathCase { "an input device without input channels", true, false, false, "output_drives" }));

TEST (SplitDeviceStreaming, EachShortOutputCycleCountsOneUnderrunAndEightyInterleavedChannelsStaySilent)
{
    SplitRig rig;
    // The input delivers 64 frames a cycle, the output wants 256: it drains the FIFO faster
    // than it fills until the input catches up.
    const auto in = rig.add ("In", 2, 0, [] (auto& d) { d.periodSize = 64; d.periodSizes = { { 64, 64 } }; });
    // The output accepts 256 frames and nothing else, so the request for 64 below leaves the two
    // sides with different sizes.
    const auto out = rig.add ("Wide", 0, 80, [] (auto& d) { d.periodSize = 256; d.periodSizes = { { 256, 256 } }; d.interleavedOutput = true; });
    auto device = rig.device (in, out);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 64).isEmpty());
    EXPECT_EQ (device->readDropoutTelemetry().outputBufferSize, 256);

    SplitPassThrough engine;
    rig.backend->recordOutput (out, true);
    device->start (&engine);
    rig.backend->advance (1000);

    // Both run at 48 kHz: 4 input cycles per output cycle, with a cushion of 256 frames
    // (a whole output cycle), so the steady state has no underrun; only the very first
    // output cycle (before the input delivered) plays silence without counting.
    EXPECT_EQ (device->readDropoutTelemetry().underrunEvents, 0);

    const auto played = rig.backend->recordedOutput (out);
    ASSERT_EQ (played.size(), 80u);
    // The callback copies a signal that has no zeros, so zeros on all 80 channels are not the
    // input's doing. The callback still runs, which the count below shows.
    for (const auto& channel : played)
        ASSERT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float s) { return s == 0.0f; }));
    // One second at 48 kHz is 750 input cycles of 64 frames.
    EXPECT_GT (engine.calls.load(), 700);

    // Stall the input for a while: every output cycle that finds too little counts once.
    rig.backend->stallInput (in, true);
    const auto outputCycles = rig.backend->numCycles (out, false);
    // 100 ms are 4800 frames, or nearly 19 output cycles of 256, so the stall outlasts the cushion
    // many times over.
    rig.backend->advance (100);
    const auto shortCycles = rig.backend->numCycles (out, false) - outputCycles;
    rig.backend->stallInput (in, false);
    // The cushion and what was ready cover the first cycle after the stall began.
    EXPECT_GE (device->readDropoutTelemetry().underrunEvents, shortCycles - 2);
    // One event at most per output cycle, however many frames were missing. The lower bound above
    // allows two cycles to be covered by frames that were still in the FIFO.
    EXPECT_LE (device->readDropoutTelemetry().underrunEvents, shortCycles);
    EXPECT_GT (shortCycles, 10);
}

// Runs a minute of simulated time with the input slightly faster and then slightly slower than the
// output. The difference must show up in the matching counter alone, and neither direction may
// stop the stream or cause an invalidation.
TEST (SplitDeviceStreaming, HalfAPercentOfDriftKeepsTheStreamRunningWithUnderrunsCounted)
{
    for (const double drift : { 0.005, -0.005 })
    {
        SplitRig rig;
        const auto in = rig.add ("In", 2, 0, [drift] (auto& d) { d.periodSize = 128; d.drift = drift; });
        const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.periodSize = 128; });
        auto device = rig.device (in, out);
        ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 128).isEmpty());

        int invalidations = 0;
        device->setDeviceInvalidatedCallback ([&] (DeviceInvalidation, const juce::String&) { ++invalidations; });
        SplitPassThrough engine;
        device->start (&engine);
        for (int second = 0; second < 60; ++second)
        {
            rig.backend->advance (1000);
            // Called once per simulated second, so a health rule that mistook drift for a fault
            // would have 60 chances to report it.
            device->checkTimedRules();
        }

        const auto reading = device->readDropoutTelemetry();
        EXPECT_TRUE (device->isPlaying());
        EXPECT_EQ (invalidations, 0);
        // A minute at 0.5 % is 14,400 frames of difference: a slower input shows as
        // underruns, a faster one as lost frames once the cushion is full.
        if (drift < 0)
        {
            // 14400 missing frames are about 112 output cycles of 128, and the limit of 50 leaves
            // room for how they fall together.
            EXPECT_GT (reading.underrunEvents, 50) << "drift " << drift;
            EXPECT_EQ (reading.overflowFrames, 0) << "drift " << drift;
        }
        else
        {
            // The cushion and the free space take up the first part of the 14400 extra frames; the
            // rest is lost and counted.
            EXPECT_GT (reading.overflowFrames, 10000) << "drift " << drift;
            EXPECT_EQ (reading.underrunEvents, 0) << "drift " << drift;
        }
        // 60 s at 48 kHz are 22500 cycles of 128 frames, so the output kept its pace in both
        // directions.
        EXPECT_GT (rig.backend->numCycles (out, false), 22000);
    }
}

// Covers both ways of running the callback: from the input stream with a FIFO, and from the output
// stream itself. Opening, starting and stopping stay outside the checked stretch, as they may
// allocate.
TEST (SplitDeviceRealTime, NeitherProcedureAllocatesLogsOrLocksBeyondTheCallbackLock)
{
    if (! audioengine::testing::RealTimeChecker::interposersAreActive())
        GTEST_SKIP() << "the allocation interposers are not active in this build";

    for (const bool withInput : { true, false })
    {
        SplitRig rig;
        const auto in = rig.add ("In", 2, 0, [] (auto& d) { d.periodSize = 64; });
        const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.periodSize = 64; });
        auto device = rig.device (withInput ? in : out, out, ! withInput);
        ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 64).isEmpty());

        SplitPassThrough engine;
        device->start (&engine);
        rig.backend->markRealTime = true;

        audioengine::testing::RealTimeChecker checker;
        // 133334 ms at 48 kHz in blocks of 64 come to just over 100000 cycles, so work done once
        // in thousands of cycles would be caught too.
        rig.backend->advance (133'334);   // 100,000 cycles of each side at 64 frames
        const auto violations = checker.getViolations();
        rig.backend->markRealTime = false;

        const auto inputCycles = rig.backend->numCycles (in, true);
        const auto outputCycles = rig.backend->numCycles (out, false);
        EXPECT_GE (outputCycles, 100'000);
        EXPECT_EQ (violations.allocations, 0);
        EXPECT_EQ (violations.frees, 0);
        EXPECT_EQ (violations.logLines, 0);
        // The callback lock: once per input cycle, and once per output cycle only when the
        // output runs the callback itself.
        EXPECT_EQ (violations.mutexLocks, withInput ? inputCycles : outputCycles);
        device->stop();
    }
}

//==============================================================================
TEST (SplitDeviceHealth, AStalledInputIsReportedOnceAfterThreeSeconds)
{
    SplitLog log;
    SplitRig rig;
    const auto in = rig.add ("In", 2, 0, [] (auto& d) { d.periodSize = 256; });
    const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.periodSize = 256; });
    auto device = rig.device (in, out);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());

    std::vector<std::pair<DeviceInvalidation, std::int64_t>> reports;
    // Stores the simulated time with each report, so the delay can be measured exactly.
    device->setDeviceInvalidatedCallback ([&] (DeviceInvalidation kind, const juce::String&) { reports.emplace_back (kind, rig.clock.steadyMillis()); });
    SplitPassThrough engine;
    device->start (&engine);
    rig.backend->advance (2000);
    device->checkTimedRules();

    rig.backend->stallInput (in, true);
    // The delay is counted from the last block that arrived and not from the moment of the stall,
    // since that is what the rule measures.
    const auto lastBlock = static_cast<std::int64_t> (device->getLastInputCallbackMs());
    // Ten seconds in steps of 100 ms go well past the 3 s limit, so a report that repeated itself
    // would appear more than once.
    for (int step = 0; step < 100; ++step)
    {
        rig.backend->advance (100);
        device->checkTimedRules();
    }

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].first, DeviceInvalidation::inputStalled);
    EXPECT_GT (reports[0].second - lastBlock, 3000);
    EXPECT_LE (reports[0].second - lastBlock, 4100);
    // The text holds bytes outside ASCII, which a plain juce::String literal doesn't accept, hence
    // fromUTF8.
    EXPECT_EQ (log.count (juce::String::fromUTF8 ("[wake-recovery] SplitCoreAudio watchdog: input callback stalled for >3000ms \xe2\x80\x94 requesting device reopen")), 1);
}

// The device has two inputs, but the none flag is set, so no input callback will come. Ten seconds
// pass the 3 s limit several times, and the missing input must not count as a stall.
TEST (SplitDeviceHealth, AnOutputOnlyDeviceIsNeverReportedAsStalled)
{
    SplitRig rig;
    const auto out = rig.add ("Out", 2, 2);
    auto device = rig.device (out, out, true);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());
    int reports = 0;
    device->setDeviceInvalidatedCallback ([&] (DeviceInvalidation, const juce::String&) { ++reports; });
    SplitPassThrough engine;
    device->start (&engine);
    for (int step = 0; step < 10; ++step)
    {
        rig.backend->advance (1000);
        device->checkTimedRules();
    }
    EXPECT_EQ (reports, 0);
}

struct SplitChangeCase
{
    const char* what;
    // Run while the device is streaming, between the start and the first handling of property
    // changes.
    std::function<void (SplitRig&, split::DeviceId in, split::DeviceId out)> change;
    const char* reason;
};

class SplitDeviceChanges : public ::testing::TestWithParam<SplitChangeCase> {};

// Makes one change, has it handled, then adds a stalled input as a second cause. One report and
// one log line must come out, both with the reason of the first change.
TEST_P (SplitDeviceChanges, OneInvalidationNamesWhatChangedAndAbsorbsTheRest)
{
    SplitLog log;
    SplitRig rig;
    const auto in = rig.add ("In", 2, 0, [] (auto& d) { d.periodSize = 256; });
    // The output has a fixed period of 128 while 256 is requested, so the two sides differ and the
    // message about sizes must give each its own numbers.
    const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.periodSize = 128; d.periodSizes = { { 128, 128 } }; });
    auto device = rig.device (in, out);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());

    std::vector<std::pair<DeviceInvalidation, juce::String>> reports;
    device->setDeviceInvalidatedCallback ([&] (DeviceInvalidation kind, const juce::String& reason) { reports.emplace_back (kind, reason); });
    SplitPassThrough engine;
    device->start (&engine);
    rig.backend->advance (100);

    GetParam().change (rig, in, out);
    device->handlePropertyChangesNow();
    // A second cause before the reopen is neither logged nor passed on.
    rig.backend->stallInput (in, true);
    // Five seconds without input exceed the 3 s limit, so the stall rule would fire here if the
    // first report hadn't silenced it.
    rig.backend->advance (5000);
    device->checkTimedRules();
    device->handlePropertyChangesNow();

    ASSERT_EQ (reports.size(), 1u) << GetParam().what;
    EXPECT_EQ (reports[0].first, DeviceInvalidation::deviceChanged);
    EXPECT_EQ (reports[0].second, GetParam().reason);
    // The count of the bare prefix rules out a further watchdog message with another reason; the
    // count below checks the reason itself.
    EXPECT_EQ (log.count ("[wake-recovery] SplitCoreAudio watchdog: "), 1);
    EXPECT_EQ (log.count ("[wake-recovery] SplitCoreAudio watchdog: " + juce::String (GetParam().reason)), 1);

    // A new open arms the latch again.
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty() || juce::String (GetParam().reason).contains ("died"));
}

// With both devices gone the output is unplugged first, yet the message names the input. The order
// in which the sides are examined decides, not the order of the events.
INSTANTIATE_TEST_SUITE_P (Devices, SplitDeviceChanges, ::testing::Values (
    SplitChangeCase { "the output unplugged", [] (SplitRig& r, auto, auto out) { r.backend->unplug (out); }, "device died: output is no longer alive" },
    SplitChangeCase { "both unplugged", [] (SplitRig& r, auto in, auto out) { r.backend->unplug (out); r.backend->unplug (in); }, "device died: input is no longer alive" },
    SplitChangeCase { "the input's period changed elsewhere", [] (SplitRig& r, auto in, auto) { r.backend->changePeriodExternally (in, 512); },
                 "buffer size changed: input 256 -> 512, output 128 -> 128" }));

// A change of rate from outside must last 300 ms before it is passed on. One that is undone after
// 200 ms leaves neither a callback nor a log line.
TEST (SplitDeviceChanges, ARateChangedElsewhereIsReportedOnceAfterHoldingAndNotWhenRevertedSoon)
{
    // -1 never equals the loop's time, so in that round the rate stays changed.
    for (const int revertAfterMs : { -1, 200 })
    {
        SplitLog log;
        SplitRig rig;
        const auto in = rig.add ("In", 2, 0);
        const auto out = rig.add ("Interface Out", 0, 2);
        auto device = rig.device (in, out);
        ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());

        std::vector<std::tuple<double, juce::String, std::int64_t>> changes;
        device->setSampleRateChangedExternallyCallback ([&] (double rate, const juce::String& name) { changes.emplace_back (rate, name, rig.clock.steadyMillis()); });
        SplitPassThrough engine;
        device->start (&engine);

        const auto firstNotice = rig.clock.steadyMillis();
        rig.backend->changeRateExternally (out, 44100);
        device->handlePropertyChangesNow();
        // Checks every 10 ms of simulated time, which sets the upper limit below: 300 ms of
        // holding plus one step. Going on to 1000 ms would reveal a second report.
        for (int ms = 10; ms <= 1000; ms += 10)
        {
            rig.clock.advance (10);
            if (ms == revertAfterMs)
            {
                rig.backend->changeRateExternally (out, 48000);
                device->handlePropertyChangesNow();
            }
            device->checkTimedRules();
        }

        if (revertAfterMs > 0)
        {
            EXPECT_TRUE (changes.empty());
            EXPECT_EQ (log.count ("nominal rate changed"), 0);
            continue;
        }

        ASSERT_EQ (changes.size(), 1u);
        EXPECT_EQ (std::get<0> (changes[0]), 44100.0);
        EXPECT_EQ (std::get<1> (changes[0]), "Interface Out");
        EXPECT_GE (std::get<2> (changes[0]) - firstNotice, 300);
        EXPECT_LE (std::get<2> (changes[0]) - firstNotice, 310);
        EXPECT_EQ (log.count ("[session-audio] SplitCoreAudio: output nominal rate changed from 48000 Hz to 44100 Hz ('Interface Out'), not by Quillmoor Pro"), 1);
        EXPECT_TRUE (device->isPlaying()) << "the device keeps running at the changed rate";
    }
}

// The input reports 24 + 16 + 8 = 48 frames. The output reports 32 + 16 plus a buffer and a
// cushion of 256 each, 560 in all, and its stream term of 5 appears in the log but not in the sum.
TEST (SplitDeviceLatency, TheTermsTheBufferAndTheCushionMakeTheReportedLatency)
{
    SplitLog log;
    SplitRig rig;
    const auto in = rig.add ("In", 2, 0, [] (auto& d) { d.inputLatency = { 24, 16, 8 }; });
    const auto out = rig.add ("Out", 0, 2, [] (auto& d) { d.outputLatency = { 32, 16, 5 }; });
    auto device = rig.device (in, out);
    ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());

    EXPECT_EQ (device->getInputLatencyInSamples(), 48);
    EXPECT_EQ (device->getOutputLatencyInSamples(), 560);
    // At 48 frames a millisecond, 48 frames are 1.00 ms and 560 are 11.67 ms.
    EXPECT_EQ (log.count ("[latency] SplitCoreAudio reported latency @ 48000 Hz: input 48 frames (1.00 ms) = device 24 + safety 16 + stream 8; "
                          "output 560 frames (11.67 ms) = device 32 + safety 16 + buffer 256 + cushion 256 (output stream latency 5 read, not added)"), 1);

    auto none = rig.device (out, out, true);
    ASSERT_TRUE (none->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());
    EXPECT_EQ (none->getInputLatencyInSamples(), 0);
    // Without an input there is no FIFO and so no cushion, which leaves 304 frames.
    EXPECT_EQ (none->getOutputLatencyInSamples(), 256 + 32 + 16);
}

TEST (SplitDeviceStarts, EveryStartHasALargerSerialAndAFailedStartDropsTheCallback)
{
    SplitRig rig;
    const auto id = rig.add ("Both", 2, 2);
    auto first = rig.device (id, id);
    auto second = rig.device (id, id);
    SplitPassThrough engine;
    int last = 0;
    // Alternates between two devices, so the serial has to grow across objects. A counter kept in
    // each device would repeat a value when the second one starts.
    for (auto* device : { first.get(), second.get(), first.get() })
    {
        ASSERT_TRUE (device->open (splitAllChannels(), splitAllChannels(), 48000, 256).isEmpty());
        device->start (&engine);
        EXPECT_GT (device->readDropoutTelemetry().startSerial, last);
        last = device->readDropoutTelemetry().startSerial;
        device->stop();
    }

    // Makes the backend report an error when a stream starts. The device is still open from the
    // last round, so this start fails for that reason alone.
    rig.backend->startStatus = -5;
    // The earlier stops have set the flag, so it is cleared to show that the failed start itself
    // tells the callback that it has ended.
    engine.stopped = false;
    first->start (&engine);
    EXPECT_FALSE (first->isPlaying());
    EXPECT_EQ (first->getLastError(), "Failed to start output device");
    EXPECT_TRUE (engine.stopped);
    // A failed start doesn't close the device.
    EXPECT_TRUE (first->isOpen());
}

//==============================================================================
namespace
{
struct SplitTypeRig : SplitRig
{
    std::unique_ptr<SplitCoreAudioIODeviceType> type;

    // Separate from the constructor so that a test can add its devices before the type exists.
    void makeType() { type = std::make_unique<SplitCoreAudioIODeviceType> (backend); }
};
} // namespace

// Two inputs share a name and are numbered, while the single output of that name stays plain, so
// each direction is counted by itself. Three devices with input channels are kept out of the
// inputs; the voice device is missing from the outputs as well, but the phone's output stays.
TEST (SplitDeviceType, ListsNumberDuplicatesAndKeepOutInputsThatAreNone)
{
    SplitTypeRig rig;
    rig.add ("USB Audio", 2, 2);
    rig.add ("USB Audio", 2, 0);
    rig.add ("HDMI", 0, 8);
    rig.add ("Internal Speakers", 2, 2, [] (auto& d) { d.description.transport = "built-in"; });
    rig.add ("Phone", 1, 2, [] (auto& d) { d.description.model = "iPhone Microphone"; });
    rig.add ("Voice", 1, 1, [] (auto& d) { d.description.model = "VPAUAggregateAudioDevice-1"; });
    rig.makeType();

    EXPECT_EQ (rig.type->getDeviceNames (true), (juce::StringArray { "USB Audio (1)", "USB Audio (2)" }));
    EXPECT_EQ (rig.type->getDeviceNames (false), (juce::StringArray { "USB Audio", "HDMI", "Internal Speakers", "Phone" }));
    // Asking for a list scans if none was made yet, and the second question reuses the result.
    EXPECT_EQ (rig.backend->numScans(), 1);
}

// With the USB microphone as the system's default input, the built-in one at index 1 is still
// preferred. An output default that isn't in the output list counts as index 0 rather than as no
// device.
TEST (SplitDeviceType, DefaultsPreferABuiltInInputAndCountAnUnlistedOutputAsTheFirst)
{
    SplitTypeRig rig;
    const auto usb = rig.add ("USB Mic", 1, 0, [] (auto& d) { d.description.transport = "usb"; });
    const auto builtIn = rig.add ("Built-in Mic", 2, 0, [] (auto& d) { d.description.transport = "built-in"; });
    const auto headphones = rig.add ("Headphones", 0, 2);
    rig.add ("Speakers", 0, 2);
    rig.makeType();

    rig.backend->setDefault (true, usb);
    rig.backend->setDefault (false, headphones);
    EXPECT_EQ (rig.type->getDefaultDeviceIndex (true), 1);
    EXPECT_EQ (rig.type->getDefaultDeviceIndex (false), 0);
    rig.backend->setDefault (true, builtIn);
    EXPECT_EQ (rig.type->getDefaultDeviceIndex (true), 1);
    rig.backend->setDefault (false, usb);   // not an output
    EXPECT_EQ (rig.type->getDefaultDeviceIndex (false), 0);
}

// createDevice takes the output's name first. Without a usable input the input id falls back to
// the output's; the none flag tells an input chosen as none from a name that wasn't found.
TEST (SplitDeviceType, CreatedDevicesAreNamedAfterTheirSides)
{
    SplitTypeRig rig;
    const auto interface = rig.add ("Interface", 2, 2);
    const auto headphones = rig.add ("Headphones", 0, 2);
    rig.makeType();

    struct Case { const char* output; const char* input; const char* name; bool none; split::DeviceId in, out; };
    for (const auto& c : { Case { "Headphones", "Interface", "Interface + Headphones", false, interface, headphones },
                           Case { "Interface", "Interface", "Interface", false, interface, interface },
                           Case { "Headphones", "", "Headphones", true, headphones, headphones },
                           Case { "Headphones", "Unknown", "Headphones", false, headphones, headphones } })
    {
        std::unique_ptr<juce::AudioIODevice> device (rig.type->createDevice (c.output, c.input));
        auto* split = dynamic_cast<SplitCoreAudioIODevice*> (device.get());
        ASSERT_NE (split, nullptr) << c.name;
        EXPECT_EQ (split->getName(), c.name);
        EXPECT_EQ (split->isInputNone(), c.none) << c.name;
        EXPECT_EQ (split->getInputDeviceId(), c.in) << c.name;
        EXPECT_EQ (split->getOutputDeviceId(), c.out) << c.name;
    }

    // With the output unknown as well there is nothing to build, and the result is null.
    EXPECT_EQ (rig.type->createDevice ("Nope", "Nope"), nullptr);
}

TEST (SplitDeviceType, OnlyARealChangeIsAnnouncedAndASlowEarlierScanNeverWins)
{
    SplitTypeRig rig;
    rig.add ("Interface", 2, 2);
    rig.makeType();
    // Gives the type a list to compare with before the listener is added, so the first scan isn't
    // announced as a change.
    rig.type->scanForDevices();

    struct Listener final : juce::AudioIODeviceType::Listener
    {
        int changes = 0;
        void audioDeviceListChanged() override { ++changes; }
    } listener;
    rig.type->addListener (&listener);

    rig.type->handleDeviceListChangeNow();
    EXPECT_EQ (listener.changes, 0) << "nothing visible changed";

    const auto usb = rig.add ("USB", 0, 2);
    rig.type->handleDeviceListChangeNow();
    EXPECT_EQ (listener.changes, 1);
    // The names stay the same here, so the comparison has to include the default device.
    rig.backend->setDefault (false, usb);
    rig.type->handleDeviceListChangeNow();
    EXPECT_EQ (listener.changes, 2) << "a new default output is a change";

    // A scan that started first and finishes last leaves the later result in place.
    std::atomic<bool> release { false }, waiting { false };
    std::atomic<int> hooked { 0 };
    rig.backend->setScanHook ([&]
    {
        // Holds back just the first scan that arrives, the one on the slow thread. The scan made
        // by this thread passes through and can finish first.
        if (hooked++ == 0)
        {
            waiting = true;
            while (! release)
                std::this_thread::yield();
        }
    });
    std::thread slow ([&] { rig.type->scanForDevices(); });
    // Waits until the slow scan is inside the hook. Otherwise the scan below could be the first to
    // arrive and would wait for a release that comes after it.
    while (! waiting)
        std::this_thread::yield();
    rig.add ("Later", 2, 2);
    rig.type->scanForDevices();
    // Must come before the join, since the slow scan spins until it is set.
    release = true;
    slow.join();
    EXPECT_TRUE (rig.type->getDeviceNames (false).contains ("Later"));
    // The listener is a local declared after the rig and is destroyed first, so it has to be taken
    // off the type before that.
    rig.type->removeListener (&listener);
}

TEST (SplitDeviceType, AListChangeKeepingBothDevicesLeavesTheOpenDeviceAloneAndOneRemovingItsOutputClosesIt)
{
    SplitTypeRig rig;
    const auto interface = rig.add ("Interface", 2, 0);
    const auto headphones = rig.add ("Headphones", 0, 2);
    const auto other = rig.add ("Other", 0, 2);
    rig.makeType();
    // The manager takes ownership of the type below and leaves `rig.type` null, so this pointer is
    // how the test reaches it from then on.
    auto* type = rig.type.get();

    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::move (rig.type));
    int kept = 0;
    // Counts the list changes that left the open device in place, and has the manager tell its own
    // listeners about them.
    type->setListChangeKeepingDevice ([&] { ++kept; manager.sendChangeMessage(); });
    manager.setCurrentAudioDeviceType (SplitCoreAudioIODevice::typeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = "Interface";
    setup.outputDeviceName = "Headphones";
    setup.sampleRate = 48000;
    setup.bufferSize = 256;
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Interface + Headphones");

    // Neither side of the open pair uses this device, so the list changes without touching the
    // stream.
    rig.backend->unplug (other);
    type->handleDeviceListChangeNow();
    EXPECT_EQ (kept, 1);
    // The same address shows that the manager kept its device object instead of making a new one.
    EXPECT_EQ (manager.getCurrentAudioDevice(), device) << "the device was not reopened";
    EXPECT_TRUE (device->isOpen());

    rig.backend->unplug (headphones);
    type->handleDeviceListChangeNow();
    EXPECT_EQ (kept, 1);
    // The old device may have been deleted by now, so its address is compared and nothing is
    // called on it. The count above stays at 1 because this change didn't keep the device.
    EXPECT_NE (manager.getCurrentAudioDevice(), device) << "a device whose output went is closed";
    juce::ignoreUnused (interface);
}
} // namespace quillmoor
