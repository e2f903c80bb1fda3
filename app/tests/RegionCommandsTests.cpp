// The "regions." and "clips." commands through the headless main window: creation with
// overlap cuts, crossfade halves, and the clip files they play.
#include "app/tests/RegionBridgeSupport.h"

#include "audioengine/model/Track.h"
#include "services/tests/FileServiceTestSupport.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;
using testing::RegionBridge;

using RegionCreation = RegionBridge;
using RegionCrossfades = RegionBridge;
} // namespace

// Replies are compared as compact JSON text, so the order of the keys and the way numbers are
// written are checked along with the values: 2 seconds must appear as 2.
TEST_F (RegionCreation, AnImportedClipBecomesARegionWithItsKeysInOrder)
{
    const auto sine = sox ("s.wav", { "2", "sine", "440" });
    EXPECT_EQ (compact (import (sine, "c1")),
               R"({"success":true,"id":"c1","url":")" + sine.getFullPathName() + R"(","durationSec":2,"sampleRate":48000,"channels":2})");
    // A bare file name is refused, and the message repeats the path as it was given.
    EXPECT_EQ (w.call ("clips.import", params ({ { "filePath", "s.wav" }, { "clipId", "c2" } }))["error"],
               juce::var ("Clip file path must be absolute: s.wav"));

    const auto track = createTrack();
    // At 1920 ticks a second, 3840 and 7680 ticks are 2 s and 4 s, so the region is exactly as
    // long as the two-second clip.
    const auto request = params ({ { "trackId", track }, { "clipId", "c1" }, { "startTicks", 3840 }, { "endTicks", 7680 }, { "regionId", "r1" } });
    const auto region = w.call ("regions.create", request);
    EXPECT_EQ (compact (region), R"({"id":"r1","trackId":)" + track + R"(,"start":{"ticks":3840,"millis":2000},)"
                                 R"("end":{"ticks":7680,"millis":4000},"clipId":"c1","clipDuration":{"millis":2000},)"
                                 R"("loopEnabled":false,"clipGain":0})");

    EXPECT_EQ (compact (w.call ("regions.create", request)), compact (region)) << "the same region id makes no second clip";
    EXPECT_EQ (w.call ("regions.getCount")["count"], juce::var (1));

    // A clip id that was never imported still makes a region, marked audioMissing. The length
    // comes from the request: 1920 ticks are reported as 1000 ms.
    const auto missing = create (track, "never-imported", 5.0, 6.0, { { "clipDurationTicks", 1920 } });
    EXPECT_EQ (missing["audioMissing"], juce::var (true));
    EXPECT_EQ (compact (missing["clipDuration"]), R"({"millis":1000})");

    // An unknown track and an empty clip id give the same error, so a caller cannot tell from the
    // reply which of the two was at fault.
    EXPECT_EQ (compact (create ("4242", "c1", 0.0, 1.0)), R"({"error":{"code":"NOT_FOUND","message":"Track or clip not found"}})");
    EXPECT_EQ (compact (create (track, "", 0.0, 1.0)), R"({"error":{"code":"NOT_FOUND","message":"Track or clip not found"}})");
    EXPECT_EQ (w.call ("regions.create", params ({ { "trackId", track }, { "clipId", "c1" }, { "startTicks", 1.0e13 } }))["error"]["code"],
               juce::var ("VALIDATION"));
    // The two regions are r1 and the one with missing audio; the repeated request and the three
    // refused ones added nothing.
    EXPECT_EQ (w.call ("regions.getCount")["count"], juce::var (2));
}

