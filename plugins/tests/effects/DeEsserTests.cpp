/*
 * Feeds impulses, tones and noise through the de-esser and measures what comes out. Flatness is
 * read from the spectrum of an impulse response, band reduction from single-frequency amplitudes
 * of output against input, and the listen output is handed to an external reference for
 * comparison. A last test uses low sample rates and checks that the output stays finite and
 * bounded.
 */
#include "plugins/effects/QuillmoorDeEsser.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using DeEsser = EditFixture;

// amplitudeAt reads this constant, so it measures correctly only on audio rendered at 48 kHz.
constexpr double rate = 48000.0;

/** The amplitude of the `hz` component of samples [from, from + length) of channel 0. */
double amplitudeAt (const juce::AudioBuffer<float>& b, double hz, int from, int length)
{
    // Correlates the signal with a complex exponential at hz. A real sine puts half its amplitude
    // at the positive frequency, hence the factor 2 on return. The window should hold whole cycles
    // or other tones leak in: 24000 samples hold 500 cycles of 1 kHz and 3000 of 6 kHz.
    std::complex<double> sum;
    for (int i = 0; i < length; ++i)
        sum += static_cast<double> (b.getSample (0, from + i)) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz * (from + i) / rate);
    return 2.0 * std::abs (sum) / length;
}

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace

TEST_F (DeEsser, BelowItsThresholdTheSplitPathIsFlat)
{
    constexpr int length = 1 << 16;
    juce::AudioBuffer<float> impulse (1, length);
    impulse.clear();
    // The peak is at -40 dBFS, far under the 0 dB threshold set below, so no reduction should
    // colour the response.
    impulse.setSample (0, 0, 0.01f);

    const auto out = renderEffect<QuillmoorDeEsser> (*this, { { "threshold", 0.0f } }, impulse, rate);

    std::vector<std::complex<float>> response (length), spectrum (length);
    for (int i = 0; i < length; ++i)
        response[static_cast<size_t> (i)] = out.getSample (0, i) / 0.01f;
    // Order 16 means 65536 points and must match length.
    juce::dsp::FFT (16).perform (response.data(), spectrum.data(), false);

    for (double hz = 20.0; hz <= 20000.0; hz *= 1.05)
    {
        // Bins are about 0.73 Hz apart, so 20 Hz lands on bin 27.
        const auto bin = static_cast<size_t> (std::lround (hz * length / rate));
        EXPECT_NEAR (toDb (std::abs (spectrum[bin])), 0.0, 0.01) << hz << " Hz";
    }
}

TEST_F (DeEsser, TheSibilanceBandFallsByTheRangeAndTheRestStays)
{
    constexpr int length = 48000;
    // -20 dB threshold; the 6 kHz tone at -10 dBFS sits 10 dB over it.
    auto input = sine (1, length, rate, 6000.0, std::pow (10.0f, -10.0f / 20.0f));
    // At about -12 dBFS this tone is also over the threshold, so its unchanged level shows that
    // reduction stays in the band.
    const auto low = sine (1, length, rate, 1000.0, 0.25f);
    input.addFrom (0, 0, low, 0, 0, length);

    // The empty list keeps the default parameters, for which a 6 dB drop is expected although the
    // tone is 10 dB over.
    for (const auto& [name, params, expected6k] : { std::tuple { "split", ParamList {}, -6.0 }, std::tuple { "range 0", ParamList { { "reduction", 0.0f } }, 0.0 } })
    {
        const auto out = renderEffect<QuillmoorDeEsser> (*this, params, input, rate);
        // Skips the first half second so that the gain has settled before measuring.
        const int from = 24000, span = 24000;
        EXPECT_NEAR (toDb (amplitudeAt (out, 6000.0, from, span) / amplitudeAt (input, 6000.0, from, span)), expected6k, 0.3) << name;
        EXPECT_NEAR (toDb (amplitudeAt (out, 1000.0, from, span) / amplitudeAt (input, 1000.0, from, span)), 0.0, 0.1) << name;
    }
}

TEST_F (DeEsser, ListenOutputsTheDetectorBand)
{
    const auto input = noise (2, 8192, 0.5f);

    ReferenceRun reference ("dynamics.py", "deesser");
    for (const auto& [name, params] : { std::pair { "listen 6000/2000", ParamList { { "listen", 1.0f } } },
                                        std::pair { "listen 12000/500", ParamList { { "listen", 1.0f }, { "frequency", 12000.0f }, { "range", 500.0f } } } })
    {
        juce::NamedValueSet fields;
        fields.set ("effect", "deEsserListen");
        fields.set ("rate", rate);
        fields.set ("params", ReferenceRun::paramsOf (params));
        reference.add (name, input, renderEffect<QuillmoorDeEsser> (*this, params, input, rate), fields);
    }

    for (const auto& [name, difference] : reference.run())
        EXPECT_LT (difference, 1.0e-4) << name;
}

TEST_F (DeEsser, CutoffsAboveTheNyquistFrequencyStayStable)
{
    // The Nyquist frequencies are 11025 and 16000 Hz: the 12 kHz centre exceeds the first, and
    // only centre plus range, 18 kHz, exceeds the second.
    for (const auto sampleRate : { 22050.0, 32000.0 })
    {
        auto effect = make<QuillmoorDeEsser>();
        setParams (*effect, { { "frequency", 12000.0f }, { "range", 6000.0f }, { "threshold", -40.0f } });
        prepare (*effect, sampleRate, effectBlockSize);
        auto audio = noise (2, 16384, 0.5f);
        processInBlocks (*effect, audio, effectBlockSize);

        for (int c = 0; c < 2; ++c)
        {
            const auto range = audio.findMinMax (c, 0, audio.getNumSamples());
            EXPECT_TRUE (std::isfinite (range.getStart()) && std::isfinite (range.getEnd())) << sampleRate;
            // A loose bound, eight times the 0.5 given to noise, meant to catch a runaway filter
            // and not to check level.
            EXPECT_LT (audio.getMagnitude (c, 0, audio.getNumSamples()), 4.0f) << sampleRate;
        }
    }
}
} // namespace quillmoor::plugintests
