// The arranging and setter commands of regions through the headless main window, checked
// by their replies and by offline renders compared with numpy.
#include "app/tests/RegionBridgeSupport.h"

#include "audioengine/model/Track.h"
#include "regions/RealTimeProperties.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

// Fixture that sends commands by name, as the page would, and can also read the resulting clips
// straight from the region manager. Tests therefore check both the reply and the engine state
// behind it.
struct RegionEdits : public testing::RegionBridge
{
    RegionManager& regions = w.window.getRegionManager();

    // Finds the clip anew on every call, so a test reads what the last command left rather than
    // holding a reference across a split, move or delete. The cast also requires an audio clip;
    // the id is printed when the lookup fails.
    audioengine::WaveAudioClip& wave (const juce::String& id)
    {
        auto* clip = dynamic_cast<audioengine::WaveAudioClip*> (regions.findClipByItemId (id));
        EXPECT_NE (clip, nullptr) << id;
        return *clip;
    }

    juce::var call (const juce::String& method, std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        return w.call (method, params (members));
    }

    /** The largest difference between two renders of the same length. */
    double differenceBetween (const juce::File& a, const juce::File& b, double seconds)
    {
        // Compares the two files as a single piece that begins at zero in both, so a shift in time
        // counts as a difference just as a change of level does.
        return largestDifference (a, { { b, 0.0, 0.0, seconds } });
    }
};
} // namespace

// Splitting must not be heard: the session is rendered before and after the cut, and the two files
// must agree. A sweep is used because its pitch changes all the time, so a right piece that reads
// from the wrong place in the file cannot match by chance.
TEST_F (RegionEdits, ASplitSoundsLikeTheRegionItWas)
{
    import (sox ("sweep.wav", { "6", "sine", "100-2000" }), "sweep");

    struct Case
    {
        const char* name;
        bool looping;
    };
    // The same steps run for a plain and a looping region, since the right piece has to continue
    // the sound in both: further on in the file, or at the proper point of the repeating window.
    for (const auto& c : { Case { "plain", false }, Case { "looping a 1 s window", true } })
    {
        // Each case needs an empty session: the region of the first case would sound in the second
        // one's render, and the id "right" would be taken already.
        engine.createNewEdit();
        const auto track = createTrack();
        // The replies below show 1920 ticks as 1000 ms. The offset is thus 1 s, and the 4 s region
        // plays seconds 1 to 5 of the 6 s file, so the plain case does not run out of audio.
        const auto id = create (track, "sweep", 0.0, 4.0, { { "clipStartOffsetTicks", 1920 }, { "fadeInMs", 250 }, { "fadeOutMs", 500 },
                                                            { "clipGain", -6 }, { "color", "#FF8800" } })["id"].toString();
        if (c.looping)
            call ("regions.setLoop", { { "regionId", id }, { "loopEnabled", true }, { "loopLengthMillis", 1000 } });

        // Five seconds are rendered for a region that ends at 4 s, so anything that sounds past
        // the end after the split is noticed too.
        const auto before = render (juce::String ("before-") + (c.looping ? "loop" : "plain") + ".wav", 5.0);

        // The split point must lie strictly inside the region. Tick 0 is its start and tick 7680,
        // tried next, its end; either would leave one piece without length, and both get the same
        // answer as an unknown region.
        EXPECT_EQ (compact (call ("regions.split", { { "regionId", id }, { "splitTicks", 0 } })),
                   R"({"error":{"code":"NOT_FOUND","message":"Region (or split point outside region) not found"}})");
        EXPECT_EQ (call ("regions.split", { { "regionId", id }, { "splitTicks", 4 * 1920 } })["error"]["code"], juce::var ("NOT_FOUND"));

        // The cut is at tick 5760, or 3 s. The left piece keeps the old id, while "rightId" lets
        // the caller name the new one.
        const auto pieces = call ("regions.split", { { "regionId", id }, { "splitTicks", 3 * 1920 }, { "rightId", "right" } });
        ASSERT_EQ (pieces.size(), 2) << compact (pieces);
        const auto& left = pieces[0];
        const auto& right = pieces[1];
        EXPECT_EQ (left["id"], juce::var (id));
        EXPECT_EQ (compact (left["end"]), R"({"ticks":5760,"millis":3000})");
        EXPECT_EQ (compact (left["clipStartOffset"]), R"({"ticks":1920,"millis":1000})");
        // The fade out belongs to the old end, so it moves to the right piece. Left on this one,
        // it would dip the sound just before the cut at 3 s.
        EXPECT_FALSE (left.hasProperty ("fadeOut"));
        EXPECT_EQ (right["id"], juce::var ("right"));
        // The right piece starts deeper in the file by the length of the left one: 1920 + 5760 =
        // 7680 ticks, or 4000 ms. The looping case expects the same number, so the offset is not
        // wrapped into the 1 s loop window.
        EXPECT_EQ (compact (right["clipStartOffset"]), R"({"ticks":7680,"millis":4000})");
        EXPECT_EQ (compact (right["fadeOut"]), R"({"millis":500})");
        EXPECT_EQ (right["clipGain"], juce::var (-6));
        // The colour was given as "#FF8800" and is answered without the hash sign.
        EXPECT_EQ (right["color"], juce::var ("FF8800"));
        EXPECT_EQ (right["loopEnabled"], juce::var (c.looping));

        const auto after = render (juce::String ("after-") + (c.looping ? "loop" : "plain") + ".wav", 5.0);
        EXPECT_LT (differenceBetween (after, before, 5.0), 1e-6) << c.name;
    }
}

