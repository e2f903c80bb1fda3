#include "WebViewTestSupport.h"

#include "testing/TestSupport.h"

namespace quillmoor::webview::testsupport
{
juce::String pageHelperScript()
{
    return R"JS(
window.testHelper = (function () {
  const backend = window.__JUCE__.backend;
  const pending = new Map();
  let nextId = 0;
  backend.addEventListener('__juce__complete', function (answer) {
    const resolve = pending.get(answer.promiseId);
    if (resolve) { pending.delete(answer.promiseId); resolve(answer.result); }
  });
  return {
    call: function (name, ...params) {
      return new Promise(function (resolve) {
        const id = nextId++;
        pending.set(id, resolve);
        backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
      });
    },
    report: function (value) { backend.emitEvent('report', value); }
  };
})();
)JS";
}

void TestSite::addText (const juce::String& path, const juce::String& text, const juce::String& mimeType)
{
    const auto* utf8 = text.toRawUTF8();
    const auto* bytes = reinterpret_cast<const std::byte*> (utf8);
    files[path] = { std::vector<std::byte> (bytes, bytes + std::strlen (utf8)), mimeType };
}

void TestSite::addPage (const juce::String& path, const juce::String& script)
{
    addText (path, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>test page</p><script>"
                       + pageHelperScript() + "\n" + script + "\n</script></body></html>");
}

WebBrowserComponent::ResourceProvider TestSite::provider()
{
    return [this] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
    {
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
    return testing::runMessageLoopUntil ([&] { return reports.size() >= count; }, timeoutMs);
}

std::optional<WebBrowserComponent::EvaluationResult> ViewInWindow::evaluate (const juce::String& script, int timeoutMs)
{
    auto outcome = std::make_shared<std::optional<WebBrowserComponent::EvaluationResult>>();
    view->evaluateJavascript (script, [outcome] (WebBrowserComponent::EvaluationResult result) { *outcome = result; });
    testing::runMessageLoopUntil ([&] { return outcome->has_value(); }, timeoutMs);
    return *outcome;
}
} // namespace quillmoor::webview::testsupport
