/*
 * Checks what a plug-in records around its processing, then the sample history and spectrum code
 * that works on recorded samples. The plug-in tests share one path: choose the telemetry kinds,
 * run a block through the probe, then read the atomics or the rings. Because the probe doubles its
 * input, a recorded value shows whether it was taken before or after processing. The spectrum
 * tests feed signals straight to the analyser and compare its bands with computed values, the last
 * of them with numpy in a child process.
 */
#include "plugins/SampleHistory.h"
#include "plugins/SpectrumAnalyser.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <cmath>
#include <random>

namespace quillmoor::plugintests
{
namespace
{
using Telemetry = EditFixture;
using Fifo = telemetry::TelemetryFifo;

/** Runs one block of `samples` through the probe (which doubles what it processes). */
void runBlock (ProbePlugin& probe, juce::AudioBuffer<float>& buffer, bool playing = false)
{
    auto context = contextFor (buffer, 0.0, playing ? 0.01 : 0.0, playing);
    probe.applyToBuffer (context);
}

// Each channel holds one constant, so a single number checks any sample of a ring. `right` is
// ignored for a mono buffer, and `channels` must be at least 1 because channel 0 is written
// unconditionally.
juce::AudioBuffer<float> filled (int channels, int samples, float left, float right)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        b.setSample (0, i, left);
        if (channels > 1)
            b.setSample (1, i, right);
    }
    return b;
}
} // namespace

// The block runs with the transport playing, so a running flag that stays false shows that
// recording is off. The input peak rests at -1, which no absolute peak can reach, so "not
// measured" stays distinct from silence.
TEST_F (Telemetry, WithoutKindsNothingIsRecordedAndNoRingExists)
{
    auto probe = make<ProbePlugin>();
    prepare (*probe, 48000.0, 512);
    auto buffer = filled (2, 512, 0.25f, -0.5f);
    runBlock (*probe, buffer, true);

    EXPECT_EQ (probe->getTelemetryRings(), nullptr);
    EXPECT_FLOAT_EQ (probe->telemetryInputPeak.load(), -1.0f);
    EXPECT_FALSE (probe->telemetryTransportRunning.load());
    EXPECT_FALSE (probe->firstBlockPending);
}

TEST_F (Telemetry, LevelsRecordPeaksAroundProcessingAndTheTransport)
{
    auto probe = make<ProbePlugin>();
    prepare (*probe, 48000.0, 512);
    probe->setTelemetryKinds (QuillmoorPlugin::levelsKind);
    ASSERT_NE (probe->getTelemetryRings(), nullptr) << "any kind allocates the rings";

    auto buffer = filled (2, 512, 0.25f, -0.375f);
    runBlock (*probe, buffer, true);
    // The peak is the largest absolute value over both channels: max(0.25, 0.375) = 0.375 before
    // processing and 0.75 after doubling. Reading with exchange puts the resting values back, so
    // the silent block below is judged on its own.
    EXPECT_FLOAT_EQ (probe->telemetryInputPeak.exchange (-1.0f), 0.375f);
    EXPECT_FLOAT_EQ (probe->telemetryOutputPeak.exchange (-1.0f), 0.75f);
    EXPECT_TRUE (probe->telemetryTransportRunning.exchange (false));
    // Levels alone do not feed the post ring, although the rings exist by now.
    EXPECT_EQ (probe->getTelemetryRings()->postFifo.ready(), 0);

    auto silent = filled (2, 512, 0.0f, 0.0f);
    runBlock (*probe, silent);
    EXPECT_FLOAT_EQ (probe->telemetryInputPeak.load(), 0.0f) << "a measured 0 replaces the resting value";
    EXPECT_FALSE (probe->telemetryTransportRunning.load());

    probe->setTelemetryKinds (QuillmoorPlugin::gainReductionKind);
    EXPECT_FLOAT_EQ (probe->telemetryInputPeak.load(), -1.0f) << "switching levels off rests them";
    EXPECT_NE (probe->getTelemetryRings(), nullptr) << "the rings stay";
}

TEST_F (Telemetry, TapsWriteTheRingsAndAMonoBufferFillsBothSides)
{
    auto probe = make<ProbePlugin>();
    prepare (*probe, 48000.0, 512);
    probe->setTelemetryKinds (QuillmoorPlugin::spectrumKind | QuillmoorPlugin::spectrumPreKind);
    // Taken only after the kinds are set, since there are no rings to refer to before that.
    auto& rings = *probe->getTelemetryRings();

    auto stereo = filled (2, 100, 0.25f, -0.75f);
    runBlock (*probe, stereo);
    EXPECT_EQ (rings.postFifo.ready(), 100);
    EXPECT_EQ (rings.preFifo.ready(), 100);
    // (0.25 - 0.75) / 2 = -0.25 before processing; after it the sides stay apart, at 2 x 0.25 =
    // 0.5 and 2 x -0.75 = -1.5.
    EXPECT_FLOAT_EQ (rings.preMono[0], -0.25f) << "the average before processing";
    EXPECT_FLOAT_EQ (rings.postLeft[99], 0.5f);
    EXPECT_FLOAT_EQ (rings.postRight[99], -1.5f);

    // These ten samples land behind the first hundred, from index 100 on. The one channel is
    // doubled to 0.25 for both sides, while the pre tap keeps 0.125 itself: a mono average is not
    // halved.
    auto mono = filled (1, 10, 0.125f, 0.0f);
    runBlock (*probe, mono);
    EXPECT_FLOAT_EQ (rings.postLeft[100], 0.25f);
    EXPECT_FLOAT_EQ (rings.postRight[100], 0.25f);
    EXPECT_FLOAT_EQ (rings.preMono[100], 0.125f);
}

