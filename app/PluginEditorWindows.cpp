/*
 * Keeps one editor window per insert id and, beside it in maps under the same id, the probe and
 * gesture relay of an attached external editor. Opening stores the window first and then loads its
 * page; an external plug-in's own editor follows in a separate attach step, which the window
 * requests through a callback. Attaching runs plug-in code that may change anything, so window,
 * plug-in and processor are looked up again afterwards. Close requests made here go through the
 * insert manager, while close takes the entries apart in a fixed order. A timer runs delayed
 * crash-guard work.
 */
#include "app/PluginEditorWindows.h"

#include "app/QuillmoorWindowChrome.h"
#include "app/X11ErrorGuard.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "bridge/ExternalEditorCalls.h"
#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "inserts/UnavailableInsertPlugin.h"

namespace quillmoor
{
namespace
{
// A null plug-in gives null, so the result of a failed lookup can be passed in unchecked.
audioengine::ExternalPlugin* asExternal (audioengine::Plugin* plugin)
{
    return dynamic_cast<audioengine::ExternalPlugin*> (plugin);
}

/** How long a released probe stays alive: a processor may still be calling it. */
constexpr int probeKeepAliveMs = 2000;
} // namespace

// The clock is kept by reference: setup.clock must not be null and must outlive this object.
PluginEditorWindows::PluginEditorWindows (InsertManager& insertManager, bridge::ExternalEditorCalls& calls,
                                          juce::Component::SafePointer<juce::Component> ownerWindow, Setup setup)
    : inserts (insertManager), editorCalls (calls), owner (ownerWindow), makeOptions (std::move (setup.makeOptions)),
      urlFor (std::move (setup.urlFor)), clock (*setup.clock), crashGuard (setup.pedalFile, setup.crashListFile)
{
    inserts.setEditorWindows (this);
    x11errorguard::install();
}

PluginEditorWindows::~PluginEditorWindows()
{
    // The windows are closed through the insert manager, so it keeps its pointer to this object
    // until closeAll has returned.
    stopTimer();
    closeAll();
    inserts.setEditorWindows (nullptr);
}

PluginEditorWindow* PluginEditorWindows::find (const juce::String& insertId) const
{
    const auto found = windows.find (insertId);
    return found != windows.end() ? found->second.get() : nullptr;
}

void PluginEditorWindows::emitToAll (const juce::String& event, const juce::var& data)
{
    for (const auto& [id, window] : windows)
        window->emitEvent (event, data);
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
    // An unknown insert and one whose plug-in is unavailable get the same answer: no window.
    auto* plugin = inserts.findPluginById (insertId);
    if (plugin == nullptr || dynamic_cast<UnavailableInsertPlugin*> (plugin) != nullptr)
        return false;

    // A second request reuses the open window and counts as success; its page is not loaded again.
    if (auto* open = find (insertId))
    {
        open->yieldToOpenOverlays();
        open->bringToFrontWithoutFocus();
        return true;
    }

    if (makeOptions == nullptr || urlFor == nullptr)
        return false;

    const bool external = asExternal (plugin) != nullptr;
    // The callbacks below hold a weak reference, so one that fires after this object has gone does
    // nothing.
    const juce::WeakReference<PluginEditorWindows> self (this);

    auto window = std::make_unique<PluginEditorWindow> (
        plugin->getName(), insertId, external, makeOptions, urlFor, owner,
        [self, insertId] (PluginEditorWindow* w)
        {
            // The pointer is compared as well as the id: a late call from an old window must not
            // close a newer one opened for the same insert.
            if (self != nullptr && self->find (insertId) == w)
                self->inserts.closeEditorWindow (insertId);
        },
        [self, insertId]
        {
            if (self != nullptr)
                self->tryAttachExternalEditor (insertId);
        });

    auto* w = window.get();
    // Stored before the page loads, because the callbacks and page commands find the window by its
    // id. The raw pointer stays valid, as the move only passes on ownership.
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
        // An external plug-in's window starts as "loading" since its editor is attached later; a
        // built-in one has only its page and is ready at once.
        w->emitState (external ? "loading" : "ready", {});

        // Shown, not yet revealed: the page paints first.
        w->setVisible (true);
        QuillmoorWindowChrome::applyPluginWindowShape (*w);
        QuillmoorWindowChrome::applyWebViewBackgroundFix (*w, juce::Colour (PluginEditorWindow::backgroundArgb));
    }
    catch (...)
    {
        // A window that failed halfway is already in the map, so it is closed like an open one
        // instead of being left there.
        inserts.closeEditorWindow (insertId);
        return false;
    }
    // Looked up rather than assumed: a window closed during the steps above gives false.
    return isOpen (insertId);
}

void PluginEditorWindows::afterEditorCode()
{
    x11errorguard::restoreIfReplaced();
}

