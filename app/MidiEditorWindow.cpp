/*
 * Wraps a single web view in a floating window and links three sides: the owner, the page and the
 * window system. The usual order is constructor, start(), reveal(), and markClosing() before a
 * deferred deletion. Events go into the page as script calls, while close requests and settled
 * bounds go out through the owner's callbacks. `closing` is checked by reveal(), emitEvent() and
 * the delayed callbacks, because those may still run after the owner has let go of the window.
 */
#include "app/MidiEditorWindow.h"

#include "app/QuillmoorWindowChrome.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "foundation/Json.h"

namespace quillmoor::midieditorwindow
{
namespace chrome = QuillmoorWindowChrome;

void MidiEditorWindow::WebView::webProcessTerminated (const juce::String& reason)
{
    logLine ("[Quillmoor][midi-editor-window] web process terminated: " + reason);
    // The constructor installs a handler that reports the death with the window's own surface and
    // outcome, so the fallback serves a view without one.
    if (onTerminated != nullptr)
        onTerminated (reason);
    else
        DiagnosticManager::instance().reportWebProcessTerminated (reason, "midi_editor_window", {});
}

MidiEditorWindow::MidiEditorWindow (const juce::String& title, const juce::String& url, const OptionsFactory& makeOptions, juce::Rectangle<int> bounds,
                                    juce::Component::SafePointer<juce::Component> owner, juce::Point<int> minimumSize, bool resizable,
                                    const juce::String& surface, Layer layer, const Clock& c)
    : FloatingPluginWindow (title, juce::Colour (backgroundArgb), owner, layer), pageUrl (url), diagnosticSurface (surface), clock (c), deadlines (c)
{
    // The window is still being built while the factory runs: getWebView() returns null until the
    // view is stored below.
    auto view = std::make_unique<WebView> (makeOptions (juce::Component::SafePointer<juce::Component> (this)));
    view->onTerminated = [this] (const juce::String& reason) { handleRendererTerminated (reason); };
    view->setBackgroundColour (juce::Colour (backgroundArgb));
    view->setSize (bounds.getWidth(), bounds.getHeight());
    webView = view.get();
    // Ownership passes to the window, and `webView` stays valid until the content is cleared. With
    // false the window does not follow the content's size.
    setContentOwned (view.release(), false);

    // The window manager resizes it within these limits; a fixed window's limits are its size.
    if (resizable)
        setResizeLimits (minimumSize.x, minimumSize.y, 10000, 10000);
    else
        setResizeLimits (bounds.getWidth(), bounds.getHeight(), bounds.getWidth(), bounds.getHeight());
    // The resized() and moved() calls this causes report nothing, since `revealed` is still false.
    setBounds (bounds);
}

MidiEditorWindow::~MidiEditorWindow()
{
    // The flag and the callbacks go first, so a late call during teardown finds a closed window.
    // Clearing the content here destroys the view while the members its handler uses still exist.
    closing = true;
    onCloseRequested = nullptr;
    onBoundsChanged = nullptr;
    clearContentComponent();
}

void MidiEditorWindow::start()
{
    if (webView != nullptr && pageUrl.isNotEmpty())
        webView->goToURL (pageUrl);

    setVisible (true);
    chrome::applyPluginWindowShape (*this);
    chrome::applyWebViewBackgroundFix (*this, juce::Colour (backgroundArgb));

    const juce::Component::SafePointer<MidiEditorWindow> self (this);
    // The background call is repeated after 100 ms; the safe pointer covers a window deleted in
    // between.
    juce::Timer::callAfterDelay (100, [self]
    {
        if (self != nullptr && ! self->closing)
            chrome::applyWebViewBackgroundFix (*self, juce::Colour (backgroundArgb));
    });
}

void MidiEditorWindow::reveal (bool focus)
{
    if (closing)
        return;

    if (! revealed)
    {
        chrome::applyPluginWindowShape (*this);
        chrome::setWindowRevealed (*this, true);
        revealed = true;
    }
    bringToFrontWithoutFocus();

    // toFront (true) raises and activates at once, so a window that stays below its owner stops
    // here.
    if (! focus || sitsBelowOwner())
        return;

    toFront (true);
    if (webView != nullptr)
        webView->grabKeyboardFocus();
}

void MidiEditorWindow::emitEvent (const juce::String& event, const juce::var& data)
{
    if (closing || webView == nullptr)
        return;

    const auto text = json::toString (json::object ({ { "event", event }, { "data", data } }), json::Layout::compact);
    // The limit counts the whole envelope in UTF-8 bytes, not just `data`: 16384 bytes pass, 16385
    // do not, and the caller is not told.
    if (static_cast<int> (text.getNumBytesAsUTF8()) > maximumEventBytes)
        return;

    // JSON text serves directly as the script argument. An event sent before the page defines the
    // function is lost, not queued.
    webView->evaluateJavascript ("if(window.__quillmoor_push__) window.__quillmoor_push__(" + text + ");");
}

void MidiEditorWindow::markClosing()
{
    closing = true;
    deadlines.remove (boundsReport);
    onCloseRequested = nullptr;
    onBoundsChanged = nullptr;
}

void MidiEditorWindow::closeButtonPressed()
{
    if (closing)
        return;

    // Never inside the button's own handler: the owner deletes the window.
    const juce::Component::SafePointer<MidiEditorWindow> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self == nullptr || self->closing || self->onCloseRequested == nullptr)
            return;
        // The copy keeps the function alive while it runs, even if it deletes the window that
        // holds the original.
        const auto request = self->onCloseRequested;
        request();
    });
}

void MidiEditorWindow::resized()
{
    FloatingPluginWindow::resized();
    boundsMayHaveSettled();
}

void MidiEditorWindow::moved()
{
    FloatingPluginWindow::moved();
    boundsMayHaveSettled();
}

void MidiEditorWindow::boundsMayHaveSettled()
{
    if (! revealed || closing)
        return;

    // One report once the move or resize has rested.
    deadlines.remove (boundsReport);
    // Each call replaces the pending deadline: moves at 0, 100 and 200 ms give one report, at 450
    // ms.
    boundsReport = deadlines.callAfter (boundsRestMs, [this]
    {
        if (closing || onBoundsChanged == nullptr)
            return;
        const auto report = onBoundsChanged;
        report (getBounds());
    });
}

void MidiEditorWindow::handleRendererTerminated (const juce::String& reason)
{
    const bool reload = recoveryPolicy.shouldReload (clock.steadyMillis());
    DiagnosticManager::instance().reportWebProcessTerminated (reason, diagnosticSurface, reload ? "reloaded" : "closed_window");

    if (! reload)
    {
        // This path posts the request, so the owner does not delete the window inside the web
        // view's own callback.
        closeButtonPressed();
        return;
    }
    if (webView != nullptr && pageUrl.isNotEmpty())
        webView->goToURL (pageUrl);
}
} // namespace quillmoor::midieditorwindow
