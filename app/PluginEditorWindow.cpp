/*
 * Shows a plug-in's page, and for an external plug-in its own editor, in a window that stays
 * hidden until its conditions are met. Signals from the page, the attached editor and failures
 * each set a flag and then call revealSurfaceIfReady(), so they may come in any order. The window
 * does not create the editor: it asks through `requestAttach` and receives it in
 * attachNativeEditor(). loadPage() starts a 100 ms timer for external plug-ins, which repeats that
 * request and later follows the editor's size.
 */
#include "app/PluginEditorWindow.h"

#include "app/QuillmoorWindowChrome.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "foundation/Json.h"
#include "pluginwindows/PluginWindowKeys.h"

namespace quillmoor
{
namespace chrome = QuillmoorWindowChrome;

void PluginWindowWebView::webProcessTerminated (const juce::String& reason)
{
    logLine ("[Quillmoor][plugin-window] web process terminated: " + reason);
    if (onTerminated != nullptr)
        onTerminated (reason);
    else
        DiagnosticManager::instance().reportWebProcessTerminated (reason, "plugin_window", {});
}

//==============================================================================
PluginWindowContent::PluginWindowContent (std::unique_ptr<PluginWindowWebView> view, bool external)
    : webView (std::move (view)), isExternal (external)
{
    addAndMakeVisible (*webView);
}

PluginWindowContent::~PluginWindowContent()
{
    // Spelled out so that the order does not rest on how the members are declared.
    nativeEditor.reset();
    webView.reset();
}

void PluginWindowContent::setNativeEditor (std::unique_ptr<juce::Component> editor)
{
    // The assignment destroys any previous editor. With null, the layout below gives the page the
    // whole area again.
    nativeEditor = std::move (editor);
    if (nativeEditor != nullptr)
        addAndMakeVisible (*nativeEditor);
    resized();
}

void PluginWindowContent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // An external plug-in's page also fills the window until the editor arrives, which leaves it
    // room for a loading or error state.
    if (! isExternal || nativeEditor == nullptr)
    {
        webView->setBounds (0, 0, w, h);
        return;
    }

    webView->setBounds (0, 0, w, juce::jmin (h, chromeHeight));
    try
    {
        // Setting the bounds runs the plug-in's own layout code, which may throw. In a 640 x 360
        // content the strip takes the top 76 pixels and the editor the remaining 284.
        nativeEditor->setBounds (0, chromeHeight, juce::jmax (w, 0), h - chromeHeight);
    }
    catch (...)
    {
        if (onError != nullptr)
            onError ("C++ exception while laying out plugin editor");
    }
}

//==============================================================================
PluginEditorWindow::PluginEditorWindow (const juce::String& title, const juce::String& id, bool external, const OptionsFactory& makeOptions,
                                        const UrlFactory& urlFor, juce::Component::SafePointer<juce::Component> ownerWindow,
                                        std::function<void (PluginEditorWindow*)> close, std::function<void()> attach)
    : FloatingPluginWindow (title, juce::Colour (backgroundArgb), ownerWindow, Layer::AboveOwner),
      insertId (id), isExternal (external), onClose (std::move (close)), requestAttach (std::move (attach))
{
    // `content` and `pageUrl` are not set yet while the factory runs, so it can keep the safe
    // pointer but not use the page.
    auto view = std::make_unique<PluginWindowWebView> (makeOptions (insertId, juce::Component::SafePointer<juce::Component> (this)));
    view->onTerminated = [this] (const juce::String& reason) { handleRendererTerminated (reason); };
    view->setBackgroundColour (juce::Colour (backgroundArgb));

    auto owned = std::make_unique<PluginWindowContent> (std::move (view), isExternal);
    owned->onError = [this] (const juce::String& error) { emitError (error); };
    content = owned.get();
    // The content needs its size before it is handed over, because with true the window takes its
    // size from the content.
    content->setSize (640, 360);
    setContentOwned (owned.release(), true);

    const int minimumHeight = isExternal ? minimumExternalHeight : minimumBuiltInHeight;
    setResizeLimits (minimumWidth, minimumHeight, 10000, 10000);
    centreWithSize (640, 360);

    pageUrl = urlFor (isExternal ? "external-plugin-chrome" : "builtin-plugin", insertId);
}

