// The main window with its web view, on a display: the compiled-in page loads from the
// resource provider, calls the bridge, and receives a push. Skipped without a display.
#include "app/MainWindow.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using quillmoor::testing::runMessageLoopUntil;

namespace
{
/** A page that calls the bridge once loaded and records pushes, as the real page does. */
const char* const testPage = R"(<!DOCTYPE html>
<html><body><pre id="reply"></pre><pre id="pushes"></pre>
<script>
  window.__quillmoor_push__ = function (message) {
    document.getElementById("pushes").textContent = JSON.stringify(message);
    document.body.dataset.lastPush = message.event;
  };
  function callNative(name, args) {
    const backend = window.__JUCE__.backend;
    return new Promise(function (resolve) {
      const promiseId = Math.floor(Math.random() * 1e9);
      const token = backend.addEventListener("__juce__complete", function (payload) {
        if (payload.promiseId !== promiseId) return;
        backend.removeEventListener(token);
        resolve(payload.result);
      });
      backend.emitEvent("__juce__invoke", { name: name, params: args, resultId: promiseId });
    });
  }
  callNative("quillmoorBridge", [JSON.stringify({ method: "app.frontendReady", id: "1", params: {} })]).then(function (text) {
    document.getElementById("reply").textContent = JSON.stringify(JSON.parse(text).result);
  });
</script></body></html>)";

/** Evaluates a script in the page and waits for its value. An answer that comes after
    the wait has given up lands in the shared slot, never on a finished stack frame. */
juce::var evaluate (WebBrowserComponent& view, const juce::String& script)
{
    auto value = std::make_shared<std::optional<juce::var>>();
    // A script that fails comes back with no result and is turned into the text <error>; one that
    // has not answered when the wait gives up yields <no answer>. Neither ends the test here: the
    // text travels to the caller and makes its comparison fail.
    view.evaluateJavascript (script, [value] (WebBrowserComponent::EvaluationResult result)
    {
        *value = result.getResult() != nullptr ? *result.getResult() : juce::var ("<error>");
    });
    // The answer arrives through the message loop, so the loop must run while waiting. Some tests
    // call this from inside the condition of another such wait, so the two loops nest.
    runMessageLoopUntil ([&] { return value->has_value(); }, quillmoor::testing::hangLimitMs);
    return value->value_or (juce::var ("<no answer>"));
}
/** The main window on the display, showing the test page. */
class MainWindowPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before window is made. The test body is then left out, but
        // googletest still runs TearDown, which is why that method checks window for null.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! WebBrowserComponent::isAvailable())
            GTEST_SKIP() << "needs a display";

        MainWindow::Options options;
        // The size is the length of the text without its closing zero. The page is a string
        // literal, so the pointer stays valid for the whole run.
        options.compiledFiles = { { "index.html", testPage, static_cast<int> (std::strlen (testPage)) } };
        window = std::make_unique<MainWindow> ("Quillmoor Pro", options);
        window->setVisible (true);
        window->loadFrontend();
        view = window->getWebView();
        // A fatal failure here keeps the test body from running, so the tests may use view without
        // checking it.
        ASSERT_NE (view, nullptr);
    }

    void TearDown() override
    {
        if (window != nullptr)
            window->prepareToClose();
    }

    std::unique_ptr<MainWindow> window;
    // Taken from window in SetUp and not deleted by the fixture; it must not be used once window
    // is gone.
    WebBrowserComponent* view = nullptr;
};
} // namespace

TEST_F (MainWindowPage, PageLoadsCallsTheBridgeAndReceivesPushes)
{
    auto& window = *this->window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isFrontendReady(); }, quillmoor::testing::hangLimitMs))
        << "the page never reported ready through the bridge; its status: "
        << evaluate (*view, "document.URL + ' ' + document.getElementById('status').textContent").toString();
    // The native side is told before the reply reaches the page: wait for the page too.
    juce::String reply;
    // The element is empty until the page's promise resolves, so an empty text means "ask again".
    // Each attempt is a full round trip through evaluate; the limit is 50 round trips, not a span
    // of time.
    for (int attempt = 0; attempt < 50 && reply.isEmpty(); ++attempt)
        reply = evaluate (*view, "document.getElementById('reply').textContent").toString();
    // The page shows only the result member of the reply, written as JSON again, so this is the
    // boolean true and not the whole reply.
    EXPECT_EQ (reply, "true");

    window.pushToJS ("transportState", juce::JSON::parse (R"({"playing": true})"));
    bool pushed = false;
    // Until the push arrives lastPush is undefined, which the script turns into an empty string.
    // The page sets it after filling the pushes element, so once the name is seen the message text
    // is there to compare.
    for (int attempt = 0; attempt < 50 && ! pushed; ++attempt)
        pushed = evaluate (*view, "document.body.dataset.lastPush || ''").toString() == "transportState";
    ASSERT_TRUE (pushed);
    EXPECT_EQ (evaluate (*view, "document.getElementById('pushes').textContent").toString(),
               R"({"event":"transportState","data":{"playing":true}})");
}

