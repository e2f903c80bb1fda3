// A session's life through the real page: saved as a document, the program quit and
// started again, the document opened from the start screen's recent list; documents the
// program cannot open refused with the session left as it was; a page whose web process
// died coming back into its session; and a large document opened whole.
#include "app/tests/support/Workflow.h"

#include <csignal>

namespace
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::compactText;
using quillmoor::testing::sessionsFolder;
using quillmoor::testing::Workflow;

/** "<Documents>/Quillmoor Pro/Sessions", where Save As puts sessions (the test's home). */
/** Whether a bridge request answered without an error. */
bool succeeds (Workflow& w, const juce::String& method, const juce::var& params)
{
    const auto answer = w.app.callForValue (method, params);
    return ! answer.isVoid() && ! answer.hasProperty ("error") && ! answer.toString().startsWith ("error: ");
}

/** Whether the page marks the session as having unsaved changes. */
bool showsUnsavedChanges (Workflow& w)
{
    const auto shown = w.app.evaluate ("document.querySelector('.session-status [aria-label=\"Unsaved changes\"]') !== null");
    return shown.has_value() && static_cast<bool> (*shown);
}

/** Ctrl+S, typed with the timeline focused. */
bool pressSave (Workflow& w)
{
    return w.user.key ("s", quillmoor::json::object ({ { "ctrlKey", true } }), "application", "Timeline");
}

/** The native id of the track named `name`, as the bridge takes it. */
juce::String trackIdOf (Workflow& w, const juce::String& name)
{
    return w.track (name)["id"].toString();
}

/** The transport settings a session document keeps: tempo, time signature and loop. */
juce::String savedTransportOf (Workflow& w)
{
    const auto state = w.app.callForValue ("transport.getState");
    return compactText (state["tempoBpm"]) + " " + compactText (state["timeSignature"]) + " " + compactText (state["loop"]);
}

/** Everything the session document brings back, as text. */
juce::String sessionText (Workflow& w)
{
    return "tracks " + compactText (w.tracks()) + "\nregions " + compactText (w.regions()) + "\nmarkers "
           + compactText (w.app.callForValue ("markers.getAll")) + "\ntransport " + savedTransportOf (w);
}

/** Whether python's json module reads the file as an object. */
bool pythonReadsJson (const juce::File& file)
{
    return quillmoor::testing::runPython ({ "-c", "import json, sys; assert isinstance(json.load(open(sys.argv[1])), dict)", file.getFullPathName() })
        .succeeded();
}

/** Whether the page shows an opening session right now; a page too busy to answer counts
    as still opening. */
bool isOpening (Workflow& w)
{
    const auto shown = w.app.evaluate ("document.getElementById('loading-title') !== null");
    return ! shown.has_value() || static_cast<bool> (*shown);
}

/** Waits until no session is opening any more, asking the page ten times a second (asking
    without a pause would take the page's and the program's time from the load it waits for). */
bool openingEnds (Workflow& w, int timeoutMs = quillmoor::testing::hangLimitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (isOpening (w))
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;

        quillmoor::testing::drainMessageLoop (100);
    }

    return true;
}

/** The newest web content process of the program: the main view's (the hidden plug-in
    window view's process starts just after it). */
pid_t mainViewProcess (AppHarness& app)
{
    std::vector<pid_t> processes;
    quillmoor::testing::runMessageLoopUntil ([&]
    {
        processes = quillmoor::testing::webContentProcessesOf (app.child().pid());
        return processes.size() >= 2;
    }, quillmoor::testing::hangLimitMs);
    return processes.empty() ? 0 : processes.front();
}
} // namespace

