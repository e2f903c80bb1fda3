// The keys a plug-in's own editor passes on to the main page's shortcuts.
#include "pluginwindows/PluginWindowKeys.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::pluginwindowkeys::toForwardedKey;
} // namespace

// Compares whole JSON texts, so the order of the properties and the presence of all four modifier
// flags are fixed too.
TEST (PluginWindowKeys, KeysBecomeTheKeyObjectsABrowserWouldGive)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto ctrl = juce::ModifierKeys::ctrlModifier;

    struct Case
    {
        int keyCode;
        int modifiers;
        const char* expected;
    };
    // "key" is the character produced and "code" the key's place on a US keyboard. '1' and '!'
    // with shift give the same object, since a key press may carry either the plain or the shifted
    // character. The number pad keeps a code of its own: its 7 has the key "7" but the code
    // "Numpad7", so a shortcut can tell it from the digit row.
    const Case cases[] = {
        { juce::KeyPress::spaceKey, 0, R"({"key":" ","code":"Space","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
        { '1', shift, R"({"key":"!","code":"Digit1","metaKey":false,"ctrlKey":false,"shiftKey":true,"altKey":false})" },
        { '!', shift, R"({"key":"!","code":"Digit1","metaKey":false,"ctrlKey":false,"shiftKey":true,"altKey":false})" },
        { juce::KeyPress::F5Key, 0, R"({"key":"F5","code":"F5","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
        { juce::KeyPress::numberPad7, 0, R"({"key":"7","code":"Numpad7","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
        { juce::KeyPress::numberPadAdd, 0, R"({"key":"+","code":"NumpadAdd","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
        { 's', ctrl, R"({"key":"s","code":"KeyS","metaKey":false,"ctrlKey":true,"shiftKey":false,"altKey":false})" },
        { 'S', shift, R"({"key":"S","code":"KeyS","metaKey":false,"ctrlKey":false,"shiftKey":true,"altKey":false})" },
        { '/', shift, R"({"key":"?","code":"Slash","metaKey":false,"ctrlKey":false,"shiftKey":true,"altKey":false})" },
        { juce::KeyPress::leftKey, 0, R"({"key":"ArrowLeft","code":"ArrowLeft","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
        { juce::KeyPress::returnKey, 0, R"({"key":"Enter","code":"Enter","metaKey":false,"ctrlKey":false,"shiftKey":false,"altKey":false})" },
    };

    // The text character is passed as 0, so the result has to come from the key code and the
    // modifiers alone.
    for (const auto& c : cases)
        EXPECT_EQ (quillmoor::json::toString (toForwardedKey (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.modifiers), 0)), quillmoor::json::Layout::compact),
                   c.expected)
            << c.keyCode;
}

// A void result means the key is not forwarded. The four stand for a letter outside ASCII, a
// function key beyond those supported, a media key and no key at all.
TEST (PluginWindowKeys, KeysOutsideTheTablesStayWithTheEditor)
{
    for (const int keyCode : { 0xe9 /* é */, juce::KeyPress::F13Key, juce::KeyPress::playKey, 0 })
        EXPECT_TRUE (toForwardedKey (juce::KeyPress (keyCode)).isVoid()) << keyCode;
}
