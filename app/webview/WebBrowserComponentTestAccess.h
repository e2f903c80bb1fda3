#pragma once

#include "app/webview/WebBrowserComponent.h"

namespace juce { class XEmbedComponent; }

namespace quillmoor
{
namespace webview { class NativeWebView; }

/** Reaches into a WebBrowserComponent for tests and recovery drills. */
struct WebBrowserComponentTestAccess
{
    /** The native view, or nullptr when none could be made (no display). */
    static webview::NativeWebView* nativeView (WebBrowserComponent&);

    /** The embedding component, or nullptr. */
    static juce::XEmbedComponent* embedding (WebBrowserComponent&);
};
} // namespace quillmoor
