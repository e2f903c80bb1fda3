// The program as end-to-end tests run it: the same application object and main window,
// started the same way, with a few seams a test can set from the command line.
//
//   qm_app_harness --bridge-driver [options of qm_bridge_driver]
//   qm_app_harness --page-driver <session.qms> <media folder>
//   qm_app_harness [--page <folder>] [--clock-rate <n>] [--driver <type>]
//                  [--busy-lane-job <ms>] [--midi-note pitch:velocity:channel[:controller]]...
//                  [--fake-plugin-scan ms:count[:cache]] [--plugin-scan] [--scripted-dialogs]
//                  [--capture-urls] [--test-ca <file>] [--stall-audio <ms>] [--control <fifo>]
//                  [program arguments...]
//
//   --page        serves the files of <folder> (by name, "index.html" first) instead of the
//                 compiled-in web application
//   --clock-rate  the program's clock (start-up waits, quit waits, the busy lane job) runs
//                 n times faster than real time (slower below 1: a test on a busy machine
//                 stretches the program's short bounds)
//   --driver      the driver type the session's audio devices open on ("JACK")
//   --busy-lane-job  one job on "Quillmoor IO" that stays busy for <ms> of the program's
//                 clock and ignores requests to stop
//   --fake-plugin-scan  the start-up's plug-in scan examines nothing: <count> plug-ins
//                 take <ms> of the program's clock, with a scan cache when ":cache" ends it
//   --plugin-scan the start-up scans the installed plug-ins as the program does (without
//                 it the start-up finds nothing to scan; scans the page starts always run).
//                 The scan worker is the built "Quillmoor Plugin Scanner"; its waits run on
//                 the program's clock
//   --scripted-dialogs  file dialogs are answered by "dialog" lines of the control FIFO
//                 instead of the desktop; each opening prints "[harness] dialog-opened
//                 <mode> <title>"
//   --capture-urls  the desktop's opener starts nothing: each address (and each update
//                 package handed to the installer) prints "[harness] open <target>"
//   --test-ca     the program's HTTPS requests trust this certificate authority (a PEM
//                 file the test made) instead of the system's
//   --midi-note   once the page has reported ready, a thread of its own plays the message
//                 into the engine's hardware MIDI entry (a note on, or a controller change
//                 when the fourth number is given)
//   --wait-before-diagnostics  the start pauses this many ms before diagnostics begin
//   --stall-audio a callback of the framework's device manager holds the audio thread for
//                 <ms> once a second of audio; each stall is printed as "[harness] audio
//                 stalls <count so far>" (from the message thread, a moment later)
//   --control     lines read from this FIFO, each answered on standard output:
//                   eval <id> <script>   "[harness] eval <id> <result as JSON>" (or
//                                        "[harness] eval-error <id> <message>")
//                   eval-in <id> <source> <script> (an insert id or a side window's source)
//                                        the same in the page of the insert's editor window
//                   call <id> <request>  the request text handed to the bridge as the main
//                                        view sends it; "[harness] reply <id> <reply text>"
//                   busy-lane-job <ms>   as the option, from now on
//                   dialog <id> <paths>  answers the open file dialog, or the next to open,
//                                        with the tab-separated paths (none: cancelled);
//                                        "[harness] dialog-queued <id> "
//                   drop <id> <phase> <x> <y> <paths>
//                                        a native file drag over the main view ("enter",
//                                        "move", "exit" or "drop"; tab-separated paths),
//                                        as the web view reports one; "[harness] dropped <id> "
//                   snapshot <id> <resourcePath>
//                                        a snapshot the bridge referred to, as the page reads
//                                        it; "[harness] snapshot <id> <JSON on one line>"
//                   render <id> <seconds> <file>
//                                        renders the first seconds of the Edit offline into
//                                        a 48 kHz 32-bit float WAV file; "[harness] rendered
//                                        <id> <error, empty on success>"
//                   gate <id> <trackId>  puts the test gate instrument first on the track;
//                                        "[harness] gated <id> ok" (or the reason)
//                   plugin <id> <type> <track name>
//                                        puts a test plug-in of render/tests/RenderTestPlugins.h
//                                        ("testSlow": a render that takes real time) last on
//                                        the track; "[harness] plugin-inserted <id> <error,
//                                        empty on success>"
//                   block-message-thread <ms>
//                                        the message thread sleeps for <ms> (a hang);
//                                        "[harness] message thread blocked"
//                   signal-handlers <id> "[harness] signal-handlers <id> SIGSEGV=<library>
//                                        ..." for the five fatal signals
//                   quit                 the desktop's quit request (as SIGTERM)
//
// With --bridge-driver it is the bridge driver instead (app/tests/BridgeDriver.cpp): a
// headless main window answering requests line by line. With --page-driver it opens a
// session document as the web application does (app/tests/PageDriver.h).
//
// Every push to the page is also printed: "[harness] push <event> <data as JSON>". The
// remaining arguments reach the program as its own command line.
#include "app/QuillmoorProApplication.h"
#include "app/StartupHooks.h"
#include "app/tests/BridgeDriver.h"
#include "app/tests/PageDriver.h"
#include "app/tests/support/GateInstrument.h"
#include "app/tests/support/EditRender.h"
#include "app/tests/support/FakePluginScan.h"
#include "app/tests/support/QueuedDialogAnswers.h"
#include "render/tests/RenderTestPlugins.h"

