// Offline renders of a wave clip through a track, compared with what sox makes of the same
// file: gain, pan laws, fades, offset and loop.

#include "GraphTestSupport.h"

#include "audioengine/model/VolumeAndPanPlugin.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
constexpr double rate = 44100.0;
// A tenth of a second at 44.1 kHz: short, so that comparing each sample with sox stays quick.
constexpr int fileLength = 4410;

// The defaults describe a plain mono clip at unity gain, so a row lists values up to the last one
// it changes. Rows are filled by position, so the order of these fields matters.
struct SoxCase
{
    const char* name;
    int fileChannels = 1;
    float volumeDb = 0.0f;
    float pan = 0.0f;
    int panLaw = 0;            // 0: never stored
    int fadeIn = 0, fadeOut = 0;   // samples
    int offset = 0;            // samples
    int repeats = 0;           // extra passes of a loop over the whole file
    int bits = 32;
};

void PrintTo (const SoxCase& c, std::ostream* os) { *os << c.name; }

/** The pan law gains written out independently of the engine's code. */
std::pair<double, double> expectedPanGains (int law, double pan, int channels)
{
    // For two channels pan acts as a balance that turns down the far side and leaves the near one
    // alone: pan 0.5 gives 0.5 on the left and 1 on the right. The law is ignored.
    if (channels == 2)
        return { pan > 0 ? 1.0 - pan : 1.0, pan < 0 ? 1.0 + pan : 1.0 };

    // Indexed by law, which must lie in 0 to 4. Entry 0 equals entry 2, so a track with no stored
    // law is expected to follow law 2.
    const double exponents[] = { 1.0, 5.0 / 6.0, 1.0, 1.5, 2.0 };
    const auto e = exponents[law];
    // Maps pan from -1..1 to 0..1. For pan 0.4 this is 0.7, so under law 2 the left gain is sin(27
    // deg) = 0.454 and the right gain sin(63 deg) = 0.891.
    const auto x = (pan + 1.0) / 2.0;
    return { std::pow (std::sin ((1.0 - x) * juce::MathConstants<double>::halfPi), e),
             std::pow (std::sin (x * juce::MathConstants<double>::halfPi), e) };
}

class SoxReference : public ::testing::TestWithParam<SoxCase>
{
protected:
    // GoogleTest builds a new fixture for each case, so the fixed file names used below do not
    // meet those of another case.
    juce::File folder = quillmoor::testing::makeTempFolder ("sox");
};

TEST_P (SoxReference, RenderMatchesSox)
{
    const auto& c = GetParam();
    const auto source = writeWav (folder.getChildFile ("source.wav"), noise (c.fileChannels, fileLength), rate);

    // What sox makes of it.
    const auto clipLength = fileLength * (c.repeats + 1) - c.offset;
    const auto [gl, gr] = expectedPanGains (c.panLaw, c.pan, c.fileChannels);
    const auto gain = std::pow (10.0, c.volumeDb / 20.0);

    // sox reads its arguments by position: format options ahead of the output name describe that
    // file, and what follows the name is the chain of effects, applied in the order given. The
    // order of the add calls below is therefore part of the result.
    juce::StringArray sox { "sox", source.getFullPathName(), "-b", juce::String (c.bits) };
    // 32-bit samples could be integers or floats, so the encoding is spelt out.
    if (c.bits == 32)
        sox.addArray ({ "-e", "floating-point" });
    const auto reference = folder.getChildFile ("reference.wav");
    sox.add (reference.getFullPathName());

    // A looped clip with an offset starts inside the loop and wraps to its start.
    if (c.repeats > 0)
        sox.addArray ({ "repeat", juce::String (c.repeats) });
    // The "s" suffix makes sox count samples rather than seconds. Trimming comes after the repeat,
    // so the offset is cut once from the whole looped length and not from each pass.
    if (c.offset > 0)
        sox.addArray ({ "trim", juce::String (c.offset) + "s" });
    // Type "t" is a linear fade. The second length is where the fade-out must end, so it is the
    // clip length left after trimming; the fades come after the trim for the same reason.
    if (c.fadeIn > 0 || c.fadeOut > 0)
        sox.addArray ({ "fade", "t", juce::String (c.fadeIn) + "s", juce::String (clipLength) + "s", juce::String (c.fadeOut) + "s" });

    // "1v0.5" takes input channel 1 times 0.5. A mono file feeds both outputs from channel 1, a
    // stereo file keeps its sides apart. Twelve decimals keep the rounding of the text far below
    // the tolerance.
    if (c.fileChannels == 1)
        sox.addArray ({ "remix", "1v" + juce::String (gl * gain, 12), "1v" + juce::String (gr * gain, 12) });
    else
        sox.addArray ({ "remix", "1v" + juce::String (gl * gain, 12), "2v" + juce::String (gr * gain, 12) });

    juce::String soxOutput;
    ASSERT_EQ (run (sox, &soxOutput), 0) << soxOutput;

    // What the engine makes of it.
    EngineWithEdit e;
    auto* track = c.fileChannels == 1 ? e.addMonoTrack() : e.addTrack();
    auto* volume = track->getVolumePlugin();
    ASSERT_NE (volume, nullptr);
    volume->setVolumeDb (c.volumeDb);
    volume->setPan (c.pan);
    // Law 0 leaves the setting untouched, so those rows test the engine's default.
    if (c.panLaw > 0)
        volume->setPanLaw (c.panLaw);

    // The clip lasts for the passes less the offset: with one repeat and an offset of 700 that is
    // 4410 * 2 - 700 = 8120 samples. The same length sets the render range, so both files should
    // end on the same sample.
    const auto clip = ae::insertWaveClip (*track, "clip", source,
                                          { { ae::TimePosition(), ae::TimeDuration::fromSamples (clipLength, rate) },
                                            ae::TimeDuration::fromSamples (c.offset, rate) },
                                          ae::DeleteExistingClips::no);
    ASSERT_NE (clip, nullptr);

    if (c.repeats > 0)
        clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSamples (fileLength, rate) });
    clip->setFadeIn (ae::TimeDuration::fromSamples (c.fadeIn, rate));
    clip->setFadeOut (ae::TimeDuration::fromSamples (c.fadeOut, rate));

    ae::Renderer::Parameters params (*e.edit);
    params.destFile = folder.getChildFile ("render.wav");
    params.time = { ae::TimePosition(), ae::TimeDuration::fromSamples (clipLength, rate) };
    params.sampleRateForAudio = rate;
    params.bitDepth = c.bits;

    const auto result = ae::EditRenderer::renderNow (params);
    ASSERT_TRUE (result.succeeded()) << result.error;

    const auto ours = readWav (params.destFile);
    const auto theirs = readWav (reference);
    // Even a mono source must render to two channels. These are assertions because the loops below
    // index both buffers by the size of one.
    ASSERT_EQ (ours.getNumChannels(), 2);
    ASSERT_EQ (theirs.getNumChannels(), 2);
    ASSERT_EQ (ours.getNumSamples(), theirs.getNumSamples());

    // 32-bit float within 1e-6; 24-bit within one step.
    const auto tolerance = c.bits == 32 ? 1.0e-6 : 1.0 / 8388608.0 + 1.0e-9;
    // Printing stops after four bad samples, as the counter is raised before it is compared with
    // 5. One failure is enough to fail the case.
    int mismatches = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < ours.getNumSamples(); ++i)
            if (std::abs (ours.getSample (ch, i) - theirs.getSample (ch, i)) > tolerance && ++mismatches < 5)
                ADD_FAILURE() << c.name << ": channel " << ch << " sample " << i << ": " << ours.getSample (ch, i)
                              << " vs sox " << theirs.getSample (ch, i);
}

