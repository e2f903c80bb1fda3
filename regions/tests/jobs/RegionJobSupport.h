#pragma once

// What the region job tests share: a region model over a fresh Edit, regions laid over
// files that sox or numpy made, and the numpy measurements of region_audio_reference.py.
#include "regions/tests/RegionTestSupport.h"

#include "audioengine/model/Clip.h"
#include "regions/RegionJobs.h"
#include "regions/RegionManager.h"

namespace quillmoor
{
struct RegionJobFixture : public RegionFixture
{
    audioengine::AudioTrack* track = nullptr;

    void SetUp() override
    {
        RegionFixture::SetUp();
        track = &addTrack ("1");
    }

    /** An audio region with id `regionId` over `file`, `start` to `end` s on the timeline,
        playing the file from `offset` s. */
    audioengine::WaveAudioClip& addRegion (const juce::String& regionId, const juce::File& file, double start, double end, double offset = 0.0)
    {
        auto clip = audioengine::insertWaveClip (*track, "r", file,
                                                 { { audioengine::TimePosition::fromSeconds (start), audioengine::TimePosition::fromSeconds (end) },
                                                   audioengine::TimeDuration::fromSeconds (offset) },
                                                 audioengine::DeleteExistingClips::no);
        clip->state.setProperty (regionprops::qmAppRegionId, regionId, nullptr);
        return *clip;
    }

    /** `sox -n <args...>` into the test folder; the file. */
    juce::File sox (const juce::String& name, const juce::StringArray& arguments)
    {
        const auto file = folder.getChildFile (name);
        juce::StringArray command { "sox", "-n" };
        for (const auto& argument : arguments)
            command.add (argument == "$OUT" ? file.getFullPathName() : argument);
        const auto finished = testing::runToEnd (command);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return file;
    }

    /** Digital silence (sox would dither it) as 16-bit WAV. */
    juce::File silence (const juce::String& name, double seconds, int channels, int rate = 48000)
    {
        const auto file = folder.getChildFile (name);
        const auto made = testing::runPython ({ "-c", "import sys, numpy as np, scipy.io.wavfile as w; "
                                                      "w.write(sys.argv[1], int(sys.argv[2]), np.zeros((int(float(sys.argv[3]) * int(sys.argv[2])), int(sys.argv[4])), np.int16))",
                                                path (file), juce::String (rate), juce::String (seconds), juce::String (channels) });
        EXPECT_TRUE (made.succeeded()) << made.errors;
        return file;
    }

    /** A reference measurement: region_audio_reference.py's output, trimmed. */
    static juce::String reference (const juce::StringArray& arguments)
    {
        juce::StringArray command { testing::sourceFolder().getChildFile ("regions/tests/reference/region_audio_reference.py").getFullPathName() };
        command.addArray (arguments);
        const auto finished = testing::runPython (command);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return finished.output.trim();
    }

    static juce::String path (const juce::File& file) { return file.getFullPathName(); }
};
} // namespace quillmoor