// A crossfade is stored as two halves, one on each clip, and the engine's fades follow them. The
// test checks that moves and deletions keep both halves or clear both, so that no half stays
// behind alone.
TEST_F (RegionEdits, MovesKeepACrossfadeOnlyWhereItsTwoRegionsStillMeet)
{
    import (sox ("s.wav", { "10", "sine", "440" }), "c");
    const auto track = createTrack();
    const auto left = create (track, "c", 0.0, 2.0)["id"].toString();
    const auto right = create (track, "c", 2.0, 4.0)["id"].toString();
    const auto crossfade = [&] { call ("regions.setCrossfade", { { "regionId", right }, { "crossfadeMs", 100 } }); };
    // Reads the two halves from the clips' own state: first the fade in of the right region, then
    // the fade out of the left one.
    const auto halves = [&] { return std::pair { wave (right).state.hasProperty ("quillmoorCrossfadeInMs"), wave (left).state.hasProperty ("quillmoorCrossfadeOutMs") }; };
    // Builds one entry of a batch from times in seconds; 3 s becomes tick 5760.
    const auto move = [] (const juce::String& id, double start, double end)
    {
        return json::object ({ { "regionId", id }, { "startTicks", start * 1920 }, { "endTicks", end * 1920 } });
    };

    crossfade();
    // Both regions go 1 s later, so the junction travels from 2 s to 3 s and the crossfade stays.
    // The entry with an unknown id is passed over without stopping the other two.
    call ("regions.moveBatch", { { "moves", juce::Array<juce::var> { move (left, 1, 3), move (right, 3, 5), move ("unknown", 0, 1) } } });
    EXPECT_EQ (halves(), std::pair (true, true)) << "both moved together";

    // This batch names only the right region and lengthens it to 6 s. Its start stays at 3 s,
    // where the left one ends, yet both halves are expected to go: in a batch the two regions have
    // to move together.
    call ("regions.moveBatch", { { "moves", juce::Array<juce::var> { move (right, 3, 6) } } });
    EXPECT_EQ (halves(), std::pair (false, false)) << "the right one moved alone, still meeting the left";
    // Clearing the stored half is not enough; the fade the engine plays must return to zero as
    // well, or the left region would still fade out at its end.
    EXPECT_DOUBLE_EQ (wave (left).getFadeOut().inSeconds(), 0.0);

    // The batch above removed the crossfade, so it is set again before the single move is tried.
    crossfade();
    // Unlike the batch, a single move that leaves the start at 3 s keeps the crossfade, although
    // the end changes from 6 s to 5 s.
    const auto moved = call ("regions.move", { { "regionId", right }, { "startTicks", 3 * 1920 }, { "endTicks", 5 * 1920 } });
    EXPECT_EQ (moved["id"], juce::var (right)) << "the reply is the region as the list holds it";
    EXPECT_EQ (halves(), std::pair (true, true)) << "a single move that keeps the junction keeps the crossfade";
    EXPECT_DOUBLE_EQ (wave (right).getPosition().getOffset().inSeconds(), 0.0) << "no offset key keeps the offset";

    EXPECT_EQ (compact (call ("regions.move", { { "regionId", "nope" } })), R"({"error":{"code":"NOT_FOUND","message":"Region not found"}})");
    // A "moves" value that is no array counts as an empty batch, and the reply is still the list
    // of both regions.
    EXPECT_EQ (call ("regions.moveBatch", { { "moves", "not an array" } }).size(), 2) << "nothing moves; the list answers";

    EXPECT_EQ (compact (call ("regions.delete", { { "regionId", right } })), R"({"success":true,"regionId":")" + right + R"("})");
    EXPECT_FALSE (wave (left).state.hasProperty ("quillmoorCrossfadeOutMs")) << "deleting the right region clears the left half";
    EXPECT_DOUBLE_EQ (wave (left).getFadeOut().inSeconds(), 0.0);
    // Deleting the same id a second time is answered as an error, not as another success.
    EXPECT_EQ (compact (call ("regions.delete", { { "regionId", right } })), R"({"error":{"code":"NOT_FOUND","message":"Region not found"}})");
}

