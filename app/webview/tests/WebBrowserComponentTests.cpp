/*
 * Runs real web views in a window against a test site that serves their pages through the resource
 * provider. A page reports back through testHelper, and each test runs the message loop until the
 * reports, evaluations or notices it waits for have come, then compares them. Nearly everything
 * between page and native side is asynchronous, so a test loads a page and waits for its first
 * sign of life before acting on it. Where something must not happen, a later round trip through
 * the page shows that it would have arrived by then.
 */
#include "WebViewTestSupport.h"

#include "foundation/ExternalUrl.h"
#include "app/webview/NativeWebView.h"
#include "app/webview/WebBrowserComponentTestAccess.h"
#include "foundation/LogPrefixing.h"
#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>
#include <thread>

namespace quillmoor::webview
{
namespace
{
using testsupport::TestSite;
using testsupport::ViewInWindow;
using Options = WebBrowserComponent::Options;

const juce::String root = WebBrowserComponent::getResourceProviderRoot();

/** The options every test view starts from, with a bridge function that answers through
    `handler`. */
Options baseOptions (TestSite& site, WebBrowserComponent::NativeFunction bridge)
{
    // Pages stay loaded while hidden here; the tests about dropping a hidden page build their own
    // options. The tests declare the site before the view, so it is destroyed after the view that
    // asks it for resources.
    return Options {}
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeIntegrationEnabled()
        .withResourceProvider (site.provider())
        .withNativeFunction ("quillmoorBridge", std::move (bridge));
}

class WebBrowserComponentTest : public ::testing::Test
{
protected:
    // A skip in SetUp() keeps the test body from running, so the tests of this fixture and of
    // those derived from it show as skipped, not failed, where no display can be reached.
    void SetUp() override
    {
        if (! WebBrowserComponent::isAvailable())
            GTEST_SKIP() << "no X display";
    }
};

// The page hands over JSON text as its single parameter. The bridge must receive one plain string,
// and the string it answers with must reach the page's promise as a string too, neither of them
// parsed on the way.
TEST_F (WebBrowserComponentTest, BridgeCallResolvesWithTheNativeReplyText)
{
    TestSite site;
    site.addPage ("/index.html", R"JS(
      testHelper.call('quillmoorBridge', '{"method":"app.log","id":1,"params":{}}').then(function (reply) {
        testHelper.report({ reply: reply, functions: window.__JUCE__.initialisationData.__juce__functions });
      });)JS");

    // Quotes, backslashes, line breaks, non-ASCII and a line separator must survive unchanged.
    const auto replyText = juce::String::fromUTF8 ("{\n  \"id\": \"1\",\n  \"result\": {\"text\": \"caf\xc3\xa9 \\\" \\\\ \xe2\x80\xa8 </script>\"}\n}");
    // Declared before the view, as the bridge function writes to these by reference for as long as
    // the view lives.
    juce::Array<juce::var> receivedArguments;
    bool calledOnMessageThread = false;

    ViewInWindow holder (baseOptions (site, [&] (const juce::Array<juce::var>& args, auto completion)
    {
        receivedArguments = args;
        calledOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        completion (replyText);
    }));
    holder.view->goToURL (root);

    ASSERT_TRUE (holder.waitForReports (1));
    EXPECT_EQ (holder.reports[0]["reply"].toString(), replyText);
    ASSERT_EQ (receivedArguments.size(), 1);
    EXPECT_EQ (receivedArguments[0].toString(), R"({"method":"app.log","id":1,"params":{}})");
    EXPECT_TRUE (calledOnMessageThread);
    // The page can read the names of the registered native functions from its initialisation data.
    EXPECT_EQ (juce::JSON::toString (holder.reports[0]["functions"], true), R"(["quillmoorBridge"])");
}

// Promise.all keeps the order of the calls whatever the order of the answers, so the list a, b, c
// in the report shows that each reply resolved the promise of its own call.
TEST_F (WebBrowserComponentTest, OverlappingCallsEachGetTheirOwnReply)
{
    TestSite site;
    site.addPage ("/index.html", R"JS(
      Promise.all(['a', 'b', 'c'].map(function (x) { return testHelper.call('quillmoorBridge', x); }))
        .then(function (replies) { testHelper.report(replies); });)JS");

    // Answered out of order: "c" at once, "b" from another thread, "a" last.
    std::vector<std::pair<juce::String, WebBrowserComponent::NativeFunctionCompletion>> held;
    std::thread worker;
    const auto joinWorker = [&] { if (worker.joinable()) worker.join(); };
    // Joins the worker on every way out. A failed ASSERT returns early, and destroying a thread
    // that is still joinable ends the program. The pointer is there because a unique_ptr runs its
    // deleter only when it is not null; nothing is deleted.
    const std::unique_ptr<void, std::function<void (void*)>> joinAtEnd (&worker, [&] (void*) { joinWorker(); });

    ViewInWindow holder (baseOptions (site, [&] (const juce::Array<juce::var>& args, auto completion)
    {
        const auto text = args[0].toString();

        if (text == "c")
            completion ("reply-c");
        else
            held.emplace_back (text, std::move (completion));

        // The calls arrive in the order they were made, so held[0] is "a" and held[1] is "b" by
        // now. Both completions are copied into their lambdas. One runs on another thread and one
        // from a posted message, so a completion has to work outside the bridge function and off
        // the message thread.
        if (text == "b")
        {
            worker = std::thread ([done = held[1].second] { done ("reply-b"); });
            juce::MessageManager::callAsync ([done = held[0].second] { done ("reply-a"); });
        }
    }));
    holder.view->goToURL (root);

    ASSERT_TRUE (holder.waitForReports (1)) << held.size();
    EXPECT_EQ (juce::JSON::toString (holder.reports[0], true), R"(["reply-a", "reply-b", "reply-c"])");
}

TEST_F (WebBrowserComponentTest, PushScriptReachesThePageOnceAndIsHarmlessBeforeLoading)
{
    TestSite site;
    site.addPage ("/index.html", R"JS(
      window.__pushes = [];
      window.__quillmoor_push__ = function (envelope) { window.__pushes.push(envelope); };
      testHelper.report('ready');)JS");

    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    const juce::String push = "if(window.__quillmoor_push__) window.__quillmoor_push__({\"event\": \"x\", \"data\": 1});";

    // No page has defined the push function yet, so the script's own guard turns it into nothing
    // and the evaluation has to end without an error.
    const auto early = holder.evaluate (push);
    ASSERT_TRUE (early.has_value());
    // The message is read only when the expectation fails, which is just when getError() is not
    // null.
    EXPECT_EQ (early->getError(), nullptr) << early->getError()->message;
    holder.view->evaluateJavascript (push); // the channel's own form: no callback

    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    // This push has no callback to wait for. The evaluation after it runs later in the same page,
    // so its effect is visible there.
    holder.view->evaluateJavascript (push);
    const auto pushes = holder.evaluate ("window.__pushes");

    ASSERT_TRUE (pushes.has_value() && pushes->getResult() != nullptr);
    const auto& received = *pushes->getResult();
    // Exactly one: the two pushes made before loading must not have been kept and delivered to the
    // page later.
    ASSERT_EQ (received.size(), 1) << juce::JSON::toString (received, true);
    EXPECT_EQ (received[0]["event"].toString(), "x");
    EXPECT_EQ ((int) received[0]["data"], 1);
}

TEST_F (WebBrowserComponentTest, EvaluationReportsValuesAndErrors)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    // The parentheses make this an object expression; bare braces would be read as a block. A
    // property that is null must still be present in the result, not dropped.
    const auto value = holder.evaluate ("({ a: [1, 'two'], b: null })");
    ASSERT_TRUE (value.has_value() && value->getResult() != nullptr);
    EXPECT_EQ (juce::JSON::toString ((*value->getResult())["a"], true), R"([1, "two"])");
    EXPECT_TRUE (value->getResult()->hasProperty ("b"));

