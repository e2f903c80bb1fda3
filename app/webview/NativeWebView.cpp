/*
 * Embeds a WebKitGTK page in a GtkPlug and turns its GTK and WebKit signals into calls on a
 * NativeWebViewOwner. The views share one web context with a single handler for the resource
 * scheme; that handler finds the view behind a request through a pointer stored on the GTK widget,
 * and the view asks its owner for the bytes. Signal handlers are static functions that receive the
 * C++ object as user data, so they are disconnected before the object goes. Work that must wait
 * until a signal has returned is posted with a weak token, which makes it a no-op once the view is
 * destroyed. A hidden view prepared in advance can lend its web-content process to the next view
 * that asks.
 */
#include "app/webview/NativeWebView.h"

#include "app/webview/FileDragTracker.h"
#include "app/webview/GtkRuntime.h"
#include "app/webview/NavigationRules.h"
#include "app/webview/PageProtocol.h"
#include "app/webview/RenderingPath.h"
#include "foundation/ExternalUrl.h"
#include "foundation/Json.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <iostream>

namespace quillmoor::webview
{
namespace
{
// The key under which a WebKit view carries its GtkNativeWebView. The constructor sets it, the
// destructor clears it, and serveSchemeRequest reads it to route a request.
constexpr const char* ownerKey = "quillmoor-native-web-view";
constexpr const char* uriListTarget = "text/uri-list";

// Copies the text, so the caller may free the C string straight afterwards. Null becomes an empty
// string, which isInternalPage counts as internal.
juce::String fromUtf8 (const char* text)
{
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

/** The blank page the view shows for its own purposes (the error text, a hidden view's
    unloaded state); its loads are no page loads of the owner's. */
bool isInternalPage (const juce::String& url)
{
    return url.isEmpty() || url == "about:blank";
}

// std::endl flushes after the text, so a line is not left in the buffer if the process ends
// abruptly.
void logLine (const juce::String& text)
{
    std::cout << "[Quillmoor][webview] " << text << std::endl;
}

/** Decodes the percent escapes of a request path. */
juce::String decodedPath (const char* rawPath)
{
    // A missing or empty path asks for the root.
    if (rawPath == nullptr || *rawPath == 0)
        return "/";

    char* decoded = g_uri_unescape_string (rawPath, nullptr);

    // A path whose escapes decode to NUL or to invalid UTF-8 is served as written.
    if (decoded == nullptr)
        return fromUtf8 (rawPath);

    auto result = juce::String::fromUTF8 (decoded);
    g_free (decoded);
    // The owner gets a leading slash on a decoded path: "/a%20b.png" becomes "/a b.png" and
    // "a%20b.png" becomes "/a b.png".
    return result.startsWithChar ('/') ? result : "/" + result;
}

class GtkNativeWebView;

//==============================================================================
/** The web context every view shares, made on first use and kept for the process. */
WebKitWebContext* sharedContext();

/** The settings a view is made with. Without a GPU, pages are drawn on the CPU directly
    rather than through GL emulated on the CPU (see renderingpath::drawsWithoutGl); the
    policy is given at construction, before the view has a page. */
WebKitSettings* newViewSettings()
{
    auto* settings = webkit_settings_new();
    if (renderingpath::drawsWithoutGl())
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The caller owns this reference and drops it once the new view has taken its own.
    return settings;
}

/** The hidden view whose web-content process waits for the next view that asks for one
    (see NativeWebView::startContentProcessAhead); null when none waits. */
WebKitWebView*& viewWaitingWithAProcess()
{
    // The slot owns one reference to the hidden view. Whoever empties it takes over that reference
    // and must release it.
    static WebKitWebView* view = nullptr;
    return view;
}

// Finishes the request with the given body, which the caller still owns: the stream takes its own
// reference, so the caller can drop its one as soon as this returns. The allowed origin goes into
// a header because pages from another origin could not read the answer without it.
void respond (WebKitURISchemeRequest* request, int status, const char* mimeType, GBytes* body,
              const juce::String& allowedOrigin)
{
    // The same length feeds the response object and the Content-Length header, so the two cannot
    // disagree.
    const auto length = g_bytes_get_size (body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes (body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) length);

    webkit_uri_scheme_response_set_status (response, (guint) status, nullptr);
    webkit_uri_scheme_response_set_content_type (response, mimeType);

    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Type", mimeType);
    soup_message_headers_append (headers, "Content-Length", juce::String ((juce::int64) length).toRawUTF8());
    soup_message_headers_append (headers, "Access-Control-Allow-Origin", allowedOrigin.toRawUTF8());
    webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers

    // The request is answered from here on; the two references released below are only the ones
    // made in this function.
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

// Sends the origin header with the 404 too, so a page fetching across origins sees the status
// rather than a bare network error.
void respondNotFound (WebKitURISchemeRequest* request, const juce::String& allowedOrigin)
{
    GBytes* empty = g_bytes_new (nullptr, 0);
    respond (request, 404, "text/plain", empty, allowedOrigin);
    g_bytes_unref (empty);
}

//==============================================================================
class GtkScriptMessageReply final : public ScriptMessageReply
{
public:
    // Takes references to the reply and its script context, so the owner can keep this object and
    // answer after the signal handler has returned. Both are released in the destructor, whether
    // or not an answer was sent.
    GtkScriptMessageReply (WebKitScriptMessageReply* replyToUse, JSCContext* contextToUse)
        : reply (webkit_script_message_reply_ref (replyToUse)),
          context (JSC_CONTEXT (g_object_ref (contextToUse)))
    {
    }

    ~GtkScriptMessageReply() override
    {
        g_object_unref (context);
        webkit_script_message_reply_unref (reply);
    }

    void send (const juce::String& text) override
    {
        // A script value belongs to a context, which is why the context is kept next to the reply.
        JSCValue* value = jsc_value_new_string (context, text.toRawUTF8());
        webkit_script_message_reply_return_value (reply, value);
        g_object_unref (value);
    }

private:
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

//==============================================================================
class GtkNativeWebView final : public NativeWebView
{
public:
    // Builds the view in a fixed order: scripts go into the content manager first, then the view
    // is made with that manager, then signals are connected, and last the view is placed in the
    // plug and shown. The owner is held by reference and must outlive this object. Without an
    // allowed origin in the setup, the resource root's own origin is used.
    GtkNativeWebView (NativeWebViewOwner& ownerToUse, const Setup& setup)
        : owner (ownerToUse),
          allowedOrigin (setup.allowedOrigin.value_or (juce::String (resourceScheme) + "://" + resourceHost)),
          dragTracker ([this] (const juce::String& phase, const juce::StringArray& paths, int x, int y)
                       { owner.fileDragged (phase, paths, x, y); }),
          reportFileDrags (setup.reportFileDrags)
    {
        cancellable = g_cancellable_new();
        contentManager = webkit_user_content_manager_new();

        for (const auto& script : setup.userScripts)
            addScript (script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);

        // Without a backend script no message handler is registered, so pages have no channel to
        // the owner.
        if (setup.backendScript.isNotEmpty())
        {
            // Connected before the handler is registered, so that no message can arrive while
            // nobody listens.
            g_signal_connect (contentManager,
                              (juce::String ("script-message-with-reply-received::") + pageprotocol::messageHandlerName).toRawUTF8(),
                              G_CALLBACK (onScriptMessage), this);
            webkit_user_content_manager_register_script_message_handler_with_reply (contentManager,
                                                                                    pageprotocol::messageHandlerName,
                                                                                    nullptr);
            addScript (setup.backendScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
        }

        // A view related to another shares its web-content process.
        if (setup.startContentProcessAhead)
            processDonor = std::exchange (viewWaitingWithAProcess(), nullptr);

        auto* viewSettings = newViewSettings();
        view = WEBKIT_WEB_VIEW (processDonor != nullptr
                                    ? g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                    "related-view", processDonor,
                                                    "user-content-manager", contentManager,
                                                    "settings", viewSettings,
                                                    nullptr)
                                    : g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                    "web-context", sharedContext(),
                                                    "user-content-manager", contentManager,
                                                    "settings", viewSettings,
                                                    nullptr));
        // The view holds its own reference to the settings by now.
        g_object_unref (viewSettings);
        // A new widget starts with a floating reference. Sinking it gives this object a reference
        // of its own, separate from the one the plug takes as container.
        g_object_ref_sink (view);
        // Must be in place before the first load, because a scheme request from a view without
        // this pointer is answered with 404.
        g_object_set_data (G_OBJECT (view), ownerKey, this);

        // These are the view's own settings, borrowed, so there is nothing to release.
        auto* settings = webkit_web_view_get_settings (view);
        webkit_settings_set_enable_developer_extras (settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);

        setBackgroundColour (setup.backgroundColour);

        g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), this);
        g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), this);
        g_signal_connect (view, "load-failed", G_CALLBACK (onLoadFailed), this);
        g_signal_connect (view, "close", G_CALLBACK (onClose), this);
        g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);
        g_signal_connect (view, "drag-motion", G_CALLBACK (onDragMotion), this);
        g_signal_connect (view, "drag-leave", G_CALLBACK (onDragLeave), this);
        g_signal_connect (view, "drag-drop", G_CALLBACK (onDragDrop), this);
        g_signal_connect (view, "drag-data-received", G_CALLBACK (onDragDataReceived), this);
        // Connected after the default handler, so the count goes up once the view has done its own
        // drawing.
        g_signal_connect_after (view, "draw", G_CALLBACK (onDrawn), this);

