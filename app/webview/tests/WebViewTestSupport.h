#pragma once

#include "PageHelperScript.h"
#include "app/webview/WebBrowserComponent.h"

#include <map>
#include <memory>

namespace quillmoor::webview::testsupport
{
/** A tiny web site in memory, served by a resource provider. */
struct TestSite
{
    std::map<juce::String, WebBrowserComponent::Resource> files; // by path, e.g. "/index.html"
    juce::StringArray requestedPaths;

    void addText (const juce::String& path, const juce::String& text, const juce::String& mimeType = "text/html");

    /** An HTML page that loads the helper and runs `body` (a script) after it. */
    void addPage (const juce::String& path, const juce::String& script);

    WebBrowserComponent::ResourceProvider provider();
};

/** A web view that records what the component tells it. */
class RecordingView : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;

    void pageFinishedLoading (const juce::String& url) override  { finishedLoads.add (url); }
    bool pageLoadHadNetworkError (const juce::String& error) override { loadErrors.add (error); return false; }

    void webProcessTerminated (const juce::String& reason) override
    {
        terminations.add (reason);
        terminationOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    juce::StringArray finishedLoads, loadErrors, terminations;
    bool terminationOnMessageThread = false;
};

/** A desktop window holding a view, with the "report" events the page sends. */
struct ViewInWindow
{
    explicit ViewInWindow (WebBrowserComponent::Options options);
    ~ViewInWindow();

    /** Runs the message loop until `count` reports arrived (or the time runs out). */
    bool waitForReports (int count, int timeoutMs = 20000);

    /** Evaluates a script and waits for its outcome. */
    std::optional<WebBrowserComponent::EvaluationResult> evaluate (const juce::String& script, int timeoutMs = 15000);

    juce::Array<juce::var> reports;
    juce::Component window;
    std::unique_ptr<RecordingView> view;
};
} // namespace quillmoor::webview::testsupport
