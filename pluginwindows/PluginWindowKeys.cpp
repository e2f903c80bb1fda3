/*
 * Turns a JUCE key press into the key object a browser page would receive for the same key on a US
 * layout. toForwardedKey tries the named, keypad and function keys first, then the letters, then
 * the table of printable keys, and the first match is packed by detail::makeKey. A press that
 * matches nothing gives a void var, which tells the caller not to pass it on. Nothing is kept
 * between calls; the lookup tables are constant.
 */
#include "pluginwindows/PluginWindowKeys.h"

#include <optional>

namespace quillmoor::pluginwindowkeys
{
namespace detail
{
juce::var makeKey (const juce::String& key, const juce::String& code, juce::ModifierKeys modifiers)
{
    // The var built at the end takes a counted reference to this object, so nothing here deletes
    // it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("key", key);
    o->setProperty ("code", code);
    o->setProperty ("metaKey", false); // the desktop's Super key never reaches a window as a modifier
    o->setProperty ("ctrlKey", modifiers.isCtrlDown());
    o->setProperty ("shiftKey", modifiers.isShiftDown());
    o->setProperty ("altKey", modifiers.isAltDown());
    return juce::var (o);
}
} // namespace detail

namespace
{
struct Named
{
    int keyCode;
    const char* key;
    const char* code;
};

// Finds keys whose key and code strings stay the same with or without Shift; nullopt sends the
// caller on to the letters and printable keys.
std::optional<std::pair<juce::String, juce::String>> namedKey (int c)
{
    // JUCE defines these key codes as run-time constants, so the table is filled on the first call
    // and searched in a loop instead of being constexpr or a switch.
    static const Named named[] = {
        { juce::KeyPress::spaceKey, " ", "Space" },
        { juce::KeyPress::returnKey, "Enter", "Enter" },
        { juce::KeyPress::escapeKey, "Escape", "Escape" },
        { juce::KeyPress::tabKey, "Tab", "Tab" },
        { juce::KeyPress::backspaceKey, "Backspace", "Backspace" },
        { juce::KeyPress::deleteKey, "Delete", "Delete" },
        { juce::KeyPress::insertKey, "Insert", "Insert" },
        { juce::KeyPress::leftKey, "ArrowLeft", "ArrowLeft" },
        { juce::KeyPress::rightKey, "ArrowRight", "ArrowRight" },
        { juce::KeyPress::upKey, "ArrowUp", "ArrowUp" },
        { juce::KeyPress::downKey, "ArrowDown", "ArrowDown" },
        { juce::KeyPress::homeKey, "Home", "Home" },
        { juce::KeyPress::endKey, "End", "End" },
        { juce::KeyPress::pageUpKey, "PageUp", "PageUp" },
        { juce::KeyPress::pageDownKey, "PageDown", "PageDown" },
        { juce::KeyPress::numberPadAdd, "+", "NumpadAdd" },
        { juce::KeyPress::numberPadSubtract, "-", "NumpadSubtract" },
        { juce::KeyPress::numberPadMultiply, "*", "NumpadMultiply" },
        { juce::KeyPress::numberPadDivide, "/", "NumpadDivide" },
        { juce::KeyPress::numberPadDecimalPoint, ".", "NumpadDecimal" },
        { juce::KeyPress::numberPadEquals, "=", "NumpadEqual" },
    };
    for (const auto& n : named)
        if (n.keyCode == c)
            return std::make_pair (juce::String (n.key), juce::String (n.code));

    // Relies on the ten keypad digit codes being consecutive: numberPad0 + 7 gives key "7" and
    // code "Numpad7".
    for (int d = 0; d <= 9; ++d)
        if (c == juce::KeyPress::numberPad0 + d)
            return std::make_pair (juce::String (d), "Numpad" + juce::String (d));

    // Listed one by one, so only the position in this array decides the name: index 0 is "F1",
    // index 11 is "F12".
    static const int functionKeys[] = { juce::KeyPress::F1Key, juce::KeyPress::F2Key, juce::KeyPress::F3Key, juce::KeyPress::F4Key,
                                        juce::KeyPress::F5Key, juce::KeyPress::F6Key, juce::KeyPress::F7Key, juce::KeyPress::F8Key,
                                        juce::KeyPress::F9Key, juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key };
    for (int n = 0; n < 12; ++n)
        if (c == functionKeys[n])
            return std::make_pair ("F" + juce::String (n + 1), "F" + juce::String (n + 1));

    return std::nullopt;
}

// The two characters one physical key types on a US layout, without and with Shift, and the code
// string they share.
struct Printable
{
    juce::juce_wchar plain, shifted;
    const char* code;
};

constexpr Printable printable[] = {
    { '0', ')', "Digit0" }, { '1', '!', "Digit1" },      { '2', '@', "Digit2" },       { '3', '#', "Digit3" },    { '4', '$', "Digit4" },
    { '5', '%', "Digit5" }, { '6', '^', "Digit6" },      { '7', '&', "Digit7" },       { '8', '*', "Digit8" },    { '9', '(', "Digit9" },
    { '-', '_', "Minus" },  { '=', '+', "Equal" },       { '[', '{', "BracketLeft" },  { ']', '}', "BracketRight" },
    { '\\', '|', "Backslash" }, { ';', ':', "Semicolon" }, { '\'', '"', "Quote" },     { ',', '<', "Comma" },
    { '.', '>', "Period" }, { '/', '?', "Slash" },       { '`', '~', "Backquote" },
};
} // namespace

juce::var toForwardedKey (const juce::KeyPress& press)
{
    const auto c = press.getKeyCode();
    const auto modifiers = press.getModifiers();
    const bool shift = modifiers.isShiftDown();

    if (auto named = namedKey (c))
        return detail::makeKey (named->first, named->second, modifiers);

    // Folding the case first lets either form of a letter's key code match. Shift alone then picks
    // the case of the key: "a" without it, "A" with it, and "KeyA" as the code both times.
    const auto upper = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (c));
    if (upper >= 'A' && upper <= 'Z')
    {
        const auto letter = juce::String::charToString (upper);
        return detail::makeKey (shift ? letter : letter.toLowerCase(), "Key" + letter, modifiers);
    }

    // The key code may be either character of the pair, but the Shift flag picks the one reported.
    // With Shift held, both '1' and '!' give key "!" and code "Digit1".
    for (const auto& p : printable)
        if (c == static_cast<int> (p.plain) || c == static_cast<int> (p.shifted))
            return detail::makeKey (juce::String::charToString (shift ? p.shifted : p.plain), p.code, modifiers);

    return {};
}
} // namespace quillmoor::pluginwindowkeys