        // Zero means no socket yet. The owner embeds the plug later through the id from
        // getPlugWindowId().
        plug = gtk_plug_new (0);
        // Our own reference keeps the plug object valid after gtk_widget_destroy, until the
        // destructor drops it.
        g_object_ref_sink (plug);
        // The plug would destroy itself (and the view) when the host lets go of it.
        g_signal_connect (plug, "delete-event", G_CALLBACK (gtk_true), nullptr);
        g_signal_connect (plug, "destroy-event", G_CALLBACK (onPlugWindowDestroyed), this);
        // Sizes below 1 are raised to 1, so a setup of 0 by 600 gives a window of 1 by 600.
        gtk_window_set_default_size (GTK_WINDOW (plug), juce::jmax (1, setup.initialWidth), juce::jmax (1, setup.initialHeight));
        gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
        gtk_widget_show_all (plug);

        // A blank load starts the process now; the page's own load follows later.
        if (setup.startContentProcessAhead && processDonor == nullptr)
            webkit_web_view_load_uri (view, "about:blank");

        gtkruntime::pump();
    }

    ~GtkNativeWebView() override
    {
        // Evaluations still pending now end as cancelled, and onEvaluated then drops their
        // callbacks without calling them.
        g_cancellable_cancel (cancellable);
        // Disconnected before the teardown below, so that stopping the load or destroying the plug
        // cannot call back into a half-destroyed object or its owner.
        g_signal_handlers_disconnect_by_data (view, this);
        g_signal_handlers_disconnect_by_data (contentManager, this);
        g_signal_handlers_disconnect_by_data (plug, this);
        // WebKit may hold the view a little longer than we do; a late scheme request then finds no
        // target and gets a 404 instead of a dangling pointer.
        g_object_set_data (G_OBJECT (view), ownerKey, nullptr);

        webkit_web_view_stop_loading (view);

        // The plug's X window may already be gone (destroyed with a host window before GDK
        // heard of it); an untrapped error would end the process.
        auto* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push (display);
        // Destroys the view as well, being the plug's child. The references held here keep both
        // objects' memory until they are released below.
        gtk_widget_destroy (plug);
        // X errors arrive asynchronously. The sync brings them in while the trap is still set;
        // without it they could arrive after the pop.
        gdk_display_sync (display);
        gdk_x11_display_error_trap_pop_ignored (display);
        g_object_unref (plug);
        g_object_unref (view);
        g_object_unref (contentManager);
        g_object_unref (cancellable);

        // Only now: a process without pages would end with the donor.
        if (processDonor != nullptr)
            g_object_unref (processDonor);

        gtkruntime::pump();
    }

    //==============================================================================
    unsigned long getPlugWindowId() const override
    {
        return (unsigned long) gtk_plug_get_id (GTK_PLUG (plug));
    }

    void load (const juce::String& url) override
    {
        // The outcome arrives later through onDecidePolicy, onLoadChanged and onLoadFailed.
        webkit_web_view_load_uri (view, url.toRawUTF8());
        gtkruntime::pump();
    }

    void stop() override       { webkit_web_view_stop_loading (view); }
    void goBack() override     { webkit_web_view_go_back (view); }
    void goForward() override  { webkit_web_view_go_forward (view); }

    void reload() override
    {
        webkit_web_view_reload (view);
        gtkruntime::pump();
    }

    void showPlainText (const juce::String& text) override
    {
        webkit_web_view_load_plain_text (view, text.toRawUTF8());
    }

    juce::String currentUrl() const override
    {
        return fromUtf8 (webkit_web_view_get_uri (view));
    }

    void evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback) override
    {
        const auto utf8 = script.toStdString();
        // The callback moves to the heap because the result arrives after this method returns.
        // onEvaluated takes ownership and deletes it, also when the evaluation was cancelled.
        auto* pending = new WebBrowserComponent::EvaluationCallback (std::move (callback));
        // The length counts UTF-8 bytes, not characters: a script holding only "é" in quotes is 4
        // bytes long. The null world name selects the page's main world.
        webkit_web_view_evaluate_javascript (view, utf8.data(), (gssize) utf8.size(), nullptr, nullptr,
                                             cancellable, onEvaluated, pending);
        gtkruntime::pump();
    }

    void setBackgroundColour (juce::Colour colour) override
    {
        // GdkRGBA takes channels from 0 to 1, so an 8-bit value of 51 becomes 0.2. The alpha is
        // passed on as well.
        const GdkRGBA rgba { colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha() };
        webkit_web_view_set_background_color (view, &rgba);
    }

    std::uint64_t getFramesDrawn() const noexcept override { return framesDrawn; }

    void queueDraw() override { gtk_widget_queue_draw (GTK_WIDGET (view)); }

    void setZoom (double zoom) override
    {
        webkit_web_view_set_zoom_level (view, zoom);
    }

    void terminateWebProcess() override
    {
        // The end of the process is reported through onWebProcessTerminated, like one that was not
        // asked for.
        webkit_web_view_terminate_web_process (view);
        gtkruntime::pump();
    }

    // Drives the tracker directly, so it works even when reportFileDrags is off. The leave comes
    // before the drop, as GTK sends them, and the list is already there when the drop happens. No
    // exit check is posted here, unlike in onDragLeave.
    void simulateFileDrop (const juce::String& uriList, int x, int y) override
    {
        dragTracker.motion (x, y);
        dragTracker.uriListReceived (uriList);
        dragTracker.leave();
        dragTracker.dropped (x, y);
    }

    //==============================================================================
    /** The scheme handler routes each request here. */
    void serve (WebKitURISchemeRequest* request)
    {
        // The full address decides whether the request is under the resource root; only the
        // decoded path is passed to the owner.
        const auto uri = fromUtf8 (webkit_uri_scheme_request_get_uri (request));

        if (! isUnderResourceRoot (uri))
        {
            respondNotFound (request, allowedOrigin);
            return;
        }

        auto resource = owner.resourceRequested (decodedPath (webkit_uri_scheme_request_get_path (request)));

        if (! resource.has_value())
        {
            respondNotFound (request, allowedOrigin);
            return;
        }

        // The bytes are moved to the heap because WebKit reads the stream after this method
        // returns. The GBytes points into the vector without copying, and its free function
        // deletes the vector when the last reference goes.
        auto* data = new std::vector<std::byte> (std::move (resource->data));
        GBytes* body = g_bytes_new_with_free_func (data->data(), data->size(),
                                                   [] (gpointer p) { delete static_cast<std::vector<std::byte>*> (p); },
                                                   data);
        const auto mimeType = resource->mimeType.isNotEmpty() ? resource->mimeType : juce::String ("application/octet-stream");
        respond (request, 200, mimeType.toRawUTF8(), body, allowedOrigin);
        // Drops only this method's reference; the stream keeps the data until WebKit has finished
        // with it.
        g_bytes_unref (body);
    }

