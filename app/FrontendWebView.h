#pragma once

#include "app/webview/WebBrowserComponent.h"

#include <functional>

namespace quillmoor
{
/** The main web view: retries a failed load with a growing delay (250 ms more per
    attempt, at most 2000 ms, ten retries), and reports finished loads and deaths of the
    web-content process. */
class FrontendWebView final : public WebBrowserComponent
{
public:
    /** Runs a function after a delay in milliseconds (a framework timer unless replaced). */
    using Scheduler = std::function<void (int delayMs, std::function<void()> call)>;

    static constexpr int maxRetries = 10;

    explicit FrontendWebView (const Options& options, Scheduler scheduler = {});
    ~FrontendWebView() override;

    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    void webProcessTerminated (const juce::String& reason) override;

    /** The delay before retry number `attempt` (from 1). */
    static int retryDelayMs (int attempt);

    std::function<void()> onLoadRetry;
    std::function<void (const juce::String&)> onWebProcessTerminated;
    std::function<void()> onPageLoaded;
    int failedLoadAttempts = 0;

private:
    Scheduler schedule;
};
} // namespace quillmoor