TEST (SessionEndToEnd, SavedQuitAndOpenedFromTheRecentListTheSessionComesBackWholeAndRendersBitIdentical)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    juce::String before;
    juce::File firstRender;
    const auto file = sessionsFolder().getChildFile ("demo/demo.qms");

    Workflow first;
    ASSERT_TRUE (first.startNewSession()) << first.app.output();
    const auto low = first.sine ("low.wav", 2.0, 440.0), high = first.sine ("high.wav", 3.0, 660.0);
    ASSERT_TRUE (first.importByDialog ({ low, high }, "high@0-3000 low@0-2000"));

    // A mix, a tempo, a metre, a loop and a marker, as the mixer, the transport bar and the
    // ruler set them.
    const auto lowId = trackIdOf (first, "low"), highId = trackIdOf (first, "high");
    const std::vector<std::pair<juce::String, juce::var>> settings {
             { "tracks.setGain", quillmoor::json::object ({ { "trackId", lowId }, { "gainDb", -6.0 } }) },
             { "tracks.setPan", quillmoor::json::object ({ { "trackId", lowId }, { "pan", -0.5 } }) },
             { "tracks.setGain", quillmoor::json::object ({ { "trackId", highId }, { "gainDb", -3.0 } }) },
             { "tracks.setMute", quillmoor::json::object ({ { "trackId", highId }, { "muted", true } }) },
             { "transport.setTempo", quillmoor::json::object ({ { "bpm", 96.0 } }) },
             { "transport.setTimeSignature", quillmoor::json::object ({ { "numerator", 3 }, { "denominator", 4 } }) },
             { "transport.setLoop", quillmoor::json::object ({ { "startTicks", 0 }, { "endTicks", 5760 } }) },
             { "markers.add", quillmoor::json::object ({ { "name", "Verse" }, { "positionTicks", 2880 } }) } };
    for (const auto& setting : settings)
        ASSERT_TRUE (succeeds (first, setting.first, setting.second)) << setting.first;
    ASSERT_TRUE (first.app.callForValue ("transport.getState")["loop"].isObject());

    // Save As: an atomic write python's json reads.
    ASSERT_TRUE (first.saveAs ("demo")) << first.user.allText ("alert", "*");
    EXPECT_TRUE (pythonReadsJson (file));
    const auto saved = file.loadFileAsString();

    // A second save with nothing changed: a new file (the write is atomic) with the same text.
    const auto firstIdentity = file.getFileIdentifier();
    ASSERT_TRUE (pressSave (first));
    EXPECT_TRUE (first.user.waitUntil ([&] { return file.getFileIdentifier() != firstIdentity; }, 20000)) << "no second save";
    EXPECT_EQ (file.loadFileAsString(), saved);

    before = sessionText (first);
    firstRender = first.folder.getChildFile ("before.wav");
    ASSERT_EQ (first.app.renderEdit (firstRender, 6.0), "");

    // Quit: the page answers the quit handshake itself (nothing is unsaved).
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    // Started again: the session opens from the recent list as it was.
    Workflow second;
    ASSERT_TRUE (second.app.waitForFrontendReady()) << second.app.output();
    ASSERT_TRUE (second.user.waitFor ("button", "Open demo")) << second.user.names ("button");
    ASSERT_TRUE (second.user.click ("button", "Open demo"));
    ASSERT_TRUE (second.user.waitFor ("application", "Timeline", quillmoor::testing::hangLimitMs)) << second.user.allText ("alert", "*");
    ASSERT_TRUE (openingEnds (second));
    EXPECT_FALSE (second.user.exists ("alertdialog", "*")) << second.user.allText ("alertdialog", "*");
    EXPECT_EQ (sessionText (second), before);
    EXPECT_TRUE (second.user.waitFor ("option", "low region at 1:1:000")) << second.user.names ("option");

    const auto secondRender = second.folder.getChildFile ("after.wav");
    ASSERT_EQ (second.app.renderEdit (secondRender, 6.0), "");
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the render after opening differs";

    // Saving the opened session again writes the text it was opened from.
    const auto openedIdentity = file.getFileIdentifier();
    ASSERT_TRUE (pressSave (second));
    EXPECT_TRUE (second.user.waitUntil ([&] { return file.getFileIdentifier() != openedIdentity; }, 20000));
    EXPECT_EQ (file.loadFileAsString(), saved);
}

