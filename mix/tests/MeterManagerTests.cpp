// The meter manager on a live Edit that plays on a pumped device (48 kHz, 512-sample
// blocks): the levels it reads against the file's own samples, the master fader's gain,
// audibility, silence and the pre-fader taps.
#include "mix/MeterManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "mix/tests/TrackTestSupport.h"
#include "foundation/Json.h"
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor
{
namespace
{
// The device runs at the rate stereoFile writes its samples, so block n of playback is samples n *
// 512 to n * 512 + 511 of the file, and expected levels can be worked out from the file block by
// block.
constexpr double meterRate = 48000.0;
constexpr int meterBlock = 512;

/** `numSamples` of a WAV file from sample `start`. */
juce::AudioBuffer<float> readMeterFileSamples (const juce::File& file, int numSamples, int start = 0)
{
    juce::WavAudioFormat wav;
    // The stream is released because createReaderFor takes ownership of it; the true has it
    // deleted if the reader can't be opened.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    juce::AudioBuffer<float> samples (static_cast<int> (reader->numChannels), numSamples);
    reader->read (&samples, 0, numSamples, start, true, true);
    return samples;
}

// On one line, a single comparison checks the names, the order and the values of a reply together.
juce::String compactLevels (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

/** What the meters should read over the first `numBlocks` blocks of a signal: the
    largest magnitude and the largest per-block RMS of each channel. */
struct ExpectedMeterLevels
{
    // Index 0 is the left side and 1 the right. Both start at zero, so the first sample or block
    // sets the maximum.
    double peak[2] {}, rms[2] {};

    // The buffer must hold at least numBlocks * 512 samples, because the loops index it without
    // clamping.
    ExpectedMeterLevels (const juce::AudioBuffer<float>& samples, int numBlocks)
    {
        for (int side = 0; side < 2; ++side)
        {
            // A mono buffer has no channel 1, so its channel 0 stands for both sides.
            const auto channel = std::min (side, samples.getNumChannels() - 1);
            for (int block = 0; block < numBlocks; ++block)
            {
                // The sum restarts with the block, since the result is the loudest single block
                // and not the RMS of the whole stretch. A sine of amplitude 0.5 gives about 0.354
                // here against a peak of 0.5.
                double sumOfSquares = 0.0;
                for (int i = block * meterBlock; i < (block + 1) * meterBlock; ++i)
                {
                    const double x = samples.getSample (channel, i);
                    peak[side] = std::max (peak[side], std::abs (x));
                    sumOfSquares += x * x;
                }
                rms[side] = std::max (rms[side], std::sqrt (sumOfSquares / meterBlock));
            }
        }
    }
};

// The members are built in order and destroyed in reverse: the manager is given the clock's
// address and the meters are built on the manager, so the clock has to come first and the meters
// after the manager.
struct MeterFixture : public ::testing::Test
{
    ManualClock clock;
    std::unique_ptr<EngineManager> manager = std::make_unique<EngineManager> (
        std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), EngineManager::Options { "Scripted", &clock });
    MeterManager meters { *manager };
    juce::File folder = testing::makeTempFolder ("meters");

    void SetUp() override
    {
        // The output offers one buffer size, so the device has to open with the 512 samples the
        // expected levels are cut into.
        testing::ScriptedDevice output { "Out" };
        output.bufferSizes = { meterBlock };
        // The device type has to be registered before the session devices are prepared, and under
        // the name given in the manager's options, or there would be no "In" and "Out" to open.
        manager->getAudioDeviceManager().addAudioDeviceType (std::make_unique<testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector { testing::ScriptedDevice { "In" } }, std::vector { output }));
        manager->createNewEdit();
        // A fatal failure in SetUp keeps the test body from running, so the tests may rely on an
        // open device.
        ASSERT_EQ (manager->prepareSessionAudioDevices ("In", "Out", meterRate)["success"], juce::var (true));
    }

    // The cast is dereferenced unchecked, so this holds only while the scripted device that SetUp
    // opened is the current one.
    testing::ScriptedAudioDevice& device()
    {
        return *dynamic_cast<testing::ScriptedAudioDevice*> (manager->getAudioDeviceManager().getCurrentAudioDevice());
    }

    /** A sine of amplitude 0.5 at 1 kHz on the left and white noise on the right, by sox. */
    juce::File stereoFile()
    {
        // The remix step scales both channels by 0.5, which keeps the noise below full scale,
        // where the meters would clip and no longer match the file. The file lasts one second, or
        // 93 full blocks, and the tests must pump fewer than that.
        const auto file = folder.getChildFile ("sine-and-noise.wav");
        const auto made = testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point",
                                               file.getFullPathName(), "synth", "1", "sine", "1000", "whitenoise", "remix", "1v0.5", "2v0.5" });
        EXPECT_TRUE (made.succeeded()) << made.errors;
        return file;
    }

    // The channel count is that of the track, not of the file, so a mono file can be put on a
    // two-channel track. The id is returned unchanged.
    juce::String addTrack (const juce::String& id, int channelCount, const juce::File& file)
    {
        manager->createTrack ("audio", "Track " + id, -1, id, {}, {}, channelCount);
        placeClip (*manager->findTrackById (id), file, 0.0, 1.0);
        return id;
    }

    /** Plays from the start for `numBlocks` blocks (the meters' first read attaches their
        readers, so it comes first). */
    void playBlocks (int numBlocks)
    {
        meters.getMeterLevels();
        manager->play();
        device().pump (numBlocks);
    }

    // A track that isn't listed gives a void value, whose members convert to 0, so a comparison
    // with zero can't tell a missing track from a silent one. The levels themselves must hold a
    // "tracks" array.
    static juce::var levelsOf (const juce::var& levels, juce::int64 trackId)
    {
        for (const auto& track : *levels["tracks"].getArray())
            if (static_cast<juce::int64> (track["trackId"]) == trackId)
                return track;
        return {};
    }

    // The RMS meter has the same plugin type as the other level plugins, so its state property is
    // added to the name to make its place in the chain visible.
    juce::StringArray pluginTypes (const juce::String& id)
    {
        juce::StringArray types;
        for (auto* plugin : manager->findTrackById (id)->pluginList)
            types.add (plugin->getPluginType() + (plugin->state.getProperty ("qmRmsMeter", false) ? "(rms)" : ""));
        return types;
    }
};