// For instance, "offsetLoop24Bit" reads as two channels, 0 dB, pan -0.25, no stored law, fades of
// 50 samples each, an offset of 700, one repeat and 24 bits.
INSTANTIATE_TEST_SUITE_P (Graph, SoxReference, ::testing::Values (
    SoxCase { "mono0dB", 1 },
    SoxCase { "monoMinus6dB", 1, -6.0f },
    SoxCase { "law1Centre", 1, 0.0f, 0.0f, 1 },
    SoxCase { "law2Right", 1, 0.0f, 0.4f, 2 },
    SoxCase { "law3Left", 1, -6.0f, -0.7f, 3 },
    SoxCase { "law4Centre", 1, 0.0f, 0.0f, 4 },
    SoxCase { "stereoBalance", 2, -6.0f, 0.5f },
    SoxCase { "fades", 1, 0.0f, 0.0f, 2, 441, 882 },
    SoxCase { "offset", 2, 0.0f, 0.0f, 0, 0, 0, 1000 },
    SoxCase { "loopWithFades", 1, -6.0f, 0.0f, 2, 100, 300, 0, 2 },
    SoxCase { "offsetLoop24Bit", 2, 0.0f, -0.25f, 0, 50, 50, 700, 1, 24 },
    SoxCase { "law1Pan24Bit", 1, -6.0f, 0.3f, 1, 0, 0, 0, 0, 24 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PanLaws, CentreLevelsOfAMonoTrack)
{
    // The named depths are rounded: the curves give e * 20 log10(sin(pi/4)) dB at the centre.
    struct Case { int law; double nominalDb; double exponent; };
    const Case cases[] = { { 1, -2.5, 5.0 / 6.0 }, { 2, -3.0, 1.0 }, { 3, -4.5, 1.5 }, { 4, -6.0, 2.0 } };

    const auto folder = quillmoor::testing::makeTempFolder ("centre");
    juce::AudioBuffer<float> dc (1, 2048);
    dc.clear();
    for (int i = 0; i < dc.getNumSamples(); ++i)
        dc.setSample (0, i, 0.5f);
    const auto source = writeWav (folder.getChildFile ("dc.wav"), dc, rate);

    for (const auto& c : cases)
    {
        // Each law gets a fresh engine and edit, so no setting carries over from the law before.
        EngineWithEdit e;
        auto* track = e.addMonoTrack();
        track->getVolumePlugin()->setPanLaw (c.law);
        ae::insertWaveClip (*track, "dc", source, { { ae::TimePosition(), ae::TimeDuration::fromSamples (2048, rate) }, {} },
                            ae::DeleteExistingClips::no);

        ae::Renderer::Parameters params (*e.edit);
        params.destFile = folder.getChildFile ("law" + juce::String (c.law) + ".wav");
        params.time = { ae::TimePosition(), ae::TimeDuration::fromSamples (2048, rate) };
        params.bitDepth = 32;
        ASSERT_TRUE (ae::EditRenderer::renderNow (params).succeeded());

        const auto out = readWav (params.destFile);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Dividing by the source level of 0.5 leaves the gain alone. The source is constant,
            // so one sample well away from both ends is enough.
            const auto db = 20.0 * std::log10 (out.getSample (ch, 1000) / 0.5);
            EXPECT_NEAR (db, c.exponent * 20.0 * std::log10 (std::sqrt (0.5)), 0.01) << "law " << c.law;
            // Exponent 2 gives the widest gap between name and curve: 2 * -3.0103 = -6.0206 dB
            // against -6, a difference of 0.0206 that the limit of 0.021 just admits.
            EXPECT_NEAR (db, c.nominalDb, 0.021) << "law " << c.law;
        }
    }
}
} // namespace