TEST (SessionEndToEnd, DocumentsTheProgramCannotOpenAreRefusedWithAClearMessageAndTheSessionStaysAsItWas)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto tone = w.sine ("tone.wav", 1.0, 330.0);
    ASSERT_TRUE (w.importByDialog ({ tone }, "tone@0-1000"));
    const auto before = sessionText (w);
    const auto generation = compactText (w.app.callForValue ("engine.getEditGeneration"));

    juce::String rows;
    for (int i = 1; i <= 401; ++i)
        rows << (i > 1 ? "," : "") << "{\"id\":\"" << (1000 + i) << "\",\"type\":\"audio\"}";

    struct BadDocument
    {
        const char* name;
        juce::String text;
        const char* message;
    };
    const std::vector<BadDocument> documents {
        { "array", "[]", "This file is not a session document: it holds no session." },
        { "newer", R"({"schemaVersion": 999, "tracks": []})", "This session was saved by a newer version of Quillmoor Pro (document version 999)" },
        { "too-many", "{\"schemaVersion\": 1, \"tracks\": [" + rows + "]}", "This session has 401 tracks and buses; Quillmoor Pro opens sessions of at most 400." },
        // Past the page's own check: the program's check of the whole document refuses it.
        { "fast", R"({"schemaVersion": 1, "tempo": "fast", "tracks": []})", "Session document: tempo must be a number." },
    };
    for (const auto& document : documents)
    {
        SCOPED_TRACE (document.name);
        const auto file = w.folder.getChildFile (juce::String (document.name) + ".qms");
        ASSERT_TRUE (file.replaceWithText (document.text));

        // The chooser first; then, the session having unsaved changes, the question what
        // becomes of them (they stay unsaved in the session that stays open).
        ASSERT_TRUE (w.app.answerFileDialog ({ file }));
        ASSERT_TRUE (w.menu ("File", "Open*"));
        // By its whole name: a "Don't send" of the last-time card may stand before it.
        const auto dontSave = juce::String::fromUTF8 ("Don\xe2\x80\x99t save");
        ASSERT_TRUE (w.user.waitFor ("button", dontSave)) << w.user.names ("button");
        ASSERT_TRUE (w.user.click ("button", dontSave));
        EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains (document.message); }, 20000))
            << w.app.evaluate ("document.body.innerText").value_or ("").toString();
        ASSERT_TRUE (openingEnds (w));

        EXPECT_EQ (sessionText (w), before);
        EXPECT_EQ (compactText (w.app.callForValue ("engine.getEditGeneration")), generation) << "the Edit was not replaced";
        EXPECT_TRUE (w.user.exists ("option", "tone region at 1:1:000")) << w.user.names ("option");
    }
}

