/*
 * Drives a web view's page-load callbacks by hand and checks how it retries: a failed load
 * schedules another attempt until the attempts run out, after which the error page is allowed. The
 * fixture stores each scheduled call instead of starting a timer, so a retry happens when a test
 * runs it and no test waits for real time.
 */
#include "app/FrontendWebView.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace
{
struct RetryFixture
{
    std::vector<int> delays;
    std::vector<std::function<void()>> scheduled;
    // Declared after the two vectors its scheduler writes to, so they are built before the view
    // and destroyed after it.
    FrontendWebView view { WebBrowserComponent::Options(), [this] (int delayMs, std::function<void()> call)
                           {
                               delays.push_back (delayMs);
                               scheduled.push_back (std::move (call));
                           } };
    int retries = 0;
    int pagesLoaded = 0;

    RetryFixture()
    {
        view.onLoadRetry = [this] { ++retries; };
        view.onPageLoaded = [this] { ++pagesLoaded; };
    }
};
} // namespace

TEST (FrontendWebView, FailedLoadsAreRetriedWithGrowingDelays)
{
    RetryFixture f;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (f.view.pageLoadHadNetworkError ("offline")) << "no error page while retries remain";

    // The delay grows by 250 ms for each failure in a row: 1 x 250, 2 x 250, 3 x 250.
    EXPECT_EQ (f.delays, (std::vector<int> { 250, 500, 750 }));
    for (auto& call : f.scheduled)
        call();
    EXPECT_EQ (f.retries, 3);

    f.view.pageFinishedLoading ("quillmoor://app/");
    EXPECT_EQ (f.view.failedLoadAttempts, 0);
    EXPECT_EQ (f.pagesLoaded, 1);
}

TEST (FrontendWebView, TheEleventhErrorShowsTheErrorPage)
{
    RetryFixture f;
    for (int i = 0; i < FrontendWebView::maxRetries; ++i)
        EXPECT_FALSE (f.view.pageLoadHadNetworkError ("offline"));

    EXPECT_TRUE (f.view.pageLoadHadNetworkError ("offline"));
    EXPECT_EQ (f.delays.size(), 10u);
    // Steady growth would make the tenth delay 2500 ms; it stops at 2000.
    EXPECT_EQ (f.delays.back(), 2000);
}

TEST (FrontendWebView, RetriesNeedARetryFunctionAndALiveView)
{
    RetryFixture f;
    f.view.onLoadRetry = nullptr;
    EXPECT_TRUE (f.view.pageLoadHadNetworkError ("offline"));
    EXPECT_TRUE (f.delays.empty());

    std::function<void()> pending;
    int retries = 0;
    {
        FrontendWebView view (WebBrowserComponent::Options(), [&] (int, std::function<void()> call) { pending = std::move (call); });
        view.onLoadRetry = [&] { ++retries; };
        view.pageLoadHadNetworkError ("offline");
    }
    // The stored call outlives the view, so it must notice that the view is destroyed.
    pending();
    EXPECT_EQ (retries, 0) << "a retry after the view is gone does nothing";
}
