#pragma once

#include "app/PluginEditorWindow.h"
#include "commands/PluginWindowCommands.h"
#include "foundation/Clock.h"
#include "foundation/ClockDeadlines.h"
#include "inserts/InsertManager.h"
#include "pluginwindows/EditorStateProbe.h"
#include "pluginwindows/ExternalParameterGestureRelay.h"
#include "pluginwindows/PluginEditorChangeWatch.h"
#include "pluginwindows/PluginEditorCrashGuard.h"

#include <map>
#include <memory>

namespace quillmoor
{
namespace bridge
{
class ExternalEditorCalls;
}

/** The open plug-in editor windows, one per insert id, and everything done to them: opening
    (or bringing forward), attaching an external plug-in's own editor under the crash guard,
    watching what that editor changes and relaying its gestures, the commands of the
    windows' pages, the main page's overlays, and closing (the insert's deletion or move, a
    new session, the session picker, quitting).

    Every call into a plug-in's editor code is bracketed as an external editor call, so
    structural commands that arrive meanwhile wait until it has returned; X errors and
    replaced X error handlers are dealt with after each. Message thread. */
class PluginEditorWindows final : public InsertEditorWindows, public commands::PluginWindowTarget, private juce::Timer
{
public:
    struct Setup
    {
        PluginEditorWindow::OptionsFactory makeOptions;
        PluginEditorWindow::UrlFactory urlFor;
        /** The crash guard's pedal and list files. */
        juce::File pedalFile, crashListFile;
        /** The clock of the crash guard, the change watch and the gesture relays. */
        const Clock* clock = &Clock::system();
    };

    PluginEditorWindows (InsertManager&, bridge::ExternalEditorCalls&, juce::Component::SafePointer<juce::Component> owner, Setup);
    ~PluginEditorWindows() override;

    /** Receives each key a plug-in's own editor passed on (the main page's shortcut). */
    std::function<void (const juce::var&)> onPluginWindowKey;

    /** Receives each gesture a plug-in's own editor made ("insertAutomationRequest"). */
    std::function<void (const juce::var&)> onAutomationRequest;

    /** The open window of an insert, or null. */
    PluginEditorWindow* find (const juce::String& insertId) const;

    /** Pushes one event into every open window's page. */
    void emitToAll (const juce::String& event, const juce::var& data);

    /** The main page's overlays, for every open window and those opened later. */
    void setInAppOverlays (const juce::Array<InAppOverlay>& overlays);

    void closeAll();

    /** Tries to put the external plug-in's own editor into its window (the window asks
        again every 100 ms until the plug-in has a processor or has failed). */
    void tryAttachExternalEditor (const juce::String& insertId);

    /** The periodic check of what open editors changed, after the session's change marker
        moved; true when an editor changed its plug-in (the session is then edited). */
    bool pollEditorChanges (std::int64_t changeMarker);

    PluginEditorCrashGuard& getCrashGuard() noexcept { return crashGuard; }
    PluginEditorChangeWatch& getChangeWatch() noexcept { return changeWatch; }
    ClockDeadlines& getDeadlines() noexcept { return deadlines; }

    //==============================================================================
    // InsertEditorWindows
    bool isOpen (const juce::String& insertId) const override { return find (insertId) != nullptr; }
    juce::StringArray openInsertIds() const override;
    void close (const juce::String& insertId) override;
    void hostChanging (const juce::String& insertId) override;
    void hostChanged (const juce::String& insertId) override;

    //==============================================================================
    // commands::PluginWindowTarget
    bool openInsertEditor (const juce::String& insertId) override;
    bool hasWindow (const juce::String& insertId) const override { return isOpen (insertId); }
    void closeLater (const juce::String& insertId) override;
    void beginDrag (const juce::String& insertId) override;
    void pageReady (const juce::String& insertId, int contentWidth, int contentHeight) override;
    void presentReady (const juce::String& insertId) override;
    void openAnyway (const juce::String& insertId) override;

private:
    double nowMs() const { return static_cast<double> (clock.steadyMillis()); }
    PluginEditorChangeWatch::Reading readingOf (const juce::String& insertId) const;
    void afterEditorCode();
    void timerCallback() override;

    InsertManager& inserts;
    bridge::ExternalEditorCalls& editorCalls;
    juce::Component::SafePointer<juce::Component> owner;
    PluginEditorWindow::OptionsFactory makeOptions;
    PluginEditorWindow::UrlFactory urlFor;
    const Clock& clock;
    ClockDeadlines deadlines { clock };
    PluginEditorCrashGuard crashGuard;
    PluginEditorChangeWatch changeWatch;
    juce::Array<InAppOverlay> inAppOverlays;
    std::map<juce::String, std::shared_ptr<EditorStateProbe>> probes;
    std::map<juce::String, std::unique_ptr<ExternalParameterGestureRelay>> relays;
    std::map<juce::String, std::unique_ptr<PluginEditorWindow>> windows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEditorWindows)
    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindows)
};
} // namespace quillmoor