#include "audioengine/render/EditRenderer.h"

#include "foundation/ExternalUrl.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "services/net/HttpRequest.h"
#include "testing/ChildProcess.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
using namespace quillmoor;

/** The machine's clocks, running `rate` times faster from the moment it is made. */
class FastClock final : public Clock
{
public:
    explicit FastClock (double r) : rate (r) {}

    std::int64_t wallMillis() const override { return wallStart + scaled (Clock::system().steadyMillis() - steadyStart); }
    std::int64_t steadyMillis() const override { return steadyStart + scaled (Clock::system().steadyMillis() - steadyStart); }

private:
    std::int64_t scaled (std::int64_t ms) const { return static_cast<std::int64_t> (static_cast<double> (ms) * rate); }

    const double rate;
    const std::int64_t wallStart = Clock::system().wallMillis();
    const std::int64_t steadyStart = Clock::system().steadyMillis();
};

struct MidiNote
{
    int pitch = 60, velocity = 100, channel = 0, controller = -1;

    juce::MidiMessage message() const
    {
        const int juceChannel = juce::jlimit (1, 16, channel + 1);
        return controller >= 0 ? juce::MidiMessage::controllerEvent (juceChannel, controller, velocity)
                               : juce::MidiMessage::noteOn (juceChannel, pitch, static_cast<juce::uint8> (velocity));
    }
};

struct HarnessOptions
{
    juce::File page;
    double clockRate = 1.0;
    juce::String driver;
    int busyLaneJobMs = 0;
    std::optional<testing::FakePluginScan::Spec> fakePluginScan;
    bool pluginScan = false;
    std::vector<MidiNote> midiNotes;
    bool scriptedDialogs = false;
    bool captureUrls = false;
    int stallAudioMs = 0;
    juce::File control;
};

HarnessOptions harnessOptions;
std::unique_ptr<FastClock> fastClock;
std::vector<juce::MemoryBlock> pageFileData;
std::unique_ptr<testing::QueuedDialogAnswers> dialogAnswers;

void print (const juce::String& line)
{
    // Replies, pushes and evaluations are printed from more than one thread: each line goes
    // out in one write, so no line is ever cut into by another (the test reads them whole).
    static std::mutex writing;
    const auto text = ("[harness] " + line + "\n").toStdString();
    const std::scoped_lock lock (writing);
    std::cout.flush();
    for (size_t written = 0; written < text.size();)
    {
        const auto n = ::write (STDOUT_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t> (n);
    }
}

std::vector<CompiledFile> pageFiles (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false);
    files.sort();
    std::stable_partition (files.begin(), files.end(), [] (const juce::File& f) { return f.getFileName() == "index.html"; });

    std::vector<CompiledFile> compiled;
    pageFileData.reserve (static_cast<size_t> (files.size()));
    for (const auto& file : files)
    {
        auto& data = pageFileData.emplace_back();
        file.loadFileAsData (data);
        compiled.push_back ({ file.getFileName(), static_cast<const char*> (data.getData()), static_cast<int> (data.getSize()) });
    }
    return compiled;
}

/** A job on "Quillmoor IO" that stays busy for `ms` of the program's clock, deaf to
    requests to stop: a worker the quit teardown has to give up on. */
void queueBusyLaneJob (MainWindow& window, int ms)
{
    window.getBridgeWorkerPools().addJob (BridgeWorkerPools::localIo, [ms, clock = fastClock.get()]
    {
        print ("busy lane job started");
        for (const auto end = clock->steadyMillis() + ms; clock->steadyMillis() < end;)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        print ("busy lane job ended");
    });
}

/** The tab-separated paths of a control line, as files. */
juce::Array<juce::File> filesIn (const juce::String& text)
{
    juce::Array<juce::File> files;
    for (const auto& path : juce::StringArray::fromTokens (text, "\t", {}))
        if (path.isNotEmpty())
            files.add (juce::File (path));
    return files;
}

/** Puts a registered test plug-in last on the audio track named `trackName`; the error
    text, empty on success. */
juce::String insertTestPlugin (MainWindow& window, const juce::String& type, const juce::String& trackName)
{
    auto& engine = window.getEngineManager();
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return "no edit";

    for (auto* track : audioengine::getAudioTracks (*edit))
        if (track->getName() == trackName)
        {
            auto plugin = edit->getPluginCache().createNewPlugin (type, {});
            if (plugin == nullptr)
                return "no plug-in type " + type;
            track->pluginList.insertPlugin (plugin, -1, nullptr);
            return {};
        }

    return "no track " + trackName;
}

/** Renders [0, seconds) of the window's Edit offline, as the bounce does; the error text,
    empty on success. */
juce::String renderEdit (MainWindow& window, double seconds, const juce::File& destination)
{
    auto* edit = window.getEngineManager().getEdit();
    return edit != nullptr ? quillmoor::testing::renderEditToWav (*edit, destination, seconds) : "no edit loaded";
}

/** Which library's code each fatal signal's handler is, as sigaction and dladdr report them
    now: "SIGSEGV=<library> SIGBUS=..." ("default" or "ignored" when there is none). */
