// The main window's maximised and full-screen states under a window manager (openbox):
// the manager keeps its title bar on the screen and owns both states, and the page hears
// what it did.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"
#include "app/tests/editorwindows/DesktopWindows.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::DesktopWindows;
using quillmoor::testing::PageUser;

/** The four numbers of the window manager's frame around a window: left, right, top, bottom. */
juce::Array<int> frameExtents (const DesktopWindows& desktop, const juce::String& window)
{
    juce::StringArray numbers;
    numbers.addTokens (desktop.property (window, "_NET_FRAME_EXTENTS").fromFirstOccurrenceOf ("=", false, false), ",", "");
    juce::Array<int> extents;
    for (const auto& n : numbers)
        extents.add (n.trim().getIntValue());
    return extents;
}
/** How long a window manager is given to answer: only a manager that will never answer
    takes it. */
constexpr int managerAnswerLimitMs = 120000;

/** Waits for what only the desktop shows (each look starts xprop or xwininfo), looking ten
    times a second. */
bool waitOnDesktop (const std::function<bool()>& shown)
{
    for (const auto until = juce::Time::getMillisecondCounter() + managerAnswerLimitMs;;)
    {
        if (shown())
            return true;
        if (juce::Time::getMillisecondCounter() >= until)
            return false;
        quillmoor::testing::drainMessageLoop (100);
    }
}

/** The program on a display of its own (openbox unless said), started and shown: its main
    window's X id once the page is ready. */
struct ShownProgram
{
    explicit ShownProgram (AppHarness::Options options = DesktopWindows::openboxDisplay()) : app (std::move (options)) {}

    bool start()
    {
        return app.waitForFrontendReady()
               && user.waitUntil ([&] { window = desktop.named ("Quillmoor Pro")[0]; return window.isNotEmpty(); });
    }

    AppHarness app;
    PageUser user { app };
    DesktopWindows desktop { app };
    juce::String window;
};
} // namespace

TEST (MainWindowState, TheWindowManagerMaximisesTheMainWindowUnderItsTitleBarAndTakesItFullScreenAndBack)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    ShownProgram program;
    ASSERT_TRUE (program.start()) << program.app.output();
    auto& [app, user, desktop, window] = program;

    const auto state = [&] { return desktop.property (window, "_NET_WM_STATE"); };
    const auto maximisedIn = [] (const juce::String& states)
    { return states.contains ("_NET_WM_STATE_MAXIMIZED_VERT") && states.contains ("_NET_WM_STATE_MAXIMIZED_HORZ"); };
    const auto maximised = [&] { return maximisedIn (state()); };
    const auto fullScreen = [&] { return state().contains ("_NET_WM_STATE_FULLSCREEN"); };
    const auto lastPush = [&] { return quillmoor::json::toString (app.pushesOf ("windowChromeState").getLast(), quillmoor::json::Layout::compact); };
    // The page hears each state the program sees (cheap to wait for); the desktop then shows it.
    const auto pushed = [&] (const char* expected) { return user.waitUntil ([&] { return lastPush() == expected; }, managerAnswerLimitMs); };
    const char* const maximisedPush = R"({"fullscreen":false,"maximized":true})";
    const char* const restoredPush = R"({"fullscreen":false,"maximized":false})";
    const char* const fullScreenPush = R"({"fullscreen":true,"maximized":false})";

    // The window opens maximised by the manager: its frame spans the screen's width and its
    // client area starts below the title bar.
    ASSERT_TRUE (pushed (maximisedPush)) << lastPush();
    ASSERT_TRUE (waitOnDesktop (maximised)) << state();
    const auto extents = frameExtents (desktop, window);
    ASSERT_EQ (extents.size(), 4) << desktop.property (window, "_NET_FRAME_EXTENTS");
    EXPECT_GT (extents[2], 0);
    EXPECT_TRUE (waitOnDesktop ([&] { return desktop.geometry (window).getWidth() + extents[0] + extents[1] == 1600; }))
        << desktop.geometry (window).toString() << " " << state();
    EXPECT_GE (desktop.geometry (window).getY(), extents[2]) << desktop.geometry (window).toString();

    // The title bar's maximise button, as the page's: restored to four fifths of the work area.
    app.call ("app.maximizeWindow");
    EXPECT_TRUE (pushed (restoredPush)) << lastPush();
    EXPECT_TRUE (waitOnDesktop ([&] { return ! maximised(); })) << state();
    EXPECT_LT (desktop.geometry (window).getWidth(), 1500) << desktop.geometry (window).toString();
    app.call ("app.maximizeWindow");
    EXPECT_TRUE (pushed (maximisedPush)) << lastPush();
    EXPECT_TRUE (waitOnDesktop (maximised)) << state();

    // F11 covers the whole display, title bar and all; the bridge's toggle gives back the
    // maximised window.
    ASSERT_TRUE (user.key ("F11"));
    EXPECT_TRUE (pushed (fullScreenPush)) << lastPush();
    EXPECT_TRUE (waitOnDesktop (fullScreen)) << state();
    EXPECT_TRUE (waitOnDesktop ([&] { return desktop.geometry (window) == juce::Rectangle<int> (0, 0, 1600, 1000); }))
        << desktop.geometry (window).toString();

    EXPECT_EQ (quillmoor::json::toString (app.callForValue ("app.toggleFullscreen"), quillmoor::json::Layout::compact), R"({"fullscreen":false})");
    EXPECT_TRUE (pushed (maximisedPush)) << lastPush();
    EXPECT_TRUE (waitOnDesktop ([&] { const auto now = state(); return ! now.contains ("_NET_WM_STATE_FULLSCREEN") && maximisedIn (now); })) << state();
}