    const auto thrown = holder.evaluate ("throw new Error('boom')");
    // A script that throws still gets its callback, with an error that names the kind of failure
    // and carries the exception's text.
    ASSERT_TRUE (thrown.has_value() && thrown->getError() != nullptr);
    EXPECT_EQ (thrown->getError()->type, WebBrowserComponent::EvaluationResult::Error::Type::javascriptException);
    EXPECT_TRUE (thrown->getError()->message.contains ("boom"));
}

TEST_F (WebBrowserComponentTest, PagesAndGtksOwnSurfacesAskForTheDarkTheme)
{
    // Read before this test creates a view, so the preference has to be in place by then and not
    // depend on this view.
    gboolean preferDark = FALSE;
    g_object_get (gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    EXPECT_TRUE (preferDark);

    TestSite site;
    site.addPage ("/index.html", "testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    // The setting alone proves little about web content, so the page's own media query is asked as
    // well.
    const auto value = holder.evaluate ("matchMedia('(prefers-color-scheme: dark)').matches");
    ASSERT_TRUE (value.has_value() && value->getResult() != nullptr);
    EXPECT_TRUE (static_cast<bool> (*value->getResult()));
}

TEST_F (WebBrowserComponentTest, ServesResourcesWithHeadersAnd404)
{
    // 20 MiB of pseudo-random bytes, too varied for a lost, repeated or swapped block to go
    // unnoticed in the hash. The fixed seed gives the same bytes on every run.
    juce::MemoryBlock big (20 * 1024 * 1024);
    juce::Random random (42);
    for (size_t i = 0; i < big.getSize(); ++i)
        big[i] = (char) random.nextInt (256);

    TestSite site;
    site.files["/big.bin"] = { std::vector<std::byte> (reinterpret_cast<const std::byte*> (big.getData()),
                                                       reinterpret_cast<const std::byte*> (big.getData()) + big.getSize()),
                               "application/octet-stream" };
    site.addText ("/x.json", juce::String::fromUTF8 ("{\"name\":\"caf\xc3\xa9\"}"), "application/json");
    // Stored under the decoded path, while the page asks for sub%20dir/caf%C3%A9.txt: the percent
    // escapes must be resolved as UTF-8 before the provider is asked.
    site.addText (juce::String::fromUTF8 ("/sub dir/caf\xc3\xa9.txt"), "decoded", "text/plain");
    site.addPage ("/index.html", R"JS(
      (async function () {
        const root = 'quillmoor://app/';
        const out = { secure: window.isSecureContext };
        out.missing = (await fetch(root + 'missing')).status;
        const json = await fetch(root + 'x.json');
        out.jsonStatus = json.status;
        out.jsonType = json.headers.get('content-type');
        out.jsonLength = json.headers.get('content-length');
        out.jsonOrigin = json.headers.get('access-control-allow-origin');
        out.jsonBytes = (await json.arrayBuffer()).byteLength;
        out.decoded = await (await fetch(root + 'sub%20dir/caf%C3%A9.txt')).text();
        const bytes = await (await fetch(root + 'big.bin')).arrayBuffer();
        out.bigBytes = bytes.byteLength;
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
        out.bigSha256 = Array.from(digest).map(function (b) { return b.toString(16).padStart(2, '0'); }).join('');
        testHelper.report(out);
      })().catch(function (e) { testHelper.report({ error: String(e) }); });)JS");

    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);
    // Longer than the other waits, since the page fetches and hashes the large file before it
    // reports.
    ASSERT_TRUE (holder.waitForReports (1, 30000));

    const auto& out = holder.reports[0];
    // The page turns any exception into a report with an "error" property, so a failing fetch
    // shows its reason here instead of running into the time limit.
    ASSERT_FALSE (out.hasProperty ("error")) << out["error"].toString();
    // Browsers offer crypto.subtle in secure contexts only, so the hash below depends on this as
    // well.
    EXPECT_TRUE ((bool) out["secure"]);
    EXPECT_EQ ((int) out["missing"], 404);
    EXPECT_EQ ((int) out["jsonStatus"], 200);
    EXPECT_EQ (out["jsonType"].toString(), "application/json");
    // Bytes, not characters: {"name":"café"} has 15 characters, but é takes two bytes in UTF-8,
    // which makes 16.
    EXPECT_EQ (out["jsonLength"].toString(), "16");
    EXPECT_EQ ((int) out["jsonBytes"], 16);
    // With no allowed origin given to the provider, the header names the page's own origin.
    EXPECT_EQ (out["jsonOrigin"].toString(), "quillmoor://app");
    EXPECT_EQ (out["decoded"].toString(), "decoded");
    EXPECT_EQ ((int) out["bigBytes"], (int) big.getSize());
    EXPECT_EQ (out["bigSha256"].toString(), juce::SHA256 (big).toHexString());
    // The root address reaches the provider as "/", although the page was added as /index.html.
    EXPECT_TRUE (site.requestedPaths.contains ("/"));
}

TEST_F (WebBrowserComponentTest, AllowedOriginIsSentWithResources)
{
    TestSite site;
    site.addText ("/x.json", "{}", "application/json");
    site.addPage ("/index.html", R"JS(
      fetch('quillmoor://app/x.json').then(function (r) { testHelper.report(r.headers.get('access-control-allow-origin')); });)JS");

    // baseOptions() has already set a provider without an origin. This second call has to replace
    // it, or the page would see the default origin.
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); })
                             .withResourceProvider (site.provider(), "http://localhost:5173"));
    holder.view->goToURL (root);

    ASSERT_TRUE (holder.waitForReports (1));
    EXPECT_EQ (holder.reports[0].toString(), "http://localhost:5173");
}

