#pragma once

#include "app/MainWindow.h"
#include "app/tests/support/HydrationDoubles.h"

#include "foundation/Json.h"
#include "services/tests/ScriptedFileDialogProvider.h"
#include "testing/SimulatedSplitBackend.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::testing
{
/** A main window without a display whose dialogs, file-manager calls and pushes the test
    sees: requests go in through handleBridgeMessage as the web views send them. */
struct HeadlessWindow
{
    ManualClock clock;
    juce::String sessionDriverType;
    services::testing::ScriptedFileDialogProvider dialogs;
    juce::StringArray shownItems, openedFolders;
    std::shared_ptr<StartupPluginScan> pluginScan;
    RecordingHydrationDiagnostics hydrationDiagnostics;
    ScriptedRenderGate renderGate;
    /** Counts the window as showing and not minimised (a load then waits for the page to
        paint each plug-in's announcement); otherwise the window's own state decides. */
    bool shownOnScreen = false;
    /** The split driver type's hardware, when the window runs it over the simulated one. */
    std::shared_ptr<SimulatedSplitBackend> simulatedSplit;
    /** The split driver type runs over libasound, as the program registers it. */
    bool alsaSplit = false;
    MainWindow window { "Quillmoor Pro", options() };
    std::vector<juce::var> replies;
    std::vector<std::pair<juce::String, juce::var>> pushes;

    /** The session's devices open on `driverType` ("JACK" for the tests' JACK server). */
    explicit HeadlessWindow (const juce::String& driverType = "CoreAudio (Split I/O)") : HeadlessWindow (nullptr, driverType) {}

    /** With the plug-in scan the start-up would run. */
    explicit HeadlessWindow (std::shared_ptr<StartupPluginScan> scan, const juce::String& driverType = "CoreAudio (Split I/O)")
        : sessionDriverType (driverType), pluginScan (std::move (scan))
    {
        watchPushes();
    }

    /** The split driver type runs over the simulated backend, whose streams run when the
        test moves the window's clock with `simulatedSplit->advance`. */
    struct WithSimulatedSplit {};
    explicit HeadlessWindow (WithSimulatedSplit)
        : sessionDriverType ("CoreAudio (Split I/O)"), simulatedSplit (std::make_shared<SimulatedSplitBackend> (clock))
    {
        watchPushes();
    }

    /** The split driver type runs over libasound, as in the program (the framework's own
        types beside it). */
    struct WithAlsaSplit {};
    explicit HeadlessWindow (WithAlsaSplit) : sessionDriverType ("CoreAudio (Split I/O)"), alsaSplit (true)
    {
        watchPushes();
    }

    void watchPushes()
    {
        window.getPushChannel().setScriptEvaluator ([this] (const juce::String& script)
        {
            const auto envelope = juce::JSON::parse (script.fromFirstOccurrenceOf ("__quillmoor_push__(", false, false).upToLastOccurrenceOf (")", false, false));
            pushes.emplace_back (envelope["event"].toString(), envelope["data"]);
        });
    }

    MainWindow::Options options()
    {
        MainWindow::Options o;
        o.withWebView = false;
        o.clock = &clock;
        o.sessionDriverType = sessionDriverType;
        o.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
        o.fileDialogs = &dialogs;
        o.pluginScan = pluginScan;
        o.hydrationDiagnostics = &hydrationDiagnostics;
        o.renderGate = &renderGate;
        o.isShowingOverride = [this] { return shownOnScreen || (window.isShowing() && ! window.isMinimised()); };
        // Without split hardware (simulated or over libasound) the window registers no driver
        // type of its own: a test adds the types it runs on, and the framework makes its own
        // otherwise.
        if (! alsaSplit)
            o.splitBackend = {};
        if (simulatedSplit)
            o.splitBackend = [backend = simulatedSplit] { return backend; };
        o.fileManagerReveal = std::make_shared<const services::FileManagerReveal> (
            [this] (const juce::String& uri) { shownItems.add (uri); return false; },
            [this] (const juce::String& folder) { openedFolders.add (folder); return true; });
        return o;
    }

    /** The result of one request as it was answered (a snapshot reference stays one). */
    juce::var answer (const juce::String& method, const juce::var& params = {}, const juce::String& source = {},
                      bridge::Origin origin = {})
    {
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++nextId }, { "params", params } }), json::Layout::compact);
        const auto before = replies.size();
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v) { replies.push_back (v); }, source, origin);
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return replies.size() > before; }, quillmoor::testing::hangLimitMs)) << method;
        if (replies.size() == before)
            return {};

        return juce::JSON::parse (replies.back().toString())["result"];
    }

    /** The result of one request, read through its snapshot when it became one. */
    juce::var call (const juce::String& method, const juce::var& params = {}, const juce::String& source = {},
                    bridge::Origin origin = {})
    {
        return resolved (answer (method, params, source, origin));
    }

    /** A reply or push as the page reads it: a snapshot reference ({"resourcePath", …}) is
        replaced by the value its file holds (any JSON value); anything else stays. */
    juce::var resolved (const juce::var& value)
    {
        if (const auto path = value.getProperty ("resourcePath", {}).toString(); path.isNotEmpty())
        {
            const auto served = window.getResource ("/" + path);
            return served ? juce::JSON::fromString (juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size())))
                          : juce::var();
        }
        return value;
    }

    juce::var lastPush (const juce::String& event)
    {
        quillmoor::testing::runMessageLoopUntil ([&] { return ! pushes.empty() && pushes.back().first == event; }, quillmoor::testing::hangLimitMs);
        return ! pushes.empty() && pushes.back().first == event ? pushes.back().second : juce::var();
    }

    int nextId = 0;
};


/** A value as compact JSON text, for comparing whole replies. */
inline juce::String compact (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

/** Request parameters from name/value pairs. */
inline juce::var params (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return json::object (members);
}
} // namespace quillmoor::testing
