// qm_pluginscan_memory_tool: one change to a scan failure file per process, so that each
// call is a run of its own (with its own run id).
//
//   qm_pluginscan_memory_tool <failure file> remember <format> <file> timeout|crashed|no_types [name]
//   qm_pluginscan_memory_tool <failure file> forget <file>
//   qm_pluginscan_memory_tool <failure file> save
//
// Every command ends with saveIfChanged; the exit code is 0, or 2 for a bad command line.
//
//   qm_pluginscan_memory_tool --interrupted-rescan
//
// starts a diagnostics run in the default Diagnostics folder (under XDG_DATA_HOME), begins
// a manual rescan journal through a scanner, writes it with the state "scanningPlugin",
// prints "journal written" and then waits until it is killed.
#include "audioengine/engine/Engine.h"
#include "diagnostics/DiagnosticManager.h"
#include "pluginscan/PluginScanFailures.h"
#include "pluginscan/PluginScanner.h"

#include <iostream>

using namespace quillmoor::pluginscan;

namespace
{
int journalAScanAndWait()
{
    juce::ScopedJuceInitialiser_GUI framework;

    auto& manager = DiagnosticManager::instance();
    manager.initialise ({});
    manager.setAppState ("scanning_plugins", true);

    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Interrupted Rescan"), nullptr, nullptr };
    PluginScanner scanner (engine, PluginScanner::Options {});
    scanner.beginManualRescanJournal();
    scanner.writeManualRescanJournal ("scanningPlugin", "VST3", "/x/A.vst3", juce::Time::getCurrentTime().toISO8601 (true), {});

    std::cout << "journal written " << scanner.getManualRescanJournalFile().getFullPathName() << std::endl;

    // Never signalled: the test kills this process.
    juce::WaitableEvent forever;
    forever.wait (-1);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]) == "--interrupted-rescan")
        return journalAScanAndWait();

    const auto usage = []
    {
        std::cerr << "usage: qm_pluginscan_memory_tool <failure file> remember <format> <file> <reason> [name] | forget <file> | save"
                  << std::endl;
        return 2;
    };

    if (argc < 3)
        return usage();

    FailureMemory memory (juce::File (juce::String::fromUTF8 (argv[1])));
    const juce::String command (argv[2]);

    if (command == "remember" && argc >= 6)
    {
        const juce::String reasonName (argv[5]);
        const auto reason = reasonName == "crashed" ? FailureReason::crashed
                          : reasonName == "no_types" ? FailureReason::noTypes : FailureReason::timeout;
        memory.remember (juce::String::fromUTF8 (argv[3]), juce::String::fromUTF8 (argv[4]), reason,
                         argc >= 7 ? juce::String::fromUTF8 (argv[6]) : juce::String());
    }
    else if (command == "forget" && argc >= 4)
    {
        memory.forget (juce::String::fromUTF8 (argv[3]));
    }
    else if (command != "save")
    {
        return usage();
    }

    memory.saveIfChanged();
    return 0;
}