juce::String fatalSignalHandlerOwners()
{
    const std::pair<int, const char*> signals[] = { { SIGSEGV, "SIGSEGV" }, { SIGBUS, "SIGBUS" }, { SIGILL, "SIGILL" }, { SIGFPE, "SIGFPE" }, { SIGABRT, "SIGABRT" } };
    juce::StringArray owners;

    for (const auto& [number, name] : signals)
    {
        struct sigaction current {};
        ::sigaction (number, nullptr, &current);
        const auto handler = (current.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*> (current.sa_sigaction) : reinterpret_cast<void*> (current.sa_handler);
        juce::String owner = handler == reinterpret_cast<void*> (SIG_DFL) ? "default" : handler == reinterpret_cast<void*> (SIG_IGN) ? "ignored" : "?";
        Dl_info info {};

        if (owner == "?" && ::dladdr (handler, &info) != 0 && info.dli_fname != nullptr)
            owner = juce::File (info.dli_fname).getFileName() + (info.dli_sname != nullptr ? juce::String (":") + info.dli_sname : juce::String());

        owners.add (juce::String (name) + "=" + owner);
    }

    return owners.joinIntoString (" ");
}

/** Reads the control FIFO on a thread of its own and hands each line to the message thread. */
class ControlReader final : private juce::Thread
{
public:
    ControlReader (juce::File fifo, MainWindow& w) : juce::Thread ("QM Harness Control"), path (std::move (fifo)), window (&w)
    {
        startThread();
    }

    ~ControlReader() override { stopThread (4000); }

private:
    void run() override
    {
        // Opened without blocking and polled, so the thread can end while the writer keeps
        // its end open.
        const int descriptor = ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::string pending;
        char buffer[4096];

        while (! threadShouldExit() && descriptor >= 0)
        {
            pollfd ready { descriptor, POLLIN, 0 };
            if (::poll (&ready, 1, 50) <= 0)
                continue;

            const auto n = ::read (descriptor, buffer, sizeof (buffer));
            if (n <= 0)
            {
                wait (50); // no writer at the moment
                continue;
            }

            pending.append (buffer, static_cast<size_t> (n));
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                juce::MessageManager::callAsync ([w = window, line = juce::String::fromUTF8 (pending.data(), static_cast<int> (end))]
                {
                    if (w != nullptr)
                        handle (*w.getComponent(), line);
                });
                pending.erase (0, end + 1);
            }
        }

        if (descriptor >= 0)
            ::close (descriptor);
    }

    static void handle (MainWindow& window, const juce::String& line)
    {
        const auto word = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        const auto id = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = rest.fromFirstOccurrenceOf (" ", false, false);

        if (word == "busy-lane-job")
        {
            queueBusyLaneJob (window, id.getIntValue());
        }
        else if (word == "dialog" && dialogAnswers != nullptr)
        {
            dialogAnswers->queue (filesIn (argument));
            print ("dialog-queued " + id + " ");
        }
        else if (word == "drop")
        {
            // <phase> <x> <y> <paths>: the paths, which may hold spaces, are the rest of the line.
            auto rest = argument;
            juce::StringArray words;
            for (int i = 0; i < 3; ++i)
            {
                words.add (rest.upToFirstOccurrenceOf (" ", false, false));
                rest = rest.fromFirstOccurrenceOf (" ", false, false);
            }
            juce::StringArray paths;
            for (const auto& file : filesIn (rest))
                paths.add (file.getFullPathName());
            window.handleNativeFileDrag (words[0], paths, words[1].getIntValue(), words[2].getIntValue());
            print ("dropped " + id + " ");
        }
        else if (word == "snapshot")
        {
            const auto resource = window.getResource ("/" + argument);
            const auto text = resource.has_value() ? juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                                                             static_cast<int> (resource->data.size()))
                                                   : juce::String();
            print ("snapshot " + id + " " + json::toString (json::parse (text).value, json::Layout::compact));
        }
        else if (word == "gate")
        {
            // A test instrument first on a track: it plays each note as velocity / 127 on the
            // left and note number / 127 on the right.
            const bool added = quillmoor::testing::GateInstrument::addWhereverNeeded (window.getEngineManager(), argument);
            print ("gated " + id + " " + (added ? "ok" : "no such track"));
        }
        else if (word == "render")
        {
            const auto seconds = argument.upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
            const auto error = renderEdit (window, seconds, juce::File (argument.fromFirstOccurrenceOf (" ", false, false)));
            print ("rendered " + id + " " + escapedForOneLine (error.toStdString()));
        }
        else if (word == "plugin")
        {
            print ("plugin-inserted " + id + " " + insertTestPlugin (window, argument.upToFirstOccurrenceOf (" ", false, false),
                                                                    argument.fromFirstOccurrenceOf (" ", false, false)));
        }
        else if (word == "block-message-thread")
        {
            // A hung program: the message thread answers nothing until the time has passed. A
            // signal handled on this thread cuts a sleep short, which a real hang is not, so
            // the sleep goes on to the end.
            print ("message thread blocked");
            const auto until = juce::Time::getMillisecondCounterHiRes() + id.getDoubleValue();
            for (auto now = juce::Time::getMillisecondCounterHiRes(); now < until; now = juce::Time::getMillisecondCounterHiRes())
                juce::Thread::sleep (static_cast<int> (std::ceil (until - now)));
        }
        else if (word == "signal-handlers")
        {
            print ("signal-handlers " + id + " " + fatalSignalHandlerOwners());
        }
        else if (word == "quit")
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        }
        else if (word == "eval" && window.getWebView() != nullptr)
        {
            window.getWebView()->evaluateJavascript (argument, [id] (WebBrowserComponent::EvaluationResult result)
            {
                if (const auto* value = result.getResult())
                    print ("eval " + id + " " + json::toString (*value, json::Layout::compact));
                else
                    print ("eval-error " + id + " " + escapedForOneLine (result.getError()->message.toStdString()));
            });
        }
        else if (word == "eval-in")
        {
            const auto source = argument.upToFirstOccurrenceOf (" ", false, false);
            auto* view = window.findSideWindowWebView (source);
            if (view == nullptr)
                print ("eval-error " + id + " no window for " + source);
            else
                view->evaluateJavascript (argument.fromFirstOccurrenceOf (" ", false, false), [id] (WebBrowserComponent::EvaluationResult result)
                {
                    if (const auto* value = result.getResult())
                        print ("eval " + id + " " + json::toString (*value, json::Layout::compact));
                    else
                        print ("eval-error " + id + " " + escapedForOneLine (result.getError()->message.toStdString()));
                });
        }
        else if (word == "call")
        {
            window.handleBridgeMessage ({ juce::var (argument) }, [id] (const juce::var& reply)
            {
                print ("reply " + id + " " + reply.toString().replace ("\r\n", " ").replace ("\n", " "));
            }, {}, {});
        }
        else
        {
            print ("unknown-command " + escapedForOneLine (line.toStdString()));
        }
    }

    const juce::File path;
    juce::Component::SafePointer<MainWindow> window;
};

