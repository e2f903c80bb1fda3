/*
 * Tests the region list that is pushed to the page: its JSON text, its deltas, and how much of it
 * is built again after a change. Elements are cached, and most tests read a build counter before
 * and after an action to see what the cache did. ensureRegionListElements brings the cache up to
 * date, so it has to run before a baseline is taken and again after the change. Neighbour ids are
 * handled apart from a region's own text, so they can change without a new build.
 */
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/TransportControl.h"
#include "regions/MidiPayload.h"
#include "regions/tests/RegionTestSupport.h"

#include <juce_graphics/juce_graphics.h>

namespace quillmoor
{
namespace
{
using audioengine::TimePosition;

/** [start, end) in seconds as a clip range. */
audioengine::TimeRange secondsRange (double start, double end)
{
    return { TimePosition::fromSeconds (start), TimePosition::fromSeconds (end) };
}

struct RegionList : public RegionFixture
{
    // Gives the region a fixed id, so that expected texts can name it. The reference stays good
    // while the track holds the clip.
    audioengine::MidiClip& midiRegion (audioengine::AudioTrack& track, const juce::String& id, double start, double end)
    {
        auto clip = audioengine::insertMIDIClip (track, "m", secondsRange (start, end));
        clip->state.setProperty (regionprops::qmAppRegionId, id, nullptr);
        return *clip;
    }

