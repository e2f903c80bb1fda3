// The region list push after one edit of a large session: 5,000 regions on 50 tracks, of
// which 1,000 are MIDI regions of 200 notes each.
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Folders.h"
#include "regions/RegionManager.h"

#include <benchmark/benchmark.h>

namespace
{
using audioengine::TimePosition;

// Members are built in the order written and destroyed in reverse: the framework comes first and
// goes last, and the manager outlives the regions object that was given a reference to it.
struct LargeSession
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager { std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro") };
    quillmoor::RegionManager regions { manager };
    // Plain pointers that keep no clip alive. They are added track by track, so the index is track
    // × 100 + region.
    juce::Array<audioengine::Clip*> clips;

    juce::File audioFile = quillmoor::folders::temporaryFolder().getChildFile ("region-list-benchmark.wav");

    LargeSession()
    {
        writeShortWav();
        manager.createNewEdit();
        auto& edit = *manager.getEdit();

        for (int t = 0; t < 50; ++t)
        {
            auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
            track->state.setProperty ("qmAppTrackId", juce::String (100 + t), nullptr);

            for (int r = 0; r < 100; ++r)
            {
                // Each region lasts 3 s and starts 4 s after the one before, so none overlap on a
                // track: the last covers 396 to 399 s.
                const audioengine::TimeRange range { TimePosition::fromSeconds (r * 4.0), TimePosition::fromSeconds (r * 4.0 + 3.0) };
                // Tracks 0, 5, 10 up to 45 hold MIDI, ten tracks of 100 regions each.
                if (t % 5 == 0)
                {
                    auto clip = audioengine::insertMIDIClip (*track, "m", range);
                    // Pitches cycle through 36 to 83, and the last note starts at beat 4.975.
                    for (int n = 0; n < 200; ++n)
                        clip->getSequence().addNote (36 + n % 48, audioengine::BeatPosition::fromBeats (n * 0.025),
                                                     audioengine::BeatDuration::fromBeats (0.02), 100, 0, nullptr);
                    clips.add (clip.get());
                }
                else
                    clips.add (audioengine::insertWaveClip (*track, "a", audioFile, { range, {} },
                                                            audioengine::DeleteExistingClips::no).get());
            }
        }

        // Takes the first full push here, so the benchmarks compare against a list that has
        // already been sent.
        regions.nextRegionListPush();
    }

    ~LargeSession()
    {
        // The manager is shut down while all members still exist, and only then is the audio file
        // its clips use deleted.
        manager.prepareToShutdown();
        audioFile.deleteFile();
    }

    void writeShortWav()
    {
        // 4800 samples at 48 kHz are 0.1 s of audio.
        juce::AudioBuffer<float> silence (1, 4800);
        silence.clear();
        juce::WavAudioFormat wav;
        // A juce::FileOutputStream continues at the end of an existing file, so a leftover file
        // must go first.
        audioFile.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (audioFile), 48000.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
    }
};

void RegionListPushAfterOneMove (benchmark::State& state)
{
    LargeSession session;
    // Index 2500 is region 0 of track 25, a MIDI region with 200 notes.
    auto* moved = session.clips[2500];
    int step = 0;
    int upserts = 0;

    for (auto _ : state)
    {
        // The start alternates between 1001 and 1000 s, so every iteration makes a real change,
        // well clear of the other regions.
        moved->setStart (TimePosition::fromSeconds (1000.0 + (++step % 2)), false, true);
        session.regions.ensureRegionListElements();
        upserts = session.regions.nextRegionListPush().upsertCount;
    }
    state.counters["upserts"] = upserts;
}

void RegionListPushUnchanged (benchmark::State& state)
{
    LargeSession session;
    for (auto _ : state)
    {
        // Nothing is edited or pushed in this loop, so each comparison is against the push taken
        // in the constructor.
        session.regions.ensureRegionListElements();
        benchmark::DoNotOptimize (session.regions.regionListDiffersFromLastPush());
    }
}

BENCHMARK (RegionListPushAfterOneMove)->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (RegionListPushUnchanged)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace
