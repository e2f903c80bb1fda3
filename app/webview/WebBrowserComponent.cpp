/*
 * Shows web pages in a component by embedding the window of a native view, and carries calls and
 * events between page and program. The component forwards its public methods to Impl, which sets
 * up the native view from the options, keeps the token, the last URL and the current documentId,
 * and receives the view's callbacks. A page message runs from scriptMessageReceived through invoke
 * to a native function, whose completion sends the answer on the message thread. When the native
 * view cannot be made, `native` stays null and the methods have to do without it.
 */
#include "app/webview/WebBrowserComponent.h"

#include "app/webview/GtkRuntime.h"
#include "app/webview/NativeWebView.h"
#include "app/webview/NavigationRules.h"
#include "app/webview/PageProtocol.h"
#include "app/webview/UriList.h"
#include "app/webview/WebBrowserComponentTestAccess.h"
#include "foundation/ExternalUrl.h"
#include "foundation/Json.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <iostream>

namespace quillmoor
{
//==============================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    // Like the other builders here, this changes a copy and returns it, so the options it is
    // called on stay as they were and the result has to be used.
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
    // The origin is replaced together with the provider, so a later call that passes no origin
    // clears one set earlier.
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    auto& functions = copy.nativeFunctions;
    // A name has at most one function: registering "save" twice leaves one entry, at its first
    // position, with the second function.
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
    // Unlike native functions, listeners of the same event add up, and they are called in the
    // order they were added.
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
    // Repeated names are kept as separate entries here; buildBackendScript gathers them into one
    // array.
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

WebBrowserComponent::Options WebBrowserComponent::Options::withContentProcessStartedAhead() const
{
    auto copy = *this;
    copy.contentProcessAhead = true;
    return copy;
}

//==============================================================================
namespace
{
/** The embedding of the plug, which is also where files dragged from other programs
    arrive: drag sources talk to the top-level X window, which is the framework's, so the
    framework delivers file drags to the component under the pointer, this one. */
class DropTargetEmbedding final : public juce::XEmbedComponent,
                                  public juce::FileDragAndDropTarget
{
public:
    // The two flags let the embedded window take keyboard focus and keep it from resizing this
    // component, whose bounds come from Impl::layOut.
    DropTargetEmbedding (unsigned long plugWindowId, WebBrowserComponent::NativeFileDragHandler handlerToUse)
        : juce::XEmbedComponent (plugWindowId, true, false), handler (std::move (handlerToUse))
    {
    }

    // Without a handler the framework sends this target no drags, which is why the methods below
    // call the handler without testing it.
    bool isInterestedInFileDrag (const juce::StringArray&) override   { return handler != nullptr; }
    // The position is stored before the handler runs, so the move that repeats it is recognised:
    // an enter at (10, 20) followed by a move to (10, 20) reports only "enter".
    void fileDragEnter (const juce::StringArray&, int x, int y) override { remember (x, y); handler ("enter", {}, x, y); }
    void fileDragMove (const juce::StringArray&, int x, int y) override
    {
        // The framework repeats the position it just gave (after the enter, before the drop).
        if (x == lastX && y == lastY)
            return;

        remember (x, y);
        handler ("move", {}, x, y);
    }
    // An exit comes without a position, so the last one reported stands in.
    void fileDragExit (const juce::StringArray&) override               { handler ("exit", {}, lastX, lastY); }

    void filesDropped (const juce::StringArray& files, int x, int y) override
    {
        if (const auto paths = webview::absolutePathsOfDroppedFiles (files); ! paths.isEmpty())
            handler ("drop", paths, x, y);
    }

private:
    void remember (int x, int y)   { lastX = x; lastY = y; }

    WebBrowserComponent::NativeFileDragHandler handler;
    int lastX = 0, lastY = 0;
};
} // namespace

//==============================================================================
class WebBrowserComponent::Impl final : private webview::NativeWebViewOwner
{
public:
    // Everything the view needs is collected in the setup before it is created. Each early return
    // leaves `native` and `embed` null, a state the other methods test for.
    Impl (WebBrowserComponent& ownerToUse, const Options& optionsToUse)
        : owner (ownerToUse), options (optionsToUse)
    {
        if (! webview::gtkruntime::start())
            return;

        webview::NativeWebView::Setup setup;
        setup.userScripts = options.getUserScripts();
        setup.allowedOrigin = options.getAllowedOrigin();
        setup.backgroundColour = options.getBackgroundColour();
        // The view is asked to report drags only when there is a handler to receive them.
        setup.reportFileDrags = options.getNativeFileDragHandler() != nullptr;
        setup.startContentProcessAhead = options.startsContentProcessAhead();

        if (options.getNativeIntegrationsEnabled())
        {
            juce::StringArray functionNames;
            for (const auto& entry : options.getNativeFunctions())
                functionNames.add (entry.first.toString());

            // The same token goes into the script and stays in this object to check incoming
            // messages. With native integration off it stays empty, and parsePageMessage then
            // accepts no text.
            token = webview::pageprotocol::makeToken();
            setup.backendScript = webview::pageprotocol::buildBackendScript (token, functionNames, options.getInitialisationData());
        }

        native = webview::NativeWebView::create (*this, setup);

        if (native == nullptr)
            return;

        // The embedding needs the id of the plug window, so it can only be made once the native
        // view exists.
        embed = makeEmbedding (native->getPlugWindowId());
        owner.addAndMakeVisible (*embed);
    }

    std::unique_ptr<juce::XEmbedComponent> makeEmbedding (unsigned long plugWindowId) const
    {
        return std::make_unique<DropTargetEmbedding> (plugWindowId, options.getNativeFileDragHandler());
    }

    ~Impl() override
    {
        // The embedding lets go of the plug before the plug is destroyed.
        retire (std::move (embed));
        native.reset();
    }

    /** Detaches an embedding from its plug and deletes it once the messages it may have
        posted about itself have run (the framework's embedding posts calls that hold a
        plain pointer to itself). */
    static void retire (std::unique_ptr<juce::XEmbedComponent> embedding)
    {
        // A null embedding is normal here: the view may never have been created.
        if (embedding == nullptr)
            return;

        // Taken out of its parent first, so that the component no longer shows or lays out an
        // embedding that is waiting to be deleted.
        if (auto* parent = embedding->getParentComponent())
            parent->removeChildComponent (embedding.get());

        embedding->removeClient();

        // From here on the posted call owns the embedding. When callAsync returns false the call
        // will not run, so the embedding is deleted on the spot instead of leaking.
        auto* detached = embedding.release();

        if (! juce::MessageManager::callAsync ([detached] { delete detached; }))
            delete detached;
    }

    //==============================================================================
    void goToURL (const juce::String& url)
    {
        // Recorded before the test for a native view, so getLastURL answers even when nothing can
        // be loaded.
        lastURL = url;
        unloadedWhileHidden = false;

        if (native == nullptr)
            return;

        switch (webview::judgeNavigation (url))
        {
            case webview::NavigationVerdict::allow:
                native->load (url);
                break;

            case webview::NavigationVerdict::openExternally:
                desktop::openExternalUrl (url);
                break;

            case webview::NavigationVerdict::refuse:
                // A refused address, such as a data URL, can be very long, so the log gets its
                // first 200 characters.
                std::cout << "[Quillmoor][webview] navigation refused: " << url.substring (0, 200) << std::endl;
                break;
        }
    }

