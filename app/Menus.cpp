/*
 * Keeps a menu bar in memory as JUCE popup menus and turns choices in it into command ids. One
 * process-wide state holds the fixed menus, the menus last built from the page's JSON, and the
 * handler. Command items and page items carry only an id and go through chooseItem to that
 * handler, while the standard items run a local function or are disabled. Setting a model installs
 * the fixed menus first, so the two calls may come in either order. Readers get a copy of the bar,
 * assembled from left to right.
 */
#include "app/Menus.h"

#include "foundation/Json.h"

namespace quillmoor::menus
{
namespace
{
// Process-wide, like the menu bar it stands for; never freed before exit.
struct MenuBarState
{
    bool installed = false;
    std::function<void (const juce::String&)> commandHandler;
    // The compact text of the last model, kept only to recognise an unchanged one.
    juce::String lastModelJson;
    int rebuilds = 0;
    TopLevelMenu applicationMenu, windowMenu, helpMenu;
    std::vector<TopLevelMenu> modelMenus;
};

// Created on the first call, so no other static object has to be initialised before it.
MenuBarState& state()
{
    static auto* bar = new MenuBarState();
    return *bar;
}

// The fallback serves when there is no JUCE application object to ask.
juce::String applicationName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    return "Quillmoor Pro";
}

// On Linux JUCE's command modifier is the same flag as Ctrl, so these shortcuts are described with
// Ctrl there.
juce::KeyPress commandKey (juce::juce_wchar character)
{
    return juce::KeyPress (static_cast<int> (character), juce::ModifierKeys::commandModifier, character);
}

// The action looks up the handler only when the item is chosen, so menus built before a handler is
// set, or before it is replaced, still reach the current one.
void addCommandItem (juce::PopupMenu& menu, const juce::String& title, const juce::String& id, juce::KeyPress key = {})
{
    juce::PopupMenu::Item item (title);
    item.action = [id] { chooseItem (id); };
    if (key.isValid())
        item.shortcutKeyDescription = key.getTextDescription();
    menu.addItem (std::move (item));
}

// An item without a function is shown disabled. The test reads item.action because the parameter
// has been moved from by then.
void addStandardItem (juce::PopupMenu& menu, const juce::String& title, std::function<void()> action, juce::KeyPress key = {})
{
    juce::PopupMenu::Item item (title);
    item.action = std::move (action);
    item.isEnabled = item.action != nullptr;
    if (key.isValid())
        item.shortcutKeyDescription = key.getTextDescription();
    menu.addItem (std::move (item));
}

// Does nothing when no window of the program is active or the active one has no native peer.
void minimiseActiveWindow()
{
    if (auto* window = juce::TopLevelWindow::getActiveTopLevelWindow())
        if (auto* peer = window->getPeer())
            peer->setMinimised (true);
}

// Asks the application to quit instead of ending it, so its own handling of a quit request still
// runs.
void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// Only a real boolean counts: a missing property, the number 1 or the text "true" all give false.
bool isTrue (const juce::var& value)
{
    return value.isBool() && static_cast<bool> (value);
}

// Calls itself for submenus. Input that is not an array gives an empty menu, and elements that are
// not objects are skipped.
juce::PopupMenu buildMenu (const juce::var& items)
{
    juce::PopupMenu menu;

    if (! items.isArray())
        return menu;

    for (const auto& element : *items.getArray())
    {
        if (! element.isObject())
            continue;

        // The separator is a flag on an ordinary item and draws a line above it; the item itself
        // is still added. On the first item it is ignored, so no menu starts with a line.
        if (isTrue (element.getProperty ("separator", {})) && menu.getNumItems() > 0)
            menu.addSeparator();

        const auto label = element.getProperty ("label", {}).toString();
        const auto id = element.getProperty ("id", {}).toString();
        const auto key = keyPressForShortcut (element.getProperty ("shortcut", {}).toString());
        const auto submenu = element.getProperty ("submenu", {});
        const auto checked = element.getProperty ("checked", {});

        juce::PopupMenu::Item item (label);

        // A submenu takes precedence over the id: such an item only opens its submenu and sends no
        // command. An empty array still makes a submenu.
        if (submenu.isArray())
            item.subMenu = std::make_unique<juce::PopupMenu> (buildMenu (submenu));
        else
            item.action = [id] { chooseItem (id); };

        // Shown only: the menus never take a key press away from the web view.
        if (key.isValid())
            item.shortcutKeyDescription = key.getTextDescription();

        item.isEnabled = ! isTrue (element.getProperty ("disabled", {}));
        item.isTicked = isTrue (checked);
        menu.addItem (std::move (item));
    }

    return menu;
}

// Looked up in a table, so nothing depends on JUCE's function key codes being consecutive. A
// number outside 1 to 20 gives 0, which stands for no key.
int functionKey (int number)
{
    static const int keys[] = { juce::KeyPress::F1Key,  juce::KeyPress::F2Key,  juce::KeyPress::F3Key,  juce::KeyPress::F4Key,
                                juce::KeyPress::F5Key,  juce::KeyPress::F6Key,  juce::KeyPress::F7Key,  juce::KeyPress::F8Key,
                                juce::KeyPress::F9Key,  juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key,
                                juce::KeyPress::F13Key, juce::KeyPress::F14Key, juce::KeyPress::F15Key, juce::KeyPress::F16Key,
                                juce::KeyPress::F17Key, juce::KeyPress::F18Key, juce::KeyPress::F19Key, juce::KeyPress::F20Key };
    return number >= 1 && number <= 20 ? keys[number - 1] : 0;
}

int numberPadKey (juce::juce_wchar character)
{
    // Relies on JUCE numbering the ten number pad digits consecutively: '7' gives numberPad0 + 7.
    if (character >= '0' && character <= '9')
        return juce::KeyPress::numberPad0 + static_cast<int> (character - '0');

    switch (character)
    {
        case '+': return juce::KeyPress::numberPadAdd;
        case '-': return juce::KeyPress::numberPadSubtract;
        case '*': return juce::KeyPress::numberPadMultiply;
        case '/': return juce::KeyPress::numberPadDivide;
        case ',': return juce::KeyPress::numberPadSeparator;
        case '.': return juce::KeyPress::numberPadDecimalPoint;
        case '=': return juce::KeyPress::numberPadEquals;
        default:  return 0;
    }
}

// Maps the arrow and editing glyphs to JUCE key codes. Other characters are their own code in
// lower case, so "Z" and "z" name the same key.
int keyForCharacter (juce::juce_wchar character)
{
    switch (character)
    {
        case 0x2190: return juce::KeyPress::leftKey;
        case 0x2191: return juce::KeyPress::upKey;
        case 0x2192: return juce::KeyPress::rightKey;
        case 0x2193: return juce::KeyPress::downKey;
        case 0x21A9: return juce::KeyPress::returnKey;
        case 0x21E5: return juce::KeyPress::tabKey;
        case 0x2326: return juce::KeyPress::deleteKey;
        case 0x232B: return juce::KeyPress::backspaceKey;
        case 0x238B: return juce::KeyPress::escapeKey;
        case 0x2423: return juce::KeyPress::spaceKey;
        // Any character the page sends, also beyond Latin-1: never the C library's tolower.
        default:     return static_cast<int> (juce::CharacterFunctions::toLowerCase (character));
    }
}
} // namespace