// Each refusal has its own message, so the cases check which rule answered and not merely that the
// transfer failed.
TEST_F (RegionEdits, TransfersAreRefusedAcrossKindsAndLayouts)
{
    import (sox ("s.wav", { "2", "sine", "440" }), "c");
    const auto audio = createTrack();
    const auto instrument = createTrack ("midi");
    const auto bus = createTrack ("bus");
    const auto mono = createTrack ("audio", 1);
    const auto region = create (audio, "c", 0.0, 1.0)["id"].toString();

    // The clip is put in through the engine, not by a command, so it is given its application id
    // here before a command can name it.
    auto midiClip = audioengine::insertMIDIClip (*engine.findTrackById (instrument), "m", { {}, audioengine::TimePosition::fromSeconds (1.0) });
    const auto midiRegion = regions.ensureRegionAppId (*midiClip);

    struct Case
    {
        juce::String regionId, target, message;
    };
    // The first two cases cross between audio and instrument in either direction; the rest send
    // the audio region to the master track, a bus and a mono track.
    const Case cases[] = {
        { region, instrument, "Cannot transfer region from audio track to instrument track." },
        { midiRegion, audio, "Cannot transfer region from instrument track to audio track." },
        { region, "999", "Cannot move regions to master tracks." },
        { region, bus, "Cannot move regions to bus tracks." },
        { region, mono, "Cannot transfer region between tracks with different channel configurations." },
    };
    for (const auto& c : cases)
    {
        const auto reply = call ("regions.transfer", { { "regionId", c.regionId }, { "newTrackId", c.target }, { "startTicks", 0 }, { "endTicks", 1920 } });
        EXPECT_EQ (compact (reply), R"({"error":{"code":"VALIDATION","message":")" + c.message + R"("}})");
    }
    // A target that does not exist gets a message of its own, which also covers an unknown region.
    EXPECT_EQ (call ("regions.transfer", { { "regionId", region }, { "newTrackId", "4242" } })["error"]["message"],
               juce::var ("Region or target track not found"));
}

// The region is transferred to the same time on another track, so only the track changes and the
// two renders must match.
TEST_F (RegionEdits, ATransferredLoopingRegionKeepsItsIdPropertiesAndSound)
{
    import (sox ("sweep.wav", { "4", "sine", "100-2000" }), "sweep");
    const auto from = createTrack();
    const auto to = createTrack();
    // The offset of 960 ticks is 0.5 s. With a loop of 700 ms, 3 s hold four full passes (2.8 s)
    // and 0.2 s of a fifth, so the region ends in the middle of a pass.
    const auto id = create (from, "sweep", 0.0, 3.0, { { "clipStartOffsetTicks", 960 } })["id"].toString();
    call ("regions.setLoop", { { "regionId", id }, { "loopEnabled", true }, { "loopLengthMillis", 700 } });
    // Written directly into the clip's state, with a letter outside ASCII so that a loss of
    // encoding on the way to the new track would show in the reply.
    writeRealTimeProperties (wave (id).state, json::object ({ { "k", juce::String::fromUTF8 ("é") } }));

    const auto before = render ("before.wav", 3.0);
    const auto moved = call ("regions.transfer", { { "regionId", id }, { "newTrackId", to }, { "startTicks", 0 }, { "endTicks", 3 * 1920 } });
    EXPECT_EQ (moved["id"], juce::var (id));
    EXPECT_EQ (moved["trackId"].toString(), to);
    EXPECT_EQ (compact (moved["realTimeProperties"]), juce::String::fromUTF8 (R"({"k":"é"})"));
    EXPECT_EQ (moved["loopEnabled"], juce::var (true));
    EXPECT_LT (differenceBetween (render ("after.wav", 3.0), before, 3.0), 1e-6);
}