private:
    // The two null lists mean no address filter, so the script runs on whatever page is loaded in
    // the chosen frames. The content manager keeps its own reference to the script.
    void addScript (const juce::String& source, WebKitUserContentInjectedFrames frames)
    {
        WebKitUserScript* script = webkit_user_script_new (source.toRawUTF8(), frames,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                           nullptr, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    //==============================================================================
    static gboolean onScriptMessage (WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
    {
        // Returning TRUE tells WebKit that the message has been handled. For a message dropped by
        // the check below, no reply object is made and the owner hears nothing.
        auto& me = *static_cast<GtkNativeWebView*> (self);

        // Only the top frame under the root is heard; the page's backend checks its own frame too.
        if (! jsc_value_is_string (value) || ! isUnderResourceRoot (me.currentUrl()))
            return TRUE;

        char* text = jsc_value_to_string (value);
        const auto message = fromUtf8 (text);
        // The string from jsc_value_to_string is ours to free; the message is already a copy.
        g_free (text);

        me.owner.scriptMessageReceived (message, std::make_unique<GtkScriptMessageReply> (reply, jsc_value_get_context (value)));
        return TRUE;
    }

    // Returning TRUE means that the decision has been made here, FALSE leaves it to WebKit's
    // default. Responses are left to WebKit; navigations and new windows go through
    // judgeNavigation.
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;

        // The cast is valid only for navigation and new-window decisions, so the response type has
        // to be turned away first.
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const auto url = fromUtf8 (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
        const auto verdict = judgeNavigation (url);

        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            // Whatever the verdict, no second window opens inside the application. The owner is
            // told of the address, and one meant for outside is also handed to the desktop.
            webkit_policy_decision_ignore (decision);
            me.owner.newWindowRequested (url);

            if (verdict == NavigationVerdict::openExternally)
                desktop::openExternalUrl (url);

            return TRUE;
        }

        switch (verdict)
        {
            case NavigationVerdict::allow:
                // Addresses starting with "about:" go through without asking the owner, so the
                // view's own blank and text pages cannot be cancelled.
                if (url.startsWith ("about:") || me.owner.navigationAllowed (url))
                    webkit_policy_decision_use (decision);
                else
                    webkit_policy_decision_ignore (decision);
                break;

            case NavigationVerdict::openExternally:
                webkit_policy_decision_ignore (decision);
                desktop::openExternalUrl (url);
                break;

            case NavigationVerdict::refuse:
                webkit_policy_decision_ignore (decision);
                // Logs at most the first 200 characters; a data address of 5000 characters would
                // otherwise fill the log.
                logLine ("navigation refused: " + url.substring (0, 200));
                break;
        }

        return TRUE;
    }

    // WebKit sends the finished event after a failed load too. The flag set by onLoadFailed and
    // cleared at the next start keeps such a load from being reported as a success.
    static void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        if (event == WEBKIT_LOAD_STARTED)
            me.loadFailedThisTime = false;

        if (event != WEBKIT_LOAD_FINISHED)
            return;

        // A load that another one interrupted finishes with the newer load's address.
        const auto url = me.currentUrl();

        if (! isInternalPage (url) && ! me.loadFailedThisTime)
            me.owner.loadFinished (url);
    }

    static gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);
        // Set for cancelled loads as well, so the finished event that follows stays silent. A
        // cancelled load therefore reports neither success nor failure.
        me.loadFailedThisTime = true;

        // A load stopped by stop(), replaced by a newer one or ended by a policy decision is no
        // error to show. g_error_matches accepts a null error and returns false for it.
        const auto cancelled = g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                            || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);

        if (! cancelled && ! isInternalPage (fromUtf8 (failingUri)))
            me.owner.loadFailed (fromUtf8 (failingUri), fromUtf8 (error != nullptr ? error->message : nullptr));

        return TRUE; // no built-in error page; the owner decides
    }

    static gboolean onDrawn (GtkWidget*, cairo_t*, gpointer self)
    {
        ++static_cast<GtkNativeWebView*> (self)->framesDrawn;
        // FALSE lets the draw signal go on to other handlers.
        return FALSE;
    }

    static void onClose (WebKitWebView*, gpointer self)
    {
        static_cast<GtkNativeWebView*> (self)->owner.closeRequested();
    }

    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
    {
        static_cast<GtkNativeWebView*> (self)->owner.webProcessTerminated();
    }

    // Receives the result of evaluate() and converts it into an EvaluationResult. The value
    // travels as JSON text: an object {a: 1} becomes the text {"a":1}, which json::parse turns
    // into a juce::var.
    static void onEvaluated (GObject* source, GAsyncResult* result, gpointer data)
    {
        // Takes the callback back from the raw pointer, so it is deleted on each way out,
        // including the early return.
        std::unique_ptr<WebBrowserComponent::EvaluationCallback> callback (static_cast<WebBrowserComponent::EvaluationCallback*> (data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

        // Checked before anything else, because the destructor cancels pending evaluations and the
        // callback may refer to things that went with the view.
        if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        {
            g_error_free (error);
            return; // the view is gone
        }

        using Result = WebBrowserComponent::EvaluationResult;
        using Error = Result::Error;

        auto outcome = [&]() -> Result
        {
            if (value == nullptr)
            {
                // A script that threw and a result that cannot be handed over are kept apart;
                // other errors are reported as unknown.
                const auto type = g_error_matches (error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED)  ? Error::Type::javascriptException
                                : g_error_matches (error, WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT) ? Error::Type::unsupportedReturnType
                                                                                                                           : Error::Type::unknown;
                return Result (Error { type, fromUtf8 (error != nullptr ? error->message : nullptr) });
            }

            // Undefined has no JSON form but is a normal result, for example of a script that only
            // assigns a variable with var, so it becomes an empty var rather than an error.
            if (jsc_value_is_undefined (value))
                return Result (juce::var());

            char* jsonText = jsc_value_to_json (value, 0);

            if (jsonText == nullptr)
            {
                // Writing JSON can throw inside the page's context, for example on an object that
                // contains itself. The exception is cleared so that it does not stay behind on the
                // context.
                jsc_context_clear_exception (jsc_value_get_context (value));
                return Result (Error { Error::Type::unsupportedReturnType, "the value cannot be written as JSON" });
            }

            // The page's value is read like anything else the page gives us.
            auto parsed = json::parse (std::string_view (jsonText));
            g_free (jsonText);

            if (! parsed.ok())
                return Result (Error { Error::Type::unsupportedReturnType, parsed.error });

            return Result (std::move (parsed.value));
        }();

        // Both can be released before the callback runs, because the outcome holds copies of the
        // message and the value.
        if (error != nullptr)
            g_error_free (error);

        if (value != nullptr)
            g_object_unref (value);

        // Without a callback nobody reads the value, so a result that merely could not be
        // converted is ignored. Other failures, such as an exception in the script, still reach
        // the log.
        if (*callback)
            (*callback) (outcome);
        else if (const auto* failure = outcome.getError(); failure != nullptr && failure->type != Error::Type::unsupportedReturnType)
            logLine ("script error: " + failure->message);
    }

    //==============================================================================
    static bool offersUriList (GdkDragContext* context)
    {
        // Atoms are interned, so equal names give the same atom and the loop can compare them
        // directly. The list belongs to the drag context and is not freed.
        const auto wanted = gdk_atom_intern_static_string (uriListTarget);

        for (auto* item = gdk_drag_context_list_targets (context); item != nullptr; item = item->next)
            if (GDK_POINTER_TO_ATOM (item->data) == wanted)
                return true;

        return false;
    }

    static gboolean onDragMotion (GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        if (me.reportFileDrags && offersUriList (context))
            me.dragTracker.motion (x, y);

        return FALSE; // the web view handles the drag as usual
    }

    static void onDragLeave (GtkWidget*, GdkDragContext*, guint, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        // A leave is passed on only when the tracker has a drag inside, which skips drags without
        // a file list that onDragMotion never reported.
        if (! me.reportFileDrags || ! me.dragTracker.isDragInside())
            return;

        // Only marks the exit as pending. The posted call below runs after a drop signal that
        // directly follows, so the tracker can tell a drop from a real exit.
        me.dragTracker.leave();

        // GTK sends a leave just before a drop; only a leave without a drop is an exit.
        juce::MessageManager::callAsync ([weak = me.weakSelf()] {
            if (auto strong = weak.lock())
                (*strong)->dragTracker.flushPendingExit();
        });
    }

    static gboolean onDragDrop (GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        // The order matters: the tracker hears of the drop only if the drag offers a file list,
        // and its answer decides whether the list has to be requested here.
        if (me.reportFileDrags && offersUriList (context) && me.dragTracker.dropped (x, y))
        {
            // Set before the request, so that even an immediate answer is recognised as ours.
            me.requestedDropData = true;
            gtk_drag_get_data (widget, context, gdk_atom_intern_static_string (uriListTarget), time);
        }

        return FALSE;
    }

    // Sees the answers to the web view's own requests during a drag as well as the one requested
    // in onDragDrop. Both feed the tracker; requestedDropData tells them apart.
    static void onDragDataReceived (GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);

        if (! me.reportFileDrags || gtk_selection_data_get_target (data) != gdk_atom_intern_static_string (uriListTarget))
            return;

        // The length is negative when the transfer failed. The text is then empty, and the tracker
        // still receives it.
        const auto length = gtk_selection_data_get_length (data);
        const auto* bytes = reinterpret_cast<const char*> (gtk_selection_data_get_data (data));
        const auto text = length > 0 && bytes != nullptr ? juce::String::fromUTF8 (bytes, length) : juce::String();

        // Reads and clears the flag in one step, so just one answer is withheld and later ones
        // reach the web view again.
        if (std::exchange (me.requestedDropData, false))
        {
            // Our own request: the web view did not ask for it and must not see it.
            g_signal_stop_emission_by_name (widget, "drag-data-received");
        }

        me.dragTracker.uriListReceived (text);
    }

    //==============================================================================
    /** The X server destroyed the plug's window (a parent window went away). The widgets
        and the page live on; the plug gets a new window for a new embedding. */
    static gboolean onPlugWindowDestroyed (GtkWidget*, GdkEvent*, gpointer self)
    {
        auto& me = *static_cast<GtkNativeWebView*> (self);
        // Posted rather than done here, because the widget is still in the middle of handling the
        // loss of its window. The weak token covers a view destroyed in between.
        juce::MessageManager::callAsync ([weak = me.weakSelf()]
        {
            if (auto strong = weak.lock())
                (*strong)->rebuildPlugWindow();
        });
        return TRUE; // keep the plug (GTK would destroy it otherwise)
    }

    // Unrealizing drops GDK's hold on the dead window, and showing the plug again realizes it with
    // a new one. The same widgets are reused, so the page is not reloaded.
    void rebuildPlugWindow()
    {
        auto* display = gdk_display_get_default();
        // Requests that still name the dead window raise X errors, which the trap absorbs until
        // the sync below has collected them.
        gdk_x11_display_error_trap_push (display);

        GtkAllocation allocation;
        // Read before the plug is hidden and unrealized, so the new window starts at the old size:
        // 800 by 600 stays 800 by 600.
        gtk_widget_get_allocation (plug, &allocation);

        gtk_widget_hide (plug);
        gtk_widget_unrealize (plug);
        gtk_window_set_default_size (GTK_WINDOW (plug), juce::jmax (1, allocation.width), juce::jmax (1, allocation.height));
        gtk_widget_show_all (plug);

        gdk_display_sync (display);
        gdk_x11_display_error_trap_pop_ignored (display);
        gtkruntime::pump();

        logLine ("the web view's window was lost with its host window and has been rebuilt");
        // Comes last, when the new window exists. The id the owner had before is no longer usable.
        owner.plugWindowReplaced (getPlugWindowId());
    }

    // Posted callbacks capture this token instead of the object. Locking it does not keep the view
    // alive, it only shows that the view still exists; that holds because the callbacks run on the
    // message thread, where the view is also destroyed.
    std::weak_ptr<GtkNativeWebView*> weakSelf() { return aliveToken; }

    NativeWebViewOwner& owner;
    // Sent with the responses this view gives, found or not.
    const juce::String allowedOrigin;
    FileDragTracker dragTracker;
    const bool reportFileDrags;

    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    // An owned reference, taken over from the waiting slot; null when this view started a process
    // of its own or did not ask for one ahead.
    WebKitWebView* processDonor = nullptr; ///< the hidden view whose process this one shares
    GtkWidget* plug = nullptr;
    GCancellable* cancellable = nullptr;

    bool loadFailedThisTime = false;
    // True from the request in onDragDrop until its answer arrives in onDragDataReceived.
    bool requestedDropData = false;
    std::uint64_t framesDrawn = 0;
    // The only lasting owner of the token, so weak pointers expire when the view is destroyed.
    std::shared_ptr<GtkNativeWebView*> aliveToken = std::make_shared<GtkNativeWebView*> (this);
};