    void evaluate (const juce::String& script, EvaluationCallback callback)
    {
        if (native != nullptr)
        {
            native->evaluate (script, std::move (callback));
            return;
        }

        // The failure is posted and not reported from within this call, so the callback does not
        // run before evaluate has returned to its caller.
        if (callback != nullptr)
            juce::MessageManager::callAsync ([cb = std::move (callback)]
            {
                cb (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::unknown, "no web view" }));
            });
    }

    void emit (const juce::String& documentId, const juce::Identifier& eventId, const juce::var& payload)
    {
        // The result of the script is of no interest, so no callback is passed. The documentId is
        // compared inside the page, and an event for a replaced document is dropped there.
        if (native != nullptr)
            native->evaluate (webview::pageprotocol::buildEmitScript (documentId, eventId.toString(), payload), nullptr);
    }

    void layOut()
    {
        if (embed != nullptr)
            embed->setBounds (owner.getLocalBounds());

        followDisplayScale();
    }

    /** One CSS pixel stays one logical pixel of the window when it moves to a display of
        another scale (its bounds change then). */
    void followDisplayScale()
    {
        // Runs on each layout and each change of the parent hierarchy, so it has to be cheap when
        // nothing has changed.
        if (native == nullptr)
            return;

        // Off the desktop there is no display to follow yet.
        const auto* peer = owner.getPeer();
        if (peer == nullptr)
            return;

        // The framework's own scale of its windows comes on top of the display's.
        if (const auto scale = peer->getPlatformScaleFactor() * owner.getDesktopScaleFactor(); scale != appliedDisplayScale)
        {
            // Remembering the product keeps ordinary resizes from setting the zoom again. With a
            // platform scale of 2.0 and a desktop scale of 1.5 it is 3.0; the starting value 0.0
            // equals no real scale, so the first call with a peer applies one.
            appliedDisplayScale = scale;
            native->setZoom (webview::gtkruntime::applyDisplayScale (scale));
        }
    }

    /** Without the keep-loaded option a hidden view drops its page and loads it again when
        shown. */
    void showingChanged()
    {
        if (native == nullptr || options.keepsPageLoadedWhenBrowserIsHidden())
            return;

        // isShowing also takes the parents into account, so a view inside a hidden parent counts
        // as hidden.
        const auto showing = owner.isShowing();

        // The flag keeps a second notice from unloading again, and an empty last URL means there
        // is no page to bring back later.
        if (! showing && ! unloadedWhileHidden && lastURL.isNotEmpty())
        {
            unloadedWhileHidden = true;
            native->showPlainText ({});
        }
        else if (showing && unloadedWhileHidden)
        {
            // goToURL clears the flag, so the next time the view is hidden its page is dropped
            // again. The address is judged afresh like any other.
            goToURL (lastURL);
        }
    }

    WebBrowserComponent& owner;
    // A copy of the caller's options, so the provider, functions and handlers in it live as long
    // as this object.
    const Options options;
    juce::String token;
    juce::String lastURL;
    // Initialised from `options`, so it has to stay declared after it. It is a separate member
    // because the colour can change later while the options cannot.
    juce::Colour backgroundColour = options.getBackgroundColour();
    // Set only by a document-started event. Until the first one arrives it is empty, and other
    // events from the page are ignored.
    juce::String currentDocumentId;
    bool unloadedWhileHidden = false;
    double appliedDisplayScale = 0.0;
    // Null when the toolkit or the view could not be started. The plug inside it must outlive its
    // embedding, an order the destructor keeps explicitly.
    std::unique_ptr<webview::NativeWebView> native;
    std::unique_ptr<juce::XEmbedComponent> embed;

