#pragma once

// What the end-to-end workflows share: the program in the harness with a user's hands for
// its page, sox-made source files, the native lists read back, offline renders against
// numpy, and the program's own message boxes answered from the keyboard.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"
#include "app/tests/support/NumpyMix.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

#define SKIP_WORKFLOW_WITHOUT_DISPLAY()                                              \
    if (! quillmoor::testing::AppHarness::isDisplayAvailable())                     \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

namespace quillmoor::testing
{
using Point = juce::Point<double>;

inline juce::String compactText (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

/** The gains of a mono track's pan under the default -3 dB law: sin and cos of the quarter turn. */
inline std::pair<double, double> monoPanGains (double pan)
{
    const double x = (pan + 1.0) * 0.5;
    return { std::sin ((1.0 - x) * juce::MathConstants<double>::halfPi), std::sin (x * juce::MathConstants<double>::halfPi) };
}

/** Where the program saves sessions by default (under the test's own HOME). */
inline juce::File sessionsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro/Sessions");
}

inline double gainOfDecibels (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** The program in the harness with the page, scripted file dialogs and a folder of sox-made
    files; a new session already started through the start screen. */
class Workflow
{
public:
    /** `folders`: the data, settings, state and cache of an earlier start (its
        `app.folderRoot()`), for the program started again. `display`: an X display of the
        program's own, for a test whose desktop clipboard no other program may touch. */
    explicit Workflow (juce::StringArray arguments = {}, std::vector<std::pair<juce::String, juce::String>> environment = {},
                       std::optional<juce::File> folders = {}, std::optional<AppHarness::Options::Display> display = {})
        : app ([&]
          {
              AppHarness::Options options;
              options.arguments = arguments;
              options.environment = std::move (environment);
              options.folders = std::move (folders);
              options.display = std::move (display);
              options.arguments.add ("--scripted-dialogs");
              return options;
          }()),
          user (app)
    {
    }

    ~Workflow() { folder.deleteRecursively(); }

    /** Starts a new session from the start screen; false when the arrange view did not come. */
    bool startNewSession()
    {
        if (! app.waitForFrontendReady())
            return false;
        return user.waitFor ("button", "New session") && user.click ("button", "New session")
               && user.waitFor ("application", "Timeline");
    }

    /** `sox -n -r 48000 -c 1 -b 24 <name> synth <seconds> sine <hz> vol <volume>`. */
    juce::File sine (const juce::String& name, double seconds, double hz, double volume = 0.5)
    {
        const auto file = folder.getChildFile (name);
        const auto finished = runToEnd ({ "sox", "-n", "-r", "48000", "-c", "1", "-b", "24", file.getFullPathName(), "synth",
                                                              juce::String (seconds), "sine", juce::String (hz), "vol", juce::String (volume) });
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return file;
    }

    /** Opens the session's audio on the driver's "system" devices at 48 kHz unless it is
        open already, asking up to three times (a busy JACK server can refuse a first open);
        false when it could not be opened. */
    bool openSystemAudio()
    {
        if (static_cast<bool> (app.callForValue ("devices.getReadiness")["audioReady"]))
            return true;
        for (int attempt = 0; attempt < 3; ++attempt)
            if (static_cast<bool> (app.callForValue ("devices.prepareSessionAudio",
                                                     json::object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }),
                                                     60000)["success"]))
                return true;
        return false;
    }

    juce::var tracks() { return app.callForValue ("tracks.getAll"); }
    juce::var regions() { return app.callForValue ("regions.getAll"); }

