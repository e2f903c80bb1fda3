#pragma once

#include "app/PluginEditorWindow.h"
#include "commands/PluginWindowCommands.h"
#include "inserts/InsertManager.h"

#include <map>
#include <memory>

namespace quillmoor
{
namespace bridge
{
class ExternalEditorCalls;
}

/** The open plug-in editor windows, one per insert id, and everything done to them: opening
    (or bringing forward), attaching an external plug-in's own editor, the commands of the
    windows' pages, the main page's overlays, and closing (the insert's deletion or move, a
    new session, the session picker, quitting). Message thread. */
class PluginEditorWindows final : public InsertEditorWindows, public commands::PluginWindowTarget
{
public:
    PluginEditorWindows (InsertManager&, bridge::ExternalEditorCalls&, juce::Component::SafePointer<juce::Component> owner,
                         PluginEditorWindow::OptionsFactory makeOptions, PluginEditorWindow::UrlFactory urlFor);
    ~PluginEditorWindows() override;

    /** Receives each key a plug-in's own editor passed on (the main page's shortcut). */
    std::function<void (const juce::var&)> onPluginWindowKey;

    /** The open window of an insert, or null. */
    PluginEditorWindow* find (const juce::String& insertId) const;

    /** The main page's overlays, for every open window and those opened later. */
    void setInAppOverlays (const juce::Array<InAppOverlay>& overlays);

    void closeAll();

    /** Tries to put the external plug-in's own editor into its window (the window asks
        again every 100 ms until the plug-in has a processor or has failed). */
    void tryAttachExternalEditor (const juce::String& insertId);

    //==============================================================================
    // InsertEditorWindows
    bool isOpen (const juce::String& insertId) const override { return find (insertId) != nullptr; }
    juce::StringArray openInsertIds() const override;
    void close (const juce::String& insertId) override;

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
    InsertManager& inserts;
    bridge::ExternalEditorCalls& editorCalls;
    juce::Component::SafePointer<juce::Component> owner;
    PluginEditorWindow::OptionsFactory makeOptions;
    PluginEditorWindow::UrlFactory urlFor;
    juce::Array<InAppOverlay> inAppOverlays;
    std::map<juce::String, std::unique_ptr<PluginEditorWindow>> windows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEditorWindows)
    JUCE_DECLARE_NON_COPYABLE (PluginEditorWindows)
};
} // namespace quillmoor
