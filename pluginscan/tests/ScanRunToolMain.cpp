// qm_scan_run_tool: one scan per process, as the program runs it at start-up (or as the
// page's "Scan for new plug-ins" with --retry), on the data folder of its HOME.
//
//   qm_scan_run_tool [--retry] [--vst3-folder <folder>]
//
// VST3 files are examined in the scan worker program built beside the program. With
// --vst3-folder the VST3 format searches only that folder. The scan's log goes to standard
// output, then one line "progress <current>/<total> <name>" per progress report and
// "result <cancelled> <done> <total> launches=<worker processes>" at the end. The time-outs run on a manual clock that
// moves 30001 ms once a file named "Hang" is being examined.
#include "audioengine/engine/Engine.h"
#include "pluginscan/PluginScanner.h"

#include <iostream>

namespace
{
class WorkerBehaviour final : public audioengine::EngineBehaviour
{
public:
    juce::File getPluginScanWorkerExecutable() override
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
            .getParentDirectory().getParentDirectory().getChildFile ("bin").getChildFile ("Quillmoor Plugin Scanner");
    }
};

/** The framework's VST3 format, searching one folder only. */
class FolderVst3Format final : public juce::VST3PluginFormat
{
public:
    explicit FolderVst3Format (juce::File f) : folder (std::move (f)) {}
    juce::FileSearchPath getDefaultLocationsToSearch() override { return juce::FileSearchPath (folder.getFullPathName()); }

private:
    juce::File folder;
};

int runScan (bool retry, const juce::String& vst3Folder)
{
    quillmoor::ManualClock clock;
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Scan Run Tool"), nullptr,
                                std::make_unique<WorkerBehaviour>());
    auto& manager = engine.getPluginManager();
    manager.setOutOfProcessScanTiming (clock, 50);

    PluginScanner::Options options;
    options.clock = &clock;
    options.previousRunEndedCleanly = [] { return std::optional<bool> (true); };

    if (vst3Folder.isNotEmpty())
    {
        options.formatFactory = [vst3Folder]
        {
            auto formats = PluginScanner::makeScanFormats();
            formats[0] = std::make_unique<FolderVst3Format> (juce::File (vst3Folder));
            return formats;
        };
    }

    PluginScanner scanner (engine, options);
    bool finished = false;

    const auto progress = [] (const juce::String& name, int current, int total)
    {
        std::cout << "progress " << current << "/" << total << " " << name << std::endl;
    };
    const auto completion = [&finished] { finished = true; };

    if (retry)
    {
        scanner.startIncrementalScanAsync (progress, completion, false, true);
    }
    else
    {
        const auto total = scanner.prepareIncrementalScanOffMessageThread (false, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
        scanner.runPreparedScan (progress, completion, {});

        if (total == 0)
            finished = true;
    }

    bool hangSeen = false;

    while (! finished)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        const auto status = scanner.getScanStatus();

        if (! hangSeen && status["progress"]["pluginName"].toString() == "Hang")
        {
            hangSeen = true;

            // The wait for its reply has begun once it has polled (a busy machine may take
            // a while to start the worker); time moved before that would not count.
            const auto pollsBefore = manager.getNumScanPolls();

            while (manager.getNumScanPolls() <= pollsBefore && ! finished)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            // Steps smaller than a clock jump, each seen by a poll of the wait.
            for (int moved = 0; moved < 30001; moved += 1000)
            {
                const auto polls = manager.getNumScanPolls();
                clock.advance (std::min (1000, 30001 - moved));

                while (manager.getNumScanPolls() < polls + 2 && manager.getScanWorkerPid() != 0)
                    juce::Thread::sleep (1);
            }
        }
    }

    const auto result = scanner.getLastScanResult();
    std::cout << "result " << (static_cast<bool> (result["cancelled"]) ? 1 : 0) << " " << static_cast<int> (result["filesDone"]) << " "
              << static_cast<int> (result["filesTotal"]) << " launches=" << manager.getNumScanWorkerLaunches() << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bool retry = false;
    juce::String vst3Folder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--retry")
            retry = true;
        else if (argument == "--vst3-folder" && i + 1 < argc)
            vst3Folder = juce::String::fromUTF8 (argv[++i]);
    }

    return runScan (retry, vst3Folder);
}
