/*
 * Counts failed loads in a row: pageLoadHadNetworkError raises `failedLoadAttempts` and
 * pageFinishedLoading sets it back to zero, so a page that once loaded has its full number of
 * retries again. A retry is scheduled rather than run at once, and the owner's `onLoadRetry` does
 * the navigation. Deaths of the web process go to the owner's handler or, without one, to the
 * diagnostics.
 */
#include "app/FrontendWebView.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"

#include <iostream>

namespace quillmoor
{
FrontendWebView::FrontendWebView (const Options& options, Scheduler scheduler)
    : WebBrowserComponent (options), schedule (std::move (scheduler))
{
    if (schedule == nullptr)
        schedule = [] (int delayMs, std::function<void()> call) { juce::Timer::callAfterDelay (delayMs, std::move (call)); };
}

FrontendWebView::~FrontendWebView()
{
    onPageLoaded = nullptr;
    onWebProcessTerminated = nullptr;
    onLoadRetry = nullptr;
}

int FrontendWebView::retryDelayMs (int attempt)
{
    // Attempt 3 waits 750 ms; attempt 8 reaches the 2000 ms limit, where 9 and 10 stay.
    return std::min (250 * attempt, 2000);
}

void FrontendWebView::pageFinishedLoading (const juce::String& url)
{
    if (failedLoadAttempts > 0)
        std::cout << "[Quillmoor][webview] page loaded after " << failedLoadAttempts << " failed attempt(s): " << url << std::endl;

    failedLoadAttempts = 0;
    if (onPageLoaded != nullptr)
        onPageLoaded();
}

bool FrontendWebView::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    const int attempt = ++failedLoadAttempts;
    std::cout << "[Quillmoor][webview] page load error (attempt " << attempt << "): " << errorInfo << std::endl;

    // The eleventh failure in a row gives up, as does a first one with no retry handler set.
    if (attempt > maxRetries || onLoadRetry == nullptr)
        return true;

    schedule (retryDelayMs (attempt), [weak = juce::Component::SafePointer<FrontendWebView> (this)]
    {
        // The view may have been destroyed, or its handler cleared, during the delay.
        if (weak == nullptr || weak->onLoadRetry == nullptr)
            return;

        std::cout << "[Quillmoor][webview] retrying frontend navigation" << std::endl;
        weak->onLoadRetry();
    });

    return false;
}

void FrontendWebView::webProcessTerminated (const juce::String& reason)
{
    logLine ("[Quillmoor][webview] web process terminated: " + reason);

    // Until a recovery handler is installed, the death is at least reported.
    if (onWebProcessTerminated != nullptr)
        onWebProcessTerminated (reason);
    else
        DiagnosticManager::instance().reportWebProcessTerminated (reason, "main_window", {});
}
} // namespace quillmoor