TEST_F (Telemetry, AFullRingTakesOnlyItsFreeSpaceAndReEnablingStartsAfresh)
{
    auto probe = make<ProbePlugin>();
    prepare (*probe, 48000.0, 4096);
    probe->setTelemetryKinds (QuillmoorPlugin::stereoKind);
    auto& fifo = probe->getTelemetryRings()->postFifo;

    auto block = filled (2, 4096, 0.1f, 0.1f);
    // Seven blocks store 28672 samples and leave 4095 places, so the eighth block loses its last
    // sample.
    for (int i = 0; i < 8; ++i)
        runBlock (*probe, block);
    EXPECT_EQ (fifo.ready(), Fifo::capacity - 1) << "8 x 4096 samples into 32767 places";

    // Moving the reader to 100 frees exactly 100 places. The writer stood at 32767, so 100 more
    // samples bring it to 32867 - 32768 = 99.
    fifo.readPosition.store (100);
    runBlock (*probe, block);
    EXPECT_EQ (fifo.ready(), Fifo::capacity - 1);
    EXPECT_EQ (fifo.writePosition.load(), 99) << "the write wrapped round";

    // Stereo and spectrum both use the post tap and levels does not, so these two calls switch the
    // tap off and on again.
    probe->setTelemetryKinds (QuillmoorPlugin::levelsKind);
    probe->setTelemetryKinds (QuillmoorPlugin::spectrumKind);
    EXPECT_EQ (fifo.ready(), 0) << "switching the post tap on again discards what waited";
}

