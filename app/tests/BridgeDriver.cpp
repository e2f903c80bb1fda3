// The real headless main window (no web view) driven from the command line: the program
// the bridge-level diagnostics tests talk to, also reachable as a mode of the end-to-end
// harness.
//
//   qm_bridge_driver [--no-diagnostics] [--input <file>]
//   qm_app_harness --bridge-driver [--no-diagnostics] [--input <file>]
//
// Reads one request per line (standard input, or the file) and prints each answer:
//   a bridge request text        "reply <the reply as one line of JSON>"
//   resource <path>              "resource <the resource's text as one JSON string>"; without a
//                                path, the snapshot of the latest reply that referred to one
//   sleep <ms>                   "slept"
//   burn <ms>                    busy until this thread's user CPU time advanced that much;
//                                "burned userCpuMs=<the process's whole user CPU time>"
//   write <MiB>                  writes and fsyncs a file;
//                                "wrote writeBytes=<change of /proc/self/io write_bytes>"
// Requests are handled one after another, each once the one before was answered. At the
// end of the input the window closes and the run ends cleanly.
#include "app/tests/BridgeDriver.h"

#include "app/MainWindow.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "profiling/ProcessCounters.h"

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
double userCpuMs (int who)
{
    rusage usage {};
    ::getrusage (who, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec) * 1000.0 + static_cast<double> (usage.ru_utime.tv_usec) / 1000.0;
}

void writeFile (int mebibytes)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bridge-driver-write.bin");
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> chunk (1024 * 1024, 'w');

    for (int i = 0; fd >= 0 && i < mebibytes; ++i)
        if (::write (fd, chunk.data(), chunk.size()) < 0)
            break;

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

class Driver
{
public:
    Driver (std::vector<std::string> requestLines, quillmoor::MainWindow& w) : lines (std::move (requestLines)), window (w) {}

    /** Message thread: handles the next line, or ends the loop after the last one. */
    void next()
    {
        if (position >= lines.size())
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        const juce::String line (lines[position++]);
        const auto word = line.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = line.fromFirstOccurrenceOf (" ", false, false);

        if (word == "resource")
        {
            const auto path = line.containsChar (' ') ? argument : latestSnapshotPath;
            const auto resource = window.getResource (path);
            const auto text = resource.has_value() ? juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                                                            static_cast<int> (resource->data.size()))
                                                   : juce::String();
            print ("resource " + quillmoor::json::toString (text, quillmoor::json::Layout::compact));
        }
        else if (word == "sleep")
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (argument.getIntValue()));
            print ("slept");
        }
        else if (word == "burn")
        {
            const auto start = userCpuMs (RUSAGE_THREAD);

            while (userCpuMs (RUSAGE_THREAD) - start < argument.getDoubleValue())
                {
            [[maybe_unused]] volatile int spin = 0;
            for (int i = 0; i < 1000000; ++i)
                spin = i;
        }

            print ("burned userCpuMs=" + juce::String (userCpuMs (RUSAGE_SELF)));
        }
        else if (word == "write")
        {
            const auto before = quillmoor::launchprobe::readCheapCounters (false).diskWriteBytes;
            writeFile (argument.getIntValue());
            const auto after = quillmoor::launchprobe::readCheapCounters (false).diskWriteBytes;
            print ("wrote writeBytes=" + juce::String (static_cast<juce::int64> (after - before)));
        }
        else
        {
            window.handleBridgeMessage ({ juce::var (line) }, [this] (const juce::var& reply)
            {
                const auto text = reply.toString();

                if (const auto path = juce::JSON::parse (text)["result"]["resourcePath"].toString(); path.isNotEmpty())
                    latestSnapshotPath = "/" + path;

                print ("reply " + text.replace ("\r\n", " ").replace ("\n", " "));
            }, {}, {});
            return;
        }
    }

private:
    void print (const juce::String& text)
    {
        std::cout << text << std::endl;
        juce::MessageManager::callAsync ([this] { next(); });
    }

    std::vector<std::string> lines;
    std::size_t position = 0;
    quillmoor::MainWindow& window;
    juce::String latestSnapshotPath;
};
} // namespace

int quillmoor::testing::runBridgeDriver (int argc, char** argv)
{
    bool diagnostics = true;
    juce::String inputPath;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--no-diagnostics")
            diagnostics = false;
        else if (argument == "--input" && i + 1 < argc)
            inputPath = argv[++i];
    }

    std::vector<std::string> lines;
    {
        std::ifstream file;
        if (inputPath.isNotEmpty())
            file.open (inputPath.toStdString());

        std::istream& in = inputPath.isNotEmpty() ? static_cast<std::istream&> (file) : std::cin;

        for (std::string line; std::getline (in, line);)
            if (! line.empty())
                lines.push_back (line);
    }

    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::installLogPrefixing();

    if (diagnostics)
    {
        DiagnosticManager::instance().initialise ({});
        DiagnosticManager::instance().setAppState ("idle", true);
    }

    {
        quillmoor::MainWindow::Options options;
        options.withWebView = false;
        quillmoor::MainWindow window ("Quillmoor Pro", std::move (options));
        Driver driver (std::move (lines), window);
        juce::MessageManager::callAsync ([&driver] { driver.next(); });
        juce::MessageManager::getInstance()->runDispatchLoop();
        window.prepareToClose();
    }

    if (DiagnosticManager::instance().isInitialised())
        DiagnosticManager::instance().markCleanShutdown();

    return 0;
}
