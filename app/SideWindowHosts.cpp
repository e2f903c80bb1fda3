/*
 * Opens, places, updates and closes the MIDI editor window, its tool windows and the automation
 * window. An open call works out bounds from the current displays, builds a MidiEditorWindow with
 * its page address and web options, attaches callbacks, stores the window and then starts it. A
 * window's callbacks act only while it is still the stored one, so late calls from a replaced
 * window do nothing. Closing empties the slot first and passes the window to
 * DeferredWindowDeletes, which deletes it from a later message.
 */
#include "app/SideWindowHosts.h"

#include "app/QuillmoorWindowChrome.h"

namespace quillmoor
{
namespace chrome = QuillmoorWindowChrome;

namespace sidewindowplacement
{
// Reads the display list afresh on each call, so a monitor added or removed is seen by the next
// placement.
std::vector<DisplayArea> desktopDisplays()
{
    std::vector<DisplayArea> areas;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        areas.push_back ({ display.totalArea, display.userArea, display.isMain });
    return areas;
}
} // namespace sidewindowplacement

namespace midieditorwindow
{
namespace
{
// The kind is also the key of the open window in toolWindows. The preferred size goes to placement
// and the minimum to the window: "eventList" asks for 520 x 520 with a minimum of 420 x 280.
struct ToolKind
{
    const char* kind;
    const char* title;
    juce::Point<int> preferred, minimum;
};

constexpr ToolKind toolKinds[] = {
    { "eventOperations", "Event Operations", { 610, 470 }, { 460, 340 } },
    { "eventList", "MIDI Event List", { 520, 520 }, { 420, 280 } },
    { "notationTrackSettings", "Notation Display Track Settings", { 340, 346 }, { 320, 330 } },
};

const ToolKind* toolKindOf (const juce::String& kind)
{
    for (const auto& tool : toolKinds)
        if (kind == tool.kind)
            return &tool;
    return nullptr;
}

constexpr const char* toolSourcePrefix = "#midi-tool-window:";
} // namespace

DeferredWindowDeletes::~DeferredWindowDeletes()
{
    for (auto& window : pending)
        delete window.getComponent();
}

// Takes ownership; null is accepted, so callers can pass an empty slot unchecked. The window is
// marked as closing at once, although hiding and deletion wait for the posted message.
void DeferredWindowDeletes::deleteSoon (std::unique_ptr<MidiEditorWindow> window)
{
    if (window == nullptr)
        return;

    window->markClosing();
    pending.removeIf ([] (const auto& p) { return p == nullptr; });
    const juce::Component::SafePointer<MidiEditorWindow> pointer (window.release());
    pending.add (pointer);
    // The message holds its own safe pointer and not this object, so it may run after the
    // destructor has deleted the window: the pointer is then null and nothing happens. In the same
    // way the destructor finds null for a window the message deleted.
    juce::MessageManager::callAsync ([pointer]
    {
        if (auto* w = pointer.getComponent())
        {
            w->hideReturningFocusToOwner();
            delete w;
        }
    });
}

MidiEditorWindowHostImpl::MidiEditorWindowHostImpl (juce::Component::SafePointer<juce::Component> ownerWindow, Factories f, const Clock& c)
    : owner (ownerWindow), factories (std::move (f)), clock (c)
{
}

// Deletes directly, without a posted message. Tool windows go before the editor window because
// they were created with it as their owner; windows still waiting in deletes follow when the
// members are destroyed.
MidiEditorWindowHostImpl::~MidiEditorWindowHostImpl()
{
    for (auto& [tool, window] : toolWindows)
        window->markClosing();
    toolWindows.clear();
    if (editorWindow != nullptr)
        editorWindow->markClosing();
    editorWindow.reset();
}

FloatingPluginWindow::Layer MidiEditorWindowHostImpl::editorLayer() const
{
    return keepOnTop ? FloatingPluginWindow::Layer::AboveOwner : FloatingPluginWindow::Layer::Standard;
}

MidiEditorWindow* MidiEditorWindowHostImpl::getToolWindow (const juce::String& tool) const
{
    const auto found = toolWindows.find (tool);
    return found != toolWindows.end() ? found->second.get() : nullptr;
}

// Replaces the open editor window and closes its tool windows, even when a missing factory then
// makes it return false.
bool MidiEditorWindowHostImpl::openWindow (const juce::String& route, const juce::String& title, std::optional<juce::Rectangle<int>> bounds, bool)
{
    closeAllToolWindows();
    deletes.deleteSoon (std::move (editorWindow));

    if (factories.makeEditorOptions == nullptr || factories.editorUrlFor == nullptr)
        return false;

    const auto placed = sidewindowplacement::midiEditorWindowBounds (sidewindowplacement::desktopDisplays(), bounds);
    auto window = std::make_unique<MidiEditorWindow> (title.isNotEmpty() ? title : juce::String ("MIDI Editor"), factories.editorUrlFor (route),
                                                      factories.makeEditorOptions, placed, owner, juce::Point<int> (640, 400), true,
                                                      "midi_editor_window", editorLayer(), clock);
    auto* w = window.get();
    w->onCloseRequested = [this, w]
    {
        // A window waiting for deletion may still report a close; by then the slot is empty or
        // holds its successor.
        if (editorWindow.get() != w)
            return;
        deletes.deleteSoon (std::move (editorWindow));
        // Called through a copy, so a handler that assigns onWindowClosed anew does not destroy
        // the function it is running in. The captures stay valid because the window that owns this
        // callback is deleted only later.
        if (const auto closed = onWindowClosed)
            closed();
    };
    w->onBoundsChanged = [this, w] (juce::Rectangle<int> settled)
    {
        if (editorWindow.get() != w)
            return;
        // A move can take the window onto or off an open overlay, so its place above or below the
        // owner is decided again.
        w->applyBelowOwner (w->getOverlayYield().shouldSitBelow (w->getScreenBounds()), false);
        if (const auto report = onWindowBoundsChanged)
            report (settled);
    };

    editorWindow = std::move (window);
    w->setInAppOverlays (overlays);
    w->yieldToOpenOverlays();
    w->start();
    return true;
}

// Points the open window at another route without creating a new one. An empty title or address
// leaves the current one in place, and a window not yet revealed is not revealed here, even with
// focus.
void MidiEditorWindowHostImpl::retargetWindow (const juce::String& route, const juce::String& title, bool focus)
{
    auto* w = editorWindow.get();
    if (w == nullptr || w->isClosing())
        return;

    if (focus)
        w->yieldToOpenOverlays();
    if (title.isNotEmpty() && title != w->getName())
    {
        w->setName (title);
        w->repaint();
    }
    if (factories.editorUrlFor != nullptr)
        if (const auto url = factories.editorUrlFor (route); url.isNotEmpty())
            w->setPageUrl (url);
    if (focus && w->isRevealed())
        w->reveal (true);
}

// Does not call onWindowClosed, which is for a close the window itself asked for.
void MidiEditorWindowHostImpl::closeWindow()
{
    closeAllToolWindows();
    deletes.deleteSoon (std::move (editorWindow));
}

void MidiEditorWindowHostImpl::emitToWindow (const juce::String& event, const juce::var& data)
{
    if (editorWindow != nullptr)
        editorWindow->emitEvent (event, data);
}

void MidiEditorWindowHostImpl::revealWindow (bool focus)
{
    if (editorWindow != nullptr)
        editorWindow->reveal (focus);
}

void MidiEditorWindowHostImpl::beginDrag()
{
    if (editorWindow != nullptr && ! editorWindow->isClosing())
        chrome::beginMacWindowDrag (*editorWindow);
}

// Remembered with no window open too: openWindow reads it through editorLayer.
void MidiEditorWindowHostImpl::setKeepOnTop (bool keep)
{
    keepOnTop = keep;
    if (editorWindow != nullptr)
        editorWindow->setLayer (editorLayer());
}

bool MidiEditorWindowHostImpl::isWindowActive() const
{
    const auto active = [] (const MidiEditorWindow* w) { return w != nullptr && w->isShowing() && w->isActiveWindow(); };
    if (active (editorWindow.get()))
        return true;
    for (const auto& [tool, window] : toolWindows)
        if (active (window.get()))
            return true;
    return false;
}

// Opens the tool over the editor window, or brings forward the one already open, which keeps its
// page: the new context is not loaded into it. An unknown tool or a missing editor window opens
// nothing.
void MidiEditorWindowHostImpl::openToolWindow (const juce::String& tool, const juce::String& context)
{
    if (auto* open = getToolWindow (tool))
    {
        // One whose page is still loading reveals itself when the page is ready.
        if (open->isRevealed())
            open->reveal (true);
        return;
    }

    const auto* kind = toolKindOf (tool);
    if (kind == nullptr || editorWindow == nullptr || factories.makeToolOptions == nullptr || factories.toolUrlFor == nullptr)
        return;

    const auto placed = sidewindowplacement::midiToolWindowBounds (sidewindowplacement::desktopDisplays(), editorWindow->getScreenBounds(), kind->preferred);
    const auto source = juce::String (toolSourcePrefix) + tool;
    // Binds the source, such as "#midi-tool-window:eventList", since the window supplies only
    // itself. Factory and source are copied, so the callback does not refer to this host.
    auto makeOptions = [make = factories.makeToolOptions, source] (juce::Component::SafePointer<juce::Component> window) { return make (source, window); };
    auto window = std::make_unique<MidiEditorWindow> (kind->title, factories.toolUrlFor (tool, context), makeOptions, placed,
                                                      juce::Component::SafePointer<juce::Component> (editorWindow.get()), kind->minimum, true,
                                                      "midi_editor_window", FloatingPluginWindow::Layer::AboveFloating, clock);
    auto* w = window.get();
    w->onCloseRequested = [this, w, tool]
    {
        if (getToolWindow (tool) != w)
            return;
        // Taken out of the map before deletion is arranged, so getToolWindow already finds nothing
        // when the handler runs.
        auto closing = std::move (toolWindows[tool]);
        toolWindows.erase (tool);
        deletes.deleteSoon (std::move (closing));
        if (const auto closed = onToolWindowClosed)
            closed (tool);
    };
    toolWindows[tool] = std::move (window);
    w->start();
}

// Erases the entry first, so a close request the window raises meanwhile is ignored;
// onToolWindowClosed is not called.
void MidiEditorWindowHostImpl::closeToolWindow (const juce::String& tool)
{
    const auto found = toolWindows.find (tool);
    if (found == toolWindows.end())
        return;
    auto window = std::move (found->second);
    toolWindows.erase (found);
    deletes.deleteSoon (std::move (window));
}

void MidiEditorWindowHostImpl::closeAllToolWindows()
{
    // The map is emptied before a window is marked as closing, so callbacks find no tool open. The
    // clear is needed because a moved-from map has unspecified contents.
    auto windows = std::move (toolWindows);
    toolWindows.clear();
    for (auto& [tool, window] : windows)
        deletes.deleteSoon (std::move (window));
}

void MidiEditorWindowHostImpl::emitToToolWindow (const juce::String& tool, const juce::String& event, const juce::var& data)
{
    if (auto* w = getToolWindow (tool))
        w->emitEvent (event, data);
}

void MidiEditorWindowHostImpl::revealToolWindow (const juce::String& tool)
{
    if (auto* w = getToolWindow (tool))
        w->reveal (true);
}

void MidiEditorWindowHostImpl::beginToolWindowDrag (const juce::String& tool)
{
    if (auto* w = getToolWindow (tool); w != nullptr && ! w->isClosing())
        chrome::beginMacWindowDrag (*w);
}

// Kept for the next editor window as well as passed to the open one; tool windows do not receive
// the list.
void MidiEditorWindowHostImpl::setInAppOverlays (const juce::Array<InAppOverlay>& list)
{
    overlays = list;
    if (editorWindow != nullptr)
        editorWindow->setInAppOverlays (overlays);
}

void MidiEditorWindowHostImpl::setOwnerModalOpen (bool open)
{
    if (editorWindow != nullptr)
        editorWindow->setOwnerModalOpen (open);
}
} // namespace midieditorwindow

namespace automationwindow
{
using midieditorwindow::MidiEditorWindow;

AutomationWindowHostImpl::AutomationWindowHostImpl (juce::Component::SafePointer<juce::Component> ownerWindow, MidiEditorWindow::OptionsFactory makeOptions,
                                                    juce::String pageUrl, const Clock& c)
    : owner (ownerWindow), makeWindowOptions (std::move (makeOptions)), automationPageUrl (std::move (pageUrl)), clock (c), deadlines (c, 10)
{
}

AutomationWindowHostImpl::~AutomationWindowHostImpl()
{
    if (currentWindow != nullptr)
        currentWindow->markClosing();
    currentWindow.reset();
}

std::optional<juce::Rectangle<int>> AutomationWindowHostImpl::anchor() const
{
    if (auto* o = owner.getComponent())
        return o->getScreenBounds();
    return std::nullopt;
}

// Gives up the open window first, so a false result, from missing settings or from an exception,
// leaves no window at all.
bool AutomationWindowHostImpl::openWindow()
{
    deletes.deleteSoon (std::move (currentWindow));
    if (makeWindowOptions == nullptr || automationPageUrl.isEmpty())
        return false;

    const auto around = anchor();
    const auto bounds = sidewindowplacement::automationWindowBounds (sidewindowplacement::desktopDisplays(), around.value_or (juce::Rectangle<int>()), around,
                                                                     { 300, 460 });
    sizedSinceOpen = false;
    try
    {
        auto window = std::make_unique<MidiEditorWindow> ("Automation", automationPageUrl, makeWindowOptions, bounds, owner, juce::Point<int> (200, 120), false,
                                                          "automation_window", FloatingPluginWindow::Layer::AboveOwner, clock);
        auto* w = window.get();
        w->onCloseRequested = [this, w]
        {
            if (currentWindow.get() != w)
                return;
            deletes.deleteSoon (std::move (currentWindow));
            if (const auto closed = onWindowClosed)
                closed();
        };
        currentWindow = std::move (window);
        w->setInAppOverlays (inAppOverlays);
        w->yieldToOpenOverlays();
        w->start();
    }
    catch (...)
    {
        // The slot is still null when the failure came before the window was stored, which
        // deleteSoon accepts.
        deletes.deleteSoon (std::move (currentWindow));
    }
    return currentWindow != nullptr;
}

// Raises the window without taking keyboard focus, unlike focusWindow. One not yet revealed only
// yields to the overlays.
void AutomationWindowHostImpl::bringToFront()
{
    auto* w = currentWindow.get();
    if (w == nullptr)
        return;
    w->yieldToOpenOverlays();
    if (w->isRevealed() && ! w->isClosing())
    {
        w->bringToFrontWithoutFocus();
        chrome::applyWebViewBackgroundFix (*w, juce::Colour (MidiEditorWindow::backgroundArgb));
    }
}

void AutomationWindowHostImpl::closeWindow()
{
    // The poll is cancelled first, so closing is not reported through onFrontmostChanged as a lost
    // focus.
    watchKeyWindow (false);
    deletes.deleteSoon (std::move (currentWindow));
}

void AutomationWindowHostImpl::emitToWindow (const juce::String& event, const juce::var& data)
{
    if (currentWindow != nullptr)
        currentWindow->emitEvent (event, data);
}

void AutomationWindowHostImpl::revealWindow()
{
    if (currentWindow == nullptr || currentWindow->isClosing())
        return;
    currentWindow->reveal (false);
    chrome::applyWebViewBackgroundFix (*currentWindow, juce::Colour (MidiEditorWindow::backgroundArgb));
}

void AutomationWindowHostImpl::focusWindow()
{
    if (currentWindow != nullptr && currentWindow->isRevealed())
        currentWindow->reveal (true);
}

void AutomationWindowHostImpl::beginDrag()
{
    if (currentWindow != nullptr && ! currentWindow->isClosing())
        chrome::beginMacWindowDrag (*currentWindow);
}

void AutomationWindowHostImpl::setContentSize (int width, int height)
{
    auto* w = currentWindow.get();
    if (w == nullptr)
        return;

    // The content gets the size its page asked for: the window manager's frame comes on top.
    const auto frame = w->nativeFrame();
    // With a frame of 1 at each side, 30 above and 1 below, a page asking for 300 x 400 requests
    // 302 x 431 from placement. The first sizing after an open is told apart from later ones.
    const auto bounds = sidewindowplacement::automationContentBounds (sidewindowplacement::desktopDisplays(), w->getScreenBounds(), anchor(), ! sizedSinceOpen,
                                                                      { width + frame.getLeftAndRight(), height + frame.getTopAndBottom() });
    sizedSinceOpen = true;
    // An earlier call left minimum and maximum pinned to the old size, so the limits are opened
    // before the bounds change.
    w->setResizeLimits (200, 120, 10000, 10000);
    w->setBounds (bounds);
    // A window that is not resizable by hand keeps the size its page asked for.
    w->setResizeLimits (bounds.getWidth(), bounds.getHeight(), bounds.getWidth(), bounds.getHeight());
    w->applyBelowOwner (w->getOverlayYield().shouldSitBelow (w->getScreenBounds()), false);
}

bool AutomationWindowHostImpl::isKeyWindow() const
{
    auto* w = currentWindow.get();
    return w != nullptr && w->getPeer() != nullptr && w->isShowing() && w->isActiveWindow();
}

// Reports the state once on starting, then only its changes. If the window becomes active 70 ms
// after a start that reported false, the check at about 50 ms says nothing and the one at about
// 100 ms reports true. Removing the old deadline keeps a repeated start from running two polls.
void AutomationWindowHostImpl::watchKeyWindow (bool on)
{
    deadlines.remove (keyWindowPoll);
    watching = on;
    if (! on)
        return;

    // This is the isKeyWindow answer, not the broader one isFrontmost gives.
    lastFrontmost = isKeyWindow();
    keyWindowPoll = deadlines.callAfter (keyWindowPollMs, [this] { pollKeyWindow(); });
    if (const auto report = onFrontmostChanged)
        report (lastFrontmost);
}

void AutomationWindowHostImpl::pollKeyWindow()
{
    if (! watching)
        return;
    // Scheduled before the report, so a handler that calls watchKeyWindow (false) also cancels
    // this next check.
    keyWindowPoll = deadlines.callAfter (keyWindowPollMs, [this] { pollKeyWindow(); });
    const bool now = isKeyWindow();
    if (now == lastFrontmost)
        return;
    lastFrontmost = now;
    if (const auto report = onFrontmostChanged)
        report (now);
}

// Broader than isKeyWindow: a visible window counts without focus too, as long as it does not sit
// below its owner.
bool AutomationWindowHostImpl::isFrontmost() const
{
    auto* w = currentWindow.get();
    return w != nullptr && w->isShowing() && (w->isActiveWindow() || ! w->sitsBelowOwner());
}

void AutomationWindowHostImpl::setInAppOverlays (const juce::Array<InAppOverlay>& overlays)
{
    inAppOverlays = overlays;
    if (currentWindow != nullptr)
        currentWindow->setInAppOverlays (inAppOverlays);
}
} // namespace automationwindow
} // namespace quillmoor
