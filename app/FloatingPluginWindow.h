#pragma once

#include "pluginwindows/InAppOverlayYield.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
/** The window every floating window of the program is made from (plug-in editors, side
    windows). It belongs to an owner, the main window, and keeps a layer against it:

    - `AboveOwner`: transient for the owner; the window manager keeps it above the owner and
      minimises it with it, and it does not float over other programs;
    - `Standard`: a normal window;
    - `AboveFloating`: transient for its owner and never sent below it.

    The main page draws its menus and dialogs inside itself, so a window above it would
    cover them: while an overlay the page reported overlaps the window, the window waits
    directly below its owner, and it comes back when the overlay closes. A click on a
    waiting window brings it back and makes it ignore the overlays open at that moment.

    The window keeps the window manager's title bar and frame; its close button calls
    `closeButtonPressed`. Message thread. */
class FloatingPluginWindow : public juce::DocumentWindow
{
public:
    enum class Layer
    {
        AboveOwner = 0,
        Standard = 1,
        AboveFloating = 2
    };

    /** On the desktop, hidden, not revealed. */
    FloatingPluginWindow (const juce::String& title, juce::Colour background, juce::Component::SafePointer<juce::Component> owner, Layer layer);
    ~FloatingPluginWindow() override;

    Layer getLayer() const noexcept { return layer; }
    void setLayer (Layer newLayer);

    /** The main page's overlays in screen coordinates: the yielded ids keep only those
        still open, then the window goes below its owner or comes back. */
    void setInAppOverlays (const juce::Array<InAppOverlay>& overlays);

    /** Below or back above the owner (never below at `AboveFloating`). `fromActivation`:
        the user brought it back, so a `Standard` window returns only where it was in front
        before. */
    void applyBelowOwner (bool below, bool fromActivation);

    /** The overlays open now no longer push the window below: it comes back and stays
        while they remain (a window opened or brought forward from a menu). */
    void yieldToOpenOverlays();

    /** The transient hint (and the below-owner state, which it keeps). */
    void applyFloatingLayer();

    /** Shown if hidden, then in front of its owner without keyboard focus unless it waits
        below it. */
    void bringToFrontWithoutFocus();

    /** Hidden; the owner takes the keyboard focus back when this window had it. */
    void hideReturningFocusToOwner();

    bool sitsBelowOwner() const noexcept { return sitsBelow; }
    const InAppOverlayYield& getOverlayYield() const noexcept { return overlayYield; }

    /** The owner shows a modal (true) or closed it (false). While it is open an overlay's
        release does not bring the window back; at its end a `Standard` window returns in
        front of its owner only when it was in front as the modal (or an earlier overlay)
        came. Repeats of the same state change nothing. */
    void setOwnerModalOpen (bool open);

    juce::Component* getOwner() const noexcept { return owner.getComponent(); }

    /** The window manager's frame around the content (none before it is mapped): the
        window's bounds are the frame's, so content of a given size needs this much more. */
    juce::BorderSize<int> nativeFrame() const;

    void activeWindowStatusChanged() override;

protected:
    void visibilityChanged() override {}
    void broughtToFront() override {}
    void parentHierarchyChanged() override;
    void moved() override;

private:
    class PressWatch;

    bool hasOwnNativeWindow() const;
    bool wasActivatedByClick();

    juce::Component::SafePointer<juce::Component> owner;
    Layer layer;
    bool sitsBelow = false;
    InAppOverlayYield overlayYield;
    bool frontRecorded = false;
    bool wasInFront = false;
    bool ownerModalOpen = false;
    std::unique_ptr<PressWatch> pressWatch;

    JUCE_DECLARE_NON_COPYABLE (FloatingPluginWindow)
};
} // namespace quillmoor
