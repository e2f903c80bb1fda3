// Sends heard: offline renders of the live Edit at 44.1 kHz where the bus is all the master
// hears, compared sample by sample with numpy and measured with sox.
#include "foundation/Json.h"
#include "mix/SendManager.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
// Sources are written and the Edit is rendered at this one rate, so sample i of a render lines up
// with sample i of its source. It also serves as the source length in samples: one second.
constexpr double sendRenderRate = 44100.0;
// This is the square root of one half, not 10^(-3/20) = 0.70795. On a sine of amplitude 0.5 those
// two differ by about 0.0004, which the 1.0e-4 tolerance below tells apart.
constexpr double centre = 0.70710678; // each side of a centred send at the -3 dB depth

/** Writes one sine per channel (amplitude 0.5), one second long, as a 32-bit float WAV. */
juce::File writeChannelSines (const juce::File& file, std::initializer_list<double> frequencies)
{
    juce::AudioBuffer<float> sines (static_cast<int> (frequencies.size()), static_cast<int> (sendRenderRate));
    int channel = 0;

    for (const auto hz : frequencies)
    {
        for (int i = 0; i < sines.getNumSamples(); ++i)
            sines.setSample (channel, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / sendRenderRate)));
        ++channel;
    }

    // A juce::FileOutputStream opened on an existing file appends to it, so an old file has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream. Both are closed when this function returns, so the WAV is
    // complete before the caller places it in a clip.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sendRenderRate, static_cast<unsigned int> (sines.getNumChannels()), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (sines, 0, sines.getNumSamples());
    return file;
}

// Members are built in the order they stand: the folder must come before the two files written
// into it, and the base fixture's manager must already exist when `sends` is constructed.
struct SendRender : public TrackFixture
{
    SendManager sends { *manager };
    juce::File folder = testing::makeTempFolder ("send-render");
    juce::File monoSine = writeChannelSines (folder.getChildFile ("sine-1k.wav"), { 1000.0 });
    juce::File stereoSines = writeChannelSines (folder.getChildFile ("sines-440-660.wav"), { 440.0, 660.0 });

    /** "Verb" (201), a stereo bus the master hears, and a source track `id` playing `file`
        whose own output goes nowhere. */
    audioengine::AudioTrack& sourceInto201 (const char* id, int channels, const juce::File& file)
    {
        // The bus is made only once, so a second source can join it under the same id.
        if (manager->findTrackById ("201") == nullptr)
            manager->createBusTrack ("Verb", "201", 2);

        // An index beyond the number of tracks appends, so the source lands after the bus.
        manager->createTrack ("audio", juce::String ("Track ") + id, 9, id, {}, {}, channels);
        // Without this the track would also reach the master directly, and each render would hold
        // the dry signal added to the send.
        manager->setTrackOutputRouting (id, json::object ({ { "type", "none" } }));

        auto& track = *manager->findTrackById (id);
        placeClip (track, file, 0.0, 1.0);
        return track;
    }

    // Returns void because ASSERT_TRUE can only be used in a function that does. A reply with an
    // "id" counts as success.
    void send (const char* source, const char* id, bool preFader = false)
    {
        SendManager::NewSend request;
        request.sourceTrackId = source;
        request.destinationTrackId = "201";
        request.sendId = id;
        request.preFader = preFader;
        ASSERT_TRUE (sends.createSend (request).hasProperty ("id"));
    }

    juce::File render (const juce::String& name)
    {
        // Each render needs its own name: the lane test, for one, reads an earlier render after
        // making a later one.
        return renderFirstSecond (*manager->getEdit(), folder.getChildFile (name + ".wav"), sendRenderRate);
    }

    /** The largest difference between the render and the source file through a matrix of
        gains (one row of source-channel gains per output channel), by numpy. */
    static double largestDifference (const juce::File& rendered, const juce::File& source, std::initializer_list<double> gains)
    {
        // After "-c" the two paths are argv[1] and argv[2], and the gains follow from argv[3].
        // They fill the matrix row by row: a mono source into a stereo render gives 2 rows of 1, a
        // stereo source 2 rows of 2. Mono files read as flat arrays, so read() reshapes them to
        // one column.
        juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    data = w.read(path)[1].astype(np.float64)
    return data.reshape(len(data), -1)
got, src = read(sys.argv[1]), read(sys.argv[2])
gains = np.array([float(g) for g in sys.argv[3:]]).reshape(got.shape[1], src.shape[1])
n = min(len(got), len(src))
print(np.abs(got[:n] - src[:n] @ gains.T).max())
)", rendered.getFullPathName(), source.getFullPathName() };
        // Nine decimals carry the eight digits of `centre` to Python unshortened.
        for (const auto gain : gains)
            arguments.add (juce::String (gain, 9));

        const auto finished = testing::runPython (arguments);
        // ASSERT cannot be used where a value is returned, so a failed script yields 1.0e9, which
        // no tolerance here accepts.
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0e9;
    }

    /** RMS of one channel (1 or 2) in dB, by sox; -200 for digital silence. */
    static double rmsDb (const juce::File& file, int channel = 1)
    {
        // sox counts channels from 1. Silence is handled apart because log10 of 0 has no finite
        // value.
        const auto rms = soxStat (file, "RMS     amplitude", { "remix", juce::String (channel) });
        return rms > 0.0 ? 20.0 * std::log10 (rms) : -200.0;
    }

    static double peak (const juce::File& file, int channel)
    {
        return soxStat (file, "Maximum amplitude", { "remix", juce::String (channel) });
    }
};