// Each case lays an old region on a fresh track, puts [2, 6) over it, and compares every span left
// on the track.
TEST_F (RegionCreation, ANewRegionCutsWhatItCovers)
{
    struct Case
    {
        double start, end;
        std::vector<std::pair<double, double>> left; // the old region's pieces besides the new [2, 6)
    };
    // Spans are half-open, so the old regions [6, 8) and [0, 2) only touch the new one and stay
    // whole. [3, 5) lies inside it and disappears, while [0, 10) is split in two around it.
    const Case cases[] = {
        { 3, 5, {} },
        { 1, 4, { { 1, 2 } } },
        { 5, 8, { { 6, 8 } } },
        { 6, 8, { { 6, 8 } } },
        { 0, 2, { { 0, 2 } } },
        { 0, 10, { { 0, 2 }, { 6, 10 } } },
    };

    const auto sine = sox ("s.wav", { "10", "sine", "440" });
    import (sine, "c");

    for (const auto& c : cases)
    {
        // A new track for each case keeps the pieces left by earlier cases out of the result.
        const auto track = createTrack();
        const auto old = create (track, "c", c.start, c.end, { { "crossfadeInMs", 0 } })["id"].toString();
        const auto fresh = create (track, "c", 2.0, 6.0)["id"].toString();

        auto expected = c.left;
        expected.emplace_back (2.0, 6.0);
        // The new span is appended last but spansOf lists spans in timeline order. For the old
        // region [5, 8), the list {6, 8}, {2, 6} must become {2, 6}, {6, 8} before it can match.
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (spansOf (track), expected) << c.start << " " << c.end;

        // A right piece of a split is a region of its own.
        for (auto* clip : engine.findTrackById (track)->getClips())
        {
            // Only the case [0, 10) gets past this condition: in the others either nothing starts
            // at 6 s or the old region starts at 2 s or later.
            if (clip->getPosition().getStart().inSeconds() == 6.0 && c.start < 2.0)
            {
                // The id is read from the clip's own state. If both pieces kept the old id, a
                // command that names a region by id could not tell them apart.
                EXPECT_NE (clip->state["qmAppRegionId"].toString(), old);
            }
        }
        juce::ignoreUnused (fresh);
    }
}

TEST_F (RegionCreation, AnOverlapCutSoundsLikeTheToneReplacingTheSweep)
{
    // A sweep sounds different at every moment, so a right piece that played from the wrong place
    // in its file would show up in the comparison; a steady tone could hide that.
    const auto sweep = sox ("sweep.wav", { "10", "sine", "100-2000" });
    const auto tone = sox ("tone.wav", { "4", "sine", "440" });
    import (sweep, "sweep");
    import (tone, "tone");

    const auto track = createTrack();
    create (track, "sweep", 0.0, 10.0);
    const auto toneRegion = create (track, "tone", 2.0, 6.0)["id"].toString();

    const auto regions = w.call ("regions.getCount");
    // Three regions remain: the sweep on [0, 2), the tone on [2, 6) and the sweep again on [6,
    // 10).
    EXPECT_EQ (regions["count"], juce::var (3));
    for (auto* clip : engine.findTrackById (track)->getClips())
    {
        // A plain overlap cut must not leave crossfade halves on any clip; a fade at 2 s or 6 s
        // would also change the samples compared below.
        EXPECT_FALSE (clip->state.hasProperty ("quillmoorCrossfadeInMs"));
        EXPECT_FALSE (clip->state.hasProperty ("quillmoorCrossfadeOutMs"));
    }

    const auto rendered = render ("cut.wav", 10.0);
    // The last piece starts 6 s into the sweep file, because cutting the front off a region must
    // not shift its audio on the timeline. The tolerance of 1e-6 is only about eight steps of a
    // 24-bit sample.
    EXPECT_LT (largestDifference (rendered, { { sweep, 0.0, 0.0, 2.0 }, { tone, 0.0, 2.0, 6.0 }, { sweep, 6.0, 6.0, 10.0 } }), 1e-6);
}