TEST_F (WebBrowserComponentTest, UserScriptRunsInEveryPage)
{
    // The event is made cancelable because preventDefault() has no effect otherwise. The page
    // dispatches it itself, so no real mouse click is needed.
    const auto probe = R"JS(
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      testHelper.report({ page: location.pathname, prevented: event.defaultPrevented });)JS";

    TestSite site;
    // After its report the first page navigates itself to the second, which makes a new document
    // that the user script has to be run in again.
    site.addPage ("/index.html", juce::String (probe) + "location.href = 'quillmoor://app/second.html';");
    site.addPage ("/second.html", probe);

    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); })
                             .withUserScript ("\n    document.addEventListener('contextmenu', function (event) {\n      event.preventDefault();\n    }, true);\n  "));
    holder.view->goToURL (root);

    // One report from each page; the path in the second shows that it really came from the other
    // page.
    ASSERT_TRUE (holder.waitForReports (2));
    for (const auto& report : holder.reports)
        EXPECT_TRUE ((bool) report["prevented"]) << report["page"].toString();
    EXPECT_EQ (holder.reports[1]["page"].toString(), "/second.html");
}

// The parameter chooses the way back after the process has died: true navigates with goToURL(),
// false calls reload().
class WebProcessDeathTest : public WebBrowserComponentTest,
                            public ::testing::WithParamInterface<bool> {};

