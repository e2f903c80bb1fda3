// The track header's pan on a stereo track, heard and kept, and a tempo change that leaves
// audio where it was.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** A stereo file whose sides are the mono files `left` and right` (`sox -M`). */
juce::File merged (Workflow& w, const char* name, const juce::File& left, const juce::File& right)
{
    const auto file = w.folder.getChildFile (name);
    // -M gives each input file a channel of its own in the order named, so left must come first to
    // become channel 1.
    const auto made = runToEnd ({ "sox", "-M", left.getFullPathName(), right.getFullPathName(), file.getFullPathName() });
    // EXPECT, since ASSERT can't be used in a function that returns a value: a failed sox is
    // reported and the test runs on with whatever file is there.
    EXPECT_TRUE (made.succeeded()) << made.errors;
    return file;
}

// Makes a track with one clip and one region, stopping at the first call that returns nothing. The
// region names the track and the clip, so both come before it. Clip and region ids come from the
// lower-case name ("Pad" gives "clip-pad" and "r-pad"), so names within a session must differ by
// more than case. The ticks hold at 120 bpm only, where a second is 1920 ticks: a start at 4 s is
// tick 7680. Call it before any tempo change.
bool makeTrack (Workflow& w, const juce::String& id, const juce::String& name, const juce::File& file, int channels, double startSeconds, double seconds)
{
    const auto clip = "clip-" + name.toLowerCase();
    return ! w.app.callForValue ("tracks.create", object ({ { "id", id }, { "type", "audio" }, { "name", name }, { "channelCount", channels } })).isVoid()
           && ! w.app.callForValue ("clips.import", object ({ { "filePath", file.getFullPathName() }, { "clipId", clip } })).isVoid()
           && ! w.app.callForValue ("regions.create", object ({ { "regionId", "r-" + name.toLowerCase() }, { "trackId", id }, { "clipId", clip },
                                                               { "startTicks", startSeconds * 1920.0 }, { "endTicks", (startSeconds + seconds) * 1920.0 },
                                                               { "clipDurationMillis", seconds * 1000.0 } })).isVoid();
}

/** Each region's id with its start and end in `unit` ("millis" or "ticks"). */
juce::String positions (Workflow& w, const char* unit)
{
    const auto regions = w.regions();
    juce::StringArray lines;
    for (int i = 0; i < regions.size(); ++i)
        lines.add (regions[i]["id"].toString() + " " + juce::String (static_cast<double> (regions[i]["start"][unit]), 3) + "-"
                   + juce::String (static_cast<double> (regions[i]["end"][unit]), 3));
    // Sorted as text, so two readings compare equal whatever order the regions are listed in.
    lines.sort (false);
    return lines.joinIntoString (", ");
}

double tempo (Workflow& w)
{
    return static_cast<double> (w.app.callForValue ("transport.getState")["tempoBpm"]);
}
} // namespace

TEST (TransportWorkflows, AStereoHeaderPanMovesBothSidesIsHeardAndIsKept)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    // A different tone on each side, so the render shows which side went where.
    const auto left = w.sine ("left.wav", 3.0, 440.0, 0.4), right = w.sine ("right.wav", 3.0, 660.0, 0.4);
    ASSERT_TRUE (makeTrack (w, "1", "Pad", merged (w, "pad.wav", left, right), 2, 0.0, 3.0));
    ASSERT_TRUE (w.regionsSettleAs ("Pad@0-3000"));

    const auto pans = [&w] { return compactText (w.track ("Pad")["channelPans"]); };
    ASSERT_EQ (pans(), "[-1,1]");
    ASSERT_TRUE (w.user.slide ("slider", "Pan of track Pad", 0.5));
    // The pair's midpoint is the slider's value, (0 + 1) / 2 = 0.5: the right side is already at
    // its limit and stays, while the left moves from -1 to 0.
    ASSERT_TRUE (w.user.waitUntil ([&] { return pans() == "[0,1]"; })) << pans();

    // The left side sits in the centre under the default -3 dB law, the right side fully right.
    const auto [centreLeft, centreRight] = monoPanGains (0.0);
    // The last two numbers of each row are its gains into the left and right outputs: 440 Hz is
    // expected in both, 660 Hz in the right alone.
    EXPECT_LT (w.renderAgainst (4.0, { { left, 0.0, 0.0, 3.0, centreLeft, centreRight }, { right, 0.0, 0.0, 3.0, 0.0, 1.0 } }), 1e-4);

    ASSERT_TRUE (w.saveAs ("Pan"));
    const auto file = sessionsFolder().getChildFile ("Pan/Pan.qms");
    // The answer has to be ready before the menu opens the dialog.
    ASSERT_TRUE (w.app.answerFileDialog ({ file }));
    ASSERT_TRUE (w.menu ("File", "Open*"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("slider", "Pan of track Pad", "aria-valuetext") == "50% right"; }))
        << w.user.attribute ("slider", "Pan of track Pad", "aria-valuetext");
    EXPECT_EQ (pans(), "[0,1]");
}

TEST (TransportWorkflows, ATempoChangeLeavesAudioWhereItPlayed)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (makeTrack (w, "1", "Drums", w.sine ("drums.wav", 3.0, 220.0, 0.3), 1, 0.0, 3.0));
    ASSERT_TRUE (makeTrack (w, "2", "Bass", w.sine ("bass.wav", 2.5, 110.0, 0.3), 1, 4.0, 2.5));
    ASSERT_TRUE (w.regionsSettleAs ("Bass@4000-6500 Drums@0-3000"));

    const auto at120 = w.folder.getChildFile ("120.wav"), at100 = w.folder.getChildFile ("100.wav");
    // The reference render, taken before the tempo changes; 8 s reaches past the last region's end
    // at 6.5 s.
    ASSERT_TRUE (renderInto (w, at120, 8.0));
    const auto millis = positions (w, "millis"), ticks = positions (w, "ticks");

    ASSERT_TRUE (w.user.type ("spinbutton", "Tempo in beats per minute", "100"));
    // The edit goes through the page, so positions are read only once the engine reports the new
    // tempo.
    ASSERT_TRUE (w.user.waitUntil ([&] { return tempo (w) == 100.0; })) << tempo (w);
    EXPECT_EQ (positions (w, "millis"), millis);
    // At 100 bpm a second is 1600 ticks, so the Bass start goes from 7680 to 6400 while staying at
    // 4 s.
    EXPECT_NE (positions (w, "ticks"), ticks) << "audio kept its beats instead of its seconds";
    // The page shows the region that starts at 4 s where 4 s now falls.
    EXPECT_TRUE (w.user.waitFor ("option", "Bass region at 2:3:640")) << w.user.names ("option");
    ASSERT_TRUE (renderInto (w, at100, 8.0));
    EXPECT_TRUE (sameSamples (at100, at120)) << "the audio plays otherwise at 100 bpm";

    ASSERT_TRUE (w.user.type ("spinbutton", "Tempo in beats per minute", "120"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return tempo (w) == 120.0; })) << tempo (w);
    // Back at 120 the ticks must match to three decimals, so rounding left over from the two
    // conversions would show.
    EXPECT_EQ (positions (w, "ticks"), ticks);
    EXPECT_EQ (positions (w, "millis"), millis);
}