//==============================================================================
TEST_F (RegionCrossfades, HalvesFollowTheJunctionRules)
{
    const auto sine = sox ("s.wav", { "10", "sine", "440" });
    import (sine, "c");
    const auto track = createTrack();

    const auto first = create (track, "c", 0.0, 4.0)["id"].toString();
    // The 5 ms gap after the first region still counts as a junction, whereas the 20 ms gap tried
    // further down does not.
    const auto second = create (track, "c", 4.005, 8.0)["id"].toString();

    // The command names only the region on the right of the junction; the partner on the left is
    // found from its position.
    const auto crossfade = [&] (const juce::String& id, double ms)
    {
        return w.call ("regions.setCrossfade", params ({ { "regionId", id }, { "crossfadeMs", ms } }));
    };

    const auto right = crossfade (second, 500);
    EXPECT_EQ (compact (right["crossfadeIn"]), R"({"millis":500})");
    EXPECT_FALSE (right.hasProperty ("fadeIn"));
    // The pointer is kept across the later crossfade calls, which works only while those calls
    // change this clip in place and do not replace it.
    auto* left = dynamic_cast<audioengine::WaveAudioClip*> (w.window.getRegionManager().findClipByItemId (first));
    ASSERT_NE (left, nullptr);
    // The left half is a real fade-out on the clip, yet the serialized region must not show it as
    // fadeOut, just as the right region's reply has no fadeIn.
    EXPECT_DOUBLE_EQ (left->getFadeOut().inSeconds(), 0.5);
    EXPECT_FALSE (w.window.getRegionManager().serializeRegionAs (*left, RegionManager::MidiContent::full).hasProperty ("fadeOut"));

    EXPECT_EQ (compact (crossfade (second, -1)), R"({"error":{"code":"VALIDATION","message":"Invalid crossfade duration -1 ms"}})");
    // The limit is the shorter neighbour: the second region lasts 8.0 - 4.005 = 3.995 s, the first
    // 4 s. The raw string needs its x delimiter because the message contains a closing bracket
    // followed by a quote, which would end a plain one.
    EXPECT_EQ (compact (crossfade (second, 4000.5)),
               R"x({"error":{"code":"VALIDATION","message":"Crossfade duration (4000.5 ms) exceeds maximum allowed (3995 ms)"}})x");

    // Setting zero takes the crossfade away from both sides: the left clip loses its fade-out and
    // the stored property is removed, not set to 0.
    crossfade (second, 0);
    EXPECT_DOUBLE_EQ (left->getFadeOut().inSeconds(), 0.0);
    EXPECT_FALSE (left->state.hasProperty ("quillmoorCrossfadeOutMs"));

    const auto apart = create (track, "c", 8.02, 9.0)["id"].toString();
    EXPECT_EQ (crossfade (apart, 10)["error"]["message"].toString(),
               "Cannot set a crossfade on region " + apart + ": no region on the same track ends where it starts");
    // An unknown region id gives an empty reply, not an error object.
    EXPECT_TRUE (crossfade ("nope", 10).isVoid());
}

TEST_F (RegionCrossfades, TheLimitIsTheShortestOfEveryPartner)
{
    const auto sine = sox ("s.wav", { "10", "sine", "440" });
    import (sine, "c");

    struct Case
    {
        std::vector<std::pair<double, double>> partners;
        double ms;
        const char* error; // null when accepted
    };
    // The limit itself is accepted: 1000 ms passes against a one-second partner and 1000.5 ms does
    // not. In the last case the partner [0.995, 1.0) lasts 5 ms, so 6 ms is refused even though
    // the other partner would allow it.
    const Case cases[] = {
        { { { 0.0, 1.0 } }, 1000, nullptr },
        { { { 0.0, 1.0 } }, 1000.5, "Crossfade duration (1000.5 ms) exceeds maximum allowed (1000 ms)" },
        // Two regions end where the right one starts (on one track, before the overlap
        // rule could cut them: one on top of the other's end).
        { { { 0.0, 1.0 }, { 0.995, 1.0 } }, 6, "Crossfade duration (6 ms) exceeds maximum allowed (5 ms)" },
    };

    for (const auto& c : cases)
    {
        const auto track = createTrack();
        // Restore mode lets the partners overlap; otherwise the second would cut the first back to
        // 0.995 s and only one would end at 1.0 s. It is switched off before the right region is
        // made, which merely touches them.
        w.window.getRegionManager().setRestoreMode (true);
        for (const auto& [start, end] : c.partners)
            create (track, "c", start, end);
        w.window.getRegionManager().setRestoreMode (false);
        const auto right = create (track, "c", 1.0, 4.0)["id"].toString();

        const auto reply = w.call ("regions.setCrossfade", params ({ { "regionId", right }, { "crossfadeMs", c.ms } }));
        if (c.error == nullptr)
            EXPECT_EQ (compact (reply["crossfadeIn"]), R"({"millis":)" + juce::String (c.ms) + "}");
        else
            EXPECT_EQ (reply["error"]["message"].toString(), c.error);
    }
}
} // namespace quillmoor

