#include "app/WindowChromeState.h"

namespace quillmoor::windowchrome
{
bool fillsUserArea (juce::Rectangle<int> frame, juce::Rectangle<int> userArea)
{
    const auto near = [] (int a, int b) { return std::abs (a - b) <= maximisedTolerance; };
    return near (frame.getX(), userArea.getX()) && near (frame.getY(), userArea.getY()) && near (frame.getWidth(), userArea.getWidth())
           && near (frame.getHeight(), userArea.getHeight());
}

bool isWindowMaximized (const juce::ResizableWindow& window)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return false;

    // Window managers differ in whether a maximised window's client area or its outer
    // frame (with the native title bar) fills the user area: either counts.
    const auto client = window.getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (client);
    if (display == nullptr)
        return false;

    if (fillsUserArea (client, display->userArea))
        return true;

    const auto border = peer->getFrameSizeIfPresent();
    return border && fillsUserArea ((*border).addedTo (client), display->userArea);
}
} // namespace quillmoor::windowchrome
