// The menu model and its shortcut glyphs, the project path of a command line, and the
// desktop hooks of the application object.
#include "app/Menus.h"
#include "app/QuillmoorProApplication.h"
#include "app/StartupHooks.h"
#include "app/tests/HeadlessWindow.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
juce::var parseModel (const juce::String& text)
{
    return quillmoor::testing::parseJson (text);
}

// A plain copy of what the tests compare, so a list of these stays usable after the menu it was
// read from is gone.
struct FlatItem
{
    juce::String text;
    bool separator = false, enabled = true, ticked = false, hasSubmenu = false;
};

// Walks the top level only; a submenu appears as one entry with hasSubmenu set. Separators count
// as entries and therefore shift the indexes.
std::vector<FlatItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<FlatItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.push_back ({ item.text, item.isSeparator, item.isEnabled, item.isTicked, item.subMenu != nullptr });
    }
    return items;
}

// Unlike itemsOf, this also looks inside submenus and stops at the first match. The pointer leads
// into the menu itself, so the menu must outlive it; null means that no item has the text.
const juce::PopupMenu::Item* findItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();
    return nullptr;
}

juce::StringArray barTitles()
{
    juce::StringArray titles;
    for (const auto& menu : quillmoor::menus::menuBar())
        titles.add (menu.title);
    return titles;
}
} // namespace

TEST (MenuShortcuts, GlyphsBecomeModifiersAndKeys)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    // Outside Apple's systems JUCE gives commandModifier the same value as ctrlModifier, so there
    // the flags for ⌘ and ⌃ cannot be told apart.
    constexpr int command = ModifierKeys::commandModifier;

    struct Case { const char* shortcut; int key; int modifiers; };
    // The glyphs are written as UTF-8 bytes. A hex escape swallows every hex digit after it, so a
    // key such as C directly behind ⌘ would need a split literal; X and Z do not. Key code 0
    // stands for "no key", and modifiers that were read are kept even then, as the lone ⇧ shows.
    const Case cases[] = {
        { "\xe2\x8c\x98X", 'x', command },                                                  // ⌘X: the key is lower case
        { "\xe2\x87\xa7\xe2\x8c\x98Z", 'z', ModifierKeys::shiftModifier | command },        // ⇧⌘Z
        { "\xe2\x8c\x98Num +", KeyPress::numberPadAdd, command },                           // ⌘Num +
        { "F5", KeyPress::F5Key, 0 },
        { "F21", 0, 0 },                                                                    // beyond F20: no key
        { "Tab", 0, 0 },                                                                    // a word: no key
        { "\xe2\x8c\x83\xe2\x8c\xa5\xe2\x86\x90", KeyPress::leftKey, ModifierKeys::ctrlModifier | ModifierKeys::altModifier }, // ⌃⌥←
        { "\xe2\x8e\x8b", KeyPress::escapeKey, 0 },                                         // ⎋
        { "\xe2\x87\xa7", 0, ModifierKeys::shiftModifier },                                 // modifiers without a key
        { "", 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto key = quillmoor::menus::keyPressForShortcut (juce::String::fromUTF8 (c.shortcut));
        EXPECT_EQ (key.getKeyCode(), c.key) << c.shortcut;
        EXPECT_EQ (key.getModifiers().getRawFlags(), c.modifiers) << c.shortcut;
    }

    // A character beyond Latin-1 (⌘Ω) is lower-cased where the locale knows how, and
    // never handed to the C library's byte-sized tolower.
    const auto omega = quillmoor::menus::keyPressForShortcut (juce::String::fromUTF8 ("\xe2\x8c\x98\xce\xa9"));
    // 0x3c9 is the small omega and 0x3a9 the capital. Both are accepted because the result depends
    // on the locale of the machine running the test.
    EXPECT_TRUE (omega.getKeyCode() == 0x3c9 || omega.getKeyCode() == 0x3a9) << omega.getKeyCode();
    EXPECT_EQ (omega.getModifiers().getRawFlags(), command);
}

