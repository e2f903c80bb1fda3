#pragma once

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::testing
{
/** A program's descendants whose short name (cut at 15 characters by the kernel) begins
    with `shortName`, oldest first. */
std::vector<pid_t> descendantProcessesNamed (pid_t program, const juce::String& shortName);

/** A program's web content processes, oldest first: its descendants whose short name (cut
    at 15 characters by the kernel) is "WebKitWebProces". The main view's is the oldest
    until it is first replaced; the hidden plug-in window view has a process of its own. */
std::vector<pid_t> webContentProcessesOf (pid_t program);

/** The oldest of `webContentProcessesOf`, or 0. */
pid_t webContentProcessOf (pid_t program);

/** The whole program under test, started as the desktop starts it (splash, engine, web
    view, the compiled-in page or a test page) in the harness program `qm_app_harness`,
    and driven from the test:

        AppHarness app;                                    // the compiled-in page
        ASSERT_TRUE (app.waitForFrontendReady());
        auto title = app.evaluate ("document.title");      // script in the page
        auto reply = app.call ("app.getPlatformInfo");     // a bridge request, as the page sends it
        ASSERT_TRUE (app.waitForPush ("windowChromeState"));
        EXPECT_EQ (app.quit(), 0);

    Needs a display (scripts/test.sh starts Xvfb). The program gets its own data,
    settings, state, cache and runtime folders inside the test home, so several can run
    at once. Every wait is bounded; a failed one answers empty rather than hanging. The
    process is killed when the object goes. Call from one thread. */
class AppHarness
{
public:
    struct Options
    {
        /** A folder whose files are served instead of the compiled-in web application
            ("index.html" is the page); none: the real page. */
        std::optional<juce::File> page;

        /** The program's clock runs this many times faster than real time (its start-up
            and quit waits, and the busy lane job); below 1, slower. */
        double clockRate = 1.0;

        /** More options for the harness ("--driver JACK", "--busy-lane-job 15000",
            "--midi-note 60:64:0", "--scripted-dialogs") and the program's own arguments (a project file). */
        juce::StringArray arguments;

        /** Changes to the environment (an empty value removes a variable). */
        std::vector<std::pair<juce::String, juce::String>> environment;

        /** A display of the program's own (scripts/private-display.sh), instead of the one
            the test runs on. */
        struct Display
        {
            juce::String size = "1600x1000";
            int dpi = 96;
            /** "openbox", or empty for none. */
            juce::String windowManager;
        };
        std::optional<Display> display;

        /** The data, settings, state and cache folders of an earlier harness (its
            folderRoot()), so that a second start finds what the first one kept; none:
            fresh ones. */
        std::optional<juce::File> folders;
    };

    AppHarness();
    explicit AppHarness (Options options);
    ~AppHarness();

    static bool isDisplayAvailable();

    bool started() const noexcept { return process != nullptr && process->started(); }

    /** Waits until the page has sent "app.frontendReady". */
    bool waitForFrontendReady (int timeoutMs = hangLimitMs);

    /** Waits until standard output (or standard error) holds `text`. */
    bool waitForOutput (const juce::String& text, int timeoutMs = hangLimitMs);

    /** Runs a script in the page and answers its value (JSON-compatible values only; a
        promise is not awaited: let it report through "app.log" and wait for that line);
        nothing when the script threw or no answer came in time. Line breaks in the script
        become spaces, so end statements with ";". */
    std::optional<juce::var> evaluate (const juce::String& script, int timeoutMs = hangLimitMs);

    /** The same in the page of a side window named by its bridge source (an insert id for
        an insert's editor window, "#midi-editor-window", "#midi-tool-window:<tool>",
        "#automation-window"); nothing while that window is not open. */
    std::optional<juce::var> evaluateInWindow (const juce::String& source, const juce::String& script, int timeoutMs = hangLimitMs);

    /** What the last script that threw said, for a failing test's message. */
    juce::String lastEvaluationError() const { return evaluationError; }

    /** Sends one bridge request as the page's bridge does and answers the reply envelope
        ({"id", "result"} or {"id", "error"}); nothing when no reply came. */
    std::optional<juce::var> call (const juce::String& method, const juce::var& params = {}, int timeoutMs = hangLimitMs);

    /** Sends one bridge request and answers its id at once, without waiting for the reply;
        empty when it could not be sent. */
    juce::String callLater (const juce::String& method, const juce::var& params = {});

    /** The reply envelope of a request sent with callLater; nothing when none came in time. */
    std::optional<juce::var> replyTo (const juce::String& callId, int timeoutMs = 10000);

    /** The result of a bridge request with a snapshot reference read as the page reads it
        (the value itself otherwise); void when no reply came. */
    juce::var callForValue (const juce::String& method, const juce::var& params = {}, int timeoutMs = hangLimitMs);

    /** The data of every push of `event` so far, oldest first. */
    juce::Array<juce::var> pushesOf (const juce::String& event) const;

    /** A push's data read as the page reads it: a snapshot reference is read back (void when
        the program no longer keeps it), any other value is itself. */
    juce::var readPushData (const juce::var& data, int timeoutMs = hangLimitMs);

    /** Every push of `event` so far, oldest first, each read as the page reads it and written
        out as compact JSON. */
    juce::StringArray pushTexts (const juce::String& event);

    /** Waits until the count of pushes of `event` exceeds `alreadySeen`; answers the newest. */
    std::optional<juce::var> waitForPush (const juce::String& event, int alreadySeen = 0, int timeoutMs = hangLimitMs);

    /** Queues a job on "Quillmoor IO" that stays busy for `ms` of the program's clock and
        ignores requests to stop. */
    bool startBusyLaneJob (int ms) { return send ("busy-lane-job " + juce::String (ms), hangLimitMs); }

    /** The message thread sleeps for `ms`: the program hangs. Answers once the harness said
        the message thread is blocked ("[harness] message thread blocked"), so that what the
        test does next meets a program that no longer answers. */
    bool blockMessageThread (int ms);

    /** The library whose code handles each fatal signal now: "SIGSEGV=<library>[:symbol] ...". */
    juce::String signalHandlers() { return command ("signal-handlers", {}, "signal-handlers", hangLimitMs).value_or (juce::String()); }

    /** Answers the open file dialog, or the next one to open, with `chosen` (none: the
        user cancelled). Needs "--scripted-dialogs" among the options' arguments; each
        dialog that opens prints "[harness] dialog-opened <mode> <title>". */
    bool answerFileDialog (const juce::Array<juce::File>& chosen);

    /** One native file drag over the main view as the web view reports it: `phase` is
        "enter", "move", "exit" or "drop"; `x` and `y` are the page's client coordinates. */
    bool dragFiles (const juce::String& phase, const juce::Array<juce::File>& files, int x, int y);

    /** Puts the test gate instrument (app/tests/support/GateInstrument.h) first on a track of
        the live Edit; false for an unknown track. */
    bool addGateInstrument (const juce::String& trackId);

    /** Renders [0, seconds) of the program's Edit offline into a 48 kHz 32-bit float WAV
        file; answers the error text, empty on success. */
    juce::String renderEdit (const juce::File& destination, double seconds);

    /** Puts a test plug-in of render/tests/RenderTestPlugins.h ("testSlow") last on the
        audio track named `trackName`; answers the error text, empty on success. */
    juce::String insertTestPlugin (const juce::String& trackName, const juce::String& type);

    /** The desktop's quit request (as SIGTERM does); waits for the end and answers the exit
        code, or nothing when the program did not end in time (it is then killed). */
    std::optional<int> quit (int timeoutMs = hangLimitMs);

    /** What the program wrote (standard output and standard error, merged). */
    juce::String output() const;

    /** The X display the program runs on (":90"). */
    juce::String displayName() const { return display; }

    /** Why the program's own display could not be made; empty when it was (or none was asked for). */
    juce::String displayProblem() const { return displayError; }

    /** The program's folders, inside the test home. */
    juce::File folderRoot() const { return folders; }
    juce::File dataFolder() const { return folders.getChildFile ("data/Quillmoor Pro"); }
    juce::File stateFolder() const { return folders.getChildFile ("state/Quillmoor Pro"); }
    juce::File settingsFolder() const { return folders.getChildFile ("config/Quillmoor Pro"); }
    juce::File cacheFolder() const { return folders.getChildFile ("cache/Quillmoor Pro"); }

    ChildProcess& child() { return *process; }

private:
    bool startDisplay (const Options::Display&, const juce::File& runtime);
    std::optional<juce::var> evaluateCommand (const juce::String& command, const juce::String& script, int timeoutMs);
    bool send (const juce::String& line, int timeoutMs);
    /** Sends "<word> <id> <argument>" and waits for the harness's "<answer> <id>" line;
        answers the rest of that line. */
    std::optional<juce::String> command (const juce::String& word, const juce::String& argument, const juce::String& answer,
                                         int timeoutMs);
    /** Waits for the first of the harness's lines from line `firstLine` on that starts with
        `prefix`; answers the rest of it. */
    std::optional<juce::String> waitForLine (const juce::String& prefix, int timeoutMs, size_t firstLine = 0);
    /** Takes in what the program wrote since the last look. */
    void readNewOutput() const;
    /** The harness's own lines that have come whole so far, without the console prefix. */
    const std::vector<juce::String>& harnessLines() const;

    juce::File folders, control;
    int controlDescriptor = -1;
    int nextId = 0;
    juce::String evaluationError;
    juce::String display, displayError;
    /** The program's own display, when it has one: it goes after the program. */
    std::unique_ptr<ChildProcess> displayServer;
    std::unique_ptr<ChildProcess> process;

    // What the program wrote, taken from its output file in pieces as it grows: each look
    // reads and splits only what is new, so the thousands of answers of a long test do not
    // make every look slower than the one before.
    mutable std::string outputSoFar;
    mutable size_t wholeLinesEnd = 0;   // where the text after the last whole line begins
    mutable std::vector<juce::String> harnessLineList;
};
} // namespace quillmoor::testing
