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
} // namespace

TEST (MainWindowState, TheWindowManagerMaximisesTheMainWindowUnderItsTitleBarAndTakesItFullScreenAndBack)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    AppHarness app { DesktopWindows::openboxDisplay() };
    PageUser user { app };
    DesktopWindows desktop { app };
    ASSERT_TRUE (app.waitForFrontendReady()) << app.output();

    juce::String window;
    ASSERT_TRUE (user.waitUntil ([&] { window = desktop.named ("Quillmoor Pro")[0]; return window.isNotEmpty(); })) << app.output();

    const auto state = [&] { return desktop.property (window, "_NET_WM_STATE"); };
    const auto maximised = [&] { return state().contains ("_NET_WM_STATE_MAXIMIZED_VERT") && state().contains ("_NET_WM_STATE_MAXIMIZED_HORZ"); };
    const auto fullScreen = [&] { return state().contains ("_NET_WM_STATE_FULLSCREEN"); };
    const auto lastPush = [&] { return quillmoor::json::toString (app.pushesOf ("windowChromeState").getLast(), quillmoor::json::Layout::compact); };

    // The window opens maximised by the manager: its client area starts below the title bar.
    ASSERT_TRUE (user.waitUntil (maximised)) << state();
    const auto extents = frameExtents (desktop, window);
    ASSERT_EQ (extents.size(), 4) << desktop.property (window, "_NET_FRAME_EXTENTS");
    EXPECT_GT (extents[2], 0);
    EXPECT_GE (desktop.geometry (window).getY(), extents[2]) << desktop.geometry (window).toString();
    EXPECT_TRUE (user.waitUntil ([&] { return lastPush() == R"({"fullscreen":false,"maximized":true})"; })) << lastPush();

    // The title bar's maximise button, as the page's: restored to four fifths of the work area.
    app.call ("app.maximizeWindow");
    EXPECT_TRUE (user.waitUntil ([&] { return ! maximised(); })) << state();
    EXPECT_TRUE (user.waitUntil ([&] { return lastPush() == R"({"fullscreen":false,"maximized":false})"; })) << lastPush();
    EXPECT_LT (desktop.geometry (window).getWidth(), 1500) << desktop.geometry (window).toString();
    app.call ("app.maximizeWindow");
    EXPECT_TRUE (user.waitUntil (maximised)) << state();

    // Full screen covers the whole display, title bar and all, and gives back the maximised window.
    EXPECT_EQ (quillmoor::json::toString (app.callForValue ("app.toggleFullscreen"), quillmoor::json::Layout::compact), R"({"fullscreen":true})");
    EXPECT_TRUE (user.waitUntil (fullScreen)) << state();
    EXPECT_TRUE (user.waitUntil ([&] { return desktop.geometry (window) == juce::Rectangle<int> (0, 0, 1600, 1000); }))
        << desktop.geometry (window).toString();
    EXPECT_TRUE (user.waitUntil ([&] { return lastPush() == R"({"fullscreen":true,"maximized":false})"; })) << lastPush();

    EXPECT_EQ (quillmoor::json::toString (app.callForValue ("app.toggleFullscreen"), quillmoor::json::Layout::compact), R"({"fullscreen":false})");
    EXPECT_TRUE (user.waitUntil ([&] { return ! fullScreen() && maximised(); })) << state();
    EXPECT_TRUE (user.waitUntil ([&] { return lastPush() == R"({"fullscreen":false,"maximized":true})"; })) << lastPush();
}
