#pragma once

// A JACK server of a benchmark's own (dummy back end), for the benchmarks that run the engine
// on a real device.

#include "BenchmarkClips.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/testing/OpenJackDevice.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace enginebench
{
/** A jackd of the benchmark's own (dummy back end), stopped by pid. */
class BenchJackServer
{
public:
    /** The dummy back end at 48 kHz and `blockSize` frames, with `numCaptures` capture ports. */
    explicit BenchJackServer (int blockSize, int numCaptures = 2)
        : name ("quillmoor-bench-" + juce::String (getpid()))
    {
        setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        const auto serverName = name.toStdString(), rateText = std::to_string ((int) rate), blockText = std::to_string (blockSize),
                   capturesText = std::to_string (numCaptures);
        std::vector<const char*> args { "jackd", "--no-realtime", "-n", serverName.c_str(), "-d", "dummy",
                                        "-r", rateText.c_str(), "-p", blockText.c_str(), "-C", capturesText.c_str(), nullptr };
        if (posix_spawnp (&pid, "jackd", &actions, nullptr, const_cast<char* const*> (args.data()), environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~BenchJackServer()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    /** Waits (bounded) until the server is up; otherwise marks the benchmark skipped. */
    bool waitUntilUp (benchmark::State& state) const
    {
        if (waitUntilUp())
            return true;

        state.SkipWithError ("jackd (dummy back end) did not start");
        return false;
    }

    /** Waits (bounded) until the server lists its ports. */
    bool waitUntilUp() const
    {
        for (int attempt = 0; pid > 0 && attempt < 100; ++attempt)
        {
            juce::ChildProcess lsp;
            if (lsp.start (juce::StringArray { "jack_lsp", "-s", name }, 0) && lsp.waitForProcessToFinish (2000)
                 && lsp.getExitCode() == 0)
                return true;

            juce::Thread::sleep (100);
        }

        return false;
    }

private:
    juce::String name;
    pid_t pid = -1;
};

/** The framework's runtime, an engine and an empty Edit, for the benchmarks that play live. */
struct BenchEngine
{
    BenchEngine()
    {
        engine.initialise();
        edit = audioengine::createEmptyEdit (engine, {});
    }

    const juce::ScopedJuceInitialiser_GUI runtime;
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Bench"),
                                 std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>() };
    std::unique_ptr<audioengine::Edit> edit;
};
} // namespace enginebench
