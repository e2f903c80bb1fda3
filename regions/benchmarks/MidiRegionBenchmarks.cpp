// The MIDI region edits at scale: moving 1,000 notes of a 10,000-note region, replacing
// 10,000 notes, creating a region from a 100,000-note request (its JSON text parsed as the
// request file's is), the region-list push after one edit of a 10,000-note region, and a
// loop take's pass in progress of 500 notes rewritten, and a 50,000-event take finalised at
// the stop.
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"
#include "regions/RegionManager.h"

#include "audioengine/model/Clip.h"

#include <benchmark/benchmark.h>

namespace
{
/** The bridge notes of a region: `count` notes of 1/16, every 1/16, over three octaves. */
juce::var bridgeNotes (int count, int firstId = 0)
{
    juce::Array<juce::var> notes;
    notes.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        notes.add (quillmoor::json::object ({ { "id", juce::String::toHexString (0x1000000000000000ll + firstId + i) },
                                              { "pitch", 36 + i % 36 },
                                              { "startTicks", i * 240.0 },
                                              { "durationTicks", 240.0 },
                                              { "velocity", 100 } }));
    return notes;
}

struct MidiSession
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager { std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro") };
    quillmoor::RegionManager regions { manager };

    MidiSession()
    {
        manager.createNewEdit();
        auto& edit = *manager.getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", "1", nullptr);
        track->state.setProperty ("qmTrackType", "midi", nullptr);
    }

    ~MidiSession() { manager.prepareToShutdown(); }

    void createRegion (const juce::String& id, int notes)
    {
        quillmoor::RegionManager::NewMidiRegion region;
        region.trackId = "1";
        region.regionId = id;
        region.endTicks = notes * 240.0 + 3840.0;
        region.midiNotes = bridgeNotes (notes);
        regions.createMidiRegion (region);
    }
};

void UpsertMovingAThousandOfTenThousandNotes (benchmark::State& state)
{
    MidiSession session;
    session.createRegion ("r", 10000);
    auto moves = bridgeNotes (1000, 4000);
    int step = 0;

    for (auto _ : state)
    {
        // Every moved note goes a tick later than last time, by its id.
        ++step;
        for (auto& note : *moves.getArray())
            note.getDynamicObject()->setProperty ("startTicks", static_cast<double> (note["startTicks"]) + 1.0);
        // The command answers from the region list's text (timed below), not a new JSON.
        benchmark::DoNotOptimize (session.regions.upsertRegionMidiNotes ("r", moves, quillmoor::RegionManager::MidiContent::omit));
    }
    state.counters["steps"] = step;
}

void SetTenThousandNotes (benchmark::State& state)
{
    MidiSession session;
    session.createRegion ("r", 10000);
    const auto notes = bridgeNotes (10000);

    for (auto _ : state)
        benchmark::DoNotOptimize (session.regions.setRegionMidiNotes ("r", notes, quillmoor::RegionManager::MidiContent::omit));
}

void CreateFromAHundredThousandNoteRequest (benchmark::State& state)
{
    MidiSession session;
    const auto text = quillmoor::json::toString (quillmoor::json::object ({ { "notes", bridgeNotes (100000) } }), quillmoor::json::Layout::compact);
    int made = 0;

    for (auto _ : state)
    {
        const auto parsed = quillmoor::json::parse (text);
        quillmoor::RegionManager::NewMidiRegion region;
        region.trackId = "1";
        region.regionId = "big" + juce::String (made++);
        region.startTicks = made * 100000.0 * 240.0;
        region.endTicks = region.startTicks + 100000.0 * 240.0;
        region.midiNotes = parsed.value["notes"];
        region.omitMidiContentInResult = true;
        benchmark::DoNotOptimize (session.regions.createMidiRegion (region));
    }
    state.counters["requestBytes"] = static_cast<double> (text.getNumBytesAsUTF8());
}

void RegionListPushAfterOneNoteEdit (benchmark::State& state)
{
    MidiSession session;
    session.createRegion ("r", 10000);
    session.regions.nextRegionListPush();
    auto edit = bridgeNotes (1, 5000);
    int step = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        edit[0].getDynamicObject()->setProperty ("velocity", 1 + (++step % 120));
        session.regions.upsertRegionMidiNotes ("r", edit);
        state.ResumeTiming();
        session.regions.ensureRegionListElements();
        // (The text's address: juce counts a string's length by decoding every character.)
        benchmark::DoNotOptimize (session.regions.nextRegionListPush().json.toRawUTF8());
    }
}