/** Plays the --midi-note messages from a thread of its own once the page is ready. */
class MidiNotePlayer final : private juce::Thread
{
public:
    MidiNotePlayer (MainWindow& w) : juce::Thread ("QM Harness MIDI"), window (w) { startThread(); }
    ~MidiNotePlayer() override { stopThread (2000); }

private:
    void run() override
    {
        while (! threadShouldExit() && ! window.isFrontendReady())
            wait (20);

        for (const auto& note : harnessOptions.midiNotes)
            if (! threadShouldExit())
                if (const auto event = MidiInputTap::Event::fromMessage (note.message(), true, juce::Time::getMillisecondCounterHiRes()))
                    window.getEngineManager().getMidiInputTap().push (*event);
    }

    MainWindow& window;
};

/** Holds the audio thread for a while once a second of audio: a plug-in or a driver that
    cannot keep up. A test seam: the audio thread sleeps here on purpose. The count of stalls
    is printed from the message thread while the window lives. The framework's manager goes
    with the window and never outlives this object, which is kept until the process ends. */
class AudioStaller final : public juce::AudioIODeviceCallback,
                           private juce::Timer
{
public:
    AudioStaller (MainWindow& w, int ms) : window (&w), stallMs (ms)
    {
        w.getEngineManager().getAudioDeviceManager().addAudioCallback (this);
        startTimer (100);
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // The framework adds what this callback writes to the engine's output.
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);

        samplesSinceStall += numSamples;
        if (rate <= 0 || samplesSinceStall < rate)
            return;

        samplesSinceStall = 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (stallMs));
        ++stalls;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        rate = static_cast<juce::int64> (device->getCurrentSampleRate());
        samplesSinceStall = 0;
    }

    void audioDeviceStopped() override {}

private:
    void timerCallback() override
    {
        if (window == nullptr)
        {
            stopTimer();
            return;
        }

        if (const auto now = stalls.load(); now != printed)
        {
            printed = now;
            print ("audio stalls " + juce::String (now));
        }
    }

    juce::Component::SafePointer<MainWindow> window;
    const int stallMs;
    juce::int64 rate = 0, samplesSinceStall = 0;
    std::atomic<int> stalls { 0 };
    int printed = 0;
};

std::unique_ptr<ControlReader> controlReader;
std::unique_ptr<MidiNotePlayer> midiNotePlayer;
std::unique_ptr<AudioStaller> audioStaller;

void prepareMainWindow (MainWindow& window)
{
    // Every push also goes to standard output, then on to the page as usual.
    const juce::Component::SafePointer<MainWindow> self (&window);
    window.getPushChannel().setScriptEvaluator ([self] (const juce::String& script)
    {
        const auto envelope = juce::JSON::parse (script.fromFirstOccurrenceOf ("__quillmoor_push__(", false, false).upToLastOccurrenceOf (")", false, false));
        print ("push " + envelope["event"].toString() + " " + json::toString (envelope["data"], json::Layout::compact));

        if (self != nullptr && self->getWebView() != nullptr)
            self->getWebView()->evaluateJavascript (script);
    });

    if (harnessOptions.busyLaneJobMs > 0)
        queueBusyLaneJob (window, harnessOptions.busyLaneJobMs);

    rendertests::registerRenderTestPlugins (window.getEngineManager().getEngine().getPluginManager());

    if (harnessOptions.captureUrls)
    {
        desktop::externalUrlOpenerSlot() = [] (const juce::String& url) { print ("open " + url); return true; };
        window.getUpdateManager().openPackage = [] (const juce::File& package) { print ("open " + package.getFullPathName()); return true; };
    }

    if (harnessOptions.control != juce::File())
        controlReader = std::make_unique<ControlReader> (harnessOptions.control, window);

    if (! harnessOptions.midiNotes.empty())
        midiNotePlayer = std::make_unique<MidiNotePlayer> (window);

    if (harnessOptions.stallAudioMs > 0)
        audioStaller = std::make_unique<AudioStaller> (window, harnessOptions.stallAudioMs);
}

