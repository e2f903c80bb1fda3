#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keys typed in a plug-in's own editor that the main page's shortcuts should hear, as the
    page's key objects {key, code, metaKey, ctrlKey, shiftKey, altKey} (the names a browser
    gives the same key on a US layout). */
namespace quillmoor::pluginwindowkeys
{
/** The key object, or void for a key that is not passed on (anything outside the named
    keys, F1 to F12, the keypad, letters and the printable keys of a US layout). */
juce::var toForwardedKey (const juce::KeyPress&);

namespace detail
{
juce::var makeKey (const juce::String& key, const juce::String& code, juce::ModifierKeys modifiers);
}
} // namespace quillmoor::pluginwindowkeys