juce::KeyPress keyPressForShortcut (const juce::String& shortcut)
{
    int modifiers = 0;
    juce::String keyText;

    // Walks whole characters, not bytes, since the modifier glyphs take several bytes in UTF-8.
    // Modifiers may stand in any order or place: "⇧⌘Z" and "⌘⇧Z" both leave "Z" as the key text.
    for (auto characters = shortcut.getCharPointer(); ! characters.isEmpty();)
    {
        switch (const auto character = characters.getAndAdvance())
        {
            case 0x21E7: modifiers |= juce::ModifierKeys::shiftModifier; break;
            case 0x2303: modifiers |= juce::ModifierKeys::ctrlModifier; break;
            case 0x2325: modifiers |= juce::ModifierKeys::altModifier; break;
            case 0x2318: modifiers |= juce::ModifierKeys::commandModifier; break;
            default:     keyText << juce::String::charToString (character); break;
        }
    }

    const juce::ModifierKeys mask (modifiers);
    int key = 0;

    // "Num " and one more character make five. "Num +" gives the number pad's plus, while a
    // character without a pad key, as in "Num ↩", falls back to the ordinary key.
    if (keyText.startsWith ("Num ") && keyText.length() == 5)
    {
        const auto character = keyText.getLastCharacter();
        key = numberPadKey (character);
        if (key == 0)
            key = keyForCharacter (character);
    }
    else if (keyText.length() >= 2 && keyText.length() <= 3 && keyText.startsWithChar ('F')
             && keyText.substring (1).containsOnly ("0123456789"))
    {
        // "F5" and "F12" come here, but a lone "F" is the letter and goes to the next branch.
        // "F21" passes the digit test and still yields 0.
        key = functionKey (keyText.substring (1).getIntValue());
    }
    else if (keyText.length() == 1)
    {
        key = keyForCharacter (keyText[0]);
    }

    // Longer text such as "Esc" matches no branch and leaves the key at 0. buildMenu then shows
    // the item without a shortcut.
    return juce::KeyPress (key, mask, 0);
}

