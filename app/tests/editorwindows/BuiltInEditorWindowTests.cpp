// A built-in insert's editor window in the real program under a window manager (openbox):
// opened from the mixer row's "Edit", transient for the main window, sized by its page,
// stepping behind the main window while a page menu covers it, and closed with its insert.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"
#include "app/tests/editorwindows/DesktopWindows.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::DesktopWindows;
using quillmoor::testing::PageUser;
using quillmoor::testing::runToEnd;

#define SKIP_WITHOUT_DISPLAY()                                  \
    if (! AppHarness::isDisplayAvailable())                     \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

juce::var params (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return quillmoor::json::object (members);
}

juce::String compact (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

/** The program on a display of its own with openbox, a new session with one audio track
    "Audio 1" holding a Utility, and the mixer shown. */
struct EditorSession
{
    AppHarness app { DesktopWindows::openboxDisplay() };
    PageUser user { app };

    bool start()
    {
        if (! app.waitForFrontendReady() || ! user.waitFor ("button", "New session") || ! user.click ("button", "New session")
            || ! user.waitFor ("application", "Timeline"))
            return false;

        app.call ("tracks.create", params ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
        app.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" }, { "insertId", "u" } }));
        if (! user.waitUntil ([&] { return app.callForValue ("inserts.getAll").size() == 1; }))
            return false;

        for (int attempt = 0; attempt < 3; ++attempt)
            if (user.click ("menuitem", "View") && user.waitFor ("menuitemcheckbox", "Mixer") && user.click ("menuitemcheckbox", "Mixer"))
                break;
        return user.waitFor ("button", "Edit Utility on Audio 1");
    }

    DesktopWindows desktop { app };

    juce::StringArray editorWindows() { return desktop.named ("Utility"); }

    /** The editor window sits directly below the main window it is transient for. */
    bool isBelowOwner (const juce::String& editor, const juce::String& ownerHex)
    {
        const auto order = desktop.stacking();
        return order.indexOf (DesktopWindows::hex (editor)) >= 0 && order.indexOf (DesktopWindows::hex (editor)) < order.indexOf (ownerHex);
    }
};
} // namespace

TEST (BuiltInEditorWindow, EditOpensOneTransientWindowSizedByItsPageThatStepsBehindMenusAndClosesWithItsInsert)
{
    SKIP_WITHOUT_DISPLAY();
    EditorSession s;
    ASSERT_TRUE (s.start()) << s.app.output();

    ASSERT_TRUE (s.user.click ("button", "Edit Utility on Audio 1"));
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.editorWindows().size() == 1; })) << s.app.output();
    const auto editor = s.editorWindows()[0];

    // Revealed once its page reported ready; transient for the main window, never "above".
    ASSERT_TRUE (s.user.waitUntil ([&] { return s.desktop.property (editor, "_NET_WM_WINDOW_OPACITY").contains ("not found"); }))
        << s.desktop.property (editor, "_NET_WM_WINDOW_OPACITY");
    const auto transient = s.desktop.property (editor, "WM_TRANSIENT_FOR");
    ASSERT_TRUE (transient.contains ("window id # 0x")) << transient;
    const auto ownerHex = transient.fromFirstOccurrenceOf ("# ", false, false).trim();
    EXPECT_TRUE (s.desktop.property (ownerHex, "WM_NAME").contains ("Quillmoor Pro")) << s.desktop.property (ownerHex, "WM_NAME");
    EXPECT_FALSE (s.desktop.property (editor, "_NET_WM_STATE").contains ("ABOVE")) << s.desktop.property (editor, "_NET_WM_STATE");

    // Its page: the Utility's name, bypass and parameters.
    const auto page = s.app.evaluateInWindow ("u", "[document.querySelector('h1')?.textContent, document.querySelectorAll('[aria-label=\"Parameters of Utility\"] input').length]");
    ASSERT_TRUE (page.has_value()) << s.app.lastEvaluationError();
    EXPECT_EQ (compact (*page), R"(["Utility",6])");

    // The page's size, fixed: the window manager may not resize it.
    const auto hints = s.desktop.property (editor, "WM_NORMAL_HINTS");
    const auto minimum = hints.fromFirstOccurrenceOf ("minimum size: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    const auto maximum = hints.fromFirstOccurrenceOf ("maximum size: ", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    EXPECT_EQ (minimum, maximum) << hints;
    const auto box = s.desktop.geometry (editor);
    EXPECT_EQ (minimum, juce::String (box.getWidth()) + " by " + juce::String (box.getHeight())) << hints;
    EXPECT_GE (box.getHeight(), 240);

    // Edit again, and the double-click on the name: the same window comes forward.
    ASSERT_TRUE (s.user.click ("button", "Edit Utility on Audio 1"));
    EXPECT_EQ (compact (s.app.callForValue ("inserts.openEditor", params ({ { "insertId", "u" } }))), R"({"opened":true})");
    EXPECT_EQ (s.editorWindows(), juce::StringArray { editor });
    EXPECT_EQ (compact (s.app.callForValue ("inserts.openEditor", params ({ { "insertId", "nope" } }))), R"({"opened":false})");

    // A dialog of the page over the window sends it directly below the main window, without
    // its transient hint; closed, the window comes back above the main window.
    constexpr int settleMs = 30000;
    ASSERT_TRUE (s.user.click ("button", "Add insert to Audio 1"));
    ASSERT_TRUE (s.user.waitFor ("dialog", "Add plug-in"));
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.isBelowOwner (editor, ownerHex); }, settleMs)) << s.desktop.stacking().joinIntoString (" ");
    EXPECT_TRUE (s.desktop.property (editor, "WM_TRANSIENT_FOR").contains ("not found")) << "no transient hint while it waits below";
    ASSERT_TRUE (s.user.key ("Escape", {}, "dialog", "Add plug-in"));
    ASSERT_TRUE (s.user.waitUntil ([&] { return ! s.user.exists ("dialog", "Add plug-in"); }, settleMs));
    EXPECT_TRUE (s.user.waitUntil ([&] { return ! s.isBelowOwner (editor, ownerHex); }, settleMs)) << s.desktop.stacking().joinIntoString (" ");
    EXPECT_TRUE (s.desktop.property (editor, "WM_TRANSIENT_FOR").contains ("window id #"));

    // Its insert deleted, the window goes.
    EXPECT_EQ (compact (s.app.callForValue ("inserts.delete", params ({ { "insertId", "u" } }))), R"({"success":true,"insertId":"u"})");
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.editorWindows().isEmpty(); }));
}