TEST_P (WebProcessDeathTest, IsReportedOnceAndThePageCanBeLoadedAgain)
{
    const auto reloadByNavigating = GetParam();

    TestSite site;
    site.addPage ("/index.html", "testHelper.call('quillmoorBridge', 'ping').then(testHelper.report);");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ("pong"); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    // Ends the web process beneath a page that has already answered, so a later report can come
    // only from a page loaded afterwards.
    WebBrowserComponentTestAccess::nativeView (*holder.view)->terminateWebProcess();

    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! holder.view->terminations.isEmpty(); }, 2000));
    EXPECT_TRUE (holder.view->terminationOnMessageThread);

    if (reloadByNavigating)
        holder.view->goToURL (root);
    else
        holder.view->reload();

    // Reaching "pong" again needs the whole chain in the new process: the page load, the helper
    // script, the bridge call and its reply.
    ASSERT_TRUE (holder.waitForReports (2));
    EXPECT_EQ (holder.reports[1].toString(), "pong");

    // The new page has answered since: a second notice of the one death would be here.
    EXPECT_EQ (holder.view->terminations, juce::StringArray ("web_content_process_terminated"));
}

TEST_F (WebBrowserComponentTest, AViewTakesTheProcessStartedAheadAndItsPageWorksThroughARendererDeath)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.call('quillmoorBridge', 'ping').then(testHelper.report);");
    const auto answer = [] (const auto&, auto completion) { completion ("pong"); };

    WebBrowserComponent::startContentProcessAhead();
    // The waiting process is not tied to one view, so the order below matters: the view that does
    // not ask is created first and must leave it for the one that does.
    ASSERT_TRUE (NativeWebView::hasContentProcessWaiting());

    // Only a view that asks for it takes the waiting process.
    ViewInWindow other (baseOptions (site, answer));
    EXPECT_TRUE (NativeWebView::hasContentProcessWaiting());

    ViewInWindow holder (baseOptions (site, answer).withContentProcessStartedAhead());
    EXPECT_FALSE (NativeWebView::hasContentProcessWaiting());

    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));
    EXPECT_EQ (holder.reports[0].toString(), "pong");
    // One entry: whatever was loaded to start the process ahead of time must not show up as a load
    // of this view.
    EXPECT_EQ (holder.view->finishedLoads, juce::StringArray (root));

    // The shared process dies with the page; a reload starts a new one.
    WebBrowserComponentTestAccess::nativeView (*holder.view)->terminateWebProcess();
    // The reload waits for the termination notice, so that it is not sent to the process that is
    // just ending.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! holder.view->terminations.isEmpty(); }, testing::hangLimitMs));
    holder.view->reload();
    ASSERT_TRUE (holder.waitForReports (2));
    EXPECT_EQ (holder.reports[1].toString(), "pong");

    // Without a waiting process, a view that asks starts its own at once (a blank load, never reported).
    ViewInWindow alone (baseOptions (site, answer).withContentProcessStartedAhead());
    alone.view->goToURL (root);
    ASSERT_TRUE (alone.waitForReports (1));
    EXPECT_EQ (alone.view->finishedLoads, juce::StringArray (root));
}

// The order of the values does not matter to the names: false gives the suffix Reload and true
// gives GoToUrl.
INSTANTIATE_TEST_SUITE_P (Recovery, WebProcessDeathTest, ::testing::Values (false, true),
                          [] (const auto& info) { return std::string (info.param ? "GoToUrl" : "Reload"); });

TEST_F (WebBrowserComponentTest, WithoutKeepLoadedAHiddenViewDropsItsPageAndLoadsItAgainWhenShown)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('loaded');");
    // Built without baseOptions(), because that keeps the page loaded when hidden, and this test
    // is about what happens without it.
    ViewInWindow holder (Options {}
                             .withNativeIntegrationEnabled()
                             .withResourceProvider (site.provider()));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));
    // The report is sent while the page's script runs, which can be before the load counts as
    // finished. Waiting for both keeps the first load notice from being mixed up with later ones.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return holder.view->finishedLoads.size() == 1; }, 10000));

    // Hiding replaces the page with about:blank, but not at once, so the address is asked again
    // and again until it has changed. An evaluation that fails during the change just counts as
    // not yet.
    holder.view->setVisible (false);
    ASSERT_TRUE (testing::runMessageLoopUntil ([&]
    {
        const auto url = holder.evaluate ("location.href");
        return url.has_value() && url->getResult() != nullptr && url->getResult()->toString() == "about:blank";
    }, 10000));

    // Nobody calls goToURL() here: the view itself has to remember the address and load it again,
    // which brings the second report.
    holder.view->setVisible (true);
    ASSERT_TRUE (holder.waitForReports (2));

    // The blank page in between is no page load of the owner's.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return holder.view->finishedLoads.size() >= 2; }, 10000));
    ASSERT_TRUE (holder.evaluate ("0").has_value()) << "a round trip through the page after its load";
    // Exactly two loads of the root, with no blank page before, between or after them.
    EXPECT_EQ (holder.view->finishedLoads.joinIntoString (" "), root + " " + root);
}

