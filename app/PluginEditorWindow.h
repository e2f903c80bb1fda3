#pragma once

#include "app/FloatingPluginWindow.h"
#include "app/RendererRecoveryPolicy.h"
#include "app/webview/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace quillmoor
{
/** The web view of a plug-in window's page; reports the death of its content process. */
class PluginWindowWebView final : public WebBrowserComponent
{
public:
    explicit PluginWindowWebView (const Options& options) : WebBrowserComponent (options) {}

    /** Receives the reason when the web content process dies; without it the death is
        only reported to diagnostics. */
    std::function<void (const juce::String&)> onTerminated;

    void webProcessTerminated (const juce::String& reason) override;
};

/** The content of a plug-in window: the page, and for a plug-in with its own editor that
    editor below the page's strip. Destroys the editor before the page. */
class PluginWindowContent final : public juce::Component
{
public:
    /** Height of the page's strip above a plug-in's own editor. */
    static constexpr int chromeHeight = 76;

    PluginWindowContent (std::unique_ptr<PluginWindowWebView> webView, bool isExternal);
    ~PluginWindowContent() override;

    PluginWindowWebView* getWebView() const noexcept { return webView.get(); }
    juce::Component* getNativeEditor() const noexcept { return nativeEditor.get(); }
    void setNativeEditor (std::unique_ptr<juce::Component> editor);

    /** Called when the plug-in's editor cannot be laid out. */
    std::function<void (const juce::String&)> onError;

    void resized() override;

private:
    std::unique_ptr<PluginWindowWebView> webView;
    std::unique_ptr<juce::Component> nativeEditor;
    bool isExternal;
};

/** The floating window (above its owner) that shows one insert's editor: a built-in
    plug-in's page, which gives the window its size, or a strip page (name, bypass, key
    input, status) above an external plug-in's own editor.

    The window is revealed only once its page has painted and, for an external plug-in,
    once the editor is in place, has failed, or is held back after a crash. The page hears
    of the window's state as "pluginWindowState" {insertId, status, message?}: "loading",
    "ready", "error" or "editorCrashed". Message thread. */
class PluginEditorWindow final : public FloatingPluginWindow, private juce::Timer
{
public:
    using OptionsFactory = std::function<WebBrowserComponent::Options (const juce::String& insertId, juce::Component::SafePointer<juce::Component> window)>;
    using UrlFactory = std::function<juce::String (const juce::String& surface, const juce::String& insertId)>;

    static constexpr juce::uint32 backgroundArgb = 0xff191919;

    /** Sizes a window keeps at least (built-in page; external strip and editor). */
    static constexpr int minimumWidth = 320;
    static constexpr int minimumBuiltInHeight = 240;
    static constexpr int minimumExternalHeight = 180;

    /** Largest pushed event, in bytes of JSON text. */
    static constexpr int maximumEventBytes = 16384;

    PluginEditorWindow (const juce::String& title, const juce::String& insertId, bool isExternal, const OptionsFactory& makeOptions,
                        const UrlFactory& urlFor, juce::Component::SafePointer<juce::Component> owner,
                        std::function<void (PluginEditorWindow*)> onClose, std::function<void()> requestAttach);
    ~PluginEditorWindow() override;

    const juce::String& getInsertId() const noexcept { return insertId; }
    bool isExternalPlugin() const noexcept { return isExternal; }
    const juce::String& getPageUrl() const noexcept { return pageUrl; }
    const juce::String& getStatus() const noexcept { return status; }
    const juce::String& getMessage() const noexcept { return message; }
    bool isRevealed() const noexcept { return revealed; }
    bool isHeldForCrashGuard() const noexcept { return heldForCrashGuard; }
    bool isOpenAnywayApproved() const noexcept { return openAnywayApproved; }
    bool hasNativeEditor() const { return content != nullptr && content->getNativeEditor() != nullptr; }
    PluginWindowContent* getContent() const noexcept { return content; }

    /** Loads the page; an external window's attach timer starts. */
    void loadPage();

    /** Stores the state and pushes it to the page. */
    void emitState (const juce::String& status, const juce::String& message);

    /** Pushes {"event", "data"} into the page; a JSON text over `maximumEventBytes` is dropped. */
    void emitEvent (const juce::String& event, const juce::var& data);

    /** The editor cannot be shown: the page says why, and the window is revealed. */
    void emitError (const juce::String& message);

    /** The editor crashed the program while opening before: it stays closed until the user
        opens it anyway. */
    void holdForCrashGuard (const juce::String& pluginName);
    void approveOpenAnyway();

    /** Puts a plug-in's own editor below the strip, sized to it; false (with `error`) when
        it cannot be placed. */
    bool attachNativeEditor (std::unique_ptr<juce::AudioProcessorEditor> editor, juce::String& error);

    /** The page has loaded (asks for the native editor 1 ms later when there is none). */
    void markWebSurfaceReady();
    void markPresentReady();

    /** Takes the page's content size (clamped to the work area less 40 pixels) and keeps
        the window 20 pixels inside the work area; `lockSize` fixes it there. */
    void fitContentSizeIntoWorkArea (int contentWidth, int contentHeight, int minimumHeight, bool lockSize);

    /** Reveals the window once everything it waits for is there; once only. */
    void revealSurfaceIfReady();

    /** Receives each key the plug-in's own editor did not use, as the page's key object. */
    std::function<void (const juce::var&)> onKey;

    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress&) override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }

private:
    void timerCallback() override;
    void handleRendererTerminated (const juce::String& reason);
    void fitToNativeEditor (int editorWidth, int editorHeight, bool resizable);

    juce::String insertId;
    bool isExternal;
    bool heldForCrashGuard = false;
    bool openAnywayApproved = false;
    PluginWindowContent* content = nullptr; // owned as the window's content
    std::function<void (PluginEditorWindow*)> onClose;
    std::function<void()> requestAttach;
    int lastEditorWidth = 0, lastEditorHeight = 0;
    juce::String status, message;
    juce::String pageUrl;
    RendererRecoveryPolicy recoveryPolicy;
    bool webSurfaceReady = false;
    bool presentReady = false;
    bool editorFailed = false;
    bool revealed = false;

    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindow)
};
} // namespace quillmoor