juce::JUCEApplicationBase* createHarnessApplication()
{
    QuillmoorProApplication::Seams seams;
    seams.clock = fastClock.get();
    seams.configureMainWindow = [] (MainWindow::Options& options)
    {
        if (harnessOptions.page != juce::File())
            options.compiledFiles = pageFiles (harnessOptions.page);
        if (harnessOptions.driver.isNotEmpty())
            options.sessionDriverType = harnessOptions.driver;
        if (harnessOptions.fakePluginScan.has_value())
            options.pluginScan = std::make_shared<testing::FakePluginScan> (*fastClock, *harnessOptions.fakePluginScan);

        // The real start-up scan only when asked: it would examine every plug-in installed.
        options.scanPluginsAtStartup = harnessOptions.pluginScan;
        options.scanWorkerProgram = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                        .getParentDirectory().getSiblingFile ("bin").getChildFile ("Quillmoor Plugin Scanner");
        if (harnessOptions.scriptedDialogs)
        {
            dialogAnswers = std::make_unique<testing::QueuedDialogAnswers> ([] (const services::FileDialogRequest& request)
            {
                static const char* const modes[] { "openFolder", "openFile", "openFiles", "saveFile" };
                print (juce::String ("dialog-opened ") + modes[static_cast<int> (request.mode)] + " " + request.title);
            });
            options.fileDialogs = dialogAnswers.get();
        }
    };
    seams.mainWindowCreated = prepareMainWindow;
    return new QuillmoorProApplication (std::move (seams));
}

MidiNote parseMidiNote (const juce::String& text)
{
    const auto numbers = juce::StringArray::fromTokens (text, ":", {});
    MidiNote note;
    note.pitch = numbers[0].getIntValue();
    note.velocity = numbers[1].getIntValue();
    note.channel = numbers[2].getIntValue();
    if (numbers.size() > 3)
        note.controller = numbers[3].getIntValue();
    return note;
}
} // namespace

int main (int argc, char* argv[])
{
    quillmoor::testing::ChildProcess::endWithParent();

    if (argc > 1 && juce::String (argv[1]) == "--bridge-driver")
    {
        argv[1] = argv[0];
        return quillmoor::testing::runBridgeDriver (argc - 1, argv + 1);
    }

    if (argc > 1 && juce::String (argv[1]) == "--page-driver")
    {
        argv[1] = argv[0];
        return quillmoor::testing::runPageDriver (argc - 1, argv + 1);
    }

    installLogPrefixing();

    // The harness's own options come first; the rest is the program's command line.
    std::vector<const char*> programArguments { argv[0] };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String option (argv[i]);
        const bool hasValue = i + 1 < argc;

        if (option == "--page" && hasValue)
            harnessOptions.page = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (option == "--clock-rate" && hasValue)
            harnessOptions.clockRate = juce::jmax (0.01, juce::String (argv[++i]).getDoubleValue());
        else if (option == "--driver" && hasValue)
            harnessOptions.driver = argv[++i];
        else if (option == "--busy-lane-job" && hasValue)
            harnessOptions.busyLaneJobMs = juce::String (argv[++i]).getIntValue();
        else if (option == "--fake-plugin-scan" && hasValue)
            harnessOptions.fakePluginScan = testing::FakePluginScan::parse (argv[++i]);
        else if (option == "--midi-note" && hasValue)
            harnessOptions.midiNotes.push_back (parseMidiNote (argv[++i]));
        else if (option == "--scripted-dialogs")
            harnessOptions.scriptedDialogs = true;
        else if (option == "--plugin-scan")
            harnessOptions.pluginScan = true;
        else if (option == "--capture-urls")
            harnessOptions.captureUrls = true;
        else if (option == "--test-ca" && hasValue)
            net::HttpRequest::setExtraCertificateAuthority (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
        else if (option == "--wait-before-diagnostics" && hasValue)
            startupdelay::setBeforeDiagnostics (juce::String (argv[++i]).getIntValue());
        else if (option == "--stall-audio" && hasValue)
            harnessOptions.stallAudioMs = juce::String (argv[++i]).getIntValue();
        else if (option == "--control" && hasValue)
            harnessOptions.control = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            programArguments.push_back (argv[i]);
    }

    fastClock = std::make_unique<FastClock> (harnessOptions.clockRate);

    juce::JUCEApplicationBase::createInstance = &createHarnessApplication;
    const int result = juce::JUCEApplicationBase::main (static_cast<int> (programArguments.size()), programArguments.data());

    midiNotePlayer.reset();
    audioStaller.reset();
    controlReader.reset();
    dialogAnswers.reset();
    return result;
}