private:
    //==============================================================================
    std::optional<Resource> resourceRequested (const juce::String& path) override
    {
        // With no provider set, a request gets the same empty answer that a provider can give for
        // a path it does not know.
        if (const auto& provider = options.getResourceProvider())
            return provider (path);

        return std::nullopt;
    }

    bool navigationAllowed (const juce::String& url) override
    {
        return owner.pageAboutToLoad (url);
    }

    void newWindowRequested (const juce::String& url) override
    {
        owner.newWindowAttemptingToLoad (url);
    }

    void loadFinished (const juce::String& url) override
    {
        // Follows the page itself, so after the user has clicked a link, getLastURL and a reload
        // on showing use the address reached and not the one first asked for.
        lastURL = url;
        owner.pageFinishedLoading (url);
    }

    void loadFailed (const juce::String&, const juce::String& description) override
    {
        // The owner's answer decides whether the description replaces the page: false leaves the
        // view as it is.
        if (! owner.pageLoadHadNetworkError (description))
            return;

        // Posted, so the text is shown after the view's own callback has returned. By then the
        // component may be gone, hence the tests inside.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebBrowserComponent> (&owner), description]
        {
            if (safe != nullptr && safe->impl->native != nullptr)
                safe->impl->native->showPlainText (description);
        });
    }

    void closeRequested() override
    {
        // Posted, so that an owner who deletes this component in answer does not do it in the
        // middle of the native view's callback.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebBrowserComponent> (&owner)]
        {
            if (safe != nullptr)
                safe->windowCloseRequest();
        });
    }

    void webProcessTerminated() override
    {
        // Posted, so that the owner may reload or even delete the view from the notice.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebBrowserComponent> (&owner)]
        {
            if (safe != nullptr)
                safe->webProcessTerminated ("web_content_process_terminated");
        });
    }

    void plugWindowReplaced (unsigned long newWindowId) override
    {
        // An embedding is tied to one window id for life, so a new plug window needs a new
        // embedding. The old one is let go first, in the same way as on destruction.
        retire (std::move (embed));
        embed = makeEmbedding (newWindowId);
        owner.addAndMakeVisible (*embed);
        // The new embedding starts with empty bounds and would stay invisible without this.
        layOut();
    }

    void fileDragged (const juce::String& phase, const juce::StringArray& paths, int x, int y) override
    {
        // Drags reported by the native view reach the same handler as those that arrive through
        // DropTargetEmbedding.
        if (const auto& handler = options.getNativeFileDragHandler())
            handler (phase, paths, x, y);
    }

    void scriptMessageReceived (const juce::String& text, std::unique_ptr<webview::ScriptMessageReply> reply) override
    {
        juce::String problem;
        auto event = webview::pageprotocol::parsePageMessage (text, token, &problem);

        if (! event.has_value())
        {
            // `problem` holds text only when the token matched and the body was unreadable. A text
            // with a wrong token leaves it empty and gets neither a log line nor an answer.
            if (problem.isNotEmpty() && reply != nullptr)
            {
                std::cout << "[Quillmoor][webview] refused a page message: " << problem << std::endl;
                reply->send (webview::pageprotocol::unreadableCallReply (problem));
            }
            return;
        }

        // Handled before the comparison with the current document, because this is the event that
        // changes which document is current; behind that test a new page could never be heard.
        if (event->eventId == webview::pageprotocol::documentStartedEventId)
        {
            currentDocumentId = event->documentId;
            return;
        }

        // A replaced document may still run script; only the current one is heard.
        if (event->documentId.isEmpty() || event->documentId != currentDocumentId)
            return;

        if (event->eventId == webview::pageprotocol::invokeEventId)
        {
            // The reply moves on with the call. For plain events it is not used and is released
            // when this method returns.
            invoke (*event, std::move (reply));
            return;
        }

        // An Identifier must not be empty; parsePageMessage has already turned away an empty
        // eventId.
        const juce::Identifier eventId (event->eventId);

        for (const auto& [id, listener] : options.getEventListeners())
            if (id == eventId && listener != nullptr)
                listener (event->payload);
    }

    void invoke (const webview::pageprotocol::PageEvent& event, std::unique_ptr<webview::ScriptMessageReply> reply)
    {
        const auto call = webview::pageprotocol::parseInvoke (event.payload);

        if (! call.has_value())
            return;

        const auto& functions = options.getNativeFunctions();
        const auto found = std::find_if (functions.begin(), functions.end(),
                                         [&] (const auto& f) { return f.first.toString() == call->name; });

        // Made before the result of the search is looked at, so that a call of an unknown function
        // is answered as well and the page's promise does not stay open.
        auto completion = makeCompletion (event.documentId, call->resultId, std::move (reply));

        if (found == functions.end() || found->second == nullptr)
        {
            std::cout << "[Quillmoor][webview] the page called an unknown native function: "
                      << call->name.substring (0, 100) << std::endl;
            // The void result reaches the page as null.
            completion (juce::var());
            return;
        }

        // The function may answer before it returns or keep the completion and answer later.
        found->second (call->params, std::move (completion));
    }

    /** The completion answers once; later calls are ignored. It may be called, and
        dropped, on any thread: the answer is sent, and the reply channel released, on the
        message thread. */
    NativeFunctionCompletion makeCompletion (const juce::String& documentId, const juce::var& resultId,
                                             std::unique_ptr<webview::ScriptMessageReply> reply)
    {
        // Held by shared pointer, so that copies of the completion share one flag and together
        // answer once.
        auto answered = std::make_shared<std::atomic<bool>> (false);
        juce::Component::SafePointer<WebBrowserComponent> safe (&owner);

        // A completion can be copied, which a unique_ptr inside it would prevent, so the reply
        // moves into a shared pointer. The last copy may be dropped on another thread, and the
        // deleter then moves the deletion to the message thread.
        const std::shared_ptr<webview::ScriptMessageReply> channel (reply.release(), [] (webview::ScriptMessageReply* r)
        {
            // The tests run from left to right: a null reply, or one dropped on the message
            // thread, is deleted at once. Otherwise the deletion is posted, and it happens here
            // only if posting fails.
            if (r == nullptr || juce::MessageManager::getInstance()->isThisTheMessageThread()
                || ! juce::MessageManager::callAsync ([r] { delete r; }))
                delete r;
        });

        return [answered, safe, channel, documentId, resultId] (juce::var result)
        {
            // exchange sets the flag and returns its old value in one step, so when two threads
            // answer at the same moment only one of them sees false and goes on.
            if (answered->exchange (true))
            {
                jassertfalse; // a native function answered twice
                return;
            }

            // Captures everything by value, since it may run after the native function and the
            // completion are gone. The component is looked at only inside, which means on the
            // message thread.
            auto send = [safe, channel, documentId, resultId, result]
            {
                // Gone, or asked by a document that has since been replaced.
                if (safe == nullptr || safe->impl->currentDocumentId != documentId)
                    return;

                const auto payload = webview::pageprotocol::makeCompletePayload (resultId, result);

                // The post's own reply is the normal way back. Without a channel the answer goes
                // out as a complete event, addressed to the document that asked.
                if (channel != nullptr)
                    channel->send (json::toString (payload, json::Layout::compact));
                else
                    safe->impl->emit (documentId, webview::pageprotocol::completeEventId, payload);
            };

            // An answer given on the message thread is sent at once, possibly while the native
            // function is still running.
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                send();
            else
                juce::MessageManager::callAsync (std::move (send));
        };
    }
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    // An opaque component promises to cover its whole area, because the framework draws nothing
    // behind it; paint keeps that promise by filling everything.
    setOpaque (true);
    impl = std::make_unique<Impl> (*this, options);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The Impl takes its embedding out of this component as it goes, so it is destroyed here,
    // while the component is still whole.
    impl.reset();
}