void PluginEditorWindows::tryAttachExternalEditor (const juce::String& insertId)
{
    // Safe to repeat: a call for a closed window, or for one that already has its editor, ends
    // here.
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
        // While the plug-in is still initialising nothing is reported, and a later attempt
        // decides. Once that has ended without a processor, the load error is shown, or the
        // general text if there is none.
        if (! external->isInitialisingAsync())
            window->emitError (external->getLoadError().isNotEmpty() ? external->getLoadError() : "The plugin editor could not be initialized.");
        return;
    }

    const auto name = external->getName();
    // The key is made from the plug-in's description, not the insert id, so a listed plug-in is
    // held in whichever insert it sits, until that window is approved.
    const auto key = external->desc.createIdentifierString();
    if (crashGuard.isListed (key) && ! window->isOpenAnywayApproved())
    {
        window->holdForCrashGuard (name);
        return;
    }

    // Named in the pedal before any of the editor's code runs.
    crashGuard.arm (insertId, key, name, nowMs());
    bool attached = false;
    // Remembered before the editor's code runs; a different number afterwards means the Edit was
    // changed meanwhile.
    const auto generation = inserts.getEngineManager().getEditGeneration();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::String error;

    // Structural commands that arrive while the plug-in's code runs wait for it.
    editorCalls.beginExternalEditorCall();
    try
    {
        // A throw while the editor is made leaves it null and ends as an error text in the window;
        // the generic editor replaces only a missing one, not one that threw.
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
        afterEditorCode();

        // An editor of no size crashes the program once shown: it is destroyed unseen.
        if (editor != nullptr && (editor->getWidth() <= 0 || editor->getHeight() <= 0))
        {
            editor.reset();
            afterEditorCode();
        }

        // Looked up again because the editor's code may have let the window be closed, which would
        // leave the old pointer dangling.
        window = find (insertId);
        if (window == nullptr)
        {
            // Destroying an editor runs plug-in code too, so it happens before the external call
            // is ended.
            editor.reset();
            afterEditorCode();
        }
        else if (editor == nullptr)
        {
            error = "The plugin editor could not be opened.";
        }
        else if (inserts.getEngineManager().getEditGeneration() != generation || asExternal (inserts.findPluginById (insertId)) != external
                 || external->getAudioPluginInstance() != instance)
        {
            // This editor belongs to a plug-in or processor that may no longer be the insert's, so
            // it is not shown.
            editor.reset();
            afterEditorCode();
            error = "The plugin changed while its editor was opening.";
        }
        else
        {
            attached = window->attachNativeEditor (std::move (editor), error);
            afterEditorCode();
            if (! attached && error.isEmpty())
                error = "The plugin editor could not be attached.";
        }
    }
    catch (...)
    {
        // The call must be ended on this path too, or waiting structural commands would stay held
        // back.
        editorCalls.endExternalEditorCall();
        crashGuard.disarm (insertId);
        throw;
    }
    editorCalls.endExternalEditorCall();

    // With the window gone there is nobody to tell, so only the guard is disarmed. After a
    // successful attach the guard stays armed past this point.
    if (! attached)
    {
        crashGuard.disarm (insertId);
        if (window != nullptr && error.isNotEmpty())
            window->emitError (error);
        return;
    }

    // An editor that survives its first seconds leaves the crash list.
    const juce::WeakReference<PluginEditorWindows> self (this);
    deadlines.callAfter (PluginEditorCrashGuard::cleanUpDelayMs, [self]
    {
        if (self != nullptr)
            self->crashGuard.cleanUp (self->nowMs());
    });

    // A counted reference keeps the plug-in object alive for the check below, which tells whether
    // a processor is still the plug-in's current one.
    const audioengine::Plugin::Ptr plugin (external);
    const Clock* probeClock = &clock;
    probes[insertId] = std::make_shared<EditorStateProbe> (
        *instance, [probeClock] { return static_cast<double> (probeClock->steadyMillis()); },
        [plugin] (juce::AudioProcessor* p)
        {
            auto* e = dynamic_cast<audioengine::ExternalPlugin*> (plugin.get());
            return e != nullptr && e->getAudioPluginInstance() == p;
        });
    // The probe is stored first, because readingOf takes the last event time from it.
    changeWatch.editorAttached (insertId, readingOf (insertId));

    relays[insertId] = std::make_unique<ExternalParameterGestureRelay> (
        *external, instance, insertId,
        [self] (const juce::var& event)
        {
            if (self != nullptr && self->onAutomationRequest != nullptr)
                self->onAutomationRequest (event);
        },
        inserts.getHostChangeDepthPointer(), [this] { return nowMs(); });

    // Attaching starts the timer when needed; timerCallback stops it again once no window and no
    // deadline is left.
    if (! isTimerRunning())
        startTimer (50);
}

PluginEditorChangeWatch::Reading PluginEditorWindows::readingOf (const juce::String& insertId) const
{
    PluginEditorChangeWatch::Reading reading;
    // Without a valid state the fingerprint stays at its default and the reading is not marked
    // valid, yet the probe's event time is still filled in.
    if (const auto state = inserts.readPluginState (insertId); state.valid)
    {
        reading.fingerprint = state.fingerprint;
        reading.valid = true;
    }
    if (const auto found = probes.find (insertId); found != probes.end())
        reading.lastEditorEventMs = found->second->getLastEventMs();
    return reading;
}