TEST (BuiltInEditorWindow, OnlyTheWindowItselfClosesItByCommandAndANewSessionClosesIt)
{
    SKIP_WITHOUT_DISPLAY();
    EditorSession s;
    ASSERT_TRUE (s.start()) << s.app.output();

    const auto openAndWait = [&]
    {
        EXPECT_EQ (compact (s.app.callForValue ("inserts.openEditor", params ({ { "insertId", "u" } }))), R"({"opened":true})");
        return s.user.waitUntil ([&] { return s.editorWindows().size() == 1; });
    };

    ASSERT_TRUE (openAndWait());

    // "pluginWindow.close" only from the window itself: the main page has no window.
    EXPECT_EQ (compact (s.app.callForValue ("pluginWindow.close", params ({ { "insertId", "u" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Plugin window not found"}})");
    EXPECT_EQ (s.editorWindows().size(), 1);

    // A new session replaces the Edit: no editor window stays.
    ASSERT_TRUE (s.app.call ("session.reset").has_value());
    EXPECT_TRUE (s.user.waitUntil ([&] { return s.editorWindows().isEmpty(); }, 60000));
}

TEST (BuiltInEditorWindow, ASamplersWindowFollowsWhereItsContentStands)
{
    SKIP_WITHOUT_DISPLAY();
    EditorSession s;
    ASSERT_TRUE (s.start()) << s.app.output();
    ASSERT_EQ (s.app.callForValue ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "INSTRUMENT_SAMPLER" }, { "insertId", "s" } }))["insertId"].toString(), "s");
    EXPECT_EQ (compact (s.app.callForValue ("inserts.openEditor", params ({ { "insertId", "s" } }))), R"({"opened":true})");

    const auto badge = [&s]
    {
        const auto text = s.app.evaluateInWindow ("s", "document.querySelector('[aria-label=\"Status of Instrument 1 of Instrument Sampler\"]')?.textContent ?? ''", 5000);
        return text.has_value() ? text->toString() : juce::String();
    };
    // Nothing is installed in the test's home; a window cannot install, so it says where to.
    ASSERT_TRUE (s.user.waitUntil ([&] { return badge() == "Install it from Sample Content in the main window"; })) << badge();

    // A store change reaches the window: an install from an address where nothing answers fails.
    const auto definition = juce::JSON::parse (R"({"zones": [{"url": "https://127.0.0.1:9/a.wav", "note": 60}]})");
    EXPECT_EQ (compact (s.app.callForValue ("instruments.installContent", params ({ { "id", "grand-piano" }, { "definition", definition } }))),
               R"({"started":true})");
    ASSERT_TRUE (s.user.waitUntil ([&] { return badge().startsWith ("Failed: "); })) << badge();

    // The connection mark the main page sets is relayed to the window only.
    EXPECT_EQ (compact (s.app.callForValue ("instruments.setContentNeedsConnection", params ({ { "id", "grand-piano" }, { "needsConnection", true } }))), "{}");
    EXPECT_TRUE (s.user.waitUntil ([&] { return badge() == "Needs an internet connection"; })) << badge();
}