TEST_F (WebBrowserComponentTest, HidingDuringALoadNeverReportsTheBlankPage)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('loaded');");
    // Again without the option that keeps pages loaded, so that hiding does bring in the blank
    // page.
    ViewInWindow holder (Options {}.withNativeIntegrationEnabled().withResourceProvider (site.provider()));

    holder.view->goToURL (root);
    holder.view->setVisible (false); // the blank page may interrupt the load or follow it

    ASSERT_TRUE (testing::runMessageLoopUntil ([&]
    {
        const auto url = holder.evaluate ("location.href");
        return url.has_value() && url->getResult() != nullptr && url->getResult()->toString() == "about:blank";
    }, 10000));

    // The blank page has finished loading once its document says so and a round trip
    // through it has come back: its load notice would have arrived before.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&]
    {
        const auto state = holder.evaluate ("document.readyState");
        return state.has_value() && state->getResult() != nullptr && state->getResult()->toString() == "complete";
    }, 10000));
    ASSERT_TRUE (holder.evaluate ("0").has_value());

    EXPECT_FALSE (holder.view->finishedLoads.contains ("about:blank"));
    // The last address stays the one the owner asked for, although the view now shows about:blank;
    // it is what showing the view again would need.
    EXPECT_EQ (holder.view->getLastURL(), root);
}

TEST_F (WebBrowserComponentTest, PageLoadsAreReported)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);

    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! holder.view->finishedLoads.isEmpty(); }, 10000));
    // A plain load gives exactly one notice, with the address as it was requested, and no error.
    EXPECT_EQ (holder.view->finishedLoads, juce::StringArray (root));
    EXPECT_EQ (holder.view->getLastURL(), root);
    EXPECT_TRUE (holder.view->loadErrors.isEmpty());
}

/** Records the drag handler's calls as "phase paths x,y". */
struct DragRecorder
{
    WebBrowserComponent::NativeFileDragHandler handler()
    {
        // The handler keeps a pointer to this recorder, so the recorder must outlive the view; the
        // tests declare it first for that reason.
        return [this] (const juce::String& phase, const juce::StringArray& paths, int x, int y)
        {
            // Without paths there is nothing between the two spaces, which is why the expected
            // texts read "enter  60,50" with a double space.
            calls.add (phase + " " + paths.joinIntoString ("|") + " " + juce::String (x) + "," + juce::String (y));
        };
    }

    juce::StringArray calls;
};

TEST_F (WebBrowserComponentTest, FileDropOnTheWindowReachesTheDragHandlerInViewCoordinates)
{
    // Files dragged from other programs arrive at the framework's top-level window, which
    // hands them to the component under the pointer: the view's embedding.
    DragRecorder recorder;
    TestSite site;
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); })
                             .withNativeFileDragHandler (recorder.handler()));
    // Moves the view away from the window's corner so that window and view coordinates differ. The
    // point 100,80 in the window is 60,50 in the view, and 160,78 is 120,48.
    holder.view->setBounds (40, 30, 500, 400);
    auto* peer = holder.window.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::ComponentPeer::DragInfo info;
    info.files = { "/home/user/Kick.wav", "/home/user/Take 1.mid" };

    // The first move over the view must come out as "enter" and the next one as "move". Both carry
    // no paths; those come with the drop.
    info.position = { 100, 80 };
    peer->handleDragMove (info);
    info.position = { 160, 78 };
    peer->handleDragMove (info);
    peer->handleDragDrop (info);
    testing::drainMessageLoop (50); // the framework delivers the drop from a posted message

    EXPECT_EQ (recorder.calls.joinIntoString ("; "), juce::StringArray ({ "enter  60,50", "move  120,48",
                                                    "drop /home/user/Kick.wav|/home/user/Take 1.mid 120,48" }).joinIntoString ("; "));

    // A drag that leaves the view without a drop ends with "exit".
    recorder.calls.clear();
    info.position = { 100, 80 };
    peer->handleDragMove (info);
    // The point 10,10 lies outside the view, whose corner is at 40,30. The exit is reported with
    // the last position inside it, 60,50, not with the new one.
    info.position = { 10, 10 };
    peer->handleDragMove (info);
    EXPECT_EQ (recorder.calls.joinIntoString ("; "), juce::StringArray ({ "enter  60,50", "exit  60,50" }).joinIntoString ("; "));
}