//==============================================================================
TEST (SampleHistory, LatestGivesTheNewestSamplesBehindZeros)
{
    telemetry::SampleHistory history;
    std::vector<float> out;
    history.latest (4096, out);
    EXPECT_TRUE (out.empty()) << "size 0";

    history.setSize (8192);
    std::vector<float> recorded (1000);
    // Values start at 1, so no recorded sample can be mistaken for the zeros filled in front.
    for (size_t i = 0; i < recorded.size(); ++i)
        recorded[i] = static_cast<float> (i + 1);
    history.append (recorded.data(), 1000);

    // 1000 samples in a request for 4096 leave 4096 - 1000 = 3096 zeros in front.
    history.latest (4096, out);
    ASSERT_EQ (out.size(), 4096u);
    EXPECT_TRUE (std::all_of (out.begin(), out.begin() + 3096, [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (std::vector<float> (out.begin() + 3096, out.end()), recorded);

    // More than the ring holds keeps the newest.
    history.setSize (4);
    history.append (recorded.data(), 10);
    EXPECT_EQ (history.getNumFilled(), 4);
    // A request for 6 is cut to the ring's size of 4 instead of being padded with zeros.
    history.latest (6, out);
    EXPECT_EQ (out, (std::vector<float> { 7.0f, 8.0f, 9.0f, 10.0f }));

    // Writes and reads that run across the ring's end.
    history.append (recorded.data(), 3);
    // Three new samples push out 7, 8 and 9, so 10 is the only old one left.
    history.latest (4, out);
    EXPECT_EQ (out, (std::vector<float> { 10.0f, 1.0f, 2.0f, 3.0f }));
    history.append (recorded.data() + 3, 2);
    history.latest (3, out);
    EXPECT_EQ (out, (std::vector<float> { 3.0f, 4.0f, 5.0f }));
}

TEST (SpectrumAnalyser, FftSizeFollowsTheSampleRate)
{
    // In each case the size is the smallest power of two whose bins are no wider than 48480 /
    // 4096, about 11.84 Hz. The limit doubles with the size, so 193921 lies just above 4 x 48480
    // and needs 32768.
    const std::pair<double, int> cases[] = { { 44100.0, 4096 }, { 48000.0, 4096 },  { 48480.0, 4096 },   { 48481.0, 8192 },
                                             { 96000.0, 8192 }, { 192000.0, 16384 }, { 193921.0, 32768 } };

    for (const auto& [rate, size] : cases)
        EXPECT_EQ (telemetry::SpectrumAnalyser::fftSizeForSampleRate (rate), size) << rate;
}

TEST (SpectrumAnalyser, ASinePeaksInItsBandAndSilenceSitsAtTheFloor)
{
    telemetry::SpectrumAnalyser analyser;
    std::vector<float> sine (8192);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * static_cast<double> (i) / 48000.0));

    std::array<float, telemetry::SpectrumAnalyser::numBands> bands {};
    analyser.compute (sine.data(), static_cast<int> (sine.size()), 48000.0, bands.data());
    // The 96 bands divide 20 Hz to 20 kHz evenly in pitch: 96 x ln(1000 / 20) / ln(1000) is about
    // 54.4, hence band 54. An amplitude of 0.5 is -6.02 dB. Band 20 starts near 84 Hz, far from
    // the tone.
    EXPECT_NEAR (bands[54], -6.0f, 1.0f);
    EXPECT_EQ (std::max_element (bands.begin(), bands.end()) - bands.begin(), 54);
    EXPECT_LT (bands[20], -60.0f);

    std::vector<float> silence (100, 0.0f);
    analyser.compute (silence.data(), static_cast<int> (silence.size()), 48000.0, bands.data());
    EXPECT_TRUE (std::all_of (bands.begin(), bands.end(), [] (float b) { return b == -120.0f; }));
}
TEST (SpectrumAnalyser, BandsMatchNumpysDoublePrecisionSpectrum)
{
    // numpy's rfft in double of the same Hann-windowed newest N samples, summed into the
    // same bands (the interpolated value at the centre of a band that holds no bin).
    const char* reference = R"(import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
rate = float(sys.argv[2]); n = int(sys.argv[3])
x = np.concatenate([np.zeros(max(0, n - len(x))), x])[-n:]
w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
p = np.abs(np.fft.rfft(x * w)) ** 2 / (0.25 * n * np.sum(w * w))
width = rate / n; top = n // 2 - 1
out = []
for k in range(96):
    lo_f = 20 * 1000 ** (k / 96); hi_f = 20 * 1000 ** ((k + 1) / 96)
    lo = max(1, int(np.ceil(lo_f / width))); hi = min(top, int(np.ceil(hi_f / width)) - 1)
    if hi >= lo:
        e = p[lo:hi + 1].sum()
    else:
        c = np.sqrt(lo_f * hi_f) / width; j = min(max(int(np.floor(c)), 1), top); t = min(max(c - j, 0), 1)
        e = (1 - t) * p[j] + t * p[min(j + 1, top)]
    out.append(max(-120.0, 10 * np.log10(e)) if e > 0 else -120.0)
print(' '.join('%.4f' % v for v in out))
)";

    struct Case
    {
        double rate;
        int count; // fewer than the transform's size: zero-padded in front
    };
    // Only the 48 kHz case is padded, with 4096 - 3000 = 1096 zeros. The others have more samples
    // than the transform takes, so they also check that the newest ones are used.
    for (const auto& c : { Case { 44100.0, 6000 }, Case { 48000.0, 3000 }, Case { 96000.0, 9000 }, Case { 192000.0, 20000 } })
    {
        std::mt19937 random (7);
        // Noise of this size puts about 4 x 1e-6 / 4096 into a bin, near -90 dB, so quiet bands
        // are compared on real content and not just on the -120 floor.
        std::normal_distribution<float> noise (0.0f, 0.001f);
        std::vector<float> signal (static_cast<size_t> (c.count));
        for (size_t i = 0; i < signal.size(); ++i)
        {
            const auto t = static_cast<double> (i) / c.rate;
            // Near 52 Hz a band is about 4 Hz wide, narrower than a bin, which exercises the
            // interpolated case. The two higher tones fall where a band holds several bins.
            signal[i] = static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * 997.0 * t) + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 52.0 * t)
                                            + 0.02 * std::sin (juce::MathConstants<double>::twoPi * 12345.0 * t))
                        + noise (random);
        }

        const auto file = testing::testHome().getChildFile ("spectrum-" + juce::String (c.count) + ".f32");
        ASSERT_TRUE (file.replaceWithData (signal.data(), signal.size() * sizeof (float)));
        // Python is handed this size instead of working it out, so a wrong size would not show
        // here; FftSizeFollowsTheSampleRate covers that.
        const auto size = telemetry::SpectrumAnalyser::fftSizeForSampleRate (c.rate);
        const auto run = testing::runPython ({ "-c", reference, file.getFullPathName(), juce::String (c.rate), juce::String (size) });
        ASSERT_TRUE (run.succeeded()) << run.errors;
        const auto expected = juce::StringArray::fromTokens (run.output.trim(), " ", "");
        // The loop below indexes `expected` by band, so a short answer has to stop the test here.
        ASSERT_EQ (expected.size(), telemetry::SpectrumAnalyser::numBands);

        telemetry::SpectrumAnalyser analyser;
        std::array<float, telemetry::SpectrumAnalyser::numBands> bands {};
        analyser.compute (signal.data(), c.count, c.rate, bands.data());
        for (int k = 0; k < telemetry::SpectrumAnalyser::numBands; ++k)
            EXPECT_NEAR (bands[static_cast<size_t> (k)], expected[k].getFloatValue(), 0.02) << "band " << k << " at " << c.rate << " Hz, " << c.count << " samples";
    }
}
} // namespace quillmoor::plugintests
