#pragma once

#include "app/webview/WebBrowserComponent.h"

#include <memory>
#include <optional>

namespace quillmoor::webview
{
/** The answer to one message the page posted: the page's pending post resolves with the
    text sent. Message thread only; dropping it unanswered resolves the post with
    undefined. */
class ScriptMessageReply
{
public:
    virtual ~ScriptMessageReply() = default;
    virtual void send (const juce::String& text) = 0;
};

/** What a native web view reports to its owner. Every call arrives on the message thread
    from inside a GTK signal; the owner must not destroy the view from within a call
    (post such work instead). */
class NativeWebViewOwner
{
public:
    virtual ~NativeWebViewOwner() = default;

    /** A request under the resource-provider root, path as WebBrowserComponent::ResourceProvider
        receives it. */
    virtual std::optional<WebBrowserComponent::Resource> resourceRequested (const juce::String& path) = 0;

    /** A navigation the safety rules allow; return false to cancel it. */
    virtual bool navigationAllowed (const juce::String& url) = 0;

    /** The page tried to open a new window (nothing is opened). */
    virtual void newWindowRequested (const juce::String& url) = 0;

    virtual void loadFinished (const juce::String& url) = 0;
    virtual void loadFailed (const juce::String& url, const juce::String& description) = 0;
    virtual void closeRequested() = 0;
    virtual void webProcessTerminated() = 0;

    /** A text the top frame's backend script posted (not yet checked), with the channel
        that answers it. */
    virtual void scriptMessageReceived (const juce::String& text, std::unique_ptr<ScriptMessageReply> reply) = 0;

    /** A native file drag phase (see WebBrowserComponent::NativeFileDragHandler). */
    virtual void fileDragged (const juce::String& phase, const juce::StringArray& paths, int x, int y) = 0;

    /** The plug's X window was destroyed from outside (its host window went away with the
        window it sat in) and a new one was made; the owner embeds the new one. Posted,
        so the owner may replace its embedding here. */
    virtual void plugWindowReplaced (unsigned long newWindowId) = 0;
};

/** A WebKitGTK web view inside a GtkPlug, ready to be embedded with XEmbed.

    GTK and WebKit types stay inside the implementation file. All views share one
    ephemeral web context on which the "quillmoor" scheme is registered as secure and
    CORS-enabled; each request is routed to the view that made it. */
class NativeWebView
{
public:
    struct Setup
    {
        juce::StringArray userScripts;   ///< every frame, at document start
        juce::String backendScript;      ///< top frame, at document start (may be empty)
        std::optional<juce::String> allowedOrigin;
        juce::Colour backgroundColour;
        bool reportFileDrags = false;
        int initialWidth = 800, initialHeight = 600;
        /** Take the process of startContentProcessAhead(), or start one when the view is made. */
        bool startContentProcessAhead = false;
    };

    /** Nothing when GTK is not running. Message thread only. */
    static std::unique_ptr<NativeWebView> create (NativeWebViewOwner& owner, const Setup& setup);

    /** Starts a web-content process in a hidden view of its own (showing "about:blank")
        for the next view whose Setup asks for it; that view then holds the hidden one
        for as long as it lives. Nothing when GTK is not running or one is already
        waiting. Message thread only. */
    static void startContentProcessAhead();

    /** True while a process of startContentProcessAhead() waits for its view. */
    static bool hasContentProcessWaiting();

    virtual ~NativeWebView() = default;

    /** The X window of the plug that holds the view. */
    virtual unsigned long getPlugWindowId() const = 0;

    virtual void load (const juce::String& url) = 0;
    virtual void stop() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void reload() = 0;

    /** Loads a plain text page at "about:blank" (the load error page, a hidden view's
        empty page); loads of "about:blank" report no load notices. */
    virtual void showPlainText (const juce::String& text) = 0;

    /** The address of the top frame's document. */
    virtual juce::String currentUrl() const = 0;

    /** Evaluates a script in the top frame's main world. */
    virtual void evaluate (const juce::String& script, WebBrowserComponent::EvaluationCallback callback) = 0;

    virtual void setBackgroundColour (juce::Colour colour) = 0;

    /** How many times the view has drawn into its window. */
    virtual std::uint64_t getFramesDrawn() const noexcept = 0;

    /** Asks the view to draw its last frame into its window again at the next frame. */
    virtual void queueDraw() = 0;

    /** The page's zoom: 1 shows one CSS pixel per GTK pixel. */
    virtual void setZoom (double zoom) = 0;

    /** Ends the web-content process (as a crash would, for tests and recovery drills). */
    virtual void terminateWebProcess() = 0;

    /** Feeds a drag as the GTK signals would (for tests). */
    virtual void simulateFileDrop (const juce::String& uriList, int x, int y) = 0;
};
} // namespace quillmoor::webview
