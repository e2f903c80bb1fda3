// The automation window's protocol between the main page and the window's page, against a
// host that records what it is asked to do.
#include "pluginwindows/AutomationWindowRouter.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace automationroutertests
{
using namespace quillmoor::automationwindow;
namespace json = quillmoor::json;

// One-line JSON text lets replies and events be compared as plain strings, which makes the order
// of properties part of what the tests check.
juce::String compact (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

// Writes each request into one list in the order it arrives, so a test can check the order as well
// as the content. isFrontmost is a question, not a request, and leaves no entry.
class RecordingHost final : public AutomationWindowHost
{
public:
    bool canOpen = true;
    bool frontmost = false;
    juce::StringArray calls;
    // The way back to the router, filled in by Fixture; while it is empty, switching the watch on
    // reports nothing.
    std::function<void (bool)> report;

    // The comma operator logs the attempt first and then answers canOpen, so a refused opening is
    // recorded too.
    bool openWindow() override { return calls.add ("open"), canOpen; }
    void bringToFront() override { calls.add ("front"); }
    void closeWindow() override { calls.add ("close"); }
    void emitToWindow (const juce::String& event, const juce::var& data) override { calls.add ("emit " + event + " " + compact (data)); }
    void revealWindow() override { calls.add ("reveal"); }
    void focusWindow() override { calls.add ("focus"); }
    void watchKeyWindow (bool on) override
    {
        calls.add (on ? "watch on" : "watch off");
        // Reports the present state at once, before watchKeyWindow returns, so the router is
        // called back in the middle of its own call. Switching the watch off reports nothing.
        if (on && report != nullptr)
            report (frontmost);
    }
    void beginDrag() override { calls.add ("drag"); }
    void setContentSize (int width, int height) override { calls.add ("size " + juce::String (width) + "x" + juce::String (height)); }
    bool isFrontmost() const override { return frontmost; }
};

// Joins a router to the recording host and collects what it pushes to the main page. `host` and
// `pushes` come before `router`, which uses both and so has to be destroyed first.
struct Fixture
{
    RecordingHost host;
    juce::StringArray pushes;
    AutomationWindowRouter router { &host, [this] (const juce::String& event, const juce::var& data) { pushes.add (event + " " + compact (data)); } };

    Fixture()
    {
        // Connected in the constructor's body, when the router already exists to receive the
        // report.
        host.report = [this] (bool front) { router.frontmostChanged (front); };
    }
    // Sends a command as the main page would and gives back the reply as compact text; `window`
    // does the same for the window's own page.
    juce::String main (const juce::String& method, const char* params = "{}") { return compact (router.handleMainCommand (method, json::parse (params).value)); }
    juce::String window (const juce::String& method, const char* params = "{}") { return compact (router.handleWindowCommand (method, json::parse (params).value)); }
};

// Builds the expected refusal with the same JSON helpers that print the real reply, so the two can
// differ only in code or message.
juce::String errorOf (const char* code, const juce::String& message)
{
    return compact (json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } }));
}

// Goes through one life of the window in a single table: commands while it is closed, opening
// twice, the page's commands, then closing. The replies are checked row by row, and the host's
// calls and the pushed events at the end.
TEST (AutomationWindowRouter, CommandsAnswerAndRefuseAsTheyShould)
{
    struct Case
    {
        bool fromWindow;
        const char* method;
        const char* params;
        juce::String reply;
    };
    const auto notOpen = errorOf ("VALIDATION", "The Automation window is not open.");
    const auto sizeRefused = errorOf ("VALIDATION", "width and height must be positive numbers");
    // The order of the rows matters. They share one router, and a reply depends on the rows before
    // it: automationWindowPage.getState is refused before the open rows, answered after them and
    // refused again after the close.
    const Case cases[] = {
        { false, "automationWindow.getState", "{}", R"({"open":false})" },
        { false, "automationWindow.close", "{}", "true" },
        { false, "automationWindow.setState", R"({"state":[1,2]})", errorOf ("VALIDATION", "state must be an object") },
        { false, "automationWindow.setState", R"({"state":{}})", R"({"delivered":false})" },
        { false, "automationWindowPage.ready", "{}", errorOf ("UNSUPPORTED", "This command is only available from the Automation window.") },
        { false, "automationWindow.frobnicate", "{}", errorOf ("UNSUPPORTED", "Unknown Automation window command: automationWindow.frobnicate") },
        { true, "automationWindowPage.getState", "{}", notOpen },
        { true, "automationWindow.open", "{}", errorOf ("UNSUPPORTED", "This command is not available from the Automation window.") },
        { false, "automationWindow.open", "{}", R"({"opened":true})" },
        { false, "automationWindow.open", "{}", R"({"opened":true})" },
        { false, "automationWindow.getState", "{}", R"({"open":true,"frontmost":false})" },
        { true, "automationWindowPage.getState", "{}", R"({"state":{}})" },
        { true, "automationWindowPage.setContentSize", R"({"width":0,"height":300})", sizeRefused },
        { true, "automationWindowPage.setContentSize", R"({"width":300,"height":-1})", sizeRefused },
        { true, "automationWindowPage.setContentSize", R"({"width":"300","height":300})", sizeRefused },
        { true, "automationWindowPage.setContentSize", R"({"width":true,"height":300})", sizeRefused },
        { true, "automationWindowPage.setContentSize", R"({"width":300.5,"height":301.5})", "true" },
        { true, "automationWindowPage.action", R"({"action":"add"})", errorOf ("VALIDATION", "action must be an object") },
        { true, "automationWindowPage.action", R"({"action":{"type":"addPoint"}})", "true" },
        { true, "automationWindowPage.forwardKey", R"({"key":[]})", errorOf ("VALIDATION", "key must be an object") },
        { true, "automationWindowPage.forwardKey", R"({"key":{"key":" "}})", "true" },
        { true, "automationWindowPage.ready", "{}", "true" },
        { true, "automationWindowPage.beginDrag", "{}", "true" },
        { true, "automationWindowPage.frobnicate", "{}", errorOf ("UNSUPPORTED", "This command is not available from the Automation window.") },
        { false, "automationWindow.setState", R"({"state":{"lanes":[]}})", R"({"delivered":true})" },
        { true, "automationWindowPage.close", "{}", "true" },
        { true, "automationWindowPage.getState", "{}", notOpen },
    };
    Fixture f;
    for (const auto& c : cases)
        EXPECT_EQ (c.fromWindow ? f.window (c.method, c.params) : f.main (c.method, c.params), c.reply) << c.method << " " << c.params;

    // The first open creates the window and sends the state stored while it was closed; the second
    // only brings it to the front. Refused sizes leave no entry, and 300.5 x 301.5 arrives as
    // 300x302, halves going to the even number.
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), R"(open|emit automationWindowState {}|front|size 300x302|reveal|drag|emit automationWindowState {"lanes":[]}|close)");
    // Only the accepted action, the accepted key and the closing reach the main page; the refused
    // "add" and the empty array push nothing.
    EXPECT_EQ (f.pushes.joinIntoString ("\n"), juce::String (R"(automationWindowEvent {"kind":"action","action":{"type":"addPoint"}}
automationWindowEvent {"kind":"key","key":{"key":" "}}
automationWindowEvent {"kind":"closed"})"));
}