TEST_F (WebBrowserComponentTest, AViewWithoutADragHandlerTakesNoFileDrags)
{
    TestSite site;
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    auto* peer = holder.window.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::ComponentPeer::DragInfo info;
    info.files = { "/home/user/Kick.wav" };
    info.position = { 100, 80 };
    // False means that nothing under the pointer took the drag, so a view without a handler does
    // not pretend to accept files.
    EXPECT_FALSE (peer->handleDragMove (info));
}

TEST_F (WebBrowserComponentTest, FileDragsSeenByGtkReachTheDragHandler)
{
    DragRecorder recorder;
    TestSite site;
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); })
                             .withNativeFileDragHandler (recorder.handler()));

    // The files come as a list of file addresses separated by CR LF, and the handler must get
    // plain paths, with %20 turned into a space. The position is already in view coordinates and
    // passes unchanged.
    WebBrowserComponentTestAccess::nativeView (*holder.view)
        ->simulateFileDrop ("file:///home/user/Kick.wav\r\nfile:///home/user/Take%201.mid\r\n", 120, 48);
    testing::drainMessageLoop (50);

    EXPECT_EQ (recorder.calls.joinIntoString ("; "), juce::StringArray ({ "enter  120,48", "drop /home/user/Kick.wav|/home/user/Take 1.mid 120,48" }).joinIntoString ("; "));
}

//==============================================================================
struct GuardedNavigationCase
{
    const char* name;
    const char* url;
    bool byScript;      // the page navigates itself; otherwise goToURL
    // When true, the address must reach the external opener exactly once; when false, the opener
    // must not be called at all.
    bool handedToBrowser;
};

void PrintTo (const GuardedNavigationCase& c, std::ostream* os) { *os << c.name; }

// The log sink may be called from a thread other than the test's, so the list is guarded.
// Function-local statics exist from their first use, whatever the order of initialisation.
std::mutex& refusedNavigationsLock()
{
    static std::mutex lock;
    return lock;
}

/** Addresses whose navigation the web view has logged as refused (guarded by the lock). */
juce::StringArray& refusedNavigations()
{
    static juce::StringArray urls;
    return urls;
}

// Used as the log sink, so it sees other log lines too. Those without the marker text give an
// empty string and are ignored; from the rest, what follows the marker is kept as the address.
void noteRefusedNavigation (const std::string& line)
{
    const auto text = juce::String (line).fromFirstOccurrenceOf ("navigation refused: ", false, false);
    if (text.isNotEmpty())
    {
        const std::lock_guard lock (refusedNavigationsLock());
        refusedNavigations().add (text);
    }
}

class NavigationGuardTest : public WebBrowserComponentTest,
                            public ::testing::WithParamInterface<GuardedNavigationCase>
{
protected:
    // The test's opener refers to a local list that is gone once the test returns. TearDown() also
    // runs after a failed ASSERT, so the real opener is back in place before anything else can use
    // the slot.
    void TearDown() override { desktop::externalUrlOpenerSlot() = [] (const juce::String& url) { return desktop::launchDesktopOpener (url); }; }
};

