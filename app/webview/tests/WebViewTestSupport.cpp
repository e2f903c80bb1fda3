/*
 * Serves pages from memory to a web view in a desktop window and collects what they report. A
 * TestSite answers requests by path, while a ViewInWindow gathers "report" events and script
 * results. Both waits run the message loop until their condition holds or time runs out.
 */
#include "WebViewTestSupport.h"

#include "testing/TestSupport.h"

namespace quillmoor::webview::testsupport
{
void TestSite::addText (const juce::String& path, const juce::String& text, const juce::String& mimeType)
{
    const auto* utf8 = text.toRawUTF8();
    const auto* bytes = reinterpret_cast<const std::byte*> (utf8);
    // `strlen` leaves out the terminator, so "abc" is stored as 3 bytes; adding a path again
    // replaces its entry.
    files[path] = { std::vector<std::byte> (bytes, bytes + std::strlen (utf8)), mimeType };
}

void TestSite::addPage (const juce::String& path, const juce::String& script)
{
    addText (path, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>test page</p><script>"
                       + pageHelperScript() + "\n" + script + "\n</script></body></html>");
}

WebBrowserComponent::ResourceProvider TestSite::provider()
{
    // Captures `this`, so the site must outlive the provider; files added later are served too.
    return [this] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
    {
        // Recorded before the lookup, so misses count and "/" stays "/".
        requestedPaths.add (path);
        const auto found = files.find (path == "/" ? juce::String ("/index.html") : path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    };
}

ViewInWindow::ViewInWindow (WebBrowserComponent::Options options)
{
    options = options.withEventListener ("report", [this] (juce::var value) { reports.add (value); });
    view = std::make_unique<RecordingView> (options);

    window.setBounds (0, 0, 640, 480);
    window.addAndMakeVisible (*view);
    view->setBounds (window.getLocalBounds());
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
}

ViewInWindow::~ViewInWindow()
{
    view.reset();
    window.removeFromDesktop();
    testing::drainMessageLoop (20);
}

bool ViewInWindow::waitForReports (int count, int timeoutMs)
{
    // `reports` isn't cleared here, so `count` is a running total: after 2 reports, pass 3 to
    // await another.
    return testing::runMessageLoopUntil ([&] { return reports.size() >= count; }, timeoutMs);
}

std::optional<WebBrowserComponent::EvaluationResult> ViewInWindow::evaluate (const juce::String& script, int timeoutMs)
{
    // Shared with the callback, so a result arriving after the timeout still has somewhere to go.
    auto outcome = std::make_shared<std::optional<WebBrowserComponent::EvaluationResult>>();
    view->evaluateJavascript (script, [outcome] (WebBrowserComponent::EvaluationResult result) { *outcome = result; });
    testing::runMessageLoopUntil ([&] { return outcome->has_value(); }, timeoutMs);
    return *outcome;
}
} // namespace quillmoor::webview::testsupport