TEST (SessionEndToEnd, APageWhoseWebProcessDiedComesBackIntoTheSameSessionWithNothingLost)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto tone = w.sine ("tone.wav", 2.0, 330.0);
    ASSERT_TRUE (w.importByDialog ({ tone }, "tone@0-2000"));
    ASSERT_TRUE (succeeds (w, "transport.setTempo", quillmoor::json::object ({ { "bpm", 100.0 } })));
    ASSERT_TRUE (w.saveAs ("kept")) << w.app.evaluate ("document.body.innerText").value_or ("").toString();

    // A change after the save: the reloaded page must still know it is unsaved.
    ASSERT_TRUE (succeeds (w, "markers.add", quillmoor::json::object ({ { "name", "Chorus" }, { "positionTicks", 1920 } })));
    ASSERT_TRUE (w.user.waitUntil ([&] { return showsUnsavedChanges (w); }));
    const auto before = sessionText (w);

    const auto process = mainViewProcess (w.app);
    ASSERT_GT (process, 0);
    ::kill (process, SIGKILL);
    ASSERT_TRUE (w.app.waitForOutput ("[Quillmoor][webview] reloading the frontend after renderer death", quillmoor::testing::hangLimitMs)) << w.app.output();
    EXPECT_TRUE (quillmoor::testing::answerMessageBox (w.app, "Quillmoor's interface was restarted", "Return")) << w.app.output();

    // The reloaded page shows the session, not the start screen, and the native side is as it was.
    ASSERT_TRUE (w.user.waitFor ("application", "Timeline", quillmoor::testing::hangLimitMs)) << w.user.names ("button");
    EXPECT_FALSE (w.user.exists ("button", "New session"));
    EXPECT_TRUE (w.user.waitFor ("option", "tone region at 1:1:000")) << w.user.names ("option");
    EXPECT_EQ (sessionText (w), before);
    EXPECT_TRUE (showsUnsavedChanges (w));

    // It still knows where the session lives: Save writes there without asking.
    const auto file = sessionsFolder().getChildFile ("kept/kept.qms");
    const auto identity = file.getFileIdentifier();
    ASSERT_TRUE (pressSave (w));
    ASSERT_TRUE (w.user.waitUntil ([&] { return file.getFileIdentifier() != identity; }, 20000)) << w.user.allText ("alert", "*");
    EXPECT_FALSE (w.user.exists ("textbox", "Session name"));
    EXPECT_TRUE (file.loadFileAsString().contains ("\"Chorus\""));
}