TEST (MainWindowState, OnADesktopScaledTwiceOneCssPixelIsOneLogicalPixelOfTheWindowAndNothingIsCutOff)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    struct Case
    {
        const char* what;
        int dpi;
        const char* windowManager;
        bool gnomeScalesTwice;
    };

    const Case cases[] = {
        { "a 192 dpi screen and nothing set: the density decides", 192, "", false },
        { "GNOME's scaling factor 2 on a 96 dpi screen, under a window manager", 96, "openbox", true },
    };

    for (const auto& c : cases)
    {
        // GNOME's settings as the desktop keeps them, in a settings file of the test's own.
        const auto folders = quillmoor::testing::makeTempFolder ("scaled");
        if (c.gnomeScalesTwice)
        {
            const auto keyfile = folders.getChildFile ("config/glib-2.0/settings/keyfile");
            ASSERT_TRUE (keyfile.getParentDirectory().createDirectory());
            ASSERT_TRUE (keyfile.replaceWithText ("[org/gnome/desktop/interface]\nscaling-factor=uint32 2\n"));
        }

        AppHarness::Options options;
        options.display = AppHarness::Options::Display { "2560x1440", c.dpi, c.windowManager };
        options.environment = { { "GSETTINGS_BACKEND", "keyfile" }, { "GDK_SCALE", "" } };
        options.folders = folders;
        ShownProgram program { options };
        ASSERT_TRUE (program.start()) << c.what << program.app.output();
        auto& [app, user, desktop, window] = program;

        // The page is laid out in the window's logical pixels, two device pixels each (a
        // window filling the screen without a manager is 1280 x 720 of them).
        const auto expected = [&]
        {
            const auto device = desktop.geometry (window);
            return "[" + juce::String (device.getWidth() / 2) + "," + juce::String (device.getHeight() / 2) + ",2]";
        };
        const auto page = [&]
        {
            const auto size = app.evaluate ("[window.innerWidth, window.innerHeight, window.devicePixelRatio]");
            return size ? quillmoor::json::toString (*size, quillmoor::json::Layout::compact) : juce::String();
        };
        EXPECT_TRUE (user.waitUntil ([&] { return page() == expected() && (*c.windowManager != 0 || page() == "[1280,720,2]"); }))
            << c.what << ": " << page() << " in a window of " << desktop.geometry (window).toString();

        // A laptop's 1280 x 720 cuts nothing off: every control of the start screen and of a
        // new session's workspace lies inside the window or inside a part that scrolls.
        const auto cutOff = [&]
        {
            const auto found = app.evaluate (R"((() => {
                const scrolls = (e) => { for (let p = e.parentElement; p; p = p.parentElement) {
                    const s = getComputedStyle(p); if (/(auto|scroll|hidden)/.test(s.overflow + s.overflowX + s.overflowY)) return true; } return false; };
                return [...document.querySelectorAll('button, input, select, [role=button], [role=slider], [role=tab]')]
                    .filter((e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0
                        && (r.right > innerWidth + 1 || r.bottom > innerHeight + 1 || r.left < -1 || r.top < -1) && ! scrolls(e); })
                    .map((e) => (e.getAttribute('aria-label') || e.textContent || e.tagName).trim().slice(0, 40));
            })())");
            return found ? quillmoor::json::toString (*found, quillmoor::json::Layout::compact) : juce::String ("no answer");
        };
        ASSERT_TRUE (user.waitFor ("button", "New session")) << c.what;
        EXPECT_EQ (cutOff(), "[]") << c.what;
        ASSERT_TRUE (user.click ("button", "New session")) << c.what;
        ASSERT_TRUE (user.waitFor ("application", "Timeline")) << c.what;
        EXPECT_EQ (cutOff(), "[]") << c.what;
    }
}

TEST (MainWindowState, ImportOpensGtksChooserInTheMusicFolderModalToTheMainWindowAndAnswersWithATypedPath)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    const auto music = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Music");
    const auto take = music.getChildFile ("Take 1.wav");
    ASSERT_TRUE (music.createDirectory());
    ASSERT_TRUE (take.replaceWithText ("RIFF"));

    ShownProgram program;
    ASSERT_TRUE (program.start()) << program.app.output();
    auto& [app, user, desktop, window] = program;

    const auto callId = app.callLater ("fs.chooseAudioFiles");
    ASSERT_TRUE (callId.isNotEmpty());
    juce::String dialog;
    ASSERT_TRUE (user.waitUntil ([&] { dialog = desktop.named ("Import Audio Files")[0]; return dialog.isNotEmpty(); })) << app.output();

    EXPECT_EQ (desktop.transientFor (dialog), DesktopWindows::hex (window));
    EXPECT_TRUE (desktop.property (dialog, "_NET_WM_STATE").contains ("_NET_WM_STATE_MODAL")) << desktop.property (dialog, "_NET_WM_STATE");

    // A path typed into the location box, as a user who knows where the file is does.
    desktop.x ({ "xdotool", "windowactivate", "--sync", dialog });
    desktop.x ({ "xdotool", "key", "--clearmodifiers", "ctrl+l" });
    desktop.x ({ "xdotool", "type", "--delay", "20", take.getFullPathName() });
    desktop.x ({ "xdotool", "key", "--clearmodifiers", "Return" });

    const auto reply = app.replyTo (callId, quillmoor::testing::hangLimitMs);
    ASSERT_TRUE (reply.has_value()) << app.output();
    EXPECT_EQ (quillmoor::json::toString ((*reply)["result"], quillmoor::json::Layout::compact),
               R"({"files":[{"path":")" + take.getFullPathName() + R"(","name":"Take 1.wav"}]})");
    EXPECT_TRUE (user.waitUntil ([&] { return desktop.named ("Import Audio Files").isEmpty(); }));
}
