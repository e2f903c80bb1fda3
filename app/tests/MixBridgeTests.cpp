// The pan rows of the bridge through the headless main window: the session's pan depth and
// a track's pans, answered as the page reads them.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/model/Track.h"
#include "audioengine/model/VolumeAndPanPlugin.h"

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// Starts each test with a new edit, which addTrack needs because it dereferences the current edit
// without a check. The properties it writes give the track the id that requests name and its
// channel count.
struct PanWindow : public quillmoor::testing::HeadlessWindow
{
    PanWindow() { window.getEngineManager().createNewEdit(); }

    audioengine::AudioTrack& addTrack (const juce::String& id, int channels)
    {
        auto& edit = *window.getEngineManager().getEdit();
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", id, nullptr);
        track->state.setProperty ("qmTrackType", "audio", nullptr);
        track->state.setProperty ("qmChannelCount", channels, nullptr);
        return *track;
    }
};

TEST (MixBridge, PanDepthIsAnsweredOrRefusedWithItsNumber)
{
    PanWindow f;
    auto& mono = f.addTrack ("1001", 1);

    // The mono track exists before the request, so the next check shows that the depth reaches
    // tracks already in the edit.
    EXPECT_EQ (compact (f.call ("mix.setPanDepth", params ({ { "depthDb", -6.0 } }))), R"({"depthDb":-6})");
    EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), 4);
    EXPECT_EQ (compact (f.call ("mix.setPanDepth", params ({ { "depthDb", -3.5 } }))),
               R"({"error":{"code":"VALIDATION","message":"Unknown pan depth: -3.5 dB"}})");
    // A refused depth leaves the earlier one in force, here -6 after -3.5 was turned away.
    EXPECT_EQ (f.window.getEngineManager().getPanDepth(), -6.0);
    // Without a depth the request answers -3, although -6 was in force until then.
    EXPECT_EQ (compact (f.call ("mix.setPanDepth")), R"({"depthDb":-3})");
}

TEST (MixBridge, SetPanAnswersTheTrackOrTheMaster)
{
    PanWindow f;
    auto& stereo = f.addTrack ("1001", 2);
    f.addTrack ("1002", 1);

    // Only channel 1 is named, so channel 0 shows the -1 it has without a request.
    const auto reply = f.call ("tracks.setPan", params ({ { "trackId", "1001" }, { "pan", 0.25 }, { "channelIndex", 1 } }));
    EXPECT_EQ (compact (reply["channelPans"]), "[-1,0.25]");
    EXPECT_EQ (stereo.state["qmChannelPans"].toString(), "-1,0.25");

    // A pan as small as 0.004 comes back as exactly 0.
    EXPECT_EQ (static_cast<double> (f.call ("tracks.setPan", params ({ { "trackId", "1002" }, { "pan", 0.004 } }))["pan"]), 0.0);

    // Taken before the request, so equality also shows that a pan of 1 for an id no track has left
    // the master's answer unchanged.
    const auto master = compact (f.window.getEngineManager().serializeMasterTrack());
    EXPECT_EQ (compact (f.call ("tracks.setPan", params ({ { "trackId", "999" }, { "pan", 1 } }))), master);
}
} // namespace