    /** The native track named `name` (void when there is none). */
    juce::var track (const juce::String& name)
    {
        const auto all = tracks();
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["name"].toString() == name)
                return all[i];
        return {};
    }

    /** The native regions as "<track name>@<start ms>-<end ms>", in start order. */
    juce::String regionSummary()
    {
        const auto all = regions();
        const auto trackList = tracks();
        juce::StringArray lines;
        for (int i = 0; i < all.size(); ++i)
        {
            juce::String trackName;
            for (int t = 0; t < trackList.size(); ++t)
                if (trackList[t]["id"].toString() == all[i]["trackId"].toString())
                    trackName = trackList[t]["name"].toString();
            lines.add (trackName + "@" + juce::String (juce::roundToInt (static_cast<double> (all[i]["start"]["millis"]))) + "-"
                       + juce::String (juce::roundToInt (static_cast<double> (all[i]["end"]["millis"]))));
        }
        lines.sort (false);
        return lines.joinIntoString (" ");
    }

    /** Whether the page lists exactly the regions of the native list (its region options,
        each lying over its region, carry the region ids). */
    bool pageListsTheNativeRegions (juce::String& message)
    {
        juce::StringArray native, page;
        const auto all = regions();
        for (int i = 0; i < all.size(); ++i)
            native.add (all[i]["id"].toString());
        const auto ids = app.evaluate ("Array.from(document.querySelectorAll('[role=listbox][aria-label=Regions] [role=option]'))"
                                       ".map(function (o) { return o.getAttribute('data-region-id'); })");
        if (ids.has_value())
            for (int i = 0; i < ids->size(); ++i)
                page.add ((*ids)[i].toString());
        native.sort (false);
        page.sort (false);
        message = "native " + native.joinIntoString (",") + "; page " + page.joinIntoString (",");
        return native == page;
    }

    /** Waits until the native regions read `summary` and the page shows the same regions. */
    bool regionsSettleAs (const juce::String& summary)
    {
        juce::String message;
        const bool settled = user.waitUntil ([&] { return regionSummary() == summary && pageListsTheNativeRegions (message); }, hangLimitMs);
        EXPECT_TRUE (settled) << "expected " << summary << ", native " << regionSummary() << "; " << message;
        return settled;
    }

    /** Renders [0, seconds) and answers numpy's largest difference from the pieces. */
    double renderAgainst (double seconds, const std::vector<MixPiece>& pieces)
    {
        const auto rendered = folder.getChildFile ("render-" + juce::String (++renders) + ".wav");
        const auto error = app.renderEdit (rendered, seconds);
        EXPECT_TRUE (error.isEmpty()) << error;
        return error.isEmpty() ? largestDifferenceFromMix (rendered, pieces) : 1.0;
    }

    /** Imports `files` through File > Import Audio… (the chooser answering them) and waits
        until the regions read `summary`. */
    bool importByDialog (const juce::Array<juce::File>& files, const juce::String& summary)
    {
        return app.answerFileDialog (files) && menu ("File", "Import Audio*") && regionsSettleAs (summary);
    }

    /** Saves through File > Save As… under `name` (in the sessions folder); false when the
        file did not appear. */
    bool saveAs (const juce::String& name)
    {
        const auto file = sessionsFolder().getChildFile (name + "/" + name + ".qms");
        return menu ("File", "Save As*") && user.waitFor ("textbox", "Session name") && user.type ("textbox", "Session name", name)
               && user.click ("button", "Save") && user.waitUntil ([&] { return file.existsAsFile() && ! user.exists ("textbox", "Session name"); }, 20000);
    }

    /** Opens a menu of the page's menu bar and chooses an item of it. */
    bool menu (const juce::String& menuName, const juce::String& item, const juce::String& role = "menuitem")
    {
        // A click that lands while the screen is still settling (the menu bar drawn anew) can
        // leave the menu closed: the menu is clicked again, a bounded number of times. An item
        // can show a moment before it is enabled (a new session still being made ready): it
        // is chosen once it takes the click.
        for (int attempt = 0; attempt < 3; ++attempt)
            if (user.waitFor ("menuitem", menuName) && user.click ("menuitem", menuName) && user.waitFor (role, item, 30000))
                return user.waitUntil ([&] { return user.click (role, item); }, 30000);

        return false;
    }

    /** The client box of the region option of `name` (a "*" pattern allowed). */
    juce::Rectangle<double> regionBox (const juce::String& name)
    {
        user.waitFor ("option", name);
        const auto found = user.box ("option", name);
        EXPECT_TRUE (found.has_value()) << "no region " << name << " among " << user.names ("option");
        return found.value_or (juce::Rectangle<double>());
    }

    AppHarness app;
    PageUser user;
    juce::File folder = makeTempFolder ("workflow");

private:
    int renders = 0;
};
/** The controls of the page region named `region` that are unnamed or not reachable by
    Tab, one a line ("" when every control is named and reachable). */
inline juce::String unreachableOrUnnamed (Workflow& w, const juce::String& region)
{
    const auto found = w.app.evaluate (R"((function (name) {
  const region = Array.from(document.querySelectorAll('[role=region]')).find(function (r) { return r.getAttribute('aria-label') === name; });
  if (!region) return 'no region';
  const controls = region.querySelectorAll('button, input, select, textarea, [role=slider], [role=switch], [role=menuitem]');
  return Array.from(controls).filter(function (el) {
    const named = (el.getAttribute('aria-label') || el.textContent || '').trim() !== '';
    const reachable = el.tabIndex >= 0 && !el.disabled && el.getClientRects().length > 0;
    return !named || !reachable;
  }).map(function (el) { return el.tagName + ' ' + (el.getAttribute('aria-label') || el.outerHTML.slice(0, 80)); }).join('\n');
}))" + juce::String ("(") + compactText (region) + ")");
    return found.has_value() ? found->toString() : "the page did not answer: " + w.app.lastEvaluationError();
}