TEST_F (RegionEdits, FadesGainAndLoopsSoundLikeSox)
{
    // One case pairs the commands sent to a region with the sox effects that should give the same
    // sound. A quarter second of 440 Hz is 110 whole cycles, so a plain tone could not reveal a
    // loop that starts at the wrong offset.
    struct Case
    {
        const char* name;
        juce::StringArray synth;
        double offsetSeconds;
        std::vector<std::pair<juce::String, juce::var>> calls; // method, parameters without "regionId"
        juce::StringArray soxEffects;
    };
    // The loop plays a sweep: any shift of a 440 Hz tone by a quarter second sounds the same.
    const Case cases[] = {
        { "fades and gain", { "2", "sine", "440" }, 0.0,
          { { "regions.setFade", json::object ({ { "fadeInMs", 250 }, { "fadeOutMs", 500 } }) },
            { "regions.setGain", json::object ({ { "gainDb", -6 } }) } },
          { "vol", "-6dB", "fade", "t", "0.25", "2", "0.5" } },
        { "a loop from the offset", { "2", "sine", "100-2000" }, 0.25,
          { { "regions.setLoop", json::object ({ { "loopEnabled", true }, { "loopLengthMillis", 500 } }) } },
          { "trim", "0.25", "0.5", "repeat", "3" } },
    };

    for (const auto& c : cases)
    {
        engine.createNewEdit();
        const auto sine = sox ("s.wav", c.synth);
        import (sine, "c");
        const auto id = create (createTrack(), "c", 0.0, 2.0, { { "clipStartOffsetTicks", c.offsetSeconds * 1920 } })["id"].toString();
        for (const auto& [method, request] : c.calls)
        {
            // The request is a const reference, but its object is shared by reference count, so
            // this adds the id to the entry in the table itself. The id has to be added here
            // because it is known only once the region exists.
            request.getDynamicObject()->setProperty ("regionId", id);
            EXPECT_TRUE (w.call (method, request).isObject()) << c.name << ": " << method;
        }

        const auto reference = folder.getChildFile ("ref.wav");
        // The format options stand before the output name and so apply to the reference. Samples
        // of 32-bit float matter here: one step of a 16-bit file is about 3e-5, far above the
        // allowed difference of 1e-6.
        juce::StringArray arguments { "sox", sine.getFullPathName(), "-e", "floating-point", "-b", "32", reference.getFullPathName() };
        arguments.addArray (c.soxEffects);
        const auto finished = testing::runToEnd (arguments);
        ASSERT_TRUE (finished.succeeded()) << finished.errors;
        EXPECT_LT (differenceBetween (render ("rendered.wav", 2.0), reference, 2.0), 1e-6) << c.name;
    }
}

TEST_F (RegionEdits, MutingAMidiRegionRebuildsThePlaybackGraphOnlyWhenItChanges)
{
    const auto track = createTrack ("midi");
    auto clip = audioengine::insertMIDIClip (*engine.findTrackById (track), "m", { {}, audioengine::TimePosition::fromSeconds (1.0) });
    const auto id = regions.ensureRegionAppId (*clip);

    auto& transport = engine.getEdit()->getTransport();
    // Rebuilds are counted by the playback context, which has to exist before the first count is
    // taken.
    transport.ensureContextAllocated();
    // A rebuild is only requested at first and carried out later. Running the pending one before
    // reading the counter makes the count exact at that moment, without waiting.
    const auto rebuilds = [&]
    {
        transport.dispatchPendingRebuild();
        return transport.getGraphRebuildCount();
    };
    const auto before = rebuilds();
    ASSERT_GE (before, 0) << "a playback context is needed to count rebuilds";

    EXPECT_EQ (call ("regions.setMute", { { "regionId", id }, { "muted", true } })["muted"], juce::var (true));
    EXPECT_EQ (rebuilds() - before, 1);
    call ("regions.setMute", { { "regionId", id }, { "muted", true } });
    // The count is still taken against the first reading, so 1 here means that the second call
    // added nothing.
    EXPECT_EQ (rebuilds() - before, 1) << "muting it again asks nothing";
}