PluginEditorWindow::~PluginEditorWindow()
{
    // The timer looks at the native editor, so it stops before the content goes.
    stopTimer();
    clearContentComponent(); // the content drops the native editor before the page
}

void PluginEditorWindow::loadPage()
{
    if (content != nullptr && content->getWebView() != nullptr && pageUrl.isNotEmpty())
        content->getWebView()->goToURL (pageUrl);

    // A built-in plug-in has no native editor to ask for or to follow.
    if (isExternal)
        startTimer (100);
}

void PluginEditorWindow::emitState (const juce::String& newStatus, const juce::String& newMessage)
{
    status = newStatus;
    message = newMessage;
    logLine ("[plugin-window] state " + insertId + " " + status + (message.isNotEmpty() ? " " + message : juce::String()));

    auto data = json::object ({ { "insertId", insertId }, { "status", status } });
    // An empty message is left out of the event rather than sent as an empty string.
    if (message.isNotEmpty())
        data.getDynamicObject()->setProperty ("message", message);
    emitEvent ("pluginWindowState", data);
}

void PluginEditorWindow::emitEvent (const juce::String& event, const juce::var& data)
{
    if (content == nullptr || content->getWebView() == nullptr)
        return;

    const auto text = json::toString (json::object ({ { "event", event }, { "data", data } }), json::Layout::compact);
    // The envelope counts towards the limit too. An oversized state is still stored, so the
    // getters can differ from what the page last heard.
    if (static_cast<int> (text.getNumBytesAsUTF8()) > maximumEventBytes)
        return;

    content->getWebView()->evaluateJavascript ("if(window.__quillmoor_push__) window.__quillmoor_push__(" + text + ");");
}

void PluginEditorWindow::emitError (const juce::String& error)
{
    stopTimer();
    // The flag stands in for the missing editor in the reveal test. With an editor in place,
    // hasNativeEditor() already meets that condition.
    if (isExternal && ! hasNativeEditor())
        editorFailed = true;

    emitState ("error", error);
    revealSurfaceIfReady();
}

void PluginEditorWindow::holdForCrashGuard (const juce::String& pluginName)
{
    if (! isExternal || hasNativeEditor() || heldForCrashGuard)
        return;

    heldForCrashGuard = true;
    stopTimer();
    // The plug-in's name travels in the event's message field.
    emitState ("editorCrashed", pluginName);
    revealSurfaceIfReady();
}

void PluginEditorWindow::approveOpenAnyway()
{
    // Lifting the hold lets the timer ask for the editor again; the request after 1 ms saves
    // waiting for its first tick. The approval stays set for the life of the window.
    heldForCrashGuard = false;
    openAnywayApproved = true;
    emitState ("loading", {});
    startTimer (100);

    juce::Component::SafePointer<PluginEditorWindow> self (this);
    juce::Timer::callAfterDelay (1, [self]
    {
        if (self != nullptr && self->requestAttach != nullptr)
            self->requestAttach();
    });
}

bool PluginEditorWindow::attachNativeEditor (std::unique_ptr<juce::AudioProcessorEditor> editor, juce::String& error)
{
    // A refusal here leaves `error` as it was; an exception fills it. The editor was passed by
    // value, so it is destroyed when the call ends without placing it.
    if (! isExternal || content == nullptr || hasNativeEditor() || editor == nullptr)
        return false;

    try
    {
        const bool resizable = editor->isResizable();
        lastEditorWidth = editor->getWidth();
        lastEditorHeight = editor->getHeight();
        // The window is fitted first, so the editor's first layout already has the final area. Its
        // size and resizability are read before the move empties the pointer.
        fitToNativeEditor (editor->getWidth(), editor->getHeight(), resizable);
        content->setNativeEditor (std::move (editor));
    }
    catch (...)
    {
        error = "C++ exception while attaching plugin editor";
        return false;
    }

    if (! hasNativeEditor())
        return false;

    // The timer keeps running: from here on it follows the editor's size instead of asking for an
    // editor.
    emitState ("ready", {});
    revealSurfaceIfReady();
    return true;
}

