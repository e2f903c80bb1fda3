/*
 * Keeps a plugin window in the right stacking order relative to its owner window while in-app
 * overlays and modals come and go. Overlay changes, moves and clicks lead to applyBelowOwner,
 * which puts the window behind the owner or back. For the Standard layer, frontRecorded and
 * wasInFront remember whether the window was in front before an overlay or modal interfered; the
 * two share this memory, and the last to let go restores the order. The other layers are tied to
 * the owner through applyFloatingLayer, which is repeated when the native window may have changed.
 */
#include "app/FloatingPluginWindow.h"

#include "app/QuillmoorWindowChrome.h"

namespace quillmoor
{
namespace chrome = QuillmoorWindowChrome;

/** Notes when the mouse was last pressed on the window or anything inside it that the
    framework sees (the page's web view is a window of its own; the pointer check covers it). */
class FloatingPluginWindow::PressWatch final : private juce::MouseListener
{
public:
    // A global listener receives presses for all components, so it must be removed again before
    // this object goes.
    explicit PressWatch (FloatingPluginWindow& w) : window (w) { juce::Desktop::getInstance().addGlobalMouseListener (this); }
    ~PressWatch() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    bool pressedWithinMs (double ms) const
    {
        // A negative time means no press has been seen yet.
        return lastPressMs >= 0 && juce::Time::getMillisecondCounterHiRes() - lastPressMs <= ms;
    }

private:
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (e.eventComponent != nullptr && (e.eventComponent == &window || window.isParentOf (e.eventComponent)))
            lastPressMs = juce::Time::getMillisecondCounterHiRes();
    }

    FloatingPluginWindow& window;
    double lastPressMs = -1;
};

// The false passed to the base class keeps it from creating the native window, so title bar and
// resizing are settled before addToDesktop does so. The layer can be applied only after that,
// because it needs a native window.
FloatingPluginWindow::FloatingPluginWindow (const juce::String& title, juce::Colour background, juce::Component::SafePointer<juce::Component> ownerWindow,
                                            Layer windowLayer)
    : juce::DocumentWindow (title, background, juce::DocumentWindow::closeButton, false), owner (ownerWindow), layer (windowLayer)
{
    // One native style for the window's whole life: changing it later makes the framework
    // build a new native window, and the page's web view would be lost with the old one.
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    addToDesktop (getDesktopWindowStyleFlags());
    setDropShadowEnabled (isDropShadowEnabled());
    chrome::setWindowRevealed (*this, false);
    applyFloatingLayer();
    pressWatch = std::make_unique<PressWatch> (*this);
}

// Defined here because PressWatch is a complete type only in this file, and deleting it requires
// that.
FloatingPluginWindow::~FloatingPluginWindow() = default;

