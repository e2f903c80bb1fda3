#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The program's menu bar: a fixed application menu, the menus the page describes with
    "app.setMenuModel", and fixed "Window" and "Help" menus.

    A stock Linux desktop has no global menu bar and the page draws its own menus inside
    the window, so the bar is kept as a `juce::PopupMenu` tree and never shown. Choosing a
    command item performs nothing natively: its id goes to the command handler, which the
    main window turns into a "nativeMenuCommand" push. Model shortcuts are shown text only
    and are never claimed as keys. Message thread only. */
namespace quillmoor::menus
{
/** One top-level menu of the bar. */
struct TopLevelMenu
{
    juce::String title;
    juce::PopupMenu menu;
};

/** Builds the fixed menus once; later calls do nothing. */
void installNativeMenuBar();

/** Replaces the model menus with those of `model` (an array of {"label", "items"}). The
    same model again rebuilds nothing; what does not parse is skipped. */
void setMenuModel (const juce::var& model);

/** Re-applies the model kept from the last setMenuModel (nothing visible on Linux). */
void makeMenuBarCurrent();

/** The function a chosen command item's id goes to; empty to detach. */
void setMenuCommandHandler (std::function<void (const juce::String& id)> handler);

/** What choosing the command item `id` does: calls the handler when one is set. */
void chooseItem (const juce::String& id);

/** The bar, left to right: the application menu, the model menus, "Window", "Help". */
std::vector<TopLevelMenu> menuBar();

/** How many times the model menus were rebuilt (for tests of the unchanged-model rule). */
int modelRebuildCount();

/** A shortcut as the page writes it ("⌘X", "⇧⌘Z", "⌘Num +", "F5") as a key press: the
    glyphs ⇧ ⌃ ⌥ ⌘ give the modifiers; the rest names the key. Without a key the result
    is not valid but still carries the modifiers. */
juce::KeyPress keyPressForShortcut (const juce::String& shortcut);
} // namespace quillmoor::menus
