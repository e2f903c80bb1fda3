/*
 * Runs a long random series of region edits and checks the region list and the tracks after each
 * one. The data goes from randomEdit through nextRegionListPush into PageList, whose rebuilt list
 * must equal the manager's own elements in order and text. checkTracks then looks at the clips
 * themselves for overlaps and unpaired crossfades. The pushes have to be applied from the first
 * one on and without a gap, because each delta builds on the state before it.
 */
#include "regions/tests/RegionTestSupport.h"

#include <map>
#include <random>
#include <set>

namespace quillmoor
{
namespace
{
using namespace regionprops;

// Two beats a second at 960 ticks a beat. A quarter of a second is 480 ticks. It holds as long as
// the edit keeps its tempo, which none of the operations here changes.
constexpr double ticksPerSecond = 1920.0; // 120 bpm

/** The page's side of the region list: a full list, then deltas applied to it. */
struct PageList
{
    std::vector<juce::String> order;
    std::map<juce::String, juce::String> texts;

    void apply (const juce::String& payload)
    {
        const auto parsed = json::parse (payload);
        // A failed assertion leaves only this method, so the test's loop has to ask
        // HasFatalFailure to stop.
        ASSERT_TRUE (parsed.ok()) << payload;
        const auto& value = parsed.value;

        if (value.hasProperty ("full"))
        {
            order.clear();
            texts.clear();
            for (const auto& element : *value["full"].getArray())
                upsert (element);
            return;
        }

        // Upserts come before the order: a new id is first put at the end, and stays there unless
        // the push also carries an order. With a, b held and c upserted alone, the result is a, b,
        // c.
        for (const auto& element : *value["upserts"].getArray())
            upsert (element);
        for (const auto& id : *value["removed"].getArray())
        {
            texts.erase (id.toString());
            order.erase (std::remove (order.begin(), order.end(), id.toString()), order.end());
        }
        if (value.hasProperty ("order"))
        {
            order.clear();
            for (const auto& id : *value["order"].getArray())
                order.push_back (id.toString());
        }
    }

    // A known id keeps its place and only its text changes. The text is printed again from the
    // parsed value, so the later comparison also needs parsing and compact printing to give back
    // the same characters.
    void upsert (const juce::var& element)
    {
        const auto id = element["id"].toString();
        if (texts.count (id) == 0)
            order.push_back (id);
        texts[id] = json::toString (element, json::Layout::compact);
    }

    // An id in the order without a text makes at() throw, so a push that names an unknown region
    // cannot pass unnoticed.
    std::vector<juce::String> inOrder() const
    {
        std::vector<juce::String> list;
        for (const auto& id : order)
            list.push_back (texts.at (id));
        return list;
    }
};

struct EditSequence : public RegionFixture
{
    // The fixed seed repeats the same engine output in each run. The distributions may map it
    // differently in another standard library, so step numbers are comparable only within one.
    std::mt19937 random { 20261217 };
    juce::StringArray trackIds { "1", "2", "3" };
    int lastOperation = -1;

    // Needs n of at least 1. The distribution includes both its ends, hence n - 1.
    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    // Rounds to quarter seconds: 1.13 becomes 4.52, then 5, then 1.25. The coarse grid lets
    // separate regions meet at exactly the same time.
    double seconds (double from, double to) { return std::round (std::uniform_real_distribution<double> (from, to) (random) * 4.0) / 4.0; }

    juce::StringArray regionIds()
    {
        juce::StringArray ids;
        for (const auto& element : regions.getRegionListElements())
            ids.add (element.id);
        return ids;
    }

    /** A start that meets an existing region's end now and then, so that crossfades and
        junction rules get exercised. */
    double startNearOthers()
    {
        const auto ids = regionIds();
        // About half the calls try this branch. The added 0 or 5 ms lies inside the 10 ms within
        // which neighbours count as touching, so both exact and near junctions occur.
        if (! ids.isEmpty() && below (2) == 0)
            if (auto* clip = regions.findClipByItemId (ids[below (ids.size())]))
                return clip->getPosition().getEnd().inSeconds() + below (2) * 0.005;
        return seconds (0.0, 30.0);
    }

