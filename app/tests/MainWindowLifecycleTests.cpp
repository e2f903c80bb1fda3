// The quit handshake of the main window over the bridge, the renderer death counting, the
// native file drop filter and the start-up sweep of stale bridge request files.
#include "app/NativeFileDrop.h"
#include "app/RendererRecoveryPolicy.h"
#include "app/StaleBridgeRequests.h"
#include "app/tests/HeadlessWindow.h"

#include <gtest/gtest.h>

// The few Xlib calls below, declared as Xlib does: its header's macros ("None", "Status")
// would clash with names in the other files of this unity build.
extern "C"
{
// The struct is never defined here, which is enough because only pointers to it are passed around.
// The declarations below have to match Xlib's exactly, since no header is there to check them.
typedef struct _XDisplay Display;
Display* XOpenDisplay (const char*);
unsigned long XInternAtom (Display*, const char*, int);
int XCloseDisplay (Display*);
}

using quillmoor::testing::HeadlessWindow;

TEST (RendererRecoveryPolicy, TheFourthDeathWithinTwoMinutesAsks)
{
    // reloads[i] is the expected answer to the death at deathsSeconds[i], so both lists of a row
    // must have the same length.
    struct Case { std::vector<std::int64_t> deathsSeconds; std::vector<bool> reloads; };
    const Case cases[] = {
        { { 0, 30, 60, 90 }, { true, true, true, false } },
        { { 0, 30, 60, 121 }, { true, true, true, true } },   // the first has aged out
        { { 0, 30, 60, 120 }, { true, true, true, false } },  // exactly 120000 ms old still counts
        { { 0, 1, 2, 3, 4 }, { true, true, true, false, false } },
    };

    for (const auto& c : cases)
    {
        quillmoor::RendererRecoveryPolicy policy;
        for (size_t i = 0; i < c.deathsSeconds.size(); ++i)
            EXPECT_EQ (policy.shouldReload (1'700'000'000'000 + c.deathsSeconds[i] * 1000), c.reloads[i]) << "death " << i;
    }

    quillmoor::RendererRecoveryPolicy policy;
    // Four deaths at 0 to 3 ms fill the history to the point of refusal. Without forget(), the
    // three that follow at 10 to 12 ms would be refused too.
    for (int i = 0; i < 4; ++i)
        policy.shouldReload (i);
    policy.forget();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (policy.shouldReload (10 + i)) << "after \"Reload\" three more deaths reload";
}

TEST (NativeFileDrop, OnlyExistingAudioAndMidiFilesAreDroppedAndMidiBecomesReadable)
{
    const auto folder = quillmoor::testing::makeTempFolder ("drop");
    juce::StringArray paths;
    // The order of the names is used below: 0 to 9 are audio, 10 and 11 are MIDI, and 12 and 13
    // must be rejected. Mixed case shows that extensions are compared without regard to it, and
    // the last name that only the final extension counts.
    for (const auto* name : { "a.wav", "b.WAVE", "c.aif", "d.aiff", "e.Flac", "f.mp3", "g.ogg", "h.m4a", "i.aac", "j.wma", "k.mid", "l.MIDI",
                              "notes.txt", "clip.wav.bak" })
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));
        paths.add (folder.getChildFile (name).getFullPathName());
    }
    // Four more paths to reject: a folder with an audio extension, a missing file, a relative path
    // and an empty one.
    ASSERT_TRUE (folder.getChildFile ("folder.wav").createDirectory());
    paths.add (folder.getChildFile ("folder.wav").getFullPathName());
    paths.add (folder.getChildFile ("missing.wav").getFullPathName());
    paths.add ("relative.wav");
    paths.add ("");

    std::vector<std::pair<juce::String, juce::var>> pushes;
    juce::StringArray midi;
    // The first callback receives what would be pushed to the page, the second each MIDI path that
    // is to become readable.
    const quillmoor::NativeFileDrop drop ([&] (const juce::String& event, const juce::var& data) { pushes.emplace_back (event, data); },
                                          [&] (const juce::String& path) { midi.add (path); });

    drop.handle ("drop", paths, 12, 34);
    ASSERT_EQ (pushes.size(), 1u);
    EXPECT_EQ (pushes[0].first, "nativeAudioFilesDropped");
    const auto& data = pushes[0].second;
    // Ten audio files and two MIDI files pass out of eighteen paths, and they keep the order in
    // which they were dropped.
    ASSERT_EQ (data["files"].size(), 12);
    EXPECT_EQ (data["files"][0]["path"], juce::var (paths[0]));
    EXPECT_EQ (data["files"][11]["name"], juce::var ("l.MIDI"));
    EXPECT_EQ (data["clientX"], juce::var (12));
    EXPECT_EQ (data["clientY"], juce::var (34));
    // Only the MIDI paths are announced as readable; the ten audio files do not reach this
    // callback.
    EXPECT_EQ (midi.joinIntoString ("|"), paths[10] + "|" + paths[11]);

    const auto dropId = data["dropId"].toString();
    EXPECT_EQ (dropId.length(), 32);
    EXPECT_TRUE (dropId.containsOnly ("0123456789abcdef"));

    drop.handle ("drop", paths, 0, 0);
    EXPECT_NE (pushes.back().second["dropId"].toString(), dropId) << "a new id per drop";

    pushes.clear();
    // paths[12] is notes.txt, and the MIDI file does not exist. With no file left, the drop is
    // silent instead of pushing an empty list.
    drop.handle ("drop", { paths[12], folder.getChildFile ("missing.mid").getFullPathName() }, 1, 2);
    EXPECT_TRUE (pushes.empty()) << "nothing accepted, nothing pushed";

    // Hovering is different from dropping: it is pushed even with no paths, carrying the phase and
    // the pointer position.
    drop.handle ("enter", {}, 5, 6);
    drop.handle ("move", {}, 7, 8);
    ASSERT_EQ (pushes.size(), 2u);
    EXPECT_EQ (quillmoor::testing::compact (pushes[1].second), R"({"phase":"move","clientX":7,"clientY":8})");
}