// The scale is the linear gain between the file and the meter. Peaks get an absolute tolerance and
// RMS values a relative one: an expected RMS of 0.354 may be off by about 0.000035.
void expectMeterLevels (const juce::var& track, const ExpectedMeterLevels& expected, double scale, const char* what)
{
    EXPECT_NEAR (static_cast<double> (track["peakL"]), expected.peak[0] * scale, 1.0e-5) << what;
    EXPECT_NEAR (static_cast<double> (track["peakR"]), expected.peak[1] * scale, 1.0e-5) << what;
    EXPECT_NEAR (static_cast<double> (track["rmsL"]), expected.rms[0] * scale, expected.rms[0] * scale * 1.0e-4) << what;
    EXPECT_NEAR (static_cast<double> (track["rmsR"]), expected.rms[1] * scale, expected.rms[1] * scale * 1.0e-4) << what;
}
} // namespace

TEST_F (MeterFixture, TrackAndMasterLevelsFollowTheFileAndTheFaders)
{
    const auto file = stereoFile();
    addTrack ("101", 2, file);
    const ExpectedMeterLevels expected (readMeterFileSamples (file, 6 * meterBlock), 6);
    // 999 is the id the master is listed under. Its fader is set before playback, so all six
    // blocks pass at the lower gain: 10^(-6/20) = 0.50119.
    manager->setTrackGain ("999", -6.0);

    playBlocks (6);
    const auto levels = meters.getMeterLevels();
    const auto track = levelsOf (levels, 101);
    // The track keeps a scale of 1 although the master is lowered, because the master's fader
    // comes after the track's meters.
    expectMeterLevels (track, expected, 1.0, "the track");
    EXPECT_EQ (track["audible"], juce::var (true));
    EXPECT_EQ (levels["preFader"], juce::var (false));
    expectMeterLevels (levelsOf (levels, 999), expected, 0.50119, "the master, with its fader at -6 dB");

    // No block is pumped between the two reads, so what is left in the readers is nothing but
    // silence.
    EXPECT_EQ (compactLevels (meters.getMeterLevels()),
               R"({"tracks":[{"trackId":101,"peakL":0,"peakR":0,"rmsL":0,"rmsR":0,"audible":true},)"
               R"({"trackId":999,"peakL":0,"peakR":0,"rmsL":0,"rmsR":0,"audible":true}],"preFader":false})")
        << "every read takes what it reads";
}

