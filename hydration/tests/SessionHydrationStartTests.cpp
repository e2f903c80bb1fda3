// The start and reset of a session load when the Edit may not be replaced (a render
// worker still runs): nothing is left half-done. The main window is played by a host whose
// edit replacement the test refuses.
#include "hydration/SessionHydration.h"

#include "engine/tests/EngineTestSupport.h"
#include "mix/MarkerManager.h"
#include "regions/RegionManager.h"

#include <gtest/gtest.h>

namespace quillmoor::hydration
{
namespace
{
// Plays the main window with switches the tests flip. Each push is logged under a short name in
// call order, so a test can tell both what was published and that nothing was.
class RefusingHost final : public HydrationHost
{
public:
    EngineManager& hydrationEngine() override { return *engine; }
    RegionManager& hydrationRegions() override { return regions; }
    MarkerManager& hydrationMarkers() override { return markers; }

    void pushToJS (const juce::String& event, const juce::var&) override { events.add (event); }
    void pushTrackListIfChanged() override { events.add ("trackList"); }
    void pushRegionListIfChanged() override { events.add ("regionListV2"); }
    void pushSendListIfChanged() override { events.add ("sendList"); }
    void pushMarkerListIfChanged() override { events.add ("markerList"); }
    void pushTransportStateIfChanged() override { events.add ("transportState"); }
    void forgetPushedListTexts() override { events.add ("forget"); }
    bool prepareForEditReplacement() override { return mayReplaceEdit; }
    // True means the host has taken the task over, and it then runs only when the test calls it
    // from the deferred list. False leaves the task with the caller.
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task) override
    {
        if (! editorCallActive)
            return false;
        deferred.push_back (std::move (task));
        return true;
    }
    bool isTeardownStarted() const override { return false; }
    void setEditChangeBaseline (std::int64_t) override {}

    // Must stay above regions and markers: both are built from *engine, and members are
    // initialised in the order they are declared.
    std::unique_ptr<EngineManager> engine = enginetests::makeEngineManager();
    RegionManager regions { *engine };
    MarkerManager markers { *engine };
    bool mayReplaceEdit = true;
    bool editorCallActive = false;
    std::vector<std::function<void()>> deferred;
    juce::StringArray events;
};

struct Answers
{
    std::vector<juce::String> texts;
    SessionHydration::Reply reply()
    {
        // The reply captures this, so the Answers object has to stay where it is for as long as a
        // reply may still be called.
        return [this] (const juce::var& value) { texts.push_back (json::toString (value, json::Layout::compact)); };
    }
};

// The single insert gives the load a restore step that an active editor call can hold back.
juce::var documentWithOneInsert()
{
    return json::parse (R"({"tracks": [{"id": "1001"}], "inserts": [{"id": "ins-1", "trackId": "1001", "pluginType": "EQ"}]})").value;
}

/** Runs every message posted so far. */
void deliverPostedMessages()
{
    // Posted messages arrive in order, so once this one has run, those posted before it have run
    // too. Messages that those post in turn may still be waiting. The flag is shared so that a
    // late delivery never writes to a dead local.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    testing::runMessageLoopUntil ([delivered] { return *delivered; });
}

// Compared as whole text with the compact JSON of the answer, so a change of wording, key order or
// layout fails both tests.
constexpr auto engineBusy = R"({"error":{"code":"ENGINE_BUSY","message":"A bounce you cancelled is still stopping. Wait a moment, then open the session again."}})";
} // namespace

TEST (SessionHydrationStart, ARefusedEditReplacementUndoesTheStartAndCompletesTheLoadItDisplaced)
{
    ManualClock clock;
    RefusingHost host;
    SessionHydration load (host, clock, {});
    Answers older, newer;

    // The older load is restoring its insert, held behind an editor call.
    load.begin (documentWithOneInsert(), older.reply());
    // Set before any message is delivered, so the restore step that begin posted meets an active
    // editor call and lands in the deferred list.
    host.editorCallActive = true;
    deliverPostedMessages();
    ASSERT_EQ (host.deferred.size(), 1u);
    // Read after the older load has started, so a later difference could only come from the newer
    // one.
    const auto editGeneration = host.engine->getEditGeneration();

    // The editor call ends here, so that the newer load is turned down by the refused replacement
    // and not merely deferred.
    host.editorCallActive = false;
    host.mayReplaceEdit = false;
    host.events.clear();
    load.begin (documentWithOneInsert(), newer.reply());

    // No message runs between begin and this check, so the refusal has to be answered within begin
    // itself.
    EXPECT_EQ (newer.texts, std::vector<juce::String> { engineBusy });
    EXPECT_FALSE (load.getState().hydrating);
    EXPECT_EQ (load.getState().currentHydrationRun, nullptr);
    EXPECT_FALSE (host.regions.isInRestoreMode());
    EXPECT_FALSE (load.getWatchdog().isRunning());
    EXPECT_EQ (host.engine->getEditGeneration(), editGeneration) << "the Edit was not replaced";
    EXPECT_TRUE (host.events.contains ("forget") && host.events.contains ("trackList") && host.events.contains ("markerList"))
        << "the displaced load is published, not left half-loaded: " << host.events.joinIntoString (", ");

    // The older run learns at its next step that it was replaced.
    for (auto& task : host.deferred)
        task();
    // Running the deferred task need not answer at once, so the loop is pumped until the older
    // load replies. The check after it also rules out a second reply.
    testing::runMessageLoopUntil ([&] { return ! older.texts.empty(); });
    ASSERT_EQ (older.texts.size(), 1u);
    EXPECT_TRUE (older.texts[0].contains ("HYDRATION_CANCELLED")) << older.texts[0];
}

TEST (SessionHydrationStart, ARefusedResetChangesNothing)
{
    ManualClock clock;
    RefusingHost host;
    SessionHydration load (host, clock, {});
    Answers answers;

    // This load is finalized so that there is a recorded generation which the refused reset could
    // wrongly clear.
    load.begin (json::parse (R"({"tracks": [{"id": "1001"}]})").value, answers.reply());
    ASSERT_EQ (load.finalizeHydration (-1)["pending"], juce::var (false));
    const auto finalized = load.getState().finalizedEditGeneration;
    // This load stays unfinished, since no message is delivered after it. The reset therefore has
    // a running load, restore mode and a watchdog to leave alone.
    load.begin (json::parse (R"({"tracks": [{"id": "1002"}]})").value, answers.reply());
    host.events.clear();

    host.mayReplaceEdit = false;
    EXPECT_EQ (json::toString (load.resetSession(), json::Layout::compact), engineBusy);
    EXPECT_TRUE (load.getState().hydrating);
    EXPECT_TRUE (host.regions.isInRestoreMode());
    EXPECT_TRUE (load.getWatchdog().isRunning());
    EXPECT_EQ (load.getState().finalizedEditGeneration, finalized);
    // Track 1002 came with the unfinished load, so finding it shows that the Edit was not emptied.
    EXPECT_NE (host.engine->findTrackById ("1002"), nullptr);
    EXPECT_TRUE (host.events.isEmpty()) << host.events.joinIntoString (", ");
}
} // namespace quillmoor::hydration