void PluginEditorWindow::fitToNativeEditor (int editorWidth, int editorHeight, bool resizable)
{
    // The native style stays as it was made (changing it would rebuild the native window
    // and lose the page); the size limits say whether the window manager may resize it.
    const auto frame = nativeFrame();
    // With an empty frame, a 500 x 300 editor gives a 500 x 376 window; a 200 x 100 one is raised
    // to 320 x 180 and gives 320 x 256.
    const int width = juce::jmax (editorWidth, minimumWidth) + frame.getLeftAndRight();
    const int height = juce::jmax (editorHeight, minimumExternalHeight) + PluginWindowContent::chromeHeight + frame.getTopAndBottom();

    // The limits are opened first, since those of a fixed window equal its old size and would
    // stand in the way of the new one.
    setResizeLimits (1, 1, 10000, 10000);
    setBounds (getX(), getY(), width, height);
    if (resizable)
        setResizeLimits (minimumWidth, 176, 10000, 10000);
    else
        setResizeLimits (getWidth(), getHeight(), getWidth(), getHeight());
}

void PluginEditorWindow::markWebSurfaceReady()
{
    webSurfaceReady = true;

    if (isExternal && ! hasNativeEditor() && requestAttach != nullptr)
    {
        juce::Component::SafePointer<PluginEditorWindow> self (this);
        // The delay lets the page's call return before plug-in code runs, and the window may be
        // gone by then.
        juce::Timer::callAfterDelay (1, [self]
        {
            if (self != nullptr && self->requestAttach != nullptr)
                self->requestAttach();
        });
    }
    revealSurfaceIfReady();
}

void PluginEditorWindow::markPresentReady()
{
    // A built-in page needs no separate paint signal; markWebSurfaceReady() is enough to reveal
    // it.
    if (! isExternal)
        return;

    presentReady = true;
    revealSurfaceIfReady();
}

void PluginEditorWindow::revealSurfaceIfReady()
{
    bool ready = webSurfaceReady;
    // An external window whose page is loaded and painted still waits while its editor is pending.
    // A failure or a hold also counts as an outcome, so the page can show its message.
    if (isExternal)
        ready = ready && presentReady && (hasNativeEditor() || editorFailed || heldForCrashGuard);

    if (! ready || revealed)
        return;

    // Set before the window calls, so a nested call returns at the test above.
    revealed = true;
    chrome::applyPluginWindowShape (*this);
    chrome::setWindowRevealed (*this, true);
    bringToFrontWithoutFocus();
    chrome::applyWebViewBackgroundFix (*this, juce::Colour (backgroundArgb));
    logLine ("[plugin-window] revealed " + insertId);
}

void PluginEditorWindow::fitContentSizeIntoWorkArea (int w, int h, int minimumHeight, bool lockSize)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = chrome::displayOverlappingMost (displays.displays, getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return;

    const auto work = display->userArea;
    // The upper bound is raised to the minimum because jlimit needs an ordered range. In a work
    // area 1040 high, a request for 1200 becomes 1000. A width below 361 leaves at most 320 after
    // the margins, so the minimum is taken directly.
    const int height = juce::jlimit (minimumHeight, juce::jmax (work.getHeight() - 40, minimumHeight), h);
    const int width = work.getWidth() < 361 ? minimumWidth : juce::jlimit (minimumWidth, juce::jmax (work.getWidth() - 40, minimumWidth), w);

    setResizeLimits (1, 1, 10000, 10000);
    setBounds (getX(), getY(), width, height);
    // Locking uses the size just applied, not the size the page asked for.
    if (lockSize)
        setResizeLimits (getWidth(), getHeight(), getWidth(), getHeight());
    else
        setResizeLimits (minimumWidth, minimumExternalHeight, 10000, 10000);

    // At least 20 pixels inside the work area.
    const int availableWidth = juce::jmax (work.getWidth() - 40, 0);
    const int availableHeight = juce::jmax (work.getHeight() - 40, 0);
    // In a work area from 0 to 1920, a 600 wide window at x 1700 moves to 1300, so its right edge
    // is at 1900. If the window is wider than the space, the range shrinks to the single value 20
    // pixels in.
    const int x = juce::jlimit (work.getX() + 20, work.getX() + 20 + juce::jmax (availableWidth - getWidth(), 0), getX());
    const int y = juce::jlimit (work.getY() + 20, work.getY() + 20 + juce::jmax (availableHeight - getHeight(), 0), getY());
    setBounds (x, y, juce::jmin (getWidth(), availableWidth), juce::jmin (getHeight(), availableHeight));
}

