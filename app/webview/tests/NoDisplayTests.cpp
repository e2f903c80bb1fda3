// Runs without an X server: DISPLAY names a display nobody serves, before anything
// connects to X.
#include "app/webview/WebBrowserComponent.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmoor
{
namespace
{
// With no display to connect to, the view must still take its options and every later call, and
// answer a pending evaluation with an error instead of leaving it open.
TEST (WebViewWithoutDisplay, IsUnavailableAndTheComponentStillWorksAsAnEmptyView)
{
    ::setenv ("DISPLAY", ":987", 1);

    EXPECT_FALSE (WebBrowserComponent::isAvailable());

    // Set by the bridge function; it has to stay false because no page ever runs that could invoke
    // it.
    bool functionCalled = false;
    WebBrowserComponent view (WebBrowserComponent::Options {}
                                  .withNativeIntegrationEnabled()
                                  .withNativeFunction ("quillmoorBridge", [&] (const auto&, auto completion)
                                  {
                                      functionCalled = true;
                                      completion ({});
                                  })
                                  .withResourceProvider ([] (const juce::String&) { return std::nullopt; }));
    view.setBounds (0, 0, 320, 200);
    view.goToURL (WebBrowserComponent::getResourceProviderRoot());
    view.reload();
    view.emitEventIfBrowserIsVisible ("x", 1);
    view.evaluateJavascript ("if(window.__quillmoor_push__) window.__quillmoor_push__({\"event\": \"x\", \"data\": 1});");

    // Empty means the callback has not come yet, which differs from a result holding an error. The
    // callback may need the message loop, so the loop is run for up to 2000 ms.
    std::optional<WebBrowserComponent::EvaluationResult> outcome;
    view.evaluateJavascript ("1", [&] (WebBrowserComponent::EvaluationResult result) { outcome = result; });
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return outcome.has_value(); }, 2000));
    EXPECT_NE (outcome->getError(), nullptr);

    juce::Image image (juce::Image::ARGB, 320, 200, true);
    juce::Graphics g (image);
    view.paintEntireComponent (g, false);

    // The requested address is remembered although nothing was loaded, and reload() leaves it
    // unchanged.
    EXPECT_EQ (view.getLastURL(), WebBrowserComponent::getResourceProviderRoot());
    EXPECT_FALSE (functionCalled);
}
} // namespace
} // namespace quillmoor