    void randomEdit()
    {
        const auto ids = regionIds();
        // Draws anew at each call, so two calls in one edit may name different regions. The empty
        // list is answered apart because below (0) has no valid range.
        const auto any = [&] { return ids.isEmpty() ? juce::String ("none") : ids[below (ids.size())]; };
        const auto start = startNearOthers();
        const auto end = start + seconds (0.25, 4.0);

        // With fewer than four regions the edit is a creation, which keeps enough material for the
        // others. From four on, two of the eight numbers create and one deletes.
        const auto operation = ids.size() < 4 ? 0 : below (8);
        lastOperation = operation;
        switch (operation)
        {
            case 0:
            case 1:
                regions.createRegion (trackIds[below (3)], start * ticksPerSecond, end * ticksPerSecond, "c", {}, 0, 0, {}, false, 0, 0, 0,
                                      below (3) == 0 ? 300.0 : 0.0, 0, below (2) == 0 ? 400.0 : 0.0, false);
                break;
            case 2: regions.moveRegion (any(), start * ticksPerSecond, end * ticksPerSecond, -1); break;
            case 3:
            {
                // The page moves a selection by one shift, so its regions keep apart.
                juce::Array<juce::var> moves;
                const auto shift = seconds (0.0, 2.0);
                // Three draws can hit the same region twice. Positions are read before the batch
                // runs, so both entries then ask for the same target and not for a double shift.
                for (int i = 0; i < 3; ++i)
                {
                    if (auto* clip = regions.findClipByItemId (any()))
                        moves.add (json::object ({ { "regionId", regions.ensureRegionAppId (*clip) },
                                                   { "startTicks", (clip->getPosition().getStart().inSeconds() + shift) * ticksPerSecond },
                                                   { "endTicks", (clip->getPosition().getEnd().inSeconds() + shift) * ticksPerSecond } }));
                }
                regions.moveRegionsBatch (moves);
                break;
            }
            case 4:
                // Regions stay longer than the junction tolerance: between slivers of a
                // few milliseconds the first-match neighbour rule has no single answer.
                if (auto* clip = regions.findClipByItemId (any()); clip != nullptr && clip->getEditTimeRange().getLength().inSeconds() > 0.1)
                {
                    const auto range = clip->getEditTimeRange();
                    // Splits at the middle: a region from 1 s to 3 s is cut at 2 s, passed as 3840
                    // ticks.
                    regions.splitRegion (regions.ensureRegionAppId (*clip),
                                         (range.getStart().inSeconds() + range.getLength().inSeconds() * 0.5) * ticksPerSecond, {}, {});
                }
                break;
            case 5: regions.deleteRegion (any()); break;
            // Gives 0, 150, 300 or 450, so a crossfade of zero is tried as well.
            case 6: regions.setCrossfade (any(), below (4) * 150.0); break;
            // The target may be the track the region is already on.
            case 7: regions.transferRegion (any(), trackIds[below (3)], start * ticksPerSecond, end * ticksPerSecond); break;
        }
    }