TEST_P (NavigationGuardTest, ThePageStaysUnderTheRoot)
{
    juce::StringArray opened;
    // Takes the place of the desktop's opener, so no browser is started and the addresses handed
    // out can be compared. Returning true reports success.
    desktop::externalUrlOpenerSlot() = [&] (const juce::String& url) { opened.add (url); return true; };

    TestSite site;
    site.addPage ("/index.html", "window.__stayed = true; testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    const juce::String url (GetParam().url);

    refusedNavigations().clear();
    installLogPrefixing();
    logLineSinkSlot().store (&noteRefusedNavigation);

    // Written as JSON, the address becomes a quoted JavaScript string, so its characters cannot
    // end the statement early.
    if (GetParam().byScript)
        holder.view->evaluateJavascript ("location.href = " + juce::JSON::toString (url) + ";");
    else
        holder.view->goToURL (url);

    // The navigation is decided when it is handed to the browser or its refusal is logged.
    // A local file asked for by a page of another scheme is refused by WebKit itself,
    // inside the script's own statement: a later evaluation in the page has run after it.
    const bool refusedInsideThePage = GetParam().byScript && url.startsWith ("file:");
    // Two ways to know the decision has been made. For the file address set by script, a completed
    // evaluation is enough, since no opener call or log line is waited for. Otherwise the loop
    // runs until one of the two lists has the address; the logged form is compared by its first
    // 200 characters.
    const auto decided = refusedInsideThePage ? holder.evaluate ("0").has_value()
                                              : testing::runMessageLoopUntil ([&]
                                                {
                                                    const std::lock_guard lock (refusedNavigationsLock());
                                                    return opened.contains (url) || refusedNavigations().contains (url.substring (0, 200));
                                                }, 10000);
    // Taken out before the assertion, which would otherwise leave the sink installed when it ends
    // the test.
    logLineSinkSlot().store (nullptr);
    ASSERT_TRUE (decided);

    // The address alone would also match if the page had been loaded afresh. The script sets
    // __stayed after loading, together with the report, so the pair shows that the page is still
    // at its root with its script state present.
    const auto stayed = holder.evaluate ("location.href + ' ' + (window.__stayed === true)");
    ASSERT_TRUE (stayed.has_value());
    ASSERT_TRUE (stayed->getResult() != nullptr) << stayed->getError()->message;
    EXPECT_EQ (stayed->getResult()->toString(), root + " true");
    EXPECT_EQ (opened, GetParam().handedToBrowser ? juce::StringArray (url) : juce::StringArray());
}

// Web addresses leave for the external browser whether the page or goToURL() asks for them. The
// others are neither loaded nor handed on, including another host under the page's own scheme.
INSTANTIATE_TEST_SUITE_P (Targets, NavigationGuardTest, ::testing::Values (
    GuardedNavigationCase { "HttpsByScript", "https://example.invalid/", true, true },
    GuardedNavigationCase { "HttpsByGoToUrl", "https://example.invalid/page", false, true },
    GuardedNavigationCase { "FileByScript", "file:///etc/hostname", true, false },
    GuardedNavigationCase { "OtherHostOfTheSchemeByScript", "quillmoor://elsewhere/index.html", true, false },
    GuardedNavigationCase { "DataByGoToUrl", "data:text/html,<p>x</p>", false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (WebBrowserComponentTest, FramesOfAnotherOriginAreNotHeard)
{
    // A sandboxed frame has an opaque origin; it tries the message handler directly with
    // a forged call and a forged event.
    TestSite site;
    // The frame posts its forged messages before it tells the top page that it is done, so the
    // genuine call comes after them. The closing script tag is written in two pieces because the
    // HTML parser would otherwise end the outer script there.
    site.addPage ("/index.html", R"JS(
      window.addEventListener('message', function (message) {
        testHelper.report({ frame: message.data });
        testHelper.call('quillmoorBridge', 'from-top').then(function (reply) { testHelper.report({ top: reply }); });
      });
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.srcdoc = '<script>' +
        'var out = { hasJuce: typeof window.__JUCE__ !== "undefined" };' +
        'try {' +
        '  var h = window.webkit.messageHandlers.__quillmoor_backend__;' +
        '  h.postMessage(JSON.stringify({ documentId: "x", eventId: "__juce__invoke", payload: { name: "quillmoorBridge", params: ["forged"], resultId: 0 } }));' +
        '  h.postMessage(JSON.stringify({ documentId: "x", eventId: "report", payload: "forged" }));' +
        '} catch (e) { out.error = String(e); }' +
        'parent.postMessage(out, "*");' +
        '</scr' + 'ipt>';
      document.body.appendChild(frame);)JS");

    juce::StringArray calls;
    ViewInWindow holder (baseOptions (site, [&] (const juce::Array<juce::var>& args, auto completion)
    {
        calls.add (args[0].toString());
        completion ("reply");
    }));
    holder.view->goToURL (root);

    ASSERT_TRUE (holder.waitForReports (2));
    ASSERT_TRUE (holder.evaluate ("0").has_value()) << "a round trip after both frames ran";

    // A forged call that got through would stand in this list as "forged", ahead of the genuine
    // one.
    EXPECT_EQ (calls, juce::StringArray ("from-top"));
    // The bridge object must not even exist in the frame, apart from its messages being ignored.
    EXPECT_FALSE ((bool) holder.reports[0]["frame"]["hasJuce"]);
    EXPECT_EQ (holder.reports[1]["top"].toString(), "reply");
    for (const auto& report : holder.reports)
        EXPECT_NE (report.toString(), "forged");
}

TEST_F (WebBrowserComponentTest, EventsTravelBothWays)
{
    TestSite site;
    // The listener is added before the event is sent. Once the native side has received fromPage,
    // it can therefore rely on fromNative being heard.
    site.addPage ("/index.html", R"JS(
      window.__JUCE__.backend.addEventListener('fromNative', function (payload) { testHelper.report({ echoed: payload }); });
      window.__JUCE__.backend.emitEvent('fromPage', { n: 1 });)JS");

    juce::Array<juce::var> fromPage;
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); })
                             .withEventListener ("fromPage", [&] (juce::var payload) { fromPage.add (payload); }));
    holder.view->goToURL (root);

    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! fromPage.isEmpty(); }, 10000));
    EXPECT_EQ ((int) fromPage[0]["n"], 1);

    // The payload has a nested list and an escaped quote, to show that structure and text both
    // arrive in the page as they were sent.
    holder.view->emitEventIfBrowserIsVisible ("fromNative", juce::JSON::parse (R"({"list": [1, 2], "text": "a\"b"})"));
    ASSERT_TRUE (holder.waitForReports (1));
    EXPECT_EQ (juce::JSON::toString (holder.reports[0]["echoed"], true), R"({"list": [1, 2], "text": "a\"b"})");
}

