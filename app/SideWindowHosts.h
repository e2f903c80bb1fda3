#pragma once

#include "app/MidiEditorWindow.h"
#include "pluginwindows/AutomationWindowRouter.h"
#include "pluginwindows/InAppOverlayYield.h"
#include "pluginwindows/MidiEditorWindowHost.h"
#include "pluginwindows/SideWindowPlacement.h"

#include <map>
#include <memory>

namespace quillmoor
{
namespace sidewindowplacement
{
/** The desktop's displays as the placement rules see them. */
std::vector<DisplayArea> desktopDisplays();
} // namespace sidewindowplacement

namespace midieditorwindow
{
/** Windows handed to deferred deletion: hidden and deleted by a posted message, never
    inside one of their own callbacks; whatever is left goes with the owner. */
class DeferredWindowDeletes
{
public:
    ~DeferredWindowDeletes();
    void deleteSoon (std::unique_ptr<MidiEditorWindow> window);

private:
    juce::Array<juce::Component::SafePointer<MidiEditorWindow>> pending;
};

/** The detached MIDI editor's window and its tool windows ("eventOperations",
    "eventList", "notationTrackSettings"): where they open, what their pages hear, and their
    deferred deletion. The editor window is transient for the main window while it is kept
    on top, a normal window otherwise; tool windows are transient for the editor window and
    never step below it. Message thread. */
class MidiEditorWindowHostImpl final : public MidiEditorWindowHost
{
public:
    struct Factories
    {
        MidiEditorWindow::OptionsFactory makeEditorOptions;
        std::function<juce::String (const juce::String& route)> editorUrlFor;
        std::function<WebBrowserComponent::Options (const juce::String& source, juce::Component::SafePointer<juce::Component>)> makeToolOptions;
        std::function<juce::String (const juce::String& tool, const juce::String& context)> toolUrlFor;
    };

    MidiEditorWindowHostImpl (juce::Component::SafePointer<juce::Component> owner, Factories, const Clock& clock);
    ~MidiEditorWindowHostImpl() override;

    std::function<void()> onWindowClosed;
    std::function<void (const juce::String& tool)> onToolWindowClosed;
    std::function<void (juce::Rectangle<int>)> onWindowBoundsChanged;

    bool openWindow (const juce::String& route, const juce::String& title, std::optional<juce::Rectangle<int>> bounds, bool focus) override;
    void retargetWindow (const juce::String& route, const juce::String& title, bool focus) override;
    void closeWindow() override;
    void emitToWindow (const juce::String& event, const juce::var& data) override;
    void revealWindow (bool focus) override;
    void beginDrag() override;
    void beginResize (const juce::String&) override {}
    void setKeepOnTop (bool keep) override;
    bool isWindowActive() const override;
    void openToolWindow (const juce::String& tool, const juce::String& context) override;
    void closeToolWindow (const juce::String& tool) override;
    void emitToToolWindow (const juce::String& tool, const juce::String& event, const juce::var& data) override;
    void revealToolWindow (const juce::String& tool) override;
    void beginToolWindowDrag (const juce::String& tool) override;
    void beginToolWindowResize (const juce::String&, const juce::String&) override {}

    void closeAllToolWindows();
    void setInAppOverlays (const juce::Array<InAppOverlay>& overlays);
    /** The main page shows a modal dialog (or no longer does): the editor window's hold. */
    void setOwnerModalOpen (bool open);

    MidiEditorWindow* getEditorWindow() const noexcept { return editorWindow.get(); }
    MidiEditorWindow* getToolWindow (const juce::String& tool) const;

private:
    FloatingPluginWindow::Layer editorLayer() const;

    juce::Component::SafePointer<juce::Component> owner;
    Factories factories;
    const Clock& clock;
    std::map<juce::String, std::unique_ptr<MidiEditorWindow>> toolWindows;
    std::unique_ptr<MidiEditorWindow> editorWindow;
    juce::Array<InAppOverlay> overlays;
    bool keepOnTop = false;
    DeferredWindowDeletes deletes; // last: destroyed first
};
} // namespace midieditorwindow

namespace automationwindow
{
/** The automation window: opened over the main window at 300 x 460, sized to what its page
    reports, revealed once the page has painted; a key-window watch while its page has a
    menu open. Message thread. */
class AutomationWindowHostImpl final : public AutomationWindowHost
{
public:
    AutomationWindowHostImpl (juce::Component::SafePointer<juce::Component> owner, midieditorwindow::MidiEditorWindow::OptionsFactory makeOptions,
                              juce::String pageUrl, const Clock& clock);
    ~AutomationWindowHostImpl() override;

    std::function<void()> onWindowClosed;
    std::function<void (bool frontmost)> onFrontmostChanged;

    bool openWindow() override;
    void bringToFront() override;
    void closeWindow() override;
    void emitToWindow (const juce::String& event, const juce::var& data) override;
    void revealWindow() override;
    void focusWindow() override;
    void watchKeyWindow (bool on) override;
    void beginDrag() override;
    void setContentSize (int width, int height) override;
    bool isFrontmost() const override;

    void setInAppOverlays (const juce::Array<InAppOverlay>& overlays);
    midieditorwindow::MidiEditorWindow* getWindow() const noexcept { return currentWindow.get(); }

private:
    static constexpr int keyWindowPollMs = 50;

    bool isKeyWindow() const;
    void pollKeyWindow();
    std::optional<juce::Rectangle<int>> anchor() const;

    juce::Component::SafePointer<juce::Component> owner;
    midieditorwindow::MidiEditorWindow::OptionsFactory makeWindowOptions;
    juce::String automationPageUrl;
    const Clock& clock;
    ClockDeadlines deadlines;
    int keyWindowPoll = 0;
    bool watching = false;
    std::unique_ptr<midieditorwindow::MidiEditorWindow> currentWindow;
    juce::Array<InAppOverlay> inAppOverlays;
    bool sizedSinceOpen = false;
    bool lastFrontmost = false;
    midieditorwindow::DeferredWindowDeletes deletes; // last: destroyed first
};
} // namespace automationwindow
} // namespace quillmoor