//==============================================================================
void serveSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    auto* view = webkit_uri_scheme_request_get_web_view (request);
    // There is no target for a request without a view, for the hidden waiting view, which never
    // gets the key, or for a view whose owner object is gone. No per-view origin is known then, so
    // the 404 carries the default one.
    auto* target = view != nullptr ? static_cast<GtkNativeWebView*> (g_object_get_data (G_OBJECT (view), ownerKey)) : nullptr;

    if (target == nullptr)
    {
        respondNotFound (request, juce::String (resourceScheme) + "://" + resourceHost);
        return;
    }

    target->serve (request);
}

// Defined after GtkNativeWebView because the scheme handler registered here needs the complete
// class. The scheme is registered once, on the context, so a later view must not register it
// again. Callers borrow the pointer and do not release it.
WebKitWebContext* sharedContext()
{
    static WebKitWebContext* context = []
    {
        // An ephemeral context keeps website data in memory, so cookies and storage do not survive
        // the process.
        auto* created = webkit_web_context_new_ephemeral();
        webkit_web_context_set_cache_model (created, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme (created, resourceScheme, serveSchemeRequest, nullptr, nullptr);

        auto* security = webkit_web_context_get_security_manager (created);
        // Pages on the scheme count as a secure origin, as https pages do, and requests to it may
        // use CORS, which the origin header in respond() then answers.
        webkit_security_manager_register_uri_scheme_as_secure (security, resourceScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, resourceScheme);
        return created;
    }();

    return context;
}
} // namespace

void NativeWebView::startContentProcessAhead()
{
    if (! gtkruntime::isRunning() || viewWaitingWithAProcess() != nullptr)
        return;

    auto* settings = newViewSettings();
    auto* donor = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(), "settings", settings, nullptr));
    g_object_unref (settings);
    // This view is never put in a container, so the reference taken here is what keeps it alive
    // until the next view takes it over.
    g_object_ref_sink (donor);
    webkit_web_view_load_uri (donor, "about:blank");
    // Filled before the pump, so a call made from within it finds the slot taken and does not
    // start a second process.
    viewWaitingWithAProcess() = donor;
    gtkruntime::pump();
}

bool NativeWebView::hasContentProcessWaiting()
{
    // Turns false as soon as a view with startContentProcessAhead set is constructed, since its
    // constructor empties the slot.
    return viewWaitingWithAProcess() != nullptr;
}

std::unique_ptr<NativeWebView> NativeWebView::create (NativeWebViewOwner& owner, const Setup& setup)
{
    if (! gtkruntime::isRunning())
        return nullptr;

    // The view returned is already shown in its plug, so getPlugWindowId() can be used for
    // embedding at once.
    return std::make_unique<GtkNativeWebView> (owner, setup);
}
} // namespace quillmoor::webview