TEST (StaleBridgeRequests, OnlyRequestFilesOlderThanTheCutoffGo)
{
    const auto folder = quillmoor::testing::makeTempFolder ("requests");
    const auto name = [] (const char* hex) { return "request-" + juce::String (hex) + ".json"; };
    // Five minutes is well past the sixty second cutoff used below, so a file of this age can only
    // survive because of its name.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5);

    struct Case { juce::String file; bool aged; bool removed; };
    // A name qualifies with "request-", exactly 32 hexadecimal digits in either case, and ".json"
    // at the end. Each row that stays breaks just one condition: the age, the digit count, a
    // digit, the ending or the prefix.
    const Case cases[] = {
        { name ("0123456789abcdef0123456789abcdef"), true, true },
        { name ("0123456789ABCDEF0123456789ABCDEF"), true, true },
        { name ("0123456789abcdef0123456789abcdee"), false, false }, // young: may still be read
        { name ("0123456789abcdef0123456789abcde"), true, false },   // 31 digits
        { name ("0123456789abcdef0123456789abcdeg"), true, false },  // not hexadecimal
        { "request-0123456789abcdef0123456789abcdef.json.bak", true, false },
        { "hydrate-0123456789abcdef0123456789abcdef.json", true, false },
    };

    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile (c.file);
        ASSERT_TRUE (file.replaceWithText ("{}"));
        if (c.aged)
        {
            // A file that is not aged keeps its time of writing, a moment ago, and so lies on the
            // young side of the cutoff.
            ASSERT_TRUE (file.setLastModificationTime (old));
        }
    }

    // A folder with a request name is never removed.
    const auto subfolder = folder.getChildFile (name ("ffffffffffffffffffffffffffffffff"));
    ASSERT_TRUE (subfolder.createDirectory());
    // Aged like the files, so that being a folder is all that can save it.
    subfolder.setLastModificationTime (old);

    quillmoor::sweepStaleBridgeRequests (folder, std::filesystem::file_time_type::clock::now() - std::chrono::seconds (60));

    for (const auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.file).exists(), ! c.removed) << c.file;
    EXPECT_TRUE (subfolder.isDirectory());

    // On a first start there may be no such folder, so the sweep has to return quietly.
    quillmoor::sweepStaleBridgeRequests (folder.getChildFile ("missing"), std::filesystem::file_time_type::clock::now());

    // A requests folder that is a link leads nowhere: what it points at stays.
    const auto elsewhere = quillmoor::testing::makeTempFolder ("elsewhere");
    // Its name and age both qualify, and the cutoff is the present moment, so only the refusal to
    // enter a linked folder keeps this file.
    const auto victim = elsewhere.getChildFile (name ("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE (victim.replaceWithText ("{}") && victim.setLastModificationTime (old));
    const auto linked = folder.getSiblingFile ("LinkedRequests");
    ASSERT_TRUE (elsewhere.createSymbolicLink (linked, true));
    quillmoor::sweepStaleBridgeRequests (linked, std::filesystem::file_time_type::clock::now());
    EXPECT_TRUE (victim.existsAsFile());
}

namespace
{
// Reduces the recorded pushes to their event names, in order, so that a test can compare a whole
// sequence at once.
juce::StringArray pushedEvents (const HeadlessWindow& rig)
{
    juce::StringArray events;
    for (const auto& push : rig.pushes)
        events.add (push.first);
    return events;
}

// Runs the message loop until the teardown reaches its last stage, for at most 20000 ms. False
// means it got stuck, and the callers then stop their test.
bool tearsDownToTheEnd (HeadlessWindow& rig)
{
    return quillmoor::testing::runMessageLoopUntil ([&] { return rig.window.getShutdownStage() == quillmoor::MainWindow::ShutdownStage::Complete; },
                                                   20000);
}
} // namespace

TEST (MainWindowQuit, InASessionThePageIsAskedAndMayCancel)
{
    HeadlessWindow rig;
    // Entering the workspace is what makes a later quit ask the page first; without it the quit is
    // confirmed at once, as the next test shows.
    rig.call ("app.enterDaw");
    rig.pushes.clear(); // entering the workspace pushes the window chrome

    rig.window.requestQuit();
    EXPECT_TRUE (rig.window.isQuitPending());
    EXPECT_EQ (pushedEvents (rig).joinIntoString (","), "appQuitRequested");
    EXPECT_TRUE (rig.pushes.back().second.isVoid());

    rig.window.requestQuit();
    EXPECT_EQ (rig.pushes.size(), 1u) << "a repeated request while pending is ignored";

    // The page's acknowledgement is accepted, but it must not move the shutdown forward while the
    // quit is still unconfirmed.
    EXPECT_EQ (rig.call ("app.shutdownUiReady"), juce::var (true));
    EXPECT_EQ (rig.window.getShutdownStage(), quillmoor::MainWindow::ShutdownStage::None) << "no acknowledgement before a confirmation";

    rig.call ("app.cancelQuit");
    EXPECT_FALSE (rig.window.isQuitPending());
    EXPECT_FALSE (rig.window.isTeardownStarted());

    // Cancelling cleared the pending state, so this request pushes again. The list was not emptied
    // in between and therefore holds both events.
    rig.window.requestQuit();
    EXPECT_EQ (pushedEvents (rig).joinIntoString (","), "appQuitRequested,appQuitRequested") << "a later request starts over";

    EXPECT_EQ (rig.call ("app.confirmQuit"), juce::var (true));
    EXPECT_TRUE (rig.window.isQuitConfirmed());
    EXPECT_TRUE (rig.window.isTeardownStarted()) << "a hidden window tears down at once";
    // Once teardown has begun there is no way back, so a late cancel must leave the confirmed
    // state alone.
    rig.call ("app.cancelQuit");
    EXPECT_TRUE (rig.window.isQuitConfirmed()) << "cancelling after a confirmation does nothing";

    ASSERT_TRUE (tearsDownToTheEnd (rig));
    EXPECT_FALSE (rig.window.shouldExitWithBusyWorkers());
    EXPECT_FALSE (pushedEvents (rig).contains ("appShutdownRequested")) << "not pushed for a hidden window";
}

TEST (MainWindowQuit, ThePickerAndALostPageAreNotAsked)
{
    // The first round never enters the workspace, so there is no session to ask about. The second
    // enters it and then loses the page, which could not answer any more.
    for (bool pageLost : { false, true })
    {
        HeadlessWindow rig;
        if (pageLost)
        {
            rig.call ("app.enterDaw");
            rig.window.handleWebProcessTerminated ("web_content_process_terminated");
        }

        // Entering the workspace and losing the page may push events of their own, so only those
        // added after the quit request are examined.
        const auto pushesBefore = rig.pushes.size();
        rig.window.requestQuit();
        EXPECT_TRUE (rig.window.isQuitConfirmed());
        for (auto i = pushesBefore; i < rig.pushes.size(); ++i)
            EXPECT_NE (rig.pushes[i].first, "appQuitRequested");
        ASSERT_TRUE (tearsDownToTheEnd (rig));
    }
}

TEST (MainWindowQuit, ADeathWhileThePageIsAskedQuits)
{
    HeadlessWindow rig;
    rig.call ("app.enterDaw");
    rig.window.requestQuit();
    ASSERT_TRUE (rig.window.isQuitPending());

    // The page died with the question open, so its answer can no longer come. The window takes
    // this as a confirmation, because otherwise the quit would stay pending for good.
    rig.window.handleWebProcessTerminated ("web_content_process_terminated");
    EXPECT_TRUE (rig.window.isQuitConfirmed());
    EXPECT_FALSE (rig.window.isQuitPending());
    ASSERT_TRUE (tearsDownToTheEnd (rig));

    // Once closing, a death is only reported.
    rig.window.handleWebProcessTerminated ("web_content_process_terminated");
    // The teardown is complete at this point, so this death must not open a box about restarting
    // the interface.
    EXPECT_EQ (rig.window.getShutdownMessageBox(), nullptr);
}

TEST (MainWindowEditReplacement, SnapshotsGoAndTheSequenceKeepsCounting)
{
    HeadlessWindow rig;
    const auto first = rig.window.storeBridgeSnapshotJson ("{\"a\":1}");
    const auto path = first["resourcePath"].toString();
    ASSERT_TRUE (rig.window.getResource ("/" + path).has_value());

    // Replacing the edit makes the old snapshots stale: their paths stop resolving, while the
    // numbering goes on. A restart at 1 could give a new snapshot the number of an old one.
    EXPECT_TRUE (rig.window.prepareForEditReplacement());
    EXPECT_FALSE (rig.window.getResource ("/" + path).has_value());
    EXPECT_GT (static_cast<int> (rig.window.storeBridgeSnapshotJson ("{}")["sequence"]), static_cast<int> (first["sequence"]));
    EXPECT_FALSE (rig.window.revealBootCloakedWindow ("modal"));
}

namespace
{
/** Whether a window manager runs on the display: message boxes are real top-level windows,
    and on a bare X server without one the framework sets properties under atoms that were
    never made, which ends the process. */
bool displayHasWindowManager()
{
    // A null name makes Xlib use the DISPLAY variable. A null result means no connection could be
    // made, which counts as having no window manager.
    auto* display = ::XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // The last argument asks for the atom only if it already exists, and the result is 0 if it
    // does not. Passing 0 here would create the atom, and the test for a window manager would then
    // always succeed.
    const auto check = ::XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", 1);
    ::XCloseDisplay (display);
    return check != 0;
}
} // namespace

TEST (MainWindowRendererDeaths, TheFourthDeathAsksAndTheAnswersReloadOrQuit)
{
    // Checked first, so that a run without a display is skipped before any connection is tried.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    if (! displayHasWindowManager())
        GTEST_SKIP() << "needs a window manager on the display for its message boxes";

    // These are the modal results of the question's buttons: 1 reloads and 0 quits. Each gets a
    // window of its own, since the second ends in a teardown.
    for (int answer : { 1, 0 })
    {
        SCOPED_TRACE (answer == 1 ? "Reload" : "Quit");
        HeadlessWindow rig;
        rig.call ("app.enterDaw");
        rig.pushes.clear(); // entering the workspace pushes the window chrome

        // The deaths fall at 0, 30 and 60 seconds, and the clock then stands at 90. The fourth
        // death below is thus within two minutes of the first, which is what turns a reload into a
        // question.
        for (int death = 0; death < 3; ++death)
        {
            rig.window.handleWebProcessTerminated ("web_content_process_terminated");
            rig.clock.advance (30000);
            EXPECT_EQ (rig.window.getShutdownMessageBox(), nullptr) << "death " << death << " reloads";
        }

        // The reloaded page finished loading: the restart notice, once.
        rig.window.handlePageLoaded();
        auto* notice = rig.window.getShutdownMessageBox();
        ASSERT_NE (notice, nullptr);
        EXPECT_EQ (notice->getName(), "Quillmoor's interface was restarted");
        EXPECT_EQ (notice->getNumButtons(), 1);
        // A second load must leave the same box in place, hence the comparison of pointers.
        rig.window.handlePageLoaded();
        EXPECT_EQ (rig.window.getShutdownMessageBox(), notice) << "not after later loads";

        // The restart notice is still open at this point, and the question must take its place as
        // the current box.
        rig.window.handleWebProcessTerminated ("web_content_process_terminated");
        auto* question = rig.window.getShutdownMessageBox();
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->getName(), "Quillmoor's interface keeps stopping");
        EXPECT_EQ (question->getNumButtons(), 2);

        // Ends the box as a click on that button would. The result is delivered through the
        // message loop, so both branches run it before they look at the outcome.
        question->exitModalState (answer);
        if (answer == 1)
        {
            ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.window.getShutdownMessageBox() == nullptr; }))
                << "the answered box goes away";
            // The clock has not moved, so with the old deaths still counted the first of these
            // three would already bring the question back.
            for (int death = 0; death < 3; ++death)
                rig.window.handleWebProcessTerminated ("web_content_process_terminated");
            EXPECT_EQ (rig.window.getShutdownMessageBox(), nullptr) << "the history was cleared: three more deaths reload";
            EXPECT_FALSE (rig.window.isQuitConfirmed());
        }
        else
        {
            // Quitting here goes straight to the confirmed state, with no pending step, since the
            // page that would be asked is gone.
            ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.window.isQuitConfirmed(); }));
            EXPECT_FALSE (pushedEvents (rig).contains ("appQuitRequested")) << "the page that died is not asked";
            EXPECT_EQ (rig.window.getShutdownMessageBox(), nullptr) << "confirming dismisses the box";
            ASSERT_TRUE (tearsDownToTheEnd (rig));
        }
    }
}
