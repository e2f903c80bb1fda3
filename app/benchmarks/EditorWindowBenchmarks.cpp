// Opening insert editor windows in the real program, started by the end-to-end harness on a
// display of its own under openbox (with the plug-in window prewarm of every start): from
// "inserts.openEditor" to the window revealed (its page drawn and, for an external plug-in,
// its own editor attached), for a Utility, ZamComp (VST3) and LSP Compressor Stereo (LV2);
// jalv.gtk3 showing the same LSP interface on the same display is the outside reference
// (from its start, which includes loading the plug-in, to its window shown). Also the
// resident memory each of ten open Utility windows adds to the program and its web
// processes. Every wait is bounded; a benchmark whose program did not come up is skipped
// with the reason.
//
// Each iteration opens the editor of a new insert (created outside the timing), so every
// figure is a window that did not exist before.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"
#include "audioengine/testing/PrivateJackServer.h"
#include "foundation/Json.h"
#include "testing/BenchmarkTiming.h"
#include "testing/ChildProcess.h"
#include "testing/IsolatedHome.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace
{
namespace qt = quillmoor::testing;

constexpr int boundMs = 120000;
constexpr const char* lspCompressor = "http://lsp-plug.in/plugins/lv2/compressor_stereo";

juce::var request (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return quillmoor::json::object (members);
}

/** The program with its page up, its plug-in scan over and one stereo audio track "1001";
    made once for every benchmark of the run. */
struct Program
{
    qt::AppHarness app { options() };
    qt::PageUser user { app };
    juce::String problem;
    int nextInsert = 1;

    static qt::AppHarness::Options options()
    {
        qt::AppHarness::Options o;
        o.display = qt::AppHarness::Options::Display { "1600x1000", 96, "openbox" };
        o.arguments = { "--plugin-scan" };
        return o;
    }

    Program()
    {
        if (! app.started() || ! app.displayProblem().isEmpty())
            problem = "the program did not start: " + app.displayProblem();
        else if (! app.waitForFrontendReady (boundMs) || ! user.waitFor ("button", "New session", boundMs) || ! user.click ("button", "New session")
                 || ! user.waitFor ("application", "Timeline", boundMs))
            problem = "the page did not come up";
        // A fresh home scans every installed plug-in first; they are known once it ended.
        else if (! app.waitForOutput ("plugin(s) need scanning", boundMs)
                 || ! user.waitUntil ([&] { return ! static_cast<bool> (app.callForValue ("plugins.getScanStatus")["scanning"]); }, 10 * boundMs))
            problem = "the plug-in scan did not end";
        else
            app.call ("tracks.create", request ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
    }

    /** Made at the first use, ended by main while the framework is still up. */
    static std::unique_ptr<Program>& instance()
    {
        static std::unique_ptr<Program> program;
        return program;
    }

    static Program& get()
    {
        if (instance() == nullptr)
            instance() = std::make_unique<Program>();
        return *instance();
    }

    /** A new insert of `pluginType` on the track, created and instantiated; its id, or empty. */
    juce::String addInsert (const juce::String& pluginType)
    {
        const auto id = "bench-" + juce::String (nextInsert++);
        app.call ("inserts.create", request ({ { "trackId", "1001" }, { "pluginType", pluginType }, { "insertId", id } }));
        const bool external = pluginType.containsChar ('/');
        const bool made = user.waitUntil ([&]
        {
            const auto all = app.callForValue ("inserts.getAll");
            bool found = false;
            if (const auto* list = all.getArray())
                for (const auto& insert : *list)
                    found = found || insert["id"].toString() == id;
            bool created = ! external;
            for (const auto& push : app.pushesOf ("insertCreationSucceeded"))
                created = created || push["insertId"].toString() == id;
            return found && created;
        }, boundMs);
        return made ? id : juce::String();
    }

    /** Seconds from the request to the window's reveal; nothing when it was not revealed in time. */
    std::optional<double> openEditor (const juce::String& insertId)
    {
        const auto line = "[plugin-window] revealed " + insertId + "\n";
        bool revealed = false;
        const auto seconds = qt::secondsOf ([&]
        {
            if (app.callLater ("inserts.openEditor", request ({ { "insertId", insertId } })).isEmpty())
                return;
            const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (boundMs);
            while (! (revealed = app.output().contains (line)) && juce::Time::getMillisecondCounter() < deadline)
                juce::Thread::sleep (2);
        });
        return revealed ? std::optional<double> (seconds) : std::nullopt;
    }

    /** The resident and proportional set sizes of the program and every process it started. */
    std::pair<double, double> memoryBytes()
    {
        std::vector<pid_t> processes { app.child().pid() };
        const auto descendants = qt::descendantProcessesNamed (app.child().pid(), "");
        processes.insert (processes.end(), descendants.begin(), descendants.end());

        double rss = 0, pss = 0;
        for (auto pid : processes)
        {
            std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
            for (std::string line; std::getline (rollup, line);)
            {
                if (line.rfind ("Rss:", 0) == 0)
                    rss += std::stod (line.substr (4)) * 1024.0;
                else if (line.rfind ("Pss:", 0) == 0)
                    pss += std::stod (line.substr (4)) * 1024.0;
            }
        }
        return { rss, pss };
    }

    /** Every editor window closes with its insert when the Edit is replaced. */
    bool startOver()
    {
        if (! app.call ("session.reset", {}, boundMs).has_value())
            return false;
        return user.waitUntil ([&] { return app.callForValue ("inserts.getAll").size() == 0; }, boundMs)
               && app.call ("tracks.create", request ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } })).has_value();
    }
};