void installNativeMenuBar()
{
    auto& bar = state();
    if (bar.installed)
        return;

    bar.installed = true;
    const auto name = applicationName();

    auto& app = bar.applicationMenu;
    app.title = name;
    addCommandItem (app.menu, "About " + name, "app.about");
    addCommandItem (app.menu, juce::String::fromUTF8 ("Check for Updates\xe2\x80\xa6"), "app.check-updates");
    app.menu.addSeparator();
    addCommandItem (app.menu, juce::String::fromUTF8 ("Settings\xe2\x80\xa6"), "app.settings", commandKey (','));
    addCommandItem (app.menu, juce::String::fromUTF8 ("Account\xe2\x80\xa6"), "app.account");
    addCommandItem (app.menu, juce::String::fromUTF8 ("Credits & Plan\xe2\x80\xa6"), "app.credits");
    addCommandItem (app.menu, juce::String::fromUTF8 ("Plug-ins\xe2\x80\xa6"), "app.plugins");
    app.menu.addSeparator();
    // The desktop hides windows, not applications: hiding minimises the program's window.
    addStandardItem (app.menu, "Hide", minimiseActiveWindow, commandKey ('h'));
    addStandardItem (app.menu, "Hide Others", nullptr);
    addStandardItem (app.menu, "Show All", nullptr);
    app.menu.addSeparator();
    addStandardItem (app.menu, "Quit " + name, quitApplication, commandKey ('q'));

    bar.windowMenu.title = "Window";
    addStandardItem (bar.windowMenu.menu, "Minimize", minimiseActiveWindow, commandKey ('m'));
    addStandardItem (bar.windowMenu.menu, "Zoom", nullptr);

    bar.helpMenu.title = "Help";
    addCommandItem (bar.helpMenu.menu, "Quillmoor Manual", "app.manual");

    makeMenuBarCurrent();
}

void setMenuModel (const juce::var& model)
{
    // Makes sure the fixed menus stand around the model menus even when nobody has installed them
    // yet.
    installNativeMenuBar();
    auto& bar = state();

    const auto text = json::toString (model, json::Layout::compact);
    if (text == bar.lastModelJson)
        return; // an unchanged model never rebuilds the menus

    bar.lastModelJson = text;
    // Emptied before the model is looked at, so a changed model that is not an array removes all
    // page menus and still counts as a rebuild.
    bar.modelMenus.clear();
    ++bar.rebuilds;

    if (model.isArray())
        for (const auto& element : *model.getArray())
            if (element.isObject())
                bar.modelMenus.push_back ({ element.getProperty ("label", {}).toString(), buildMenu (element.getProperty ("items", {})) });

    makeMenuBarCurrent();
}

void makeMenuBarCurrent()
{
    // There is no native bar to hand the menus to: the tree above is the whole bar.
}

void setMenuCommandHandler (std::function<void (const juce::String&)> handler)
{
    state().commandHandler = std::move (handler);
}

void chooseItem (const juce::String& id)
{
    // The handler is called in place through a reference, so it must not replace itself with
    // setMenuCommandHandler while it runs.
    if (auto& handler = state().commandHandler)
        handler (id);
}

int modelRebuildCount()
{
    return state().rebuilds;
}

// Empty until the fixed menus are installed. The menus are copied, so changing the result leaves
// the kept bar as it is, while the copied items still trigger the same actions.
std::vector<TopLevelMenu> menuBar()
{
    auto& bar = state();
    std::vector<TopLevelMenu> result;

    if (! bar.installed)
        return result;

    result.push_back (bar.applicationMenu);
    result.insert (result.end(), bar.modelMenus.begin(), bar.modelMenus.end());
    result.push_back (bar.windowMenu);
    result.push_back (bar.helpMenu);
    return result;
}
} // namespace quillmoor::menus