namespace quillmoor
{
namespace
{
using RegionListPush = testing::RegionBridge;
} // namespace

TEST_F (RegionListPush, EditsPushTheListAndAResyncStartsOverWithAFullOne)
{
    import (sox ("s.wav", { "2", "sine", "440" }), "c");
    const auto track = createTrack();

    // Returns the text of every list pushed since the test began, not just the new ones, so the
    // expected sizes below grow by one with each push.
    const auto listPushes = [&]
    {
        // Pushes still waiting in the message loop have to be delivered before they can be
        // counted.
        testing::drainMessageLoop();
        juce::StringArray texts;
        for (const auto& [event, data] : w.pushes)
            if (event == "regionListV2")
            {
                // The event carries only a path, and the list is fetched from the window as a
                // resource. A resource that cannot be served adds an empty string, which keeps the
                // count right but fails the check of the text.
                const auto served = w.window.getResource ("/" + data["resourcePath"].toString());
                texts.add (served ? juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), (int) served->data.size()) : juce::String());
            }
        return texts;
    };

    const auto id = create (track, "c", 0.0, 1.0)["id"].toString();
    auto texts = listPushes();
    ASSERT_EQ (texts.size(), 1);
    EXPECT_TRUE (texts[0].startsWith (R"({"seq":1,"full":[)")) << texts[0];

    w.call ("regions.setCrossfade", params ({ { "regionId", id }, { "crossfadeMs", 5000 } })); // refused: nothing changes
    EXPECT_EQ (listPushes().size(), 1);

    w.call ("regions.setGain", params ({ { "regionId", id }, { "gainDb", -3 } }));
    texts = listPushes();
    ASSERT_EQ (texts.size(), 2);
    EXPECT_TRUE (texts[1].startsWith (R"({"seq":2,"full":[)")) << "the one region changed: more than half the list " << texts[1];

    // A resync pushes a full list although nothing was edited, and the sequence number goes on to
    // 3 instead of returning to 1.
    EXPECT_EQ (compact (w.call ("regions.resyncList")), R"({"success":true})");
    texts = listPushes();
    ASSERT_EQ (texts.size(), 3);
    EXPECT_TRUE (texts[2].startsWith (R"({"seq":3,"full":[)")) << texts[2];

    const auto all = w.call ("regions.getAll");
    ASSERT_EQ (all.size(), 1);
    EXPECT_EQ (all[0]["clipGain"], juce::var (-3));
    // An id that matches no region is left out of the answer, which is an empty list here and not
    // an error.
    EXPECT_EQ (w.call ("regions.getSome", params ({ { "regionIds", juce::Array<juce::var> { "none" } } })).size(), 0);
}
} // namespace quillmoor