TEST_F (RegionEdits, SettersAnswerTheRegionAndKeepWhatTheyAreNotGiven)
{
    import (sox ("s.wav", { "2", "sine", "440" }), "c");
    const auto track = createTrack();
    // The offset of 480 ticks is 0.25 s, which is where the loop set next must begin.
    const auto id = create (track, "c", 0.0, 2.0, { { "clipStartOffsetTicks", 480 } })["id"].toString();

    const auto looped = call ("regions.setLoop", { { "regionId", id }, { "loopEnabled", true }, { "loopLengthMillis", 500 } });
    EXPECT_EQ (compact (looped["loopLength"]), R"({"millis":500})");
    EXPECT_DOUBLE_EQ (wave (id).getLoopStart().inSeconds(), 0.25) << "the loop starts at the clip offset";

    // 960 ticks are the same half second as the 500 ms above. Only the length is sent, so the loop
    // switch must stay on.
    const auto ticksOnly = call ("regions.setLoop", { { "regionId", id }, { "loopLengthTicks", 960 } });
    EXPECT_EQ (ticksOnly["loopEnabled"], juce::var (true)) << "a length alone keeps the switch";
    EXPECT_DOUBLE_EQ (wave (id).getLoopLength().inSeconds(), 0.5);

    call ("regions.setLoop", { { "regionId", id }, { "loopEnabled", false } });
    EXPECT_FALSE (wave (id).isLooping());
    EXPECT_EQ (wave (id).state["quillmoorLoopLengthTicks"], juce::var (960)) << "switching off keeps the lengths";

    call ("regions.setFade", { { "regionId", id }, { "fadeInMs", 250 }, { "fadeOutMs", 500 } });
    EXPECT_EQ (compact (call ("regions.setFade", { { "regionId", id }, { "fadeInMs", 100 } })["fadeOut"]), R"({"millis":500})")
        << "a fade not given stays";

    EXPECT_EQ (call ("regions.setColor", { { "regionId", id }, { "color", "FF8800" } })["color"], juce::var ("FF8800"));
    // An empty colour changes nothing, whereas "none" below takes the region's own colour away.
    EXPECT_EQ (call ("regions.setColor", { { "regionId", id }, { "color", "" } })["color"], juce::var ("FF8800"));
    EXPECT_NE (call ("regions.setColor", { { "regionId", id }, { "color", "none" } })["color"], juce::var ("FF8800"))
        << "\"none\" gives the region back its track's colour";
    EXPECT_EQ (call ("regions.setMute", { { "regionId", id }, { "muted", true } })["muted"], juce::var (true));
    EXPECT_EQ (compact (call ("regions.setMute", { { "regionId", "nope" } })), R"({"error":{"code":"NOT_FOUND","message":"Region not found"}})");
    // For an unknown region this setter answers with nothing, while "regions.setMute" answers with
    // an error.
    EXPECT_TRUE (call ("regions.setGain", { { "regionId", "nope" } }).isVoid());
}

// A region may refer to a clip that is not there. Giving it an imported clip must repair it in
// place, with its id, position and crossfade kept.
TEST_F (RegionEdits, ARegionWithoutAudioTakesANewlyImportedClip)
{
    const auto track = createTrack();
    const auto left = create (track, "c", 0.0, 1.0)["id"].toString();
    // The clip "lost" was never imported, so its length is given with the request instead of
    // coming from a file.
    const auto missing = create (track, "lost", 1.0, 2.0, { { "clipDurationTicks", 1920 } });
    const auto id = missing["id"].toString();
    EXPECT_EQ (missing["audioMissing"], juce::var (true));
    call ("regions.setCrossfade", { { "regionId", id }, { "crossfadeMs", 100 } });

    const auto sine = sox ("found.wav", { "1", "sine", "440" });
    // The file exists on disk by now, but only an import makes its clip known. The same request
    // succeeds after the import below.
    EXPECT_TRUE (call ("regions.setClipId", { { "regionId", id }, { "clipId", "found" } }).isVoid()) << "not imported yet";
    import (sine, "found");

    const auto repointed = call ("regions.setClipId", { { "regionId", id }, { "clipId", "found" } });
    EXPECT_EQ (repointed["id"], juce::var (id));
    EXPECT_FALSE (repointed.hasProperty ("audioMissing"));
    EXPECT_EQ (repointed["clipId"], juce::var ("found"));
    EXPECT_EQ (compact (repointed["start"]), compact (missing["start"]));
    EXPECT_EQ (compact (repointed["crossfadeIn"]), R"({"millis":100})");
    juce::ignoreUnused (left);

    // The crossfade would shape the first 100 ms of the region, so it is taken off before the
    // render is compared with the bare file.
    call ("regions.setCrossfade", { { "regionId", id }, { "crossfadeMs", 0 } });
    // The file is expected from its beginning at 1 s, where the region starts, until 2 s.
    EXPECT_LT (largestDifference (render ("repointed.wav", 2.0), { { sine, 0.0, 1.0, 2.0 } }), 1e-6) << "it plays the new file";
}
} // namespace quillmoor