void PluginEditorWindow::closeButtonPressed()
{
    if (onClose == nullptr)
        return;

    // Never inside the button's own handler: the window is destroyed by the close.
    juce::Component::SafePointer<PluginEditorWindow> self (this);
    // The message carries its own copy of the callback, so deleting the window does not destroy
    // the function while it runs.
    juce::MessageManager::callAsync ([self, close = onClose]
    {
        if (self != nullptr)
            close (self.getComponent());
    });
}

bool PluginEditorWindow::keyPressed (const juce::KeyPress& key)
{
    // With the focus in the web view, the page receives the keys itself, and forwarding would
    // deliver them twice.
    if (! isExternal || ! hasNativeEditor() || onKey == nullptr || chrome::keyboardFocusIsInWebView (*this))
        return false;

    const auto forwarded = pluginwindowkeys::toForwardedKey (key);
    // A key without a forwarded form is left unhandled, so other handlers can still take it.
    if (forwarded.isVoid())
        return false;

    onKey (forwarded);
    return true;
}

void PluginEditorWindow::timerCallback()
{
    if (! isExternal)
        return;

    // Until an editor is attached, each tick asks again, unless an error or a hold has stopped the
    // timer. The callback may change that state, so the rest waits for the next tick.
    if (webSurfaceReady && ! hasNativeEditor() && ! heldForCrashGuard && requestAttach != nullptr)
    {
        requestAttach();
        return;
    }

    auto* editor = content != nullptr ? content->getNativeEditor() : nullptr;
    if (editor == nullptr || editor->getWidth() <= 50 || editor->getHeight() <= 50)
        return;

    // Recording the size ends the cycle: an editor growing to 700 x 400 makes the window 700 x
    // 476, is laid out at 700 x 400 again, and the next tick finds no change.
    if (editor->getWidth() == lastEditorWidth && editor->getHeight() == lastEditorHeight)
        return;

    try
    {
        lastEditorWidth = editor->getWidth();
        lastEditorHeight = editor->getHeight();
        // The content holds a plain component, so the cast is needed to ask about resizing; any
        // other type counts as fixed.
        const auto* processorEditor = dynamic_cast<juce::AudioProcessorEditor*> (editor);
        fitToNativeEditor (lastEditorWidth, lastEditorHeight, processorEditor != nullptr && processorEditor->isResizable());
    }
    catch (...)
    {
        // emitError() also stops the timer, so a throwing editor is not refitted at every tick.
        emitError ("C++ exception while resizing plugin editor");
    }
}

void PluginEditorWindow::handleRendererTerminated (const juce::String& reason)
{
    const bool reload = recoveryPolicy.shouldReload (juce::Time::currentTimeMillis());
    DiagnosticManager::instance().reportWebProcessTerminated (reason, "plugin_window", reload ? "reloaded" : "closed_window");

    if (reload)
    {
        // The flags and the native editor are kept, so a revealed window stays visible while its
        // page loads again.
        if (content != nullptr && content->getWebView() != nullptr && pageUrl.isNotEmpty())
            content->getWebView()->goToURL (pageUrl);
        return;
    }

    juce::Component::SafePointer<PluginEditorWindow> self (this);
    // The web view is still inside its own callback, so the close is posted rather than started
    // here.
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr)
            self->closeButtonPressed();
    });
}
} // namespace quillmoor
