// Recording when things go wrong: a file-size limit reached in the middle of a take, and the
// device going away while it records.

#include "RecordingTestSupport.h"

#include <csignal>
#include <sys/resource.h>

using namespace livetests;

namespace
{
/** While it lives, no file of this process may grow beyond `bytes`, and reaching the limit
    fails the write instead of killing the process (as on a full disk). ctest runs every test
    in a process of its own. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = ::signal (SIGXFSZ, SIG_IGN);
        auto limited = previous;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        ::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    sighandler_t previousHandler = nullptr;
};

bool soxReads (const juce::File& file)
{
    juce::String says;
    const auto result = run ({ "sox", file.getFullPathName(), "-n" }, &says);
    EXPECT_EQ (result, 0) << says;
    return result == 0;
}
} // namespace

TEST (RecordingFaults, ATakeThatHitsAFileSizeLimitEndsAsAValidFileAndTheOtherInputsGoOn)
{
    RecordingRig rig (RecordingRig::defaultSettings (3, 0, 0));
    auto* stereo = rig.addTrack ("Stereo");
    auto* mono = rig.addTrack ("Mono");
    rig.arm (*rig.input ({ 0, 1 }), *stereo);   // 288 kB a second: reaches 1 MB after about 3.6 s
    rig.arm (*rig.input ({ 2 }), *mono);        // 144 kB a second: stays below it

    {
        const FileSizeLimit limit (1024 * 1024);
        ASSERT_TRUE (rig.transport().record (false));

        // Pumped a second at a time, so the writer keeps up with the FIFO.
        for (int second = 0; second < 5; ++second)
        {
            rig.pumpSamples (48000);
            juce::Thread::sleep (100);
        }

        rig.transport().stop (false, false);
    }

    const auto warnings = rig.ui->take();
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("Stereo")) << warnings[0];

    const auto stereoClips = waveClipsOf (*stereo);
    ASSERT_EQ (stereoClips.size(), 1);
    const auto cut = stereoClips[0]->getOriginalFile();
    EXPECT_TRUE (soxReads (cut));
    const auto cutAudio = readWav (cut);
    EXPECT_GT (cutAudio.getNumSamples(), 3 * 48000);
    EXPECT_LT (cutAudio.getNumSamples(), 4 * 48000);
    EXPECT_EQ (stereoClips[0]->getPosition().getLength().inSeconds(), cutAudio.getNumSamples() / 48000.0)
        << "the clip covers what was written";

    const auto monoClips = waveClipsOf (*mono);
    ASSERT_EQ (monoClips.size(), 1);
    EXPECT_TRUE (soxReads (monoClips[0]->getOriginalFile()));
    EXPECT_EQ (readWav (monoClips[0]->getOriginalFile()).getNumSamples(), 5 * 48000);
}

TEST (RecordingFaults, ADeviceThatGoesAwayEndsItsTakesAsIfStoppedThen)
{
    RecordingRig rig (RecordingRig::defaultSettings (2, 0, 0));
    auto* track = rig.addTrack ("Vox");
    rig.arm (*rig.input ({ 0 }), *track);

    ASSERT_TRUE (rig.transport().record (false));
    rig.pumpSamples (48000);

    rig.engine->getDeviceManager().deviceManager.closeAudioDevice();
    rig.device = nullptr;   // the framework deleted it
    rig.engine->getDeviceManager().dispatchPendingUpdates();
    EXPECT_EQ (rig.engine->getDeviceManager().getNumWaveInDevices(), 0);

    const auto clips = waveClipsOf (*track);
    ASSERT_EQ (clips.size(), 1);
    EXPECT_EQ (clips[0]->getPosition().time, ae::TimeRange (ae::TimePosition(), ae::TimePosition::fromSeconds (1.0)));
    EXPECT_TRUE (soxReads (clips[0]->getOriginalFile()));

    rig.transport().stop (false, false);
    EXPECT_EQ (waveClipsOf (*track).size(), 1);
}
