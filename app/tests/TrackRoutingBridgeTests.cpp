// The routing rows of the "tracks." family through the headless main window: replies are
// served as snapshots and carry the engine manager's answers unchanged.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/model/Track.h"

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// A headless window with a fresh edit, to which tracks are added straight through the engine. Each
// test makes its own, so the same ids can be used again.
struct RoutingWindow : public quillmoor::testing::HeadlessWindow
{
    RoutingWindow() { window.getEngineManager().createNewEdit(); }

    // Inserts a track without going through "tracks.create". The `qmAppTrackId` property is what
    // the commands find it by, so it must be set before a command names the track. The edit keeps
    // the track, which is why the reference stays valid after the local pointer is gone.
    audioengine::AudioTrack& addTrack (const juce::String& id, const juce::String& name)
    {
        auto& edit = *window.getEngineManager().getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", id, nullptr);
        track->setName (name);
        return *track;
    }

    // The whole reply as text, so a comparison also fails on an unexpected extra field.
    juce::String errorText (const juce::String& method, const juce::var& p)
    {
        return compact (call (method, p));
    }
};

// Builds the routing part of a request. An output names its destination under "targetId", an input
// its origin under "sourceId".
juce::var routing (const char* type, const char* idKey, const char* id)
{
    return params ({ { "type", type }, { idKey, id } });
}

TEST (TrackRoutingBridge, OutputAndInputRoutingsAnswerTheTrackOrTheRefusal)
{
    RoutingWindow f;
    auto& a = f.addTrack ("1001", "A");
    auto& b = f.addTrack ("1002", "B");

    // A now feeds B, which the refusal further down depends on.
    const auto routed = f.call ("tracks.setOutputRouting", params ({ { "trackId", "1001" }, { "routing", routing ("track", "targetId", "1002") } }));
    // The destination is answered as a number, while the routing object keeps the id as the text
    // it was given.
    EXPECT_EQ (static_cast<int> (routed["outputDestinationTrackId"]), 1002);
    EXPECT_EQ (compact (routed["outputRouting"]), R"({"type":"track","targetId":"1002"})");
    // Shows that the engine's output really leads to B, beyond what the reply says.
    EXPECT_EQ (a.getOutput().getDestinationTrack(), &b);

    // With A feeding B, sending B to A would close a circle, so it is refused and the message
    // names both tracks.
    EXPECT_EQ (f.errorText ("tracks.setOutputRouting", params ({ { "trackId", "1002" }, { "routing", routing ("track", "targetId", "1001") } })),
               R"({"error":{"code":"VALIDATION","message":"B's output can't go to A: A already feeds B, through its output or a send, so the audio would feed back on itself. Remove that route, or choose another output."}})");
    EXPECT_EQ (f.errorText ("tracks.setOutputRouting", params ({ { "trackId", "1002" }, { "routing", params ({ { "type", "foo" } }) } })),
               R"({"error":{"code":"VALIDATION","message":"Unknown output routing type: foo"}})");

    // Leaving out "routing" returns the output to the default. It also removes the route from A to
    // B, so the input checks start without it.
    const auto restored = f.call ("tracks.setOutputRouting", params ({ { "trackId", "1001" } }));
    EXPECT_TRUE (restored["outputRouting"].isVoid());
    EXPECT_TRUE (a.getOutput().usesDefaultAudioOut());

    // The same connection made from the other end: B takes A as its input, so A feeds B again.
    const auto input = f.call ("tracks.setInputRouting", params ({ { "trackId", "1002" }, { "routing", routing ("track", "sourceId", "1001") } }));
    EXPECT_EQ (compact (input["inputRouting"]), R"({"type":"track","sourceId":"1001"})");
    // The circle is found through an input route as well, not just through outputs.
    EXPECT_EQ (f.errorText ("tracks.setInputRouting", params ({ { "trackId", "1001" }, { "routing", routing ("track", "sourceId", "1002") } })),
               R"({"error":{"code":"VALIDATION","message":"A can't take B as its input: A already feeds B, through its output or a send, so the audio would feed back on itself. Remove that route, or choose another input."}})");
    EXPECT_EQ (f.errorText ("tracks.setInputRouting", params ({ { "trackId", "77" } })),
               R"({"error":{"code":"NOT_FOUND","message":"Track not found: 77"}})");
}

// Switches the monitor on first, so the second call has something to switch off.
TEST (TrackRoutingBridge, InputMonitorSwitchesAndDefaultsToOff)
{
    RoutingWindow f;
    f.addTrack ("1001", "A");

    EXPECT_TRUE (static_cast<bool> (f.call ("tracks.setInputMonitor", params ({ { "trackId", "1001" }, { "enabled", true } }))["inputMonitor"]));
    // A missing "enabled" counts as false; it neither toggles nor keeps the current setting.
    EXPECT_FALSE (static_cast<bool> (f.call ("tracks.setInputMonitor", params ({ { "trackId", "1001" } }))["inputMonitor"]));
    // The master has no input to monitor, and the call answers with nothing instead of an error.
    EXPECT_TRUE (f.call ("tracks.setInputMonitor", params ({ { "trackId", "999" }, { "enabled", true } })).isVoid());
}
} // namespace
