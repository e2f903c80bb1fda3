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

/** Evaluates a script in the page and waits for its value. */
juce::var evaluate (WebBrowserComponent& view, const juce::String& script)
{
    std::optional<juce::var> value;
    view.evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult result)
    {
        value = result.getResult() != nullptr ? *result.getResult() : juce::var ("<error>");
    });
    runMessageLoopUntil ([&] { return value.has_value(); }, 5000);
    return value.value_or (juce::var ("<no answer>"));
}
} // namespace

TEST (MainWindowPage, PageLoadsCallsTheBridgeAndReceivesPushes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! WebBrowserComponent::isAvailable())
        GTEST_SKIP() << "needs a display";

    MainWindow::Options options;
    options.compiledFiles = { { "index.html", testPage, static_cast<int> (std::strlen (testPage)) } };
    MainWindow window ("Quillmoor Pro", options);
    window.setVisible (true);
    window.loadFrontend();

    auto* view = window.getWebView();
    ASSERT_NE (view, nullptr);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.isFrontendReady(); }, 30000))
        << "the page never reported ready through the bridge; its status: "
        << evaluate (*view, "document.URL + ' ' + document.getElementById('status').textContent").toString();
    // The native side is told before the reply reaches the page: wait for the page too.
    juce::String reply;
    for (int attempt = 0; attempt < 50 && reply.isEmpty(); ++attempt)
        reply = evaluate (*view, "document.getElementById('reply').textContent").toString();
    EXPECT_EQ (reply, "true");

    window.pushToJS ("transportState", juce::JSON::parse (R"({"playing": true})"));
    bool pushed = false;
    for (int attempt = 0; attempt < 50 && ! pushed; ++attempt)
        pushed = evaluate (*view, "document.body.dataset.lastPush || ''").toString() == "transportState";
    ASSERT_TRUE (pushed);
    EXPECT_EQ (evaluate (*view, "document.getElementById('pushes').textContent").toString(),
               R"({"event":"transportState","data":{"playing":true}})");

    window.prepareToClose();
}