/** Times opening the editor of `inserts` new inserts of `pluginType`, one per iteration;
    the windows stay open until the next benchmark starts over. */
void openEditors (benchmark::State& state, const juce::String& pluginType, bool measureMemory)
{
    auto& program = Program::get();
    if (program.problem.isNotEmpty())
    {
        state.SkipWithError (program.problem.toRawUTF8());
        return;
    }
    if (pluginType.startsWith ("/") && ! juce::File (pluginType).exists())
    {
        state.SkipWithError ((pluginType + " is not installed").toRawUTF8());
        return;
    }
    if (! program.startOver())
    {
        state.SkipWithError ("the new session did not come");
        return;
    }

    std::vector<juce::String> ids;
    for (auto n = state.max_iterations; n > 0; --n)
    {
        ids.push_back (program.addInsert (pluginType));
        if (ids.back().isEmpty())
        {
            state.SkipWithError (("no insert of " + pluginType).toRawUTF8());
            return;
        }
    }

    const auto before = program.memoryBytes();
    std::vector<double> times;
    size_t next = 0;
    for (auto _ : state)
    {
        const auto seconds = program.openEditor (ids[next++]);
        if (! seconds)
        {
            state.SkipWithError ("a window was not revealed in time");
            return;
        }
        state.SetIterationTime (*seconds);
        times.push_back (*seconds);
    }

    state.counters["first_ms"] = times.front() * 1000.0;
    state.counters["median_ms"] = qt::median (times) * 1000.0;
    if (measureMemory)
    {
        juce::Thread::sleep (3000); // the pages and web processes settle (outside the timing)
        const auto after = program.memoryBytes();
        const auto windows = static_cast<double> (times.size());
        state.counters["rss_per_window_MiB"] = (after.first - before.first) / windows / 1048576.0;
        state.counters["pss_per_window_MiB"] = (after.second - before.second) / windows / 1048576.0;
    }
}

void OpenEditorToRevealedUtility (benchmark::State& state) { openEditors (state, "UTILITY", true); }
void OpenEditorToRevealedZamCompVst3 (benchmark::State& state) { openEditors (state, "/usr/lib/vst3/ZamComp.vst3", false); }
void OpenEditorToRevealedLspCompressorLv2 (benchmark::State& state) { openEditors (state, lspCompressor, false); }

BENCHMARK (OpenEditorToRevealedUtility)->Iterations (10)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (OpenEditorToRevealedZamCompVst3)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (OpenEditorToRevealedLspCompressorLv2)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);

/** jalv.gtk3 with the same LSP interface on the program's display, on a JACK server of its
    own: from its start to its window shown. */
void JalvShowsLspCompressor (benchmark::State& state)
{
    auto& program = Program::get();
    if (program.problem.isNotEmpty() || ! juce::File ("/usr/bin/jalv.gtk3").existsAsFile())
    {
        state.SkipWithError (program.problem.isNotEmpty() ? program.problem.toRawUTF8() : "jalv is not installed");
        return;
    }

    audioengine::testing::PrivateJackServer jack;
    if (! jack.isUp())
    {
        state.SkipWithError ("no JACK server for jalv");
        return;
    }

    const auto shownWindows = [&program] (pid_t pid)
    {
        return qt::runToEnd ({ "env", "DISPLAY=" + program.app.displayName(), "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (pid), "--name", "." }, 10000)
            .output.trim();
    };

    std::vector<double> times;
    for (auto _ : state)
    {
        std::unique_ptr<qt::ChildProcess> jalv;
        bool shown = false;
        const auto seconds = qt::secondsOf ([&]
        {
            jalv = std::make_unique<qt::ChildProcess> (qt::ChildProcess::Options {
                { "/usr/bin/jalv.gtk3", lspCompressor }, { { "DISPLAY", program.app.displayName() }, { "JACK_DEFAULT_SERVER", jack.name } } });
            const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (boundMs);
            while (! (shown = shownWindows (jalv->pid()).isNotEmpty()) && juce::Time::getMillisecondCounter() < deadline && ! jalv->waitForExit (0))
                juce::Thread::sleep (2);
        });
        if (! shown)
        {
            state.SkipWithError (("jalv showed no window: " + jalv->output() + jalv->errorOutput()).toRawUTF8());
            return;
        }
        state.SetIterationTime (seconds);
        times.push_back (seconds);
        jalv->sendSignal (SIGTERM);
        if (! jalv->waitForExit (10000))
            jalv->kill();
    }
    state.counters["first_ms"] = times.front() * 1000.0;
    state.counters["median_ms"] = qt::median (times) * 1000.0;
}
BENCHMARK (JalvShowsLspCompressor)->Iterations (5)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

// As the tests' main: a home of the run's own (so the program never hands over to another
// running instance and nothing lands in the real home or /tmp), and this thread the
// framework's message thread.
int main (int argc, char** argv)
{
    const auto home = qt::makeIsolatedHome();
    // A program that ended leaves the harness's control pipe without a reader: the write
    // fails (and the benchmark reports it) instead of ending this process.
    std::signal (SIGPIPE, SIG_IGN);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        if (auto& program = Program::instance(); program != nullptr)
        {
            program->app.quit (boundMs);
            program.reset();
        }
    }
    if (std::getenv ("QUILLMOOR_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return 0;
}