namespace quillmoor
{
namespace
{
using RegionBatches = testing::RegionBridge;

/** A region's JSON without its id and track, for comparing twins on two tracks. */
juce::String withoutPlace (const juce::var& region)
{
    if (region.getDynamicObject() == nullptr)
        return "(none)";
    // A juce::var shares its object, so the keys are removed from a clone; otherwise the region
    // held by the caller would lose them too.
    auto copy = region.getDynamicObject()->clone();
    copy->removeProperty ("id");
    copy->removeProperty ("trackId");
    return testing::compact (juce::var (copy.get()));
}
} // namespace

TEST_F (RegionBatches, ABatchMakesEachRegionAsAloneAndNamesOnlyWhatItRefused)
{
    import (sox ("s.wav", { "4", "sine", "440" }), "c1");
    const auto alone = createTrack();
    const auto batched = createTrack();
    const auto midiTrack = createTrack ("midi");

    using Settings = std::vector<std::pair<const char*, juce::var>>;
    // Start is in ticks and every region lasts 1920 of them, so the twins lie end to end and the
    // third, with its crossfadeInMs, has a neighbour ending exactly where it starts.
    const auto audio = [] (const juce::String& track, const juce::String& id, double start, const Settings& extra)
    {
        auto region = testing::params ({ { "trackId", track }, { "regionId", id }, { "clipId", "c1" }, { "startTicks", start }, { "endTicks", start + 1920 } });
        for (const auto& [name, value] : extra)
            region.getDynamicObject()->setProperty (name, value);
        return region;
    };
    // Twins: one made by "regions.create", one in the batch.
    const std::vector<Settings> settings {
        { { "fadeInMs", 10 }, { "fadeOutMs", 20 }, { "clipGain", -3 }, { "color", "FF0000" } },
        { { "clipStartOffsetTicks", 480 }, { "loopEnabled", true }, { "loopLengthTicks", 960 }, { "muted", true } },
        { { "crossfadeInMs", 100 } },
    };
    juce::Array<juce::var> batch;
    for (size_t i = 0; i < settings.size(); ++i)
    {
        w.call ("regions.create", audio (alone, "a" + juce::String (i), 1920.0 * static_cast<double> (i), settings[i]));
        batch.add (audio (batched, "b" + juce::String (i), 1920.0 * static_cast<double> (i), settings[i]));
    }
    batch.add (audio ("4242", "unknown-track", 0, {}));
    batch.add (audio (batched, "far", 1.0e13, {}));
    // This entry is not an object and so has no region id; the list of refusals can identify it
    // only by its index.
    batch.add (juce::var (7));
    batch.add (testing::params ({ { "kind", "midi" }, { "trackId", midiTrack }, { "regionId", "m" }, { "startTicks", 0 }, { "endTicks", 3840 },
                                  { "midiNotes", juce::JSON::parse (R"([{"id":"n1","pitch":60,"startTicks":0,"durationTicks":480,"velocity":100,"channel":0}])") } }));
    // A region of zero length is refused, with the same code as an unknown track.
    batch.add (testing::params ({ { "kind", "midi" }, { "trackId", midiTrack }, { "regionId", "empty" }, { "startTicks", 0 }, { "endTicks", 0 } }));
    batch.add (audio (batched, "b0", 0, {})); // already there: nothing more is made

    const auto answer = w.call ("regions.createBatch", testing::params ({ { "regions", batch } }));
    ASSERT_TRUE (answer["refused"].isArray()) << testing::compact (answer);
    // The repeated b0 is counted as created although it adds no clip: three twins, the MIDI region
    // and the repeat make 5.
    EXPECT_EQ (answer["created"], juce::var (5));
    juce::StringArray refused;
    for (const auto& entry : *answer["refused"].getArray())
        refused.add (entry["index"].toString() + " " + entry["regionId"].toString() + " " + entry["error"]["code"].toString());
    // Indexes count from 0 over the whole batch. The two spaces after 5 surround the empty region
    // id of the entry that is a plain number.
    EXPECT_EQ (refused.joinIntoString ("; "), "3 unknown-track NOT_FOUND; 4 far VALIDATION; 5  VALIDATION; 7 empty NOT_FOUND");

    std::map<juce::String, juce::var> regions;
    const auto all = w.call ("regions.getAll");
    for (const auto& region : *all.getArray())
        regions[region["id"].toString()] = region;
    // The size has to be checked before the loop below, because looking up a missing id with the
    // map's operator[] would add it. The seven include the three regions made alone.
    EXPECT_EQ (regions.size(), 7u) << "three twins, one MIDI region";
    // Any remaining key ending in Id whose value starts with b is rewritten to start with a, so
    // ids derived from the region's own do not make the twins differ.
    for (size_t i = 0; i < settings.size(); ++i)
        EXPECT_EQ (withoutPlace (regions["b" + juce::String (i)]).replace ("Id\":\"b", "Id\":\"a"), withoutPlace (regions["a" + juce::String (i)])) << i;
    EXPECT_EQ (regions["m"]["midiNotes"].size(), 1);
}

TEST_F (RegionBatches, ABatchComesAsARequestFileAndOneThatIsNoListOrTooLongMakesNothing)
{
    import (sox ("s.wav", { "1", "sine", "440" }), "c1");
    const auto track = createTrack();
    // Each region lasts half a second and starts one second after the one before, so no region in
    // a batch cuts another.
    const auto region = [&] (int i)
    { return testing::params ({ { "trackId", track }, { "clipId", "c1" }, { "startTicks", 1920 * i }, { "endTicks", 1920 * i + 960 } }); };
    juce::Array<juce::var> two { region (0), region (1) }, tooMany;
    for (int i = 0; i < 5001; ++i)
        tooMany.add (region (i));

    // A batch over the inline budget arrives as a request file.
    const auto throughFile = [&] (const juce::var& regions)
    {
        // The file holds the complete request, method name included, and the hash is taken over
        // exactly this text.
        const auto contents = testing::compact (json::object ({ { "method", "regions.createBatch" }, { "params", testing::params ({ { "regions", regions } }) } }));
        const auto stored = w.call ("bridge.writeRequestResource", testing::params ({ { "contents", contents }, { "sha256", services::testing::sha256Of (contents) } }));
        return w.call ("bridge.dispatchResource", testing::params ({ { "resourceFile", stored["resourceFile"] } }));
    };
    // Both are refused as a whole. The 5001 entries are each well formed, so it is the length of
    // the list that fails, and the count below shows that not even the first ones were made.
    for (const auto& regions : { juce::var ("not a list"), juce::var (tooMany) })
    {
        const auto answer = throughFile (regions);
        EXPECT_EQ (answer["error"]["code"].toString(), "VALIDATION") << testing::compact (answer).substring (0, 300);
    }
    EXPECT_EQ (w.call ("regions.getCount")["count"], juce::var (0));

    // The same route works for a short list, so the refusals above came from what the files held
    // and not from sending a request as a file.
    EXPECT_EQ (throughFile (two)["created"], juce::var (2));
    EXPECT_EQ (w.call ("regions.getCount")["count"], juce::var (2));
}
} // namespace quillmoor