TEST (MenuModel, BuildsWhatParsesBetweenTheFixedMenusAndRebuildsOnlyOnChange)
{
    namespace menus = quillmoor::menus;
    // The menu state belongs to the namespace and not to an object, so what one test leaves behind
    // the next one sees. That is why this test ends by clearing both the model and the handler.
    menus::installNativeMenuBar();
    EXPECT_EQ (barTitles(), juce::StringArray ({ "Quillmoor Pro", "Window", "Help" }));

    const auto model = parseModel (juce::String::fromUTF8 (R"([
        {"label": "Edit", "items": [
            {"label": "Undo", "id": "edit.undo", "shortcut": "⌘Z", "separator": true},
            {"label": "Cut", "id": "edit.cut", "separator": true, "disabled": true},
            "not an item",
            {"label": "Snap", "id": "edit.snap", "checked": true},
            {"label": "Grid", "id": "edit.grid", "checked": "yes"},
            {"label": "More", "submenu": [{"label": "Deep", "id": "edit.deep"}]}
        ]},
        42,
        {"label": "View", "items": "not a list"}
    ])"));

    // The counter runs on across tests, so only its growth from here is compared.
    const auto before = menus::modelRebuildCount();
    menus::setMenuModel (model);
    // Passing the model through text gives equal content in new objects. That this rebuilds
    // nothing shows that models are compared by content and not by identity.
    menus::setMenuModel (parseModel (quillmoor::json::toString (model)));
    EXPECT_EQ (menus::modelRebuildCount(), before + 1) << "the same model again rebuilds nothing";
    // The number 42 is no menu and is dropped. View has a label and stays, with an empty menu,
    // although its items are not a list.
    EXPECT_EQ (barTitles(), juce::StringArray ({ "Quillmoor Pro", "Edit", "View", "Window", "Help" }));

    const auto bar = menus::menuBar();
    const auto edit = itemsOf (bar[1].menu);
    // The six entries are Undo, a separator, Cut, Snap, Grid and More. Undo's own separator is
    // left out because nothing stands above it, and the bare string is skipped.
    ASSERT_EQ (edit.size(), 6u);
    EXPECT_EQ (edit[0].text, "Undo") << "no separator before the first item";
    EXPECT_TRUE (edit[1].separator);
    EXPECT_EQ (edit[2].text, "Cut");
    EXPECT_FALSE (edit[2].enabled);
    EXPECT_TRUE (edit[3].ticked);
    EXPECT_FALSE (edit[4].ticked) << "only a bool checks an item";
    EXPECT_TRUE (edit[5].hasSubmenu);
    EXPECT_TRUE (itemsOf (bar[2].menu).empty());

    // Choosing an item hands its id over; the submenu's items too.
    juce::StringArray chosen;
    // The menus in bar were built before this handler was set, and their actions still reach it:
    // the handler is looked up when an item is chosen, not when it is built.
    menus::setMenuCommandHandler ([&] (const juce::String& id) { chosen.add (id); });
    for (const auto* text : { "Undo", "Deep" })
    {
        const auto* item = findItem (bar[1].menu, text);
        ASSERT_NE (item, nullptr) << text;
        item->action();
    }
    EXPECT_EQ (chosen, juce::StringArray ({ "edit.undo", "edit.deep" }));

    // A changed check mark rebuilds; a model that is no list leaves the fixed menus only.
    auto changed = parseModel (quillmoor::json::toString (model));
    // Index 3 is Snap, since the bare string still counts in the model. The copy is made through
    // text because copies of a juce::var share their objects; changing a shared one could alter
    // the remembered model as well and hide the difference.
    changed[0]["items"][3].getDynamicObject()->setProperty ("checked", false);
    menus::setMenuModel (changed);
    EXPECT_EQ (menus::modelRebuildCount(), before + 2);
    menus::setMenuModel ("nonsense");
    EXPECT_EQ (barTitles(), juce::StringArray ({ "Quillmoor Pro", "Window", "Help" }));
    // The handler refers to the local list chosen, so it must be gone before the test returns.
    menus::setMenuCommandHandler (nullptr);
}

TEST (MenuModel, TheBridgeAcceptsAnyModelAndAChosenItemIsPushedToThePage)
{
    quillmoor::testing::HeadlessWindow headless;

    // Each is odd in its own way: a number as label, a shortcut without a key, a null item, menus
    // that is no list, and no menus at all. The command still answers true.
    for (const auto* menus : { R"({"menus": [{"label": 3, "items": [{"shortcut": "⌘⌘⌘Num"}, null]}]})", R"({"menus": 7})", "{}" })
        EXPECT_EQ (headless.call ("app.setMenuModel", parseModel (juce::String::fromUTF8 (menus))), juce::var (true)) << menus;

    // An empty id is passed on like any other. Both pushes are recorded by the time chooseItem
    // returns, so no wait is needed.
    quillmoor::menus::chooseItem ("");
    quillmoor::menus::chooseItem ("app.settings");
    ASSERT_EQ (headless.pushes.size(), 2u);
    EXPECT_EQ (headless.pushes[0].first, "nativeMenuCommand");
    EXPECT_EQ (quillmoor::json::toString (headless.pushes[0].second, quillmoor::json::Layout::compact), R"({"id":""})");
    EXPECT_EQ (quillmoor::json::toString (headless.pushes[1].second, quillmoor::json::Layout::compact), R"({"id":"app.settings"})");
}