juce::BorderSize<int> FloatingPluginWindow::nativeFrame() const
{
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

bool FloatingPluginWindow::hasOwnNativeWindow() const
{
    // A component placed inside another window reports that window's peer, so the peer must also
    // belong to this component.
    return isOnDesktop() && getPeer() != nullptr && &getPeer()->getComponent() == this;
}

void FloatingPluginWindow::setLayer (Layer newLayer)
{
    if (newLayer == layer)
        return;

    layer = newLayer;
    // The remembered order describes the old layer and must not trigger a restore under the new
    // one.
    frontRecorded = wasInFront = false;
    applyFloatingLayer();

    if (layer != Layer::Standard && ! sitsBelow && isVisible() && hasOwnNativeWindow() && ! chrome::deferUntilAppIsActive (*this))
        if (auto* o = owner.getComponent())
            chrome::orderWindowInFrontOf (*this, *o);
}

void FloatingPluginWindow::setInAppOverlays (const juce::Array<InAppOverlay>& overlays)
{
    overlayYield.replaceOverlays (overlays);
    applyBelowOwner (overlayYield.shouldSitBelow (getScreenBounds()), false);
}

void FloatingPluginWindow::yieldToOpenOverlays()
{
    overlayYield.yieldToAll();
    applyBelowOwner (false, true);
    // applyBelowOwner returns early when the window was not below, which leaves an order recorded
    // by an open modal. Clearing it here stops the end of that modal from moving the window.
    if (layer == Layer::Standard)
        frontRecorded = wasInFront = false;
}

void FloatingPluginWindow::applyBelowOwner (bool below, bool fromActivation)
{
    if (layer == Layer::AboveFloating || below == sitsBelow)
        return;

    // Stored even without a native window, so that applyFloatingLayer can apply it once there is
    // one.
    sitsBelow = below;
    if (! hasOwnNativeWindow())
        return;

    auto* o = owner.getComponent();

    if (layer == Layer::AboveOwner)
    {
        if (o != nullptr)
            chrome::setPluginWindowBelowOwner (*this, *o, below);
        return;
    }

    if (below)
    {
        const bool inFront = isVisible() && o != nullptr && chrome::isWindowInFrontOf (*this, *o);
        // Only the first interruption records the order. If a modal opens while the window is in
        // front and an overlay then pushes it back, a second reading would say "behind" and the
        // window would not return.
        if (! frontRecorded)
            wasInFront = inFront;
        frontRecorded = true;
        if (o != nullptr)
            chrome::orderWindowBehind (*this, *o);
        return;
    }

    if (! fromActivation && ownerModalOpen)
        return; // the remembered state waits for the end of the modal

    // Worked out before the flags are cleared in the next statement.
    const bool restore = frontRecorded && wasInFront;
    frontRecorded = wasInFront = false;
    if (restore && isVisible() && o != nullptr)
        chrome::orderWindowInFrontOf (*this, *o);
}

void FloatingPluginWindow::setOwnerModalOpen (bool open)
{
    if (open == ownerModalOpen)
        return;

    auto* o = owner.getComponent();
    // Opening a modal only records the order; nothing is moved here.
    if (open)
    {
        const bool inFront = layer == Layer::Standard && isVisible() && hasOwnNativeWindow() && o != nullptr && chrome::isWindowInFrontOf (*this, *o);
        if (! frontRecorded)
            wasInFront = inFront;
        frontRecorded = true;
        ownerModalOpen = true;
        return;
    }

    ownerModalOpen = false;
    if (layer != Layer::Standard || sitsBelow)
        return; // an overlay still holds it; its release restores the window

    const bool restore = frontRecorded && wasInFront;
    frontRecorded = wasInFront = false;
    if (restore && isVisible() && hasOwnNativeWindow() && o != nullptr)
        chrome::orderWindowInFrontOf (*this, *o);
}

void FloatingPluginWindow::applyFloatingLayer()
{
    if (! hasOwnNativeWindow())
        return;

    auto* o = owner.getComponent();
    // Standard windows are not tied to the owner, so there is nothing to apply.
    if (layer == Layer::Standard || o == nullptr)
        return;

    if (sitsBelow)
        chrome::setPluginWindowBelowOwner (*this, *o, true);
    else
        chrome::floatPluginWindowAboveOwner (*this, *o);
}

void FloatingPluginWindow::bringToFrontWithoutFocus()
{
    if (! isVisible())
        setVisible (true);

    applyFloatingLayer();
    // The window stays put while the application is inactive or an overlay holds it below; it has
    // been made visible all the same.
    if (chrome::deferUntilAppIsActive (*this) || sitsBelow)
        return;

    toFront (false);
    if (auto* o = owner.getComponent(); o != nullptr && layer != Layer::Standard)
        chrome::orderWindowInFrontOf (*this, *o);
}

void FloatingPluginWindow::hideReturningFocusToOwner()
{
    // Read before hiding, because a hidden window no longer has the focus. Without focus here, the
    // owner is not raised, so hiding does not disturb another active window.
    const bool hadFocus = hasOwnNativeWindow() && (hasKeyboardFocus (true) || isActiveWindow());
    setVisible (false);

    if (auto* o = owner.getComponent(); hadFocus && o != nullptr && o->isShowing())
        o->toFront (true);
}

void FloatingPluginWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    applyFloatingLayer();
}

void FloatingPluginWindow::moved()
{
    juce::DocumentWindow::moved();

    // Moved onto or off an open overlay.
    if (! overlayYield.getOverlays().isEmpty())
        applyBelowOwner (overlayYield.shouldSitBelow (getScreenBounds()), false);
}

bool FloatingPluginWindow::wasActivatedByClick()
{
    constexpr double recentPressMs = 300.0;
    // A held button covers presses in the web view, which PressWatch cannot see. The 300 ms cover
    // a quick click whose button is already up when the activation arrives.
    return chrome::isPointerButtonHeldInside (*this) || (pressWatch != nullptr && pressWatch->pressedWithinMs (recentPressMs));
}

void FloatingPluginWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    // Only a click brings a waiting window back; activation by the keyboard or by another
    // program leaves it where it is.
    if (sitsBelow && isActiveWindow() && hasOwnNativeWindow() && wasActivatedByClick())
    {
        overlayYield.yieldToAll();
        // Passing true skips the wait for an open modal, so the click takes effect at once.
        applyBelowOwner (false, true);
        if (layer == Layer::Standard)
            frontRecorded = wasInFront = false;
    }
}
} // namespace quillmoor
