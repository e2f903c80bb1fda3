#pragma once

#include "app/tests/AppHarness.h"
#include "testing/ChildProcess.h"

namespace quillmoor::testing
{
/** The program's windows as the X server and the window manager see them, read with
    xdotool, xprop and xwininfo on the program's own display. */
struct DesktopWindows
{
    AppHarness& app;

    /** Harness options for a display of the program's own, 1600 x 1000 at 96 dpi, with openbox. */
    static AppHarness::Options openboxDisplay()
    {
        AppHarness::Options options;
        options.display = AppHarness::Options::Display { "1600x1000", 96, "openbox" };
        return options;
    }

    /** A command's output, run against the program's own display. */
    juce::String x (juce::StringArray arguments) const
    {
        arguments.insert (0, "DISPLAY=" + app.displayName());
        arguments.insert (0, "env");
        return runToEnd (arguments, 10000).output;
    }

    /** X window ids (decimal) of the program's shown windows named exactly `name`. */
    juce::StringArray named (const juce::String& name) const
    {
        auto ids = juce::StringArray::fromLines (
            x ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (app.child().pid()), "--name", "^" + name + "$" }).trim());
        ids.removeEmptyStrings();
        return ids;
    }

    juce::String property (const juce::String& window, const juce::String& name) const { return x ({ "xprop", "-id", window, name }).trim(); }

    /** Shown opaque: the page said it has painted. */
    bool isRevealed (const juce::String& window) const { return property (window, "_NET_WM_WINDOW_OPACITY").contains ("not found"); }

    /** The window's id as xprop writes it ("0x..."). */
    static juce::String hex (const juce::String& decimal) { return "0x" + juce::String::toHexString (decimal.getLargeIntValue()); }

    /** The window a window is transient for, as "0x..."; empty without the hint. */
    juce::String transientFor (const juce::String& window) const
    {
        const auto hint = property (window, "WM_TRANSIENT_FOR");
        return hint.contains ("window id # 0x") ? hint.fromFirstOccurrenceOf ("# ", false, false).trim() : juce::String();
    }

    /** Bottom-to-top client list of the window manager, as hex ids. */
    juce::StringArray stacking() const
    {
        juce::StringArray ids;
        ids.addTokens (x ({ "xprop", "-root", "_NET_CLIENT_LIST_STACKING" }).fromFirstOccurrenceOf ("#", false, false), ",", "");
        ids.trim();
        return ids;
    }

    juce::Rectangle<int> geometry (const juce::String& window) const
    {
        const auto info = x ({ "xwininfo", "-id", window });
        const auto field = [&info] (const char* name) { return info.fromFirstOccurrenceOf (name, false, false).getIntValue(); };
        return { field ("Absolute upper-left X:"), field ("Absolute upper-left Y:"), field ("Width:"), field ("Height:") };
    }

    /** The window manager's close (its Alt+F4 on the window made active), as the title bar's
        close button does it; tried again while the window stays, a bounded number of times.
        True once the window named `name` is gone. */
    bool closeWithWindowManager (const juce::String& window, const juce::String& name) const
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (! named (name).contains (window))
                return true;
            x ({ "xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4" });
            for (int poll = 0; poll < 30; ++poll)
            {
                if (! named (name).contains (window))
                    return true;
                juce::Thread::sleep (100);
            }
        }
        return ! named (name).contains (window);
    }
};
} // namespace quillmoor::testing