TEST_F (MeterFixture, SilencedAndInaudibleTracks)
{
    const auto file = stereoFile();
    addTrack ("101", 2, file);
    addTrack ("102", 2, file);
    addTrack ("103", 2, file);
    // This track still has its clip, so the zeros below come from the missing output and not from
    // a lack of signal.
    manager->setTrackOutputRouting ("102", testing::parseJson (R"({"type":"none"})"));

    playBlocks (4);
    auto levels = meters.getMeterLevels();
    EXPECT_EQ (compactLevels (levelsOf (levels, 102)), R"({"trackId":102,"peakL":0,"peakR":0,"rmsL":0,"rmsR":0,"audible":true})")
        << "no output: zeros, audible as the engine sees it";
    EXPECT_EQ (levelsOf (levels, 101)["audible"], juce::var (true));

    manager->setTrackSolo ("103", true);
    // The read above emptied the meters, so the levels checked next come from these two blocks
    // alone, which ran with the solo on.
    device().pump (2);
    levels = meters.getMeterLevels();
    EXPECT_EQ (levelsOf (levels, 101)["audible"], juce::var (false)) << "silenced by another track's solo";
    // At 48 samples a period, two blocks hold 21 full periods of the sine, so its peak of 0.5 is
    // surely reached and 0.4 leaves a margin.
    EXPECT_GT (static_cast<double> (levelsOf (levels, 103)["peakL"]), 0.4);
}

TEST_F (MeterFixture, PreFaderTapsSitJustInFrontOfTheFaderAndReadTheFile)
{
    const auto file = stereoFile();
    addTrack ("101", 2, file);
    const ExpectedMeterLevels expected (readMeterFileSamples (file, 3 * meterBlock), 3);
    manager->setTrackGain ("101", -12.0);
    // The order is read afresh at each call, so the lists from before and after the switches can
    // be compared.
    const auto masterTypes = [this]
    {
        juce::StringArray types;
        for (auto* plugin : manager->getEdit()->getMasterPluginList())
            types.add (plugin->getPluginType());
        return types;
    };
    // The first read attaches the readers and may change the chains, so it has to come before the
    // master's order is noted.
    meters.getMeterLevels();
    const auto masterBefore = masterTypes();

    playBlocks (3);
    // The gain at -12 dB is 10^(-12/20) = 0.25119.
    expectMeterLevels (levelsOf (meters.getMeterLevels(), 101), expected, 0.25119, "post-fader at -12 dB");
    const auto postFaderOrder = pluginTypes ("101").joinIntoString (",");
    // The three level plugins stand behind the fader and channelpan. Pre-fader metering swaps the
    // two groups and keeps the order inside both, which is what the next order check expects.
    ASSERT_EQ (postFaderOrder, "volume,channelpan,level,level,level(rms)");

    EXPECT_EQ (meters.getMeterLevels()["preFader"], juce::var (false));
    meters.setPreFaderMetering (true);
    EXPECT_EQ (meters.getMeterLevels()["preFader"], juce::var (true));
    const auto preFaderOrder = pluginTypes ("101").joinIntoString (",");
    EXPECT_EQ (preFaderOrder, "level,level,level(rms),volume,channelpan") << "both meters just in front of the fader";

    // The pre-fader taps read the file itself: its next three blocks.
    const ExpectedMeterLevels next (readMeterFileSamples (file, 3 * meterBlock, 3 * meterBlock), 3);
    manager->getEdit()->getTransport().dispatchPendingRebuild(); // what the message loop does next
    // Playback goes on from where it stopped, so these blocks are samples 1536 to 3071 of the
    // file, the stretch that the second set of expected levels was read from.
    device().pump (3);
    // The fader is still at -12 dB, so a scale of 1 shows that the meters now read in front of it.
    expectMeterLevels (levelsOf (meters.getMeterLevels(), 101), next, 1.0, "pre-fader");

    meters.setPreFaderMetering (true);
    EXPECT_EQ (pluginTypes ("101").joinIntoString (","), preFaderOrder) << "the same setting moves nothing";

    // Switching back has to restore the exact order noted at the start, not just put the meters
    // somewhere behind the fader.
    meters.setPreFaderMetering (false);
    EXPECT_EQ (pluginTypes ("101").joinIntoString (","), postFaderOrder);
    EXPECT_EQ (masterTypes(), masterBefore) << "the master's meters never move";
}

