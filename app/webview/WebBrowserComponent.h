#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quillmoor
{
/** A web view component: a WebKitGTK web view embedded in a JUCE window.

    The interface follows the framework's web browser component of later JUCE versions,
    so that code written for that component reads the same here:
    - pages served from memory by a resource provider under getResourceProviderRoot();
    - native functions the page calls through window.__JUCE__ (the page-side protocol of
      "__juce__invoke" and "__juce__complete" is installed by the component);
    - events in both directions (withEventListener, emitEventIfBrowserIsVisible);
    - script evaluation with an optional result callback.

    Two facilities go beyond that component: a native file-drag handler in the options,
    and webProcessTerminated(), called when the web-content process dies.

    Safety rules the component enforces on its own:
    - navigation (of the page and of its frames) stays under the resource-provider root
      (and "about:blank"); an http or https link is handed to the user's browser instead;
    - native functions and event listeners answer only the top frame's current document,
      and only while its address is under the resource-provider root.

    Everything here is called on the message thread, and every callback arrives there;
    only a native function's completion may also be called (or dropped) on other threads.
    Without an X display the component still constructs; it then shows nothing and its
    operations do nothing (see isAvailable()).
*/
class WebBrowserComponent : public juce::Component
{
public:
    //==============================================================================
    /** The completion of a native function; call it exactly once with the reply. */
    using NativeFunctionCompletion = std::function<void (juce::var)>;

    /** A native function the page can call; the arguments are those of the page's call. */
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    /** Receives the payload of an event the page emitted. */
    using NativeEventListener = std::function<void (juce::var)>;

    /** A served file: its bytes and MIME type. */
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Answers the path of a request under the root (percent escapes decoded, beginning
        with "/"; "/" for the root itself). An empty answer becomes status 404. Called on
        the message thread. */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    /** Native file drags over the view.
        phase: "enter", "move", "exit" or "drop"; paths: absolute file paths (empty except
        for "drop"); x, y: the pointer in the view's own coordinates, rounded. */
    using NativeFileDragHandler = std::function<void (const juce::String& phase,
                                                      const juce::StringArray& paths,
                                                      int x, int y)>;

    //==============================================================================
    /** How a web view is set up; each with... call returns a changed copy. */
    class Options
    {
    public:
        /** Keeps the page loaded while the component is hidden (otherwise the page is
            unloaded when hidden and loaded again when shown). */
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;

        /** Switches on window.__JUCE__ in the page: native functions and events. */
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;

        /** Serves requests under getResourceProviderRoot(). The allowed origin, when given,
            is sent as "Access-Control-Allow-Origin" with every served resource. */
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;

        /** A function the page can call by name (needs native integration). */
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

        /** A listener for events the page emits with window.__JUCE__.backend.emitEvent. */
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;

        /** A script run at the start of every page, in every frame; scripts run in the
            order they were added. */
        [[nodiscard]] Options withUserScript (juce::StringRef script) const;

        /** A value the page finds in window.__JUCE__.initialisationData[name] (an array
            holding the value, as the framework does). */
        [[nodiscard]] Options withInitialisationData (juce::StringRef name, const juce::var& value) const;

        /** The colour painted before and behind the page. */
        [[nodiscard]] Options withBackgroundColour (juce::Colour colour) const;

        /** Reports native file drags over the view (see NativeFileDragHandler). */
        [[nodiscard]] Options withNativeFileDragHandler (NativeFileDragHandler handler) const;

        /** Starts the view's web-content process when the view is made instead of at its
            first load: the view takes the process that startContentProcessAhead() started,
            or starts one at once when there is none. */
        [[nodiscard]] Options withContentProcessStartedAhead() const;

        bool keepsPageLoadedWhenBrowserIsHidden() const noexcept        { return keepPageLoaded; }
        bool getNativeIntegrationsEnabled() const noexcept             { return nativeIntegration; }
        const ResourceProvider& getResourceProvider() const noexcept   { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const noexcept { return allowedOrigin; }
        const auto& getNativeFunctions() const noexcept                { return nativeFunctions; }
        const auto& getEventListeners() const noexcept                 { return eventListeners; }
        const juce::StringArray& getUserScripts() const noexcept       { return userScripts; }
        /** All user scripts joined, in order. */
        juce::String getUserScript() const                             { return userScripts.joinIntoString ("\n"); }
        const auto& getInitialisationData() const noexcept             { return initialisationData; }
        juce::Colour getBackgroundColour() const noexcept              { return backgroundColour; }
        const NativeFileDragHandler& getNativeFileDragHandler() const noexcept { return fileDragHandler; }
        bool startsContentProcessAhead() const noexcept                { return contentProcessAhead; }

    private:
        bool keepPageLoaded = false;
        bool nativeIntegration = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        juce::StringArray userScripts;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        juce::Colour backgroundColour { 0xff1a1a1a };
        NativeFileDragHandler fileDragHandler;
        bool contentProcessAhead = false;
    };

    //==============================================================================
    /** The outcome of evaluateJavascript: a result value or an error. */
    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type { javascriptException, unsupportedReturnType, unknown };

            Type type = Type::unknown;
            juce::String message;
        };

        explicit EvaluationResult (const juce::var& result) : value (result) {}
        explicit EvaluationResult (const Error& error) : value (error) {}

        /** The result, or nullptr when the evaluation failed. */
        const juce::var* getResult() const noexcept   { return std::get_if<juce::var> (&value); }

        /** The error, or nullptr when the evaluation succeeded. */
        const Error* getError() const noexcept        { return std::get_if<Error> (&value); }

    private:
        std::variant<juce::var, Error> value;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    //==============================================================================
    /** A view with default options. */
    WebBrowserComponent();

    explicit WebBrowserComponent (const Options& options);

    ~WebBrowserComponent() override;

    //==============================================================================
    /** Loads a URL. Navigations the safety rules refuse are dropped (http and https go
        to the user's browser). */
    void goToURL (const juce::String& url);

    /** Stops the current load. */
    void stop();

    void goBack();
    void goForward();

    /** Reloads the current page. */
    void refresh();

    /** The same as refresh(). */
    void reload()                                  { refresh(); }

    /** The URL last loaded or asked for. */
    juce::String getLastURL() const;

    //==============================================================================
    /** Runs a script in the page's top frame. The callback, when given, gets the script's
        value (JSON-compatible values only) or the error; without a callback errors are
        logged. Scripts evaluated before a page exists do nothing. */
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    /** Changes the colour painted before and behind the page (the web view's own background
        included). */
    void setBackgroundColour (juce::Colour colour);

    /** Puts what the page has drawn on the screen now: the web view draws in this process,
        through the GLib loop the message thread pumps, so a message thread about to block
        calls this first to leave the page's last frame visible. */
    void flushPendingPresentation();

    /** How many times the view has drawn into its window (none before it has a view):
        after flushPendingPresentation(), the next draw shows the page's last frame. */
    std::optional<std::uint64_t> getFramesDrawn() const;

    /** Sends an event to the page's window.__JUCE__.backend listeners, while a page is
        loaded (dropped otherwise). */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    //==============================================================================
    /** Called before a navigation under the root (of the page or of a frame); return false
        to cancel it. */
    virtual bool pageAboutToLoad (const juce::String& newURL);

    /** Called when a page finished loading (not for "about:blank", which the view uses for
        its own error and empty pages). */
    virtual void pageFinishedLoading (const juce::String& url);

    /** Called when a load failed (not for cancelled loads) with the error's description.
        Return true to show a plain error page, false to show nothing. */
    virtual bool pageLoadHadNetworkError (const juce::String& errorInfo);

    /** Called when the page asks to close its window (window.close()). */
    virtual void windowCloseRequest();

    /** Called when the page tries to open a new window; nothing is opened. */
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);

    /** Called on the message thread when the web-content process died, with the reason
        "web_content_process_terminated". The view can be reloaded afterwards. */
    virtual void webProcessTerminated (const juce::String& reason);

    //==============================================================================
    /** The root URL under which the resource provider serves: "quillmoor://app/". */
    static juce::String getResourceProviderRoot();

    /** True when a web view can be shown: an X display is reachable and GTK starts on it.
        The first call on the message thread starts GTK (after the framework's own window
        system, which must come first). The program can say "no display" and exit when this
        is false. */
    static bool isAvailable();

    /** Starts a web-content process (it loads WebKit, which takes a good part of a second
        on a busy machine) for the next view made withContentProcessStartedAhead(), so
        that it starts while the program does other work. Does nothing without a display
        or while one started process is still waiting for its view. Message thread. */
    static void startContentProcessAhead();

    //==============================================================================
    /** @internal */
    void paint (juce::Graphics&) override;
    /** @internal */
    void resized() override;
    /** @internal */
    void visibilityChanged() override;
    /** @internal */
    void parentHierarchyChanged() override;

private:
    class Impl;
    friend struct WebBrowserComponentTestAccess;

    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace quillmoor