    // Must run between edits, when the rules hold again. A missing partner ends the whole check at
    // once, since the lines after it follow the neighbour pointer.
    void checkTracks()
    {
        for (const auto& id : trackIds)
        {
            const auto& clips = manager->findTrackById (id)->getClips();
            for (int i = 0; i < clips.size(); ++i)
            {
                auto& clip = *clips[i];
                const auto range = clip.getEditTimeRange();
                // Each pair is compared once. Two ranges overlap when each starts before the other
                // ends; the 1e-9 s of slack lets 1 to 2 and 2 to 3 pass despite rounding.
                for (int j = i + 1; j < clips.size(); ++j)
                    EXPECT_FALSE (clips[j]->getEditTimeRange().getStart().inSeconds() < range.getEnd().inSeconds() - 1e-9
                                  && range.getStart().inSeconds() < clips[j]->getEditTimeRange().getEnd().inSeconds() - 1e-9)
                        << "regions overlap on track " << id;

                EXPECT_FALSE (clip.state.hasProperty (quillmoorCrossfadePendingMs));

                // The default of 0 makes an absent property count as no crossfade.
                if (const auto in = static_cast<double> (clip.state.getProperty (quillmoorCrossfadeInMs, 0.0)); in > 0.0)
                {
                    auto* left = RegionManager::leftNeighbourOf (clip);
                    ASSERT_NE (left, nullptr) << "a crossfade-in has a left partner";
                    EXPECT_EQ (static_cast<double> (left->state.getProperty (quillmoorCrossfadeOutMs, 0.0)), in);
                    // A crossfade fits into the shorter of its two regions: beside lengths of 0.4
                    // s and 2 s it may last 400 ms at most. The slack covers the multiplication.
                    EXPECT_LE (in, juce::jmin (range.getLength().inSeconds(), left->getEditTimeRange().getLength().inSeconds()) * 1000.0 + 1e-6);
                }

                // Presence alone counts here, so a zero left behind also has to have a partner.
                if (clip.state.hasProperty (quillmoorCrossfadeOutMs))
                {
                    auto* right = RegionManager::rightNeighbourOf (clip);
                    ASSERT_NE (right, nullptr) << "a crossfade-out half has a right partner";
                    EXPECT_GT (static_cast<double> (right->state.getProperty (quillmoorCrossfadeInMs, 0.0)), 0.0);
                    EXPECT_EQ (RegionManager::leftNeighbourOf (*right), &clip);
                }
            }
        }
    }
};
} // namespace

TEST_F (EditSequence, TwoThousandRandomEditsKeepTheListAndTheJunctionsSound)
{
    for (const auto& id : trackIds)
        addTrack (id).state.setProperty ("qmChannelCount", 2, nullptr);
    // Each creation names the clip id c, so the file is imported under it before the first edit.
    regions.importClip (makeSine ("s.wav", 8.0).getFullPathName(), "c");

    PageList page;
    page.apply (regions.nextRegionListPush().json);
    std::set<juce::String> elementTexts;

    // Stops after the first failing step, since later differences would mostly follow from it.
    for (int step = 0; step < 2000 && ! HasFatalFailure() && ! HasNonfatalFailure(); ++step)
    {
        randomEdit();

        page.apply (regions.nextRegionListPush().json);
        std::vector<juce::String> expected;
        for (const auto& element : regions.getRegionListElements())
        {
            expected.push_back (element.text);
            elementTexts.insert (element.text);
        }
        ASSERT_EQ (page.inOrder(), expected) << "after step " << step;

        checkTracks();
        if (HasFailure())
            ADD_FAILURE() << "after step " << step << ", operation " << lastOperation;
    }

    // Every element text the run produced is standard JSON to another parser too (a compact
    // text holds no line break, so each goes on a line of its own).
    juce::StringArray lines;
    for (const auto& text : elementTexts)
        lines.add (text);
    const auto texts = folder.getChildFile ("elements.txt");
    ASSERT_TRUE (texts.replaceWithText (lines.joinIntoString ("\n")));
    // A line Python cannot parse raises an error and fails the run; a line that parses to
    // something other than an object lowers the printed count.
    const auto parsed = testing::runPython ({ "-c", R"(
import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
print(sum(isinstance(json.loads(line), dict) for line in lines))
)", texts.getFullPathName() });
    ASSERT_TRUE (parsed.succeeded()) << parsed.errors;
    EXPECT_EQ (parsed.output.trim().getIntValue(), lines.size());
}
} // namespace quillmoor
