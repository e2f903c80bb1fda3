#pragma once

#include "audioengine/engine/Engine.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace scanworkertests
{
namespace ae = audioengine;

inline juce::File scannerProgram()
{
    return quillmoor::testing::buildFolder().getChildFile ("bin").getChildFile ("Quillmoor Plugin Scanner");
}

/** A copy of a VST3 bundle under another name, its binary renamed to match (the form a
    VST3 host looks for). */
inline juce::File renamedBundleCopy (const juce::File& bundle, const juce::File& folder, const juce::String& newName)
{
    const auto copy = folder.getChildFile (newName + ".vst3");
    EXPECT_TRUE (bundle.copyDirectoryTo (copy));
    const auto binaries = copy.getChildFile ("Contents/x86_64-linux");
    EXPECT_TRUE (binaries.getChildFile (bundle.getFileNameWithoutExtension() + ".so").moveFileTo (binaries.getChildFile (newName + ".so")));
    return copy;
}

/** Child processes of this process that have died and were not reaped. */
inline int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", "");

        if (fields.size() > 2 && fields[0] == "Z" && fields[1].getIntValue() == ::getpid())
            ++zombies;
    }

    return zombies;
}

inline bool processIsGone (int pid)
{
    return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH;
}

/** An engine whose out-of-process examination starts `worker`, on a manual clock. */
struct WorkerRig
{
    struct Behaviour final : ae::EngineBehaviour
    {
        explicit Behaviour (juce::File w) : worker (std::move (w)) {}
        juce::File getPluginScanWorkerExecutable() override { return worker; }
        juce::File worker;
    };

    explicit WorkerRig (juce::File worker = scannerProgram())
        : engine (std::make_unique<ae::PropertyStorage> ("Quillmoor Scan Worker Tests"), std::make_unique<ae::UIBehaviour>(),
                  std::make_unique<Behaviour> (std::move (worker)))
    {
        manager().setOutOfProcessScanTiming (clock, 50);
    }

    ~WorkerRig() { manager().finishOutOfProcessScan(); }

    ae::PluginManager& manager() { return engine.getPluginManager(); }

    /** Moves the clock by `ms` in steps a poll apart, each smaller than a jump; a step
        that ends the wait (its worker is then gone) is not waited on further. */
    void advanceWhileWaiting (std::int64_t ms)
    {
        while (ms > 0)
        {
            const auto step = std::min<std::int64_t> (ms, 1000);
            const auto polls = manager().getNumScanPolls();
            clock.advance (step);
            ms -= step;

            for (int i = 0; i < 600000 && manager().getNumScanPolls() < polls + 2 && manager().getScanWorkerPid() != 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    /** Waits until the examination has polled once more. */
    void waitForPoll()
    {
        const auto polls = manager().getNumScanPolls();

        for (int i = 0; i < 600000 && manager().getNumScanPolls() <= polls; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    quillmoor::ManualClock clock;
    ae::Engine engine;
};

/** One file examined the way a scan does, on a thread of its own. */
struct Examination
{
    Examination (WorkerRig& r, juce::AudioPluginFormat& format, const juce::String& file) : rig (r), path (file)
    {
        thread = std::thread ([this, &format]
        {
            rig.manager().lastScanOutcome = 0;
            rig.manager().knownPluginList.scanAndAddFile (path, false, found, format);
            answered = ! rig.manager().knownPluginList.getBlacklistedFiles().contains (path);
            done = true;
        });
    }

    ~Examination() { finish(); }

    void finish()
    {
        if (thread.joinable())
            thread.join();
    }

    WorkerRig& rig;
    const juce::String path;
    std::thread thread;
    juce::OwnedArray<juce::PluginDescription> found;
    std::atomic<bool> done { false };
    bool answered = false;
};

/** Examines a file and waits for the answer: {answered, code}. */
inline std::pair<bool, int> examineNow (WorkerRig& rig, juce::AudioPluginFormat& format, const juce::String& file,
                                        juce::OwnedArray<juce::PluginDescription>* found = nullptr)
{
    Examination e (rig, format, file);
    e.finish();

    if (found != nullptr)
        found->addCopiesOf (e.found);

    return { e.answered, rig.manager().lastScanOutcome.load() };
}
} // namespace scanworkertests
