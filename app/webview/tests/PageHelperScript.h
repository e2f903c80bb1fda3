#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::webview::testsupport
{
/** The page-side helper a web application uses on top of window.__JUCE__: native function
    calls through "__juce__invoke"/"__juce__complete" (testHelper.call), and
    testHelper.report(value), which emits the "report" event tests listen to. */
inline juce::String pageHelperScript()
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
} // namespace quillmoor::webview::testsupport