// A refused opening has to leave the router closed: the state still says so, and a command from
// the window's page is turned down.
TEST (AutomationWindowRouter, AHostWithoutAWindowAnswersNotOpened)
{
    Fixture f;
    f.host.canOpen = false;
    EXPECT_EQ (f.main ("automationWindow.open"), R"({"opened":false})");
    EXPECT_EQ (f.main ("automationWindow.getState"), R"({"open":false})");
    EXPECT_EQ (f.window ("automationWindowPage.ready"), errorOf ("VALIDATION", "The Automation window is not open."));
}

TEST (AutomationWindowRouter, TheUsersCloseSaysClosedOnceAndTheNextOpenMakesANewWindow)
{
    Fixture f;
    // Set before any window exists, so the state is kept and sent as soon as the window opens.
    f.main ("automationWindow.setState", R"({"state":{"title":"Volume"}})");
    f.main ("automationWindow.open");
    f.router.windowClosed();
    // The router already counts as closed here, so neither this second report nor closeAndNotify
    // pushes another event.
    f.router.windowClosed();
    f.router.closeAndNotify();
    EXPECT_EQ (f.pushes.joinIntoString ("|"), R"(automationWindowEvent {"kind":"closed"})");
    EXPECT_EQ (f.main ("automationWindow.open"), R"({"opened":true})");
    // The second open is not followed by an emit, because closing dropped the stored title. There
    // is no "close" entry either, since the window was already gone when the router heard of it.
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), R"(open|emit automationWindowState {"title":"Volume"}|open)") << "the state went with the closed window";
}

// Menus are dismissed only by a change from active to not active after a focus request, and only
// once for that request.
TEST (AutomationWindowRouter, MenusAreDismissedOnceTheFocusedWindowLosesFocus)
{
    struct Case
    {
        // `frontAtFocus` is what the host answers at the moment of the focus request, `reports`
        // are the changes that follow it, and `dismissals` is the number of dismiss events
        // expected.
        bool frontAtFocus;
        std::vector<bool> reports;
        int dismissals;
    };
    const Case cases[] = {
        { false, { false, false }, 0 },       // never became the active window
        { false, { true, false }, 1 },        // clicked elsewhere after it became active
        { true, { false, true, false }, 1 },  // active at once: the first loss dismisses, then the watch is off
        { true, {}, 0 },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        f.main ("automationWindow.open");
        // Has to be set before the focus command, because the host reports this value as soon as
        // the watch is switched on.
        f.host.frontmost = c.frontAtFocus;
        f.window ("automationWindowPage.focus");
        for (const bool front : c.reports)
            f.router.frontmostChanged (front);
        const auto dismissals = f.host.calls.joinIntoString ("|");
        int count = 0;
        // Counts the dismiss events among all the host's calls; the full log is printed if the
        // count is wrong.
        for (const auto& call : f.host.calls)
            count += call.startsWith ("emit automationWindowDismissMenus {}") ? 1 : 0;
        EXPECT_EQ (count, c.dismissals) << dismissals;
        EXPECT_TRUE (f.host.calls.contains ("focus"));
    }
    // A fresh fixture that neither opened a window nor asked for focus: the same change from
    // active to not active must not cause a single call to the host.
    Fixture f;
    f.router.frontmostChanged (true);
    f.router.frontmostChanged (false);
    EXPECT_TRUE (f.host.calls.isEmpty()) << "no watch without a focus request";
}
} // namespace automationroutertests
