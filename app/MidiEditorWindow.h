#pragma once

#include "app/FloatingPluginWindow.h"
#include "app/RendererRecoveryPolicy.h"
#include "app/webview/WebBrowserComponent.h"
#include "foundation/ClockDeadlines.h"

#include <functional>

namespace quillmoor::midieditorwindow
{
/** A floating window whose whole content is one web view showing a side window's page: the
    detached MIDI editor, a MIDI tool window or the automation window. It is shown
    transparent while its page loads and revealed when the page says it has painted; it
    reports its bounds once a move or resize has rested for 250 ms; it never deletes itself
    (its close button asks its owner through `onCloseRequested`). A dead web content process
    is reloaded while the window's recovery record allows it, then the window asks to close.
    Message thread. */
class MidiEditorWindow final : public FloatingPluginWindow
{
public:
    using OptionsFactory = std::function<WebBrowserComponent::Options (juce::Component::SafePointer<juce::Component> window)>;

    static constexpr juce::uint32 backgroundArgb = 0xff191919;
    static constexpr int maximumEventBytes = 16384;
    static constexpr int boundsRestMs = 250;

    class WebView final : public WebBrowserComponent
    {
    public:
        explicit WebView (const Options& options) : WebBrowserComponent (options) {}
        std::function<void (const juce::String& reason)> onTerminated;
        void webProcessTerminated (const juce::String& reason) override;
    };

    MidiEditorWindow (const juce::String& title, const juce::String& pageUrl, const OptionsFactory& makeOptions, juce::Rectangle<int> bounds,
                      juce::Component::SafePointer<juce::Component> owner, juce::Point<int> minimumSize, bool resizable,
                      const juce::String& diagnosticSurface, Layer layer, const Clock& clock);
    ~MidiEditorWindow() override;

    std::function<void()> onCloseRequested;
    std::function<void (juce::Rectangle<int>)> onBoundsChanged;

    /** Loads the page and shows the window, still transparent. */
    void start();
    /** Opaque from the first call on; in front of the owner, with keyboard focus in the page
        when `focus` and the window does not wait below its owner. */
    void reveal (bool focus);
    /** Pushes {"event", "data"} into the page; a JSON text over `maximumEventBytes` is dropped. */
    void emitEvent (const juce::String& event, const juce::var& data);

    /** What a reload after a dead content process loads (the open page keeps running). */
    void setPageUrl (const juce::String& url) { pageUrl = url; }
    const juce::String& getPageUrl() const noexcept { return pageUrl; }

    /** Handed to deferred deletion: requests are ignored and nothing is reported any more. */
    void markClosing();
    bool isClosing() const noexcept { return closing; }
    bool isRevealed() const noexcept { return revealed; }
    WebView* getWebView() const noexcept { return webView; }

    void closeButtonPressed() override;
    void resized() override;
    void moved() override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }

private:
    void boundsMayHaveSettled();
    void handleRendererTerminated (const juce::String& reason);

    WebView* webView = nullptr; // owned as the content
    juce::String pageUrl;
    juce::String diagnosticSurface;
    const Clock& clock;
    ClockDeadlines deadlines;
    int boundsReport = 0;
    RendererRecoveryPolicy recoveryPolicy;
    bool revealed = false;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE (MidiEditorWindow)
};
} // namespace quillmoor::midieditorwindow