void WebBrowserComponent::goToURL (const juce::String& url)   { impl->goToURL (url); }

void WebBrowserComponent::stop()
{
    if (impl->native != nullptr)
        impl->native->stop();
}

void WebBrowserComponent::goBack()
{
    if (impl->native != nullptr)
        impl->native->goBack();
}

void WebBrowserComponent::goForward()
{
    if (impl->native != nullptr)
        impl->native->goForward();
}

void WebBrowserComponent::refresh()
{
    if (impl->native == nullptr)
        return;

    // After the web process died the view shows nothing to reload; load the last page.
    if (impl->native->currentUrl().isEmpty() && impl->lastURL.isNotEmpty())
        impl->goToURL (impl->lastURL);
    else
        impl->native->reload();
}

juce::String WebBrowserComponent::getLastURL() const  { return impl->lastURL; }

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    impl->evaluate (script, std::move (callback));
}

void WebBrowserComponent::flushPendingPresentation()
{
    if (impl->native == nullptr)
        return;

    // A draw asked now shows the last frame the page sent, whatever was drawn before.
    impl->native->queueDraw();
    // Comes after queueDraw, so that the request is already in place when the flush runs.
    webview::gtkruntime::flushPresentation();
}

std::optional<std::uint64_t> WebBrowserComponent::getFramesDrawn() const
{
    // No value means there is no native view, which a caller can tell apart from a count of 0.
    if (impl->native == nullptr)
        return std::nullopt;

    return impl->native->getFramesDrawn();
}

void WebBrowserComponent::setBackgroundColour (juce::Colour colour)
{
    // Kept even without a native view, because paint uses it as well.
    impl->backgroundColour = colour;

    if (impl->native != nullptr)
        impl->native->setBackgroundColour (colour);

    repaint();
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // Visibility is not tested here. The empty documentId addresses whichever page has the backend
    // when the script runs, and without one the script does nothing.
    impl->emit ({}, eventId, object);
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&)          { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&)      {}
// By default a failed load ends with its description shown as plain text in the view, since
// loadFailed goes on when this returns true.
bool WebBrowserComponent::pageLoadHadNetworkError (const juce::String&)  { return true; }
void WebBrowserComponent::windowCloseRequest()                           {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
void WebBrowserComponent::webProcessTerminated (const juce::String&)     {}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return juce::String (webview::resourceScheme) + "://" + webview::resourceHost + "/";
}

bool WebBrowserComponent::isAvailable()
{
    // Not a mere query: asking starts the GTK runtime, the same call the constructor of Impl
    // makes.
    return webview::gtkruntime::start();
}

void WebBrowserComponent::startContentProcessAhead()
{
    webview::NativeWebView::startContentProcessAhead();
}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    // Visible wherever no embedding covers the component, for example when no native view could be
    // made.
    g.fillAll (impl->backgroundColour);
}

void WebBrowserComponent::resized()
{
    // The test covers calls that come before the constructor has set `impl` or after the
    // destructor has reset it.
    if (impl != nullptr)
        impl->layOut();
}

void WebBrowserComponent::visibilityChanged()
{
    if (impl != nullptr)
        impl->showingChanged();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    if (impl != nullptr)
    {
        // Moving to another parent can show or hide the view without a change of its own
        // visibility, and can put it in a window with another scale, so both are checked.
        impl->showingChanged();
        impl->followDisplayScale();
    }
}

//==============================================================================
webview::NativeWebView* WebBrowserComponentTestAccess::nativeView (WebBrowserComponent& component)
{
    // The pointer stays owned by the Impl and is null when no native view could be made.
    return component.impl->native.get();
}

juce::XEmbedComponent* WebBrowserComponentTestAccess::embedding (WebBrowserComponent& component)
{
    // Valid only until the plug window is replaced, which retires this embedding and makes
    // another.
    return component.impl->embed.get();
}
} // namespace quillmoor
