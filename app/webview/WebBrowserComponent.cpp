#include "app/webview/WebBrowserComponent.h"

namespace quillmoor
{
//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepPageLoaded = true;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                                                 std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    auto& functions = copy.nativeFunctions;
    const auto existing = std::find_if (functions.begin(), functions.end(), [&] (const auto& f) { return f.first == name; });

    if (existing != functions.end())
        existing->second = std::move (function);
    else
        functions.emplace_back (name, std::move (function));

    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserScript (juce::StringRef script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (juce::StringRef name,
                                                                                   const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (name, value);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withBackgroundColour (juce::Colour colour) const
{
    auto copy = *this;
    copy.backgroundColour = colour;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFileDragHandler (NativeFileDragHandler handler) const
{
    auto copy = *this;
    copy.fileDragHandler = std::move (handler);
    return copy;
}

//==============================================================================
class WebBrowserComponent::Impl
{
public:
    explicit Impl (const Options& o) : options (o) {}

    Options options;
    juce::String lastURL;
};

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options)
    : impl (std::make_unique<Impl> (options))
{
    setOpaque (true);
}

WebBrowserComponent::~WebBrowserComponent() = default;

void WebBrowserComponent::goToURL (const juce::String& url)  { impl->lastURL = url; }
void WebBrowserComponent::stop() {}
void WebBrowserComponent::goBack() {}
void WebBrowserComponent::goForward() {}
void WebBrowserComponent::refresh() {}
juce::String WebBrowserComponent::getLastURL() const { return impl->lastURL; }

void WebBrowserComponent::evaluateJavascript (const juce::String&, EvaluationCallback) {}
void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier&, const juce::var&) {}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&)          { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&)      {}
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)  { return true; }
void WebBrowserComponent::windowCloseRequest()                           {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
void WebBrowserComponent::webProcessTerminated (const juce::String&)     {}

juce::String WebBrowserComponent::getResourceProviderRoot()  { return "quillmoor://app/"; }
bool WebBrowserComponent::isAvailable()                      { return false; }

void WebBrowserComponent::paint (juce::Graphics& g)  { g.fillAll (impl->options.getBackgroundColour()); }
void WebBrowserComponent::resized() {}
void WebBrowserComponent::visibilityChanged() {}
void WebBrowserComponent::parentHierarchyChanged() {}
} // namespace quillmoor