// There is no value to compare: the test passes if the call returns normally after the window has
// been destroyed.
TEST (MenuModel, AChoiceAfterTheWindowWentDoesNothing)
{
    {
        quillmoor::testing::HeadlessWindow headless;
    }
    quillmoor::menus::chooseItem ("app.about"); // the handler's safe pointer is empty now
}

TEST (OpenRequests, TheFirstExistingProjectFileOfTheArgumentsAsAFullPath)
{
    const auto folder = quillmoor::testing::makeTempFolder ("args");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    for (const auto* name : { "a b/y.qms", "Upper.QMS", "sub/SESSION.JSON", "notes.txt" })
        ASSERT_TRUE (folder.getChildFile (name).create().wasOk());
    // A folder with a project's extension, to show that the name alone is not enough and the path
    // must be a file.
    ASSERT_TRUE (folder.getChildFile ("z.qms").createDirectory().wasOk());
    ASSERT_TRUE (home.getChildFile ("x.qms").create().wasOk());

    const auto in = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    // The working folder belongs to the whole process. The relative case needs it changed, and the
    // tests that follow need it put back.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());

    struct Case { juce::StringArray args; juce::String expected; };
    // The first argument that names an existing project file wins, whatever the letter case of its
    // extension. In the third case the flag and notes.txt are passed over, and Upper.QMS is taken
    // before the later y.qms. Surrounding quotes are removed, ~ becomes the home folder, and with
    // no match the result is empty.
    const Case cases[] = {
        { {}, {} },
        { { in ("a b/y.qms").quoted() }, in ("a b/y.qms") },
        { { "--flag", in ("notes.txt"), in ("Upper.QMS"), in ("a b/y.qms") }, in ("Upper.QMS") },
        { { in ("sub/SESSION.JSON") }, in ("sub/SESSION.JSON") },
        { { in ("z.qms") }, {} },                    // a folder
        { { in ("gone.qms"), "" }, {} },            // missing
        { { "a b/y.qms" }, in ("a b/y.qms") },       // relative to the working folder
        { { "~/x.qms" }, home.getChildFile ("x.qms").getFullPathName() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (quillmoor::projectPathFromArguments (c.args), c.expected) << c.args.joinIntoString ("|");

    previous.setAsCurrentWorkingDirectory();
}

TEST (StartupHooks, QuitHookOnlyWhileInstalledAndMicrophoneAlwaysGranted)
{
    int quits = 0;
    quillmoor::startupquit::install ([&] { ++quits; });
    // The return value tells whether a hook was there to take the event: true while installed,
    // false afterwards. The count of 1 confirms that the second event did not reach the old hook.
    EXPECT_TRUE (quillmoor::startupquit::deliverQuitEvent());
    quillmoor::startupquit::uninstall();
    quillmoor::startupquit::uninstall(); // twice is harmless
    EXPECT_FALSE (quillmoor::startupquit::deliverQuitEvent());
    EXPECT_EQ (quits, 1);

    juce::StringArray opened;
    quillmoor::opendocuments::install ([&] (const juce::String& path) { opened.add (path); });
    EXPECT_TRUE (quillmoor::opendocuments::deliver ("/x.qms"));
    quillmoor::opendocuments::uninstall();
    // The same rule as for quitting: after uninstall the path is refused, and only the first one
    // is in the list.
    EXPECT_FALSE (quillmoor::opendocuments::deliver ("/y.qms"));
    EXPECT_EQ (opened, juce::StringArray ("/x.qms"));

    EXPECT_EQ (quillmoor::microphonepermission::accessStatus(), 0);
    std::optional<bool> answer;
    // The callback writes to the local variable answer, so the test has to run the message loop
    // until it has been called. The check before that wait shows that the request itself returned
    // without answering.
    quillmoor::microphonepermission::request ([&] (bool granted)
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        answer = granted;
    });
    EXPECT_FALSE (answer.has_value()) << "answered later, never from inside the request";
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return answer.has_value(); }));
    EXPECT_TRUE (*answer);
}