void PluginEditorWindows::hostChanging (const juce::String& insertId)
{
    // An empty id stands for all watched inserts.
    const auto ids = insertId.isEmpty() ? changeWatch.watchedInsertIds() : juce::StringArray { insertId };
    for (const auto& id : ids)
        if (changeWatch.isWatched (id))
            changeWatch.hostChanging (id, readingOf (id), nowMs());
}

void PluginEditorWindows::hostChanged (const juce::String& insertId)
{
    // As in hostChanging, an empty id means all watched inserts; each gets a host window that ends
    // hostWindowMs from now.
    const auto ids = insertId.isEmpty() ? changeWatch.watchedInsertIds() : juce::StringArray { insertId };
    for (const auto& id : ids)
        changeWatch.setHostChangeUntil (id, nowMs() + PluginEditorChangeWatch::hostWindowMs);
}

bool PluginEditorWindows::pollEditorChanges (std::int64_t changeMarker)
{
    // While plug-in editor code is running its state is not read; the check is left to a later
    // poll.
    if (editorCalls.isCallActive())
        return false;

    // A knob turned in a plug-in's own editor need not move the session's change marker:
    // what the open editors' probes heard counts as a change too.
    std::int64_t heard = 0;
    for (const auto& [id, probe] : probes)
        heard += probe->getParameterChanges() + probe->getGestureBegins() + probe->getProcessorChanges();

    // Mixes both counts into one marker: with changeMarker 8, heard 0 gives 4 and heard 1 gives (8
    // ^ 2) >> 1 = 5, so a knob turn shows although the session marker stood still. The unsigned
    // shift keeps the result from being negative.
    const auto marker = static_cast<std::int64_t> ((static_cast<std::uint64_t> (changeMarker) ^ (static_cast<std::uint64_t> (heard) << 1)) >> 1);
    return changeWatch.poll (marker, nowMs(), [this] (const juce::String& id) { return readingOf (id); });
}

void PluginEditorWindows::timerCallback()
{
    deadlines.runDueCalls();
    if (windows.empty() && deadlines.isEmpty())
        stopTimer();
}

void PluginEditorWindows::close (const juce::String& insertId)
{
    // Closing an insert without a window does nothing, so a repeated close is harmless.
    const auto found = windows.find (insertId);
    if (found == windows.end())
        return;

    // What the editor changed up to now, unless its code is running (the reading would be invalid).
    if (changeWatch.isWatched (insertId))
        changeWatch.editorClosing (insertId, editorCalls.isCallActive() ? PluginEditorChangeWatch::Reading {} : readingOf (insertId), nowMs());

    // The probe stays alive a while (its processor may still be calling it), the plug-in it
    // held only until the window and its editor are gone: the Edit may go soon after.
    EditorStateProbe::IsCurrent heldUntilClosed;
    if (auto probe = probes.find (insertId); probe != probes.end())
    {
        auto kept = probe->second;
        probes.erase (probe);
        // The check handed back holds the plug-in reference; this local outlives the window, which
        // is destroyed further down.
        heldUntilClosed = kept->detach();
        // The captured pointer is what keeps the probe alive for the delay; it is freed with the
        // callback.
        juce::Timer::callAfterDelay (probeKeepAliveMs, [kept, insertId] { logLine ("[plugin-window] the closed editor's probe of " + insertId + " is released"); });
    }
    relays.erase (insertId);
    crashGuard.disarm (insertId);

    // Taken out of the map before it is destroyed, so code that runs during the closing no longer
    // finds it by id.
    auto window = std::move (found->second);
    windows.erase (found);
    window->hideReturningFocusToOwner();
    // Asked before the reset, since the window cannot answer afterwards.
    const bool hadNativeEditor = window->hasNativeEditor();
    window.reset();
    if (hadNativeEditor)
        afterEditorCode();
}

void PluginEditorWindows::closeAll()
{
    // Runs over a copy of the ids, because closing erases entries from the map.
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
    // Closing waits for a later message, so the window is not destroyed inside the call that asked
    // for it. If it was closed or replaced by then, nothing happens.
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

    // A size below 1 in either direction is not used for fitting, but the page still gets its
    // state and is marked ready.
    const bool sized = contentWidth >= 1 && contentHeight >= 1;
    // A held window with a usable size stops here, without the state message or the ready mark; an
    // external plug-in's window is fitted to the page.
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
    // Approval counts only while the window is held and has no editor, so a late or repeated
    // request from the page is ignored.
    if (auto* window = find (insertId); window != nullptr && window->isExternalPlugin() && ! window->hasNativeEditor() && window->isHeldForCrashGuard())
        window->approveOpenAnyway();
}
} // namespace quillmoor