// A document of 40 tracks of 50 regions each (400 tracks, about 23 MB, with
// QUILLMOOR_FULL_SIZE_SESSION=1 for a by-hand measurement: it takes minutes, past the
// suite's time limit): it opens through a request file and whole, and the time is printed.
TEST (SessionEndToEnd, ALargeDocumentOpensWholeThroughARequestFile)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const bool fullSize = juce::SystemStats::getEnvironmentVariable ("QUILLMOOR_FULL_SIZE_SESSION", {}) == "1";
    const int trackCount = fullSize ? 400 : 40;

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto tone = w.sine ("tone.wav", 1.0, 220.0);

    // Tracks of 50 regions each, with a volume lane per track and the notes a user keeps
    // on regions.
    const auto file = sessionsFolder().getChildFile ("large/large.qms");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto made = quillmoor::testing::runPython ({ "-c", R"(
import json, sys
path, clip, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
ms = lambda ticks: ticks / 1.92
pos = lambda ticks: {"ticks": ticks, "millis": ms(ticks)}
tracks, regions = [], []
for t in range(count):
    tid = str(1001 + t)
    lane = {"id": "lane-" + tid, "trackId": tid, "target": {"type": "TRACK", "parameterId": "volume"},
            "points": [{"position": {"ticks": 960 * p}, "value": -(p % 12)} for p in range(20)]}
    tracks.append({"id": tid, "type": "audio", "name": "Track %d" % (t + 1), "gainDb": -(t % 10), "pan": 0, "automationLanes": [lane]})
    for r in range(50):
        start = 1920 * r
        # Long ids: moving every region at once then makes a request of about 1 MiB.
        regions.append({"id": "region-%s-%02d-" % (tid, r) + "i" * 480, "trackId": int(tid), "start": pos(start), "end": pos(start + 1440),
                        "clipStartOffset": pos(0), "clipId": "clip-tone", "clipDuration": {"millis": 1000}, "loopEnabled": False,
                        "clipGain": 0, "fadeIn": {"millis": 5}, "fadeOut": {"millis": 5},
                        "notes": "take %d of track %d; " % (r, t) + "x" * 560})
tracks.append({"type": "master", "id": "999", "gainDb": 0})
document = {"schemaVersion": 1, "tempo": 120, "timeSignature": {"numerator": 4, "denominator": 4}, "tracks": tracks,
            "inserts": [], "clips": [{"id": "clip-tone", "path": clip}], "regions": regions, "sends": [], "markers": []}
json.dump(document, open(path, "w"), indent=2)
)", file.getFullPathName(), tone.getFullPathName(), juce::String (trackCount) });
    ASSERT_TRUE (made.succeeded()) << made.errors;
    EXPECT_GT (file.getSize(), trackCount * 50 * 1000);

    const auto hydrationFolder = w.app.dataFolder().getChildFile ("Hydration");
    ASSERT_TRUE (w.app.answerFileDialog ({ file }));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (w.menu ("File", "Open*"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return isOpening (w); }, 20000)) << "the page shows the load";
    ASSERT_TRUE (openingEnds (w, fullSize ? 1200000 : 100000)) << w.app.output().getLastCharacters (8000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::cout << "[measure] opening a " << file.getSize() << " byte document of " << trackCount << " tracks x 50 regions: " << seconds << " s"
              << std::endl;
    RecordProperty ("openSeconds", juce::String (seconds, 2).toStdString());
    // The page's own log line names where the time went.
    for (const auto& line : juce::StringArray::fromLines (w.app.output()))
        if (line.contains ("session opened in"))
            std::cout << "[measure] " << line << std::endl;
    const auto memoryOf = [] (pid_t process)
    {
        juce::String figures;
        for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (process) + "/status").loadFileAsString()))
            if (line.startsWith ("VmRSS") || line.startsWith ("VmHWM"))
                figures << line.removeCharacters ("\t").replace ("  ", " ") << "; ";
        return figures;
    };
    std::cout << "[measure] program after the open: " << memoryOf (w.app.child().pid()) << "page: " << memoryOf (mainViewProcess (w.app))
              << std::endl;

    // Whole: every track and region, nothing refused, and no request file left behind.
    EXPECT_FALSE (w.user.exists ("alertdialog", "*")) << w.user.allText ("alertdialog", "*");
    EXPECT_EQ (w.user.allText ("alert", "*"), "");
    const auto tracks = w.tracks();
    EXPECT_EQ (tracks.size(), trackCount + 1);
    EXPECT_EQ (static_cast<int> (w.app.callForValue ("regions.getCount")["count"]), trackCount * 50);
    EXPECT_EQ (hydrationFolder.getNumberOfChildFiles (juce::File::findFiles), 0);
    juce::var last;
    for (int i = 0; i < tracks.size(); ++i)
        if (tracks[i]["name"].toString() == "Track " + juce::String (trackCount))
            last = tracks[i];
    EXPECT_EQ (last["automationLanes"].size(), 1) << quillmoor::testing::compactText (last).substring (0, 400);
    EXPECT_TRUE (w.user.waitFor ("option", "Track 1 region at 1:1:000")) << w.user.names ("option");

    // Every region selected and dragged one bar later: one "regions.moveBatch" of about
    // 1 MiB, which the page hands over as a request file with the SHA-256 the native side
    // checks; the native side moves them all.
    ASSERT_TRUE (w.user.key ("a", quillmoor::json::object ({ { "ctrlKey", true } }), "application", "Timeline"));
    const auto box = w.regionBox ("Track 1 region at 1:1:000");
    ASSERT_GT (box.getWidth(), 4.0);
    const double pixelsPerBar = box.getWidth() * 3840.0 / 1440.0; // a region is 1440 ticks long, a bar 3840
    const quillmoor::testing::Point grab { box.getX() + 0.25 * box.getWidth(), box.getCentreY() };
    ASSERT_TRUE (w.user.drag ("application", "Timeline", grab, grab + quillmoor::testing::Point { 0.97 * pixelsPerBar, 0.0 }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("option", "Track 1 region at 1:1:000"); }, 120000))
        << w.user.allText ("alert", "*");
    // One request moved them all: the first region of every track in view is a bar later.
    EXPECT_EQ (static_cast<int> (w.app.callForValue ("regions.getCount")["count"]), trackCount * 50);
    for (int t = 1; t <= 4; ++t)
        EXPECT_FALSE (w.user.exists ("option", "Track " + juce::String (t) + " region at 1:1:000")) << t;
}