    juce::String nextPushText() { return regions.nextRegionListPush().json; }
    // The counter only grows over a test, so callers compare differences and not absolute values.
    std::uint64_t builds() const { return regions.getRegionListCache().getPieceBuildCount(); }
};
} // namespace

TEST_F (RegionList, PushesAFullListFirstThenDeltas)
{
    auto& track = addTrack ("1");
    midiRegion (track, "a", 0.0, 1.0);
    midiRegion (track, "b", 2.0, 3.0);
    auto& c = midiRegion (track, "c", 4.0, 5.0);

    const auto first = regions.nextRegionListPush();
    EXPECT_TRUE (first.json.startsWith (R"({"seq":1,"full":[)")) << first.json;
    EXPECT_FALSE (regions.regionListDiffersFromLastPush());
    // A push without changes still uses up a sequence number, and its base names the push it
    // builds on.
    EXPECT_EQ (nextPushText(), R"({"seq":2,"base":1,"upserts":[],"removed":[]})");

    c.removeFromParent();
    EXPECT_TRUE (regions.regionListDiffersFromLastPush());
    // A removal also sends the order that remains, although the page could work it out from the
    // removed id.
    EXPECT_EQ (nextPushText(), R"({"seq":3,"base":2,"upserts":[],"removed":["c"],"order":["a","b"]})");

    // The reset brings back a full list but not the numbering, which goes on at 4.
    regions.resetRegionListPush();
    EXPECT_TRUE (nextPushText().startsWith (R"({"seq":4,"full":[)"));

    auto parsed = json::parse (regions.getAllRegionsJson());
    ASSERT_TRUE (parsed.ok());
    EXPECT_EQ (parsed.value.size(), 2);
}

TEST_F (RegionList, SwappedTracksChangeOnlyTheOrder)
{
    auto& one = addTrack ("1");
    auto& two = addTrack ("2");
    midiRegion (one, "a", 0.0, 1.0);
    midiRegion (two, "b", 0.0, 1.0);
    // Uses up push 1, the full list, so that the move shows as a delta on base 1.
    nextPushText();

    auto& edit = *manager->getEdit();
    // An insert point with neither a parent nor a preceding track means the front, so the second
    // track comes first.
    edit.moveTrack (&two, audioengine::TrackInsertPoint (nullptr, nullptr));
    EXPECT_EQ (nextPushText(), R"({"seq":2,"base":1,"upserts":[],"removed":[],"order":["b","a"]})");
}

TEST_F (RegionList, NeighboursTouchWithinTenMilliseconds)
{
    struct Case
    {
        double secondStart;
        bool touching;
    };
    // The left region ends at 1 s. Starts at 1.0095 and 1.0105 leave gaps of 9.5 and 10.5 ms, one
    // on each side of the limit; 0.9905 overlaps by 9.5 ms and still touches.
    for (const auto& c : { Case { 1.0095, true }, Case { 1.0105, false }, Case { 0.9905, true } })
    {
        // A new edit for each case keeps the regions of the one before out of the list.
        manager->createNewEdit();
        auto& track = addTrack ("1");
        midiRegion (track, "left", 0.0, 1.0);
        midiRegion (track, "right", c.secondStart, 3.0);
        // Starts exactly where the left region ends, so only the track keeps the two apart.
        midiRegion (addTrack ("2"), "elsewhere", 1.0, 2.0);

        const auto list = json::parse (regions.getAllRegionsJson()).value;
        EXPECT_EQ (list[0]["adjacentRightId"], c.touching ? juce::var ("right") : juce::var()) << c.secondStart;
        EXPECT_EQ (list[1]["adjacentLeftId"], c.touching ? juce::var ("left") : juce::var()) << c.secondStart;
        EXPECT_FALSE (list[2].hasProperty ("adjacentLeftId")) << "other tracks never touch";
    }
}

TEST_F (RegionList, OnlyChangesARegionDependsOnRebuildIt)
{
    auto& track = addTrack ("1");
    track.setColour (juce::Colour (0xff102030));
    for (int i = 0; i < 3; ++i)
        midiRegion (track, "m" + juce::String (i), i * 2.0, i * 2.0 + 1.0);
    auto& moved = midiRegion (track, "notes", 10.0, 11.0);
    moved.getSequence().addNote (60, {}, audioengine::BeatDuration::fromBeats (1), 100, 0, nullptr);

    // Builds everything once, so that the counts below hold only what each change causes.
    regions.ensureRegionListElements();
    auto& edit = *manager->getEdit();

    struct Case
    {
        const char* change;
        std::function<void()> apply;
        std::uint64_t rebuilt;
    };
    // The track has four regions, three empty ones and one with a note. Tempo and track colour
    // enter all four texts, hence 4; a move concerns one region. The cases share one edit and run
    // in order, each counted from where the last one ended.
    const Case cases[] = {
        { "tempo", [&] { edit.tempoSequence.getTempo (0)->setBpm (90.0); }, 4 },
        { "track colour", [&] { track.setColour (juce::Colour (0xff405060)); }, 4 },
        { "track name", [&] { track.setName ("Renamed"); }, 0 },
        { "transport", [&] { edit.getTransport().setPosition (TimePosition::fromSeconds (3.0)); }, 0 },
        { "plug-in state", [&] {
              // A random number makes it almost certain that the value differs; setting an equal
              // one would change nothing and prove nothing.
              for (auto child : track.state)
                  if (child.hasType (audioengine::IDs::PLUGIN))
                      child.setProperty ("someParameter", juce::Random::getSystemRandom().nextInt(), nullptr);
          }, 0 },
        { "one region moved", [&] { moved.setStart (TimePosition::fromSeconds (12.0), false, true); }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto before = builds();
        const auto notesBefore = regions.getRegionListCache().getNotesTextBuildCount();
        c.apply();
        regions.ensureRegionListElements();
        EXPECT_EQ (builds() - before, c.rebuilt) << c.change;
        if (juce::String (c.change) == "one region moved")
        {
            EXPECT_EQ (regions.getRegionListCache().getNotesTextBuildCount(), notesBefore) << "a moved region keeps its notes text";
        }
    }

    // A changed note writes the notes text again.
    const auto notesBefore = regions.getRegionListCache().getNotesTextBuildCount();
    // Velocity is part of the notes text, so exactly one notes text is written again.
    moved.getSequence().getNotes()[0]->setVelocity (50, nullptr);
    regions.ensureRegionListElements();
    EXPECT_EQ (regions.getRegionListCache().getNotesTextBuildCount(), notesBefore + 1);
}

TEST_F (RegionList, ARegionWithoutItsFileIsRebuiltUntilTheFileIsThere)
{
    auto& track = addTrack ("1");
    midiRegion (track, "midi", 0.0, 1.0);
    const auto file = folder.getChildFile ("late.wav");
    // The clip is inserted while its file does not exist yet.
    audioengine::insertWaveClip (track, "late", file, { secondsRange (2.0, 3.0), {} }, audioengine::DeleteExistingClips::no);

    regions.ensureRegionListElements();
    // Nothing changes between these calls, yet each builds the audio region once more, because a
    // file can appear without any change in the tree.
    for (int call = 0; call < 2; ++call)
    {
        const auto before = builds();
        regions.ensureRegionListElements();
        EXPECT_EQ (builds() - before, 1u) << "only the audio region waits for its file";
    }

    // Puts a file at the path the clip already refers to. The next call may still build; from then
    // on the count has to stand still.
    makeSine ("late.wav", 1.0);
    regions.ensureRegionListElements();
    const auto settled = builds();
    regions.ensureRegionListElements();
    EXPECT_EQ (builds(), settled);
    // Index 1 is the audio region, which starts after the MIDI one.
    EXPECT_TRUE (json::parse (regions.getAllRegionsJson()).value[1].hasProperty ("clipId"));
}

TEST_F (RegionList, AudioRegionsWhoseFileTheFirstListRecordedAreNotBuiltAgain)
{
    auto& track = addTrack ("1");
    const auto sine = makeSine ("s.wav", 1.0);
    std::vector<audioengine::WaveAudioClip*> clips;
    for (int i = 0; i < 3; ++i)
        clips.push_back (audioengine::insertWaveClip (track, "s", sine, { secondsRange (i * 2.0, i * 2.0 + 1.0), {} },
                                                      audioengine::DeleteExistingClips::no).get());

    regions.ensureRegionListElements(); // the first region records the file
    const auto before = builds();
    // The region now runs from 3 s to 4 s and meets the third one, which starts at 4 s. That one
    // gains a neighbour id, but this does not count as a build.
    clips[1]->setStart (TimePosition::fromSeconds (3.0), false, true);
    regions.ensureRegionListElements();
    EXPECT_EQ (builds() - before, 1u) << "only the moved region";
}

TEST_F (RegionList, ElementTextsAreTheRegionJsonWithTheirNeighbours)
{
    auto& track = addTrack ("1");
    auto& clip = midiRegion (track, "m", 0.0, 1.0);
    auto& list = clip.getSequence();
    list.addNote (60, {}, audioengine::BeatDuration::fromBeats (0.5), 90, 0, nullptr);
    list.addControllerEvent ({}, 7, 100 * 128, 0, nullptr);
    clip.addTake (*std::make_unique<juce::MidiMessageSequence>(), audioengine::MidiList::NoteAutomationType::none);
    midiRegion (track, "n", 1.0, 2.0);

    const auto& elements = regions.getRegionListElements();
    ASSERT_EQ (elements.size(), 2u);
    // serializeRegionAs knows nothing of neighbours, so the id is added by hand. It goes in last,
    // and since texts are compared, its place at the end is fixed too.
    auto expected = regions.serializeRegionAs (clip, RegionManager::MidiContent::full);
    expected.getDynamicObject()->setProperty ("adjacentRightId", "n");
    EXPECT_EQ (elements[0].text, json::toString (expected, json::Layout::compact));
    // The first list selects by region id, the second by track id. An empty list selects nothing:
    // an unknown region id with no tracks gives an empty array, not all regions.
    EXPECT_EQ (regions.getRegionsJsonFor ({ "n" }, {}), "[" + elements[1].text + "]");
    EXPECT_EQ (regions.getRegionsJsonFor ({}, { "1" }), regions.getAllRegionsJson());
    EXPECT_EQ (regions.getRegionsJsonFor ({ "none" }, {}), "[]");
}
} // namespace quillmoor

namespace quillmoor
{
TEST_F (RegionList, APeaksFileIsReportedWhileItIsThere)
{
    auto& track = addTrack ("1");
    const auto sine = makeSine ("s.wav", 1.0);
    regions.importClip (sine.getFullPathName(), "c1");
    audioengine::insertWaveClip (track, "s", sine, { secondsRange (0.0, 1.0), {} }, audioengine::DeleteExistingClips::no);
    nextPushText();

    const auto peaks = folder.getChildFile ("c1.json");
    peaks.replaceWithText ("{}");
    // Answers how many clips took a peaks file. The file is on disk before it is reported.
    EXPECT_EQ (regions.getPeakFileTable().applyGeneratedPeakFiles ({ { "c1", peaks } }), 1);
    EXPECT_EQ (json::parse (regions.getAllRegionsJson()).value[0]["peaksFile"], juce::var (peaks.getFullPathName()));
    EXPECT_TRUE (nextPushText().contains ("peaksFile"));

    // The table is not told of the deletion, so the list itself has to notice that the file is
    // gone.
    peaks.deleteFile();
    EXPECT_FALSE (json::parse (regions.getAllRegionsJson()).value[0].hasProperty ("peaksFile"));
}
} // namespace quillmoor

TEST_F (RegionList, ARegionWhoseNeighboursComeAndGoKeepsItsOwnTextWhole)
{
    // Its text is written again around the neighbours' ids from what it held, without
    // serialising the region again: members before and after the notes must survive.
    auto& track = addTrack ("1");
    auto& clip = midiRegion (track, "m", 1.0, 2.0);
    clip.getSequence().addNote (60, {}, audioengine::BeatDuration::fromBeats (0.5), 90, 0, nullptr);
    clip.getSequence().addControllerEvent ({}, 7, 100 * 128, 0, nullptr);
    auto& left = midiRegion (track, "l", 0.0, 1.0);
    auto& right = midiRegion (track, "r", 2.0, 3.0);

    struct Step
    {
        const char* name;
        double leftStart, rightStart;   // 1 s long each
        const char* leftId;
        const char* rightId;
    };
    // The middle region stays at 1 s to 2 s. A left start of 0 ends on it and -2 ends two seconds
    // short; a right start of 2 meets its end and 5 is far off. The last step brings both ids back
    // after they were gone.
    const Step steps[] {
        { "both touching", 0.0, 2.0, "l", "r" },
        { "the right one moved away", 0.0, 5.0, "l", nullptr },
        { "both away", -2.0, 5.0, nullptr, nullptr },
        { "both back", 0.0, 2.0, "l", "r" },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        regions.ensureRegionListElements();
        const auto before = builds();
        left.setStart (TimePosition::fromSeconds (step.leftStart), false, true);
        right.setStart (TimePosition::fromSeconds (step.rightStart), false, true);
        regions.ensureRegionListElements();
        // An upper limit, since a step may leave a neighbour where it was: in the second one the
        // left start is still 0.
        EXPECT_LE (builds() - before, 2u) << "only the neighbours are serialised again";

        auto expected = regions.serializeRegionAs (clip, RegionManager::MidiContent::full);
        // Left goes in before right, because the comparison is by text and so depends on the order
        // of members.
        if (step.leftId != nullptr)
            expected.getDynamicObject()->setProperty ("adjacentLeftId", step.leftId);
        if (step.rightId != nullptr)
            expected.getDynamicObject()->setProperty ("adjacentRightId", step.rightId);

        // Picked by id, whatever place it has in the list. If it were missing, the empty text
        // would fail the comparison.
        juce::String text;
        for (const auto& element : regions.getRegionListElements())
            if (element.id == "m")
                text = element.text;
        EXPECT_EQ (text, json::toString (expected, json::Layout::compact));
    }
}