// One Edit is changed step by step and each change stays in force for the later renders, so the
// order of the steps matters.
TEST_F (SendRender, AMonoSendPlacesItsTrackByThePanDepthAndFollowsTheFader)
{
    sourceInto201 ("101", 1, monoSine);
    send ("101", "s1");

    EXPECT_LT (largestDifference (render ("depth-3"), monoSine, { centre, centre }), 1.0e-4);

    ASSERT_TRUE (manager->setPanDepth (-6.0));
    // The send was made at the earlier depth, so its gains are worked out again before the render.
    sends.reapplyAllPanMatrices();
    const auto atDepth6 = render ("depth-6");
    EXPECT_LT (largestDifference (atDepth6, monoSine, { 0.5, 0.5 }), 1.0e-4);
    // The reference for the steps below: 0.5 times a gain of 0.5 peaks at 0.25, an RMS of about
    // -15.05 dB.
    const auto unity = rmsDb (atDepth6);

    // Post-fader: the fader's gain applies; pre-fader it does not.
    manager->setTrackGain ("101", -12.0);
    EXPECT_NEAR (rmsDb (render ("fader-12")), unity - 12.0, 0.02);
    // The fader still stands at -12 dB, so a return to the reference level shows that the send is
    // tapped before it.
    sends.setSendPreFader ("s1", true);
    EXPECT_NEAR (rmsDb (render ("pre-fader")), unity, 0.02);

    sends.setSendLevel ("s1", -6.0);
    // -6.02 dB is 20 log10 of 0.5: the send is expected at half amplitude.
    EXPECT_NEAR (rmsDb (render ("level-6")), unity - 6.02, 0.02);

    sends.setSendBypass ("s1", true);
    EXPECT_EQ (peak (render ("bypassed"), 1), 0.0);
}

TEST_F (SendRender, ASendThatFollowsTheMainPanGoesWhereTheTrackIsPanned)
{
    sourceInto201 ("101", 1, monoSine);
    send ("101", "s1");
    sends.setFollowMainPan ("s1", true);

    // Channels are numbered 1 and 2, so 3 - silentSide is the other one. Its peak must pass 0.4: a
    // hard-panned sine keeps about 0.5, while a centred one would reach only 0.354.
    for (const auto& [pan, silentSide] : { std::pair { -1.0, 2 }, std::pair { 1.0, 1 } })
    {
        manager->setTrackPan ("101", pan, -1);
        sends.onSourceTrackPanChanged ("101");

        const auto rendered = render ("pan" + juce::String (pan));
        EXPECT_EQ (peak (rendered, silentSide), 0.0) << pan;
        EXPECT_GT (peak (rendered, 3 - silentSide), 0.4) << pan;
    }
}

TEST_F (SendRender, AStereoSendCarriesItsChannelsOrCentresThem)
{
    sourceInto201 ("102", 2, stereoSines);
    send ("102", "s2");
    // The gains form an identity matrix: left goes only to left, right only to right.
    EXPECT_LT (largestDifference (render ("stereo"), stereoSines, { 1.0, 0.0, 0.0, 1.0 }), 1.0e-5);

    sends.setSendChannelPans ("s2", { 0.0, 0.0 });
    // With both channels centred, each side of the bus carries 0.7071 of 440 Hz plus 0.7071 of 660
    // Hz.
    EXPECT_LT (largestDifference (render ("stereo-centred"), stereoSines, { centre, centre, centre, centre }), 1.0e-4);
}

TEST_F (SendRender, ATwoChannelTrackPlayingAMonoFileSendsItToBothSides)
{
    sourceInto201 ("102", 2, monoSine);
    send ("102", "s2", true);
    // Two gains suffice for a one-channel source. Both are 1.0, not `centre`: the track has two
    // channels, so the pan depth takes nothing off.
    EXPECT_LT (largestDifference (render ("mono-on-stereo"), monoSine, { 1.0, 1.0 }), 1.0e-5);
}
} // namespace

TEST_F (SendRender, ASendLevelLaneOpensTheSendWhereItSteps)
{
    sourceInto201 ("101", 1, monoSine);
    send ("101", "s1");
    // Rendered before the lane exists, as the reference for the part after the step.
    const auto open = render ("unautomated");

    // Silent until 0.5 s, then at the send's full level: two points at one time make a step.
    juce::Array<juce::var> points;
    for (const auto& [millis, db] : { std::pair { 0.0, -100.0 }, { 500.0, -100.0 }, { 500.0, 0.0 } })
        points.add (json::object ({ { "position", json::object ({ { "millis", millis } }) }, { "value", db } }));
    const auto lane = json::object ({ { "id", "L1" }, { "trackId", "101" },
                                      { "target", json::object ({ { "type", "SEND" }, { "sendId", "s1" }, { "parameterId", "level" } }) },
                                      { "points", points } });
    ASSERT_TRUE (manager->setAutomationLane (lane).isObject());

    // The step falls at sample 22050. The first figure is the loudest sample before it, the second
    // the largest difference from the reference, starting 1024 samples later so that the block in
    // which the level changes is not judged.
    const auto finished = testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
got, ref = (w.read(p)[1].astype(np.float64) for p in sys.argv[1:3])
step = int(0.5 * 44100)
print(np.abs(got[:step]).max(), np.abs(got[step + 1024:] - ref[step + 1024:]).max())
)", render ("level-lane").getFullPathName(), open.getFullPathName() });
    ASSERT_TRUE (finished.succeeded()) << finished.errors;
    const auto figures = juce::StringArray::fromTokens (finished.output.trim(), " ", {});
    EXPECT_EQ (figures[0].getDoubleValue(), 0.0) << "silent before the step";
    EXPECT_LT (figures[1].getDoubleValue(), 1.0e-6) << "the unautomated send from one block after it";
}
} // namespace quillmoor
