#include "app/PluginEditorWindows.h"

#include "app/QuillmoorWindowChrome.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "bridge/ExternalEditorCalls.h"
#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "inserts/UnavailableInsertPlugin.h"

namespace quillmoor
{
namespace
{
audioengine::ExternalPlugin* asExternal (audioengine::Plugin* plugin)
{
    return dynamic_cast<audioengine::ExternalPlugin*> (plugin);
}
} // namespace

PluginEditorWindows::PluginEditorWindows (InsertManager& insertManager, bridge::ExternalEditorCalls& calls,
                                          juce::Component::SafePointer<juce::Component> ownerWindow,
                                          PluginEditorWindow::OptionsFactory optionsFactory, PluginEditorWindow::UrlFactory urlFactory)
    : inserts (insertManager), editorCalls (calls), owner (ownerWindow), makeOptions (std::move (optionsFactory)), urlFor (std::move (urlFactory))
{
    inserts.setEditorWindows (this);
}

PluginEditorWindows::~PluginEditorWindows()
{
    closeAll();
    inserts.setEditorWindows (nullptr);
}

PluginEditorWindow* PluginEditorWindows::find (const juce::String& insertId) const
{
    const auto found = windows.find (insertId);
    return found != windows.end() ? found->second.get() : nullptr;
}

juce::StringArray PluginEditorWindows::openInsertIds() const
{
    juce::StringArray ids;
    for (const auto& [id, window] : windows)
        ids.add (id);
    return ids;
}

bool PluginEditorWindows::openInsertEditor (const juce::String& insertId)
{
    auto* plugin = inserts.findPluginById (insertId);
    if (plugin == nullptr || dynamic_cast<UnavailableInsertPlugin*> (plugin) != nullptr)
        return false;

    if (auto* open = find (insertId))
    {
        open->yieldToOpenOverlays();
        open->bringToFrontWithoutFocus();
        return true;
    }

    if (makeOptions == nullptr || urlFor == nullptr)
        return false;

    const bool external = asExternal (plugin) != nullptr;
    const juce::WeakReference<PluginEditorWindows> self (this);

    auto window = std::make_unique<PluginEditorWindow> (
        plugin->getName(), insertId, external, makeOptions, urlFor, owner,
        [self, insertId] (PluginEditorWindow* w)
        {
            if (self != nullptr && self->find (insertId) == w)
                self->inserts.closeEditorWindow (insertId);
        },
        [self, insertId]
        {
            if (self != nullptr)
                self->tryAttachExternalEditor (insertId);
        });

    auto* w = window.get();
    windows.emplace (insertId, std::move (window));

    try
    {
        w->onKey = [self] (const juce::var& key)
        {
            if (self != nullptr && self->onPluginWindowKey != nullptr)
                self->onPluginWindowKey (key);
        };

        // A window opened from a menu does not go straight behind the main window.
        w->setInAppOverlays (inAppOverlays);
        w->yieldToOpenOverlays();

        w->loadPage();
        w->emitState (external ? "loading" : "ready", {});

        // Shown, not yet revealed: the page paints first.
        w->setVisible (true);
        QuillmoorWindowChrome::applyPluginWindowShape (*w);
        QuillmoorWindowChrome::applyWebViewBackgroundFix (*w, juce::Colour (PluginEditorWindow::backgroundArgb));
    }
    catch (...)
    {
        inserts.closeEditorWindow (insertId);
        return false;
    }
    return isOpen (insertId);
}

void PluginEditorWindows::tryAttachExternalEditor (const juce::String& insertId)
{
    auto* window = find (insertId);
    if (window == nullptr || window->hasNativeEditor())
        return;

    auto* external = asExternal (inserts.findPluginById (insertId));
    if (external == nullptr)
    {
        window->emitError ("The plugin was removed before its editor loaded.");
        return;
    }

    auto* instance = external->getAudioPluginInstance();
    if (instance == nullptr)
    {
        if (! external->isInitialisingAsync())
            window->emitError (external->getLoadError().isNotEmpty() ? external->getLoadError() : "The plugin editor could not be initialized.");
        return;
    }

    const auto generation = inserts.getEngineManager().getEditGeneration();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    // Structural commands that arrive while the plug-in's code runs wait for it.
    editorCalls.beginExternalEditorCall();
    try
    {
        editor.reset (instance->hasEditor() ? instance->createEditorIfNeeded() : nullptr);
        if (editor == nullptr)
            editor = std::make_unique<juce::GenericAudioProcessorEditor> (*instance);
    }
    catch (...)
    {
        editor.reset();
    }

    window = find (insertId);
    if (window == nullptr)
    {
        editor.reset();
        editorCalls.endExternalEditorCall();
        return;
    }

    juce::String error;
    if (editor == nullptr)
    {
        error = "The plugin editor could not be opened.";
    }
    else if (inserts.getEngineManager().getEditGeneration() != generation || asExternal (inserts.findPluginById (insertId)) != external
             || external->getAudioPluginInstance() != instance)
    {
        editor.reset();
        error = "The plugin changed while its editor was opening.";
    }
    else if (! window->attachNativeEditor (std::move (editor), error))
    {
        editor.reset();
        if (error.isEmpty())
            error = "The plugin editor could not be attached.";
    }
    editorCalls.endExternalEditorCall();

    if (error.isNotEmpty())
        window->emitError (error);
}

void PluginEditorWindows::close (const juce::String& insertId)
{
    const auto found = windows.find (insertId);
    if (found == windows.end())
        return;

    auto window = std::move (found->second);
    windows.erase (found);
    window->hideReturningFocusToOwner();
    window.reset();
}

void PluginEditorWindows::closeAll()
{
    for (const auto& id : openInsertIds())
        inserts.closeEditorWindow (id);
}

void PluginEditorWindows::setInAppOverlays (const juce::Array<InAppOverlay>& overlays)
{
    inAppOverlays = overlays;
    for (auto& [id, window] : windows)
        window->setInAppOverlays (inAppOverlays);
}

void PluginEditorWindows::closeLater (const juce::String& insertId)
{
    const juce::WeakReference<PluginEditorWindows> self (this);
    const juce::Component::SafePointer<PluginEditorWindow> window (find (insertId));
    juce::MessageManager::callAsync ([self, window, insertId]
    {
        if (self != nullptr && window != nullptr && self->find (insertId) == window.getComponent())
            self->inserts.closeEditorWindow (insertId);
    });
}

void PluginEditorWindows::beginDrag (const juce::String& insertId)
{
    if (auto* window = find (insertId))
        QuillmoorWindowChrome::beginMacWindowDrag (*window);
}

void PluginEditorWindows::pageReady (const juce::String& insertId, int contentWidth, int contentHeight)
{
    auto* window = find (insertId);
    if (window == nullptr)
        return;

    const bool sized = contentWidth >= 1 && contentHeight >= 1;
    if (sized && window->isHeldForCrashGuard())
    {
        if (window->isExternalPlugin())
            window->fitContentSizeIntoWorkArea (contentWidth, contentHeight, PluginEditorWindow::minimumExternalHeight, false);
        return;
    }

    // A reloaded page learns where the window stands.
    window->emitState (window->getStatus(), window->getMessage());
    if (sized && ! window->isExternalPlugin())
        window->fitContentSizeIntoWorkArea (contentWidth, contentHeight, PluginEditorWindow::minimumBuiltInHeight, true);
    window->markWebSurfaceReady();
}

void PluginEditorWindows::presentReady (const juce::String& insertId)
{
    if (auto* window = find (insertId))
        window->markPresentReady();
}

void PluginEditorWindows::openAnyway (const juce::String& insertId)
{
    if (auto* window = find (insertId); window != nullptr && window->isExternalPlugin() && ! window->hasNativeEditor() && window->isHeldForCrashGuard())
        window->approveOpenAnyway();
}
} // namespace quillmoor