TEST_F (MeterFixture, ATwoChannelTrackPlayingAMonoFileMetersBothSides)
{
    const auto mono = writeSineFile (folder.getChildFile ("mono.wav"), 1000.0, 1.0, meterRate);
    addTrack ("101", 2, mono);
    // Pre-fader, the meters stand in front of channelpan, so the right side's level has to come
    // from the mono file being fed to both channels and not from a pan.
    meters.setPreFaderMetering (true);

    playBlocks (4);
    const auto track = levelsOf (meters.getMeterLevels(), 101);
    EXPECT_GT (static_cast<double> (track["peakL"]), 0.4);
    EXPECT_NEAR (static_cast<double> (track["peakR"]), static_cast<double> (track["peakL"]), 1.0e-6);
}

TEST_F (MeterFixture, TracksComeAndGoWithTheirEntries)
{
    // A fresh Edit has no tracks of its own to meter, so the master is the one entry.
    EXPECT_EQ (compactLevels (meters.getMeterLevels()),
               R"({"tracks":[{"trackId":999,"peakL":0,"peakR":0,"rmsL":0,"rmsR":0,"audible":true}],"preFader":false})");

    manager->createTrack ("audio", "A", -1, "101", {}, {}, 1);
    manager->createTrack ("audio", "B", -1, "102", {}, {}, 1);
    // Two tracks and the master make three.
    EXPECT_EQ (meters.getMeterLevels()["tracks"].size(), 3) << "new tracks appear on the next read";
    // These tracks have one channel and so no channelpan in the chain, unlike the two-channel
    // track above.
    EXPECT_EQ (pluginTypes ("101").joinIntoString (","), "volume,level,level,level(rms)") << "the RMS meter is made at the end";
    meters.getMeterLevels();
    EXPECT_EQ (pluginTypes ("101").joinIntoString (","), "volume,level,level,level(rms)") << "and only once";

    manager->deleteTrack ("101");
    // The master is listed last, so with 101 gone the first entry is the remaining track.
    EXPECT_EQ (static_cast<juce::int64> (meters.getMeterLevels()["tracks"][0]["trackId"]), 102) << "a deleted track is left out";

    meters.releaseAllClients();
    // The two entries are track 102 and the master.
    EXPECT_EQ (meters.getMeterLevels()["tracks"].size(), 2) << "released readers are made again on the next read";

    manager->prepareToShutdown();
    EXPECT_TRUE (meters.getMeterLevels().isVoid()) << "no Edit, no levels";
}

// This calls the conversion directly, with no Edit or device. The expected value is 10^((dB +
// offset) / 20), held at 1 above full scale and 0 from -100 dB down.
TEST (MeterLevels, LevelsAreLinearClippedAtOneAndZeroAtTheSilenceFloor)
{
    struct LevelCase
    {
        // The offset is added in dB before the conversion: -6 with -6 gives -12 dB, or 0.251189,
        // and -20 with -100 gives -120 dB, which is below the floor and reads 0.
        float dB, offset;
        bool silent;
        double expected;
    };

    const LevelCase cases[] = {
        { 0.0f, 0.0f, false, 1.0 },          // 0 dBFS reads 1
        { 3.0f, 0.0f, false, 1.0 },          // above 0 dBFS is clipped
        { -6.0f, 0.0f, false, 0.501187 },
        { -6.0f, -6.0f, false, 0.251189 },   // the offset adds
        { -100.0f, 0.0f, false, 0.0 },       // the silence floor
        { -20.0f, -100.0f, false, 0.0 },     // a master fader at 0 silences everything
        { -6.0f, 0.0f, true, 0.0 },          // a track without output
    };

    for (const auto& c : cases)
    {
        audioengine::LevelMeasurer::Client peak;
        peak.updateAudioLevel (0, { 1, c.dB });
        peak.updateAudioLevel (1, { 1, c.dB });
        juce::Array<juce::var> tracks;
        // The null stands for a missing RMS reader, in which case the peak values are reported for
        // the RMS too.
        MeterManager::addTrackLevels (tracks, 7, peak, nullptr, c.offset, false, c.silent);

        const auto& track = tracks.getReference (0);
        EXPECT_NEAR (static_cast<double> (track["peakL"]), c.expected, 1.0e-6) << c.dB << " " << c.offset;
        EXPECT_EQ (track["rmsR"], track["peakR"]) << "without an RMS reader the RMS repeats the peak";
        // An emptied reader gives -100 dB. This holds for the silent case too: the level is taken
        // although zeros are reported, so it can't turn up in a later read.
        EXPECT_EQ (peak.getAndClearAudioLevel (0).dB, -100.0f) << "the read took the level";
    }
}
} // namespace quillmoor