// One script sends seven calls under ids it picks itself, 101 to 107, with the counting listener
// added first so that no early reply is missed. The ordinary call 106 goes last and serves as the
// fence: the checks start when its reply has been counted.
TEST_F (MainWindowPage, HostileCallsGetExactlyOneReplyEachAndTheWindowGoesOn)
{
    auto& window = *this->window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isFrontendReady(); }, quillmoor::testing::hangLimitMs));

    // Every answer to every call is counted by its promise id; an ordinary call goes last.
    evaluate (*view, R"JS(
      (function () {
        const backend = window.__JUCE__.backend;
        window.__counts = {};
        window.__results = {};
        backend.addEventListener("__juce__complete", function (p) {
          window.__counts[p.promiseId] = (window.__counts[p.promiseId] || 0) + 1;
          window.__results[p.promiseId] = p.result;
        });
        window.__thrown = {};
        function call(id, args) {
          try { backend.emitEvent("__juce__invoke", { name: "quillmoorBridge", params: args, resultId: id }); }
          catch (e) { window.__thrown[id] = String(e); }
        }
        function nest(n) { let v = []; for (let i = 0; i < n; ++i) v = [v]; return v; }
        // A bulk-write request whose single-quoted text hides 100,000 levels from a guard
        // that knows only double quotes.
        call(101, ['{"method":"fs.writeFileAtomic","id":"1","params":[\'"\',' + '['.repeat(100000) + ']'.repeat(100000) + ']}']);
        // A native call nested 44,000 deep. (At 100,000 levels the page's own JSON.stringify
        // gives up before anything is posted; the same depth inside a request text is 107.)
        call(102, [nest(44000)]);
        call(103, [nest(100000)]);
        call(107, ['{"method":"tracks.getAll","id":"7","params":' + '['.repeat(100000) + ']'.repeat(100000) + '}']);
        // A lone surrogate in an id, escaped and raw.
        call(104, ['{"method":"nope","id":"\\ud800"}']);
        call(105, ['{"method":"nope","id":"\ud800"}']);
        call(106, [JSON.stringify({ method: "app.getPlatformInfo", id: "fence", params: {} })]);
        return true;
      })())JS");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return evaluate (*view, "window.__counts[106] || 0").toString() == "1"; }, quillmoor::testing::hangLimitMs))
        << evaluate (*view, "JSON.stringify([window.__counts, window.__thrown])").toString();
    // Only 103 may throw, and it does so inside the page. The text is the web engine's own
    // wording, so an engine that phrases it differently fails here.
    EXPECT_EQ (evaluate (*view, "JSON.stringify(window.__thrown)").toString(), R"({"103":"RangeError: Maximum call stack size exceeded."})");
    // Replies come in order of the calls' handling; one more round trip for late seconds.
    evaluate (*view, "0");

    // 103 is left out because it was never posted and so has no reply. Comparing with exactly 1
    // catches both a missing reply (0) and a doubled one (2).
    for (int id : { 101, 102, 104, 105, 106, 107 })
        EXPECT_EQ (evaluate (*view, "window.__counts[" + juce::String (id) + "] || 0").toString(), "1") << id;

    // The result is already a text, and stringify quotes it once more, so each quote inside a JSON
    // reply shows up with a backslash before it. The patterns below are written for that form.
    const auto resultOf = [&] (int id) { return evaluate (*view, "JSON.stringify(window.__results[" + juce::String (id) + "])").toString(); };
    // The request carried the id 1, but the reply has an empty one: no id was taken from a text
    // that could not be read as a request.
    EXPECT_TRUE (resultOf (101).contains (R"(\"id\": \"\")")) << resultOf (101);
    // Read on its file lane, the text is no request of that method: refused as too large inline.
    EXPECT_TRUE (resultOf (101).contains ("PAYLOAD_TOO_LARGE")) << resultOf (101);
    EXPECT_TRUE (resultOf (102).contains ("error: the call could not be read (nesting deeper than 520 levels")) << resultOf (102);
    // The reply holds the lone surrogate as a six-character escape, whose backslash is doubled by
    // the second stringify. For 105, the raw form, only the number of replies is checked.
    EXPECT_TRUE (resultOf (104).contains (R"(\"id\": \"\\ud800\")")) << resultOf (104);
    EXPECT_TRUE (resultOf (107).contains ("PAYLOAD_TOO_LARGE")) << resultOf (107);
    EXPECT_TRUE (resultOf (106).contains ("linux")) << resultOf (106);
}

TEST_F (MainWindowPage, PluginWindowPrewarmIsOneHiddenViewThatTheTeardownCloses)
{
    auto& window = *this->window;
    window.prewarmPluginWindowWebContent();
    auto* prewarmed = window.getPrewarmedPluginWebView();
    ASSERT_NE (prewarmed, nullptr);
    EXPECT_FALSE (prewarmed->isVisible());
    EXPECT_EQ (prewarmed->getBounds(), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (prewarmed->getParentComponent(), view->getParentComponent());

    // A second call must keep the first view: the same pointer comes back, not a new component.
    window.prewarmPluginWindowWebContent();
    EXPECT_EQ (window.getPrewarmedPluginWebView(), prewarmed);

    // The address changes only as the load proceeds, so wait for the page's name first and compare
    // the exact ending afterwards.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return evaluate (*prewarmed, "document.URL").toString().contains ("plugin-window.html"); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (evaluate (*prewarmed, "document.URL").toString().endsWith ("plugin-window.html?quillmoorSurface=prewarm&insertId=__plugin-window-prewarm__"));

    // Closing drops the view, and a prewarm after it must not create another. TearDown calls
    // prepareToClose again, so that method has to bear being called twice.
    window.prepareToClose();
    EXPECT_EQ (window.getPrewarmedPluginWebView(), nullptr);
    window.prewarmPluginWindowWebContent();
    EXPECT_EQ (window.getPrewarmedPluginWebView(), nullptr);
}