/** A looping merge take's pass in progress rewritten as it grows (500 notes, then 499: the
    count differs on every call, so every call composes and writes). */
void RewriteAFiveHundredNotePassInProgress (benchmark::State& state)
{
    MidiSession session;
    auto& track = *session.manager.findTrackById ("1");
    const quillmoor::MidiLoopRecording loop { true, 0.0, 8 * 3840.0, -1.0 };
    std::vector<juce::MidiMessageSequence> passes[2];
    for (int n = 0; n < 2; ++n)
    {
        juce::MidiMessageSequence sequence;
        for (int i = 0; i < 500 - n; ++i)
        {
            sequence.addEvent (juce::MidiMessage::noteOn (1, 36 + i % 36, (juce::uint8) 100).withTimeStamp (i * 0.03));
            sequence.addEvent (juce::MidiMessage::noteOff (1, 36 + i % 36).withTimeStamp (i * 0.03 + 0.02));
        }
        sequence.updateMatchedPairs();
        passes[n].push_back (sequence);
    }

    int call = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (session.regions.writeLoopPassSoFar (track, 0.0, loop, 0, passes[call++ % 2], juce::var()));
}

/** The stop of a plain take: the engine's recorded clip of 45,000 notes and 5,000 controller
    events (one every 1/32) becomes the track's region. Each run starts from the recorded clip
    again, on an empty track. */
void FinaliseAFiftyThousandEventMidiTake (benchmark::State& state)
{
    MidiSession session;
    auto& track = *session.manager.findTrackById ("1");
    constexpr int notes = 45000, controllers = 5000;
    constexpr double step = 60.0;   // ticks
    const auto end = session.manager.ticksToTime ((notes + 16) * step);

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto previous = track.getClips();   // a copy: removing changes the track's list
        for (auto* clip : previous)
            clip->removeFromParent();
        session.regions.forgetComposedMidiTakes();
        auto recorded = audioengine::insertMIDIClip (track, "MIDI Recording", { audioengine::TimePosition(), end });
        auto& list = recorded->getSequence();
        for (int i = 0; i < notes; ++i)
            list.addNote (36 + i % 48, audioengine::BeatPosition::fromBeats (i * step / 960.0), audioengine::BeatDuration::fromBeats (step / 2.0 / 960.0),
                          100, 0, nullptr);
        for (int i = 0; i < controllers; ++i)
            list.addControllerEvent (audioengine::BeatPosition::fromBeats (i * 9.0 * step / 960.0 + 0.01), 1, i % 128, 0, nullptr);
        state.ResumeTiming();

        benchmark::DoNotOptimize (session.regions.finalizeMidiTake (track, 0.0, end.inSeconds(), {}, juce::var (juce::Array<juce::var>()), true));
    }
}

BENCHMARK (UpsertMovingAThousandOfTenThousandNotes)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (SetTenThousandNotes)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (CreateFromAHundredThousandNoteRequest)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (RegionListPushAfterOneNoteEdit)->Unit (benchmark::kMillisecond)->Iterations (30);
BENCHMARK (RewriteAFiveHundredNotePassInProgress)->Unit (benchmark::kMillisecond)->Iterations (50);
BENCHMARK (FinaliseAFiftyThousandEventMidiTake)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