/** A meter's value on the page (aria-valuenow), or -1000 while it has none. */
inline double meterReading (Workflow& w, const juce::String& name)
{
    const auto now = w.user.attribute ("meter", name, "aria-valuenow");
    return now.isEmpty() ? -1000.0 : now.getDoubleValue();
}

/** Adds a plug-in to a mixer strip as a user does: the strip's "Add insert" button, a search
    typed into the browser, Enter on the first match. */
inline ::testing::AssertionResult addFromBrowser (Workflow& w, const juce::String& trackName, const juce::String& search)
{
    if (! w.user.click ("button", "Add insert to " + trackName))
        return ::testing::AssertionFailure() << "no add button among " << w.user.names ("button");
    if (! w.user.waitFor ("dialog", "Add plug-in"))
        return ::testing::AssertionFailure() << "no browser among " << w.user.names ("dialog");
    if (! w.user.waitFor ("option", "Utility*"))
        return ::testing::AssertionFailure() << "the browser shows " << w.user.allText ("dialog", "Add plug-in");
    if (! w.user.type ("searchbox", "Search plug-ins", search) || ! w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Add plug-in"); }))
        return ::testing::AssertionFailure() << "the browser stayed: " << w.user.allText ("dialog", "Add plug-in");
    return ::testing::AssertionSuccess();
}

/** Adds an installed plug-in to the first slot of a track as a user does: the mixer opened,
    a scan (the plug-in manager's "Scan for new plug-ins"), then the strip's insert browser,
    where typing `search` finds `plugInName` and Enter on the match adds it. */
inline ::testing::AssertionResult addScannedPlugIn (Workflow& w, const juce::String& trackName, const juce::String& plugInName, const juce::String& search)
{
    if (! w.menu ("View", "Mixer", "menuitemcheckbox") || ! w.user.waitFor ("list", "Inserts of " + trackName))
        return ::testing::AssertionFailure() << "no inserts of " << trackName << " among " << w.user.names ("list");
    const auto scans = w.app.pushesOf ("pluginScanComplete").size();
    if (json::toString (w.app.callForValue ("plugins.scan"), json::Layout::compact) != R"({"started":true})"
        || ! w.app.waitForPush ("pluginScanComplete", scans, 300000))
        return ::testing::AssertionFailure() << "the scan did not run: " << w.app.output();
    if (! w.user.click ("button", "Add insert to " + trackName) || ! w.user.waitFor ("option", plugInName + "*"))
        return ::testing::AssertionFailure() << "the browser does not offer " << plugInName << ": " << w.user.allText ("dialog", "Add plug-in");
    if (! w.user.type ("searchbox", "Search plug-ins", search) || ! w.user.waitFor ("listitem", plugInName + " in slot 1 of " + trackName))
        return ::testing::AssertionFailure() << plugInName << " was not added: " << w.user.names ("listitem") << w.user.allText ("alert", "*");
    return ::testing::AssertionSuccess();
}

/** The program's visible top-level window titled `title` (the X window id), or empty. */
inline juce::String programWindow (AppHarness& app, const juce::String& title)
{
    const auto found = runToEnd ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (app.child().pid()), "--name", "^" + title + "$" },
                                 10000);
    return juce::StringArray::fromLines (found.output.trim())[0];
}

/** The same, waiting up to `timeoutMs` for the window to show. */
inline juce::String waitForProgramWindow (AppHarness& app, const juce::String& title, int timeoutMs = hangLimitMs)
{
    juce::String window;
    runMessageLoopUntil ([&] { return (window = programWindow (app, title)).isNotEmpty(); }, timeoutMs);
    return window;
}

/** Answers the program's message box titled `title` with `key` once it shows; false when
    no such box appeared. */
inline bool answerMessageBox (AppHarness& app, const juce::String& title, const char* key)
{
    const auto box = waitForProgramWindow (app, title);
    if (box.isEmpty())
    {
        ADD_FAILURE() << "no box titled " << title << ": " << runToEnd ({ "xwininfo", "-root", "-tree" }, 10000).output;
        return false;
    }

    // Typed as on a keyboard (press and release to the focused window, not events sent to
    // one window, whose release the closing box would lose). A key that comes before the
    // box is ready to take it is lost: typed again until the box goes.
    return runMessageLoopUntil ([&]
    {
        runToEnd ({ "xdotool", "windowfocus", "--sync", box }, 10000);
        runToEnd ({ "xdotool", "key", key }, 10000);
        // One empty search is not proof: a search that meets a window being destroyed
        // (the web views' own, while renderers die) can come back empty.
        const auto gone = [&] { return programWindow (app, title).isEmpty(); };
        return runMessageLoopUntil ([&] { return gone() && ! runMessageLoopUntil ([&] { return ! gone(); }, 300); }, 1000);
    }, hangLimitMs);
}
} // namespace quillmoor::testing