TEST_F (WebBrowserComponentTest, RepliesToAnEarlierDocumentAreDropped)
{
    // The first document's call is answered only after the page reloaded. Neither the
    // reloaded page (whose promise ids start again at 0) nor the replaced document, which
    // may still run script, may act on it.
    TestSite site;
    // sessionStorage outlives a reload, so the same page text can tell which of the two documents
    // it is running in. Both documents make their first call with id 0, so the id alone could not
    // tell the late reply apart.
    site.addPage ("/index.html", R"JS(
      const which = sessionStorage.getItem('second') ? 'second' : 'first';
      testHelper.call('quillmoorBridge', which)
        .then(function (reply) { testHelper.report(reply + ' in ' + which); });
      if (!sessionStorage.getItem('second')) { sessionStorage.setItem('second', '1'); }
      else { testHelper.report('second-loaded'); })JS");

    WebBrowserComponent::NativeFunctionCompletion firstCompletion;
    ViewInWindow holder (baseOptions (site, [&] (const juce::Array<juce::var>& args, auto completion)
    {
        // Keeps the first document's completion for later. The second document's call is left
        // without an answer, so its promise never resolves and cannot add a report.
        if (args[0].toString() == "first")
            firstCompletion = std::move (completion);
    }));
    holder.view->goToURL (root);
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return firstCompletion != nullptr; }, 10000));

    holder.view->reload();
    // Wait for the new document's own report before answering the old call; otherwise the reply
    // might still reach the first document while it is current.
    ASSERT_TRUE (holder.waitForReports (1));
    EXPECT_EQ (holder.reports[0].toString(), "second-loaded");

    firstCompletion ("late reply");

    // A report asked for after the late reply comes back after anything that reply caused.
    holder.view->evaluateJavascript ("testHelper.report('after');");
    // A reply acted on in either document would have produced "late reply in first" or "late reply
    // in second", and that would stand here in place of "after".
    ASSERT_TRUE (holder.waitForReports (2));
    EXPECT_EQ (holder.reports[1].toString(), "after") << juce::JSON::toString (juce::var (holder.reports), true);
}
} // namespace
} // namespace quillmoor::webview

namespace quillmoor::webview
{
namespace
{
TEST_F (WebBrowserComponentTest, ThePageSurvivesItsWindowLeavingTheDesktop)
{
    // The framework destroys a window's X window (and the embedded plug inside it) without
    // telling the embedding when the window is taken off the desktop.
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const juce::Array<juce::var>& args, auto completion) { completion (args[0]); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    // Noted so that a newly made plug can be told from the old one after the window has come back.
    const auto plugBefore = WebBrowserComponentTestAccess::nativeView (*holder.view)->getPlugWindowId();

    holder.window.removeFromDesktop();
    // The page does not depend on its window to run scripts, so its state must outlast the time
    // off the desktop.
    ASSERT_TRUE (holder.evaluate ("0").has_value()) << "the page answers while its window is off the desktop";
    holder.window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    holder.window.setVisible (true);

    // Shown again inside the window: the page is embedded anew and becomes visible once more.
    juce::String visibility;
    // Both conditions are needed, since the page might still call itself visible from before the
    // new plug exists. The result is not checked here because the expectations that follow show
    // which of the two was not met.
    testing::runMessageLoopUntil ([&]
    {
        const auto state = holder.evaluate ("document.visibilityState");
        visibility = state.has_value() && state->getResult() != nullptr ? state->getResult()->toString() : juce::String();
        return visibility == "visible" && WebBrowserComponentTestAccess::nativeView (*holder.view)->getPlugWindowId() != plugBefore;
    }, 10000);
    EXPECT_EQ (visibility, "visible");
    EXPECT_NE (WebBrowserComponentTestAccess::nativeView (*holder.view)->getPlugWindowId(), plugBefore);

    // Being visible does not prove that the bridge still works, so one more call goes through it;
    // the bridge of this test echoes its argument. The second report also shows that the page was
    // not loaded anew, as that would have sent "ready" again.
    holder.view->evaluateJavascript ("testHelper.call('quillmoorBridge', 'still here').then(testHelper.report);");
    ASSERT_TRUE (holder.waitForReports (2));
    EXPECT_EQ (holder.reports[1].toString(), "still here");
}

TEST_F (WebBrowserComponentTest, DestroyingTheViewRightAfterItsWindowLeftTheDesktopIsSafe)
{
    TestSite site;
    site.addPage ("/index.html", "testHelper.report('ready');");
    ViewInWindow holder (baseOptions (site, [] (const auto&, auto completion) { completion ({}); }));
    holder.view->goToURL (root);
    ASSERT_TRUE (holder.waitForReports (1));

    holder.window.removeFromDesktop();
    // Destroys the view while notices about its plug may still be waiting in the queue.
    holder.view.reset(); // before GTK has heard that the plug's window is gone
    // Lets those late events run with the view already gone. There is nothing to compare: the test
    // passes if the process gets through this without crashing.
    testing::drainMessageLoop (100);
    SUCCEED();
}
} // namespace
} // namespace quillmoor::webview
