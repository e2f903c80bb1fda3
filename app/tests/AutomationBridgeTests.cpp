// The automation follow-up as the main window runs it: what a mode change or a lane
// command hands back reaches the page in one track list push, and nothing else is pushed
// when nothing was handed back.
#include "app/MainWindow.h"

#include "audioengine/model/Track.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace
{
// Runs a main window without a web view, so a test can send bridge requests as text and count the
// events pushed back. Replies and pushes are kept apart because one request can cause both.
struct AutomationWindow
{
    ManualClock clock;
    MainWindow window { "Quillmoor Pro", options() };
    // Bound from window, so it has to be declared after it: members are initialised in declaration
    // order.
    EngineManager& engine = window.getEngineManager();
    std::vector<juce::var> replies;
    juce::StringArray pushedEvents;

    AutomationWindow()
    {
        window.getPushChannel().setScriptEvaluator ([this] (const juce::String& script)
        {
            // Cuts the call down to its JSON argument: __quillmoor_push__({"event":"trackList"});
            // leaves {"event":"trackList"}. Searching for the last ");" keeps one inside the
            // payload from ending the text early.
            const auto text = script.fromFirstOccurrenceOf ("__quillmoor_push__(", false, false).upToLastOccurrenceOf (");", false, false);
            pushedEvents.add (juce::JSON::parse (text)["event"].toString());
        });
        engine.createNewEdit();
    }

    static MainWindow::Options options()
    {
        MainWindow::Options o;
        o.withWebView = false;
        // 15 is the length of the markup without its terminating null.
        o.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
        o.sessionDriverType = "Scripted";
        return o;
    }

    void send (const juce::String& text)
    {
        // Counting from here lets the wait work whether the reply comes during the call or later
        // from the message loop. The ASSERT leaves only this method, so the test itself carries on
        // after a missing reply.
        const auto before = replies.size();
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v) { replies.push_back (v); }, {}, {});
        quillmoor::testing::runMessageLoopUntil ([&] { return replies.size() > before; }, 3000);
        ASSERT_GT (replies.size(), before) << text;
    }

    int pushesOf (const juce::String& event) const
    {
        int n = 0;
        for (const auto& e : pushedEvents)
            n += e == event ? 1 : 0;
        return n;
    }
};
} // namespace

TEST (AutomationBridge, ModeChangesPushTheHandedBackTrackListOnce)
{
    AutomationWindow f;
    f.send (R"({"method":"tracks.create","id":1,"params":{"id":"1","type":"audio","channelCount":1}})");
    f.send (R"({"method":"automation.setLane","id":2,"params":{"lane":{"id":"L1","trackId":"1","target":{"type":"TRACK","parameterId":"volume"},)"
            R"("points":[{"position":{"millis":0},"value":-12},{"position":{"millis":4000},"value":0}]}}})");
    f.send (R"({"method":"transport.seek","id":3,"params":{"ticks":3840}})");
    // Drops what the setup pushed, so the next count belongs to the mode change alone.
    f.pushedEvents.clear();

    f.send (R"({"method":"tracks.setAutomationMode","id":4,"params":{"trackId":"1","automationMode":"touch"}})");
    EXPECT_EQ (f.pushesOf ("trackList"), 1) << "the mode itself is in the list";
    f.pushedEvents.clear();

    f.send (R"({"method":"tracks.setAutomationMode","id":5,"params":{"trackId":"1","automationMode":"touch"}})");
    EXPECT_EQ (f.pushesOf ("trackList"), 0) << "nothing handed back, nothing pushed";

    f.send (R"({"method":"tracks.setAutomationMode","id":6,"params":{"trackId":"1","automationMode":"off"}})");
    EXPECT_EQ (f.pushesOf ("trackList"), 1);
    // The expected gain lies between the lane's two points, -12 and 0, because the seek left the
    // transport between them.
    EXPECT_NEAR (static_cast<double> (f.engine.getTrackById ("1")["faderGain"]), -5.113, 0.01);

    f.pushedEvents.clear();
    f.send (R"({"method":"automation.setSuspended","id":7,"params":{"suspended":true}})");
    EXPECT_EQ (f.pushesOf ("transportState"), 1);
    f.send (R"({"method":"automation.setSuspended","id":8,"params":{"suspended":true}})");
    // The list was not cleared after the first suspend, so a total still at 1 means the second
    // added none.
    EXPECT_EQ (f.pushesOf ("transportState"), 1) << "suspending again changes nothing";
}
