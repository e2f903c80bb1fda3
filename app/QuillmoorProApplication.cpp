#include "app/QuillmoorProApplication.h"

#include "app/MainWindow.h"
#include "app/AudioDropoutReporting.h"
#include "app/QuillmoorWindowChrome.h"
#include "app/QuitSignals.h"
#include "app/StartupHooks.h"
#include "app/StartupPluginScan.h"
#include "app/SplashWindow.h"
#include "app/StartupWaits.h"
#include "app/webview/WebBrowserComponent.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "foundation/BootPhase.h"
#include "foundation/Clock.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "foundation/SessionLog.h"
#include "foundation/Version.h"
#include "pluginscan/PluginScanner.h"
#include "profiling/PerformanceProfiler.h"

#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

// The two Xlib calls below, declared as Xlib does: its header's macros ("None", "Status")
// would clash with names in the other files of this unity build.
extern "C"
{
typedef struct _XDisplay Display;
Display* XOpenDisplay (const char*);
int XCloseDisplay (Display*);
}

namespace quillmoor
{
namespace
{
// The longest the start waits for the splash's first paint (its fade-in then runs on in
// the later waits, while the main window is built).
constexpr std::int64_t splashFirstPaintWaitMs = 1500;
} // namespace

QuillmoorProApplication::QuillmoorProApplication() : QuillmoorProApplication (Seams {}) {}
QuillmoorProApplication::QuillmoorProApplication (Seams startSeams) : seams (std::move (startSeams)) {}
QuillmoorProApplication::~QuillmoorProApplication() = default;

const juce::String QuillmoorProApplication::getApplicationVersion()
{
    return versionText;
}

bool QuillmoorProApplication::moreThanOneInstanceAllowed()
{
    // The framework asks once before initialise, for its own check. On Linux that check
    // (compiled in whatever JUCE_HANDLE_MULTIPLE_INSTANCES says) only finds its lock taken
    // and quits, handing nothing over: it is told to stand aside, and SingleInstance does
    // the job from initialise.
    if (! initialiseEntered)
        return true;

    return getCommandLineParameters().trim().startsWith ("--PluginScan:");
}

void QuillmoorProApplication::initialise (const juce::String& commandLine)
{
    initialiseEntered = true;
    installLogPrefixing();

    if (commandLine.trim().startsWith (pluginScanPrefix))
    {
        // A plug-in scan worker (when the scanner program beside this one is missing): it
        // serves the scanning parent until the connection ends, and needs no display.
        if (audioengine::PluginManager::startChildProcessPluginScan (commandLine))
            return;

        std::cout << "[Quillmoor][lifecycle] plug-in scan worker could not connect; exiting" << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // Before the session log: a second start that hands over leaves no log and no
    // diagnostics run behind.
    if (! moreThanOneInstanceAllowed() && handOverToRunningInstance())
    {
        setApplicationReturnValue (0);
        quit();
        return;
    }

    installFileLogger();

    if (const auto path = projectPathFromArguments (getCommandLineParameterArray()); path.isNotEmpty())
        projectOpenState.pendingProjectPath = projectOpenState.launchProjectPath = path;

    opendocuments::install ([this] (const juce::String& path)
    {
        openProjectFromOS (projectPathFromArguments (juce::StringArray (path)), "openDocuments");
    });
    startupquit::install ([this] { systemRequestedQuit(); });

    // While the start-up quit hook is installed, it takes the quit signals.
    quitsignals::install ([]
    {
        if (startupquit::deliverQuitEvent())
            return;

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    std::cout << "[Quillmoor][lifecycle] starting Quillmoor Pro " << getApplicationVersion() << std::endl;

    if (! isDisplayAvailable() || ! WebBrowserComponent::isAvailable())
    {
        std::cerr << "Quillmoor Pro needs a graphical desktop, but no X display could be opened"
                     " (DISPLAY is not set or not reachable)." << std::endl;
        setApplicationReturnValue (1);
        quit();
        return;
    }

    // The page's web process takes a good part of a second to start; it does so while the
    // splash, the engine and the main window are made, and the main web view takes it.
    WebBrowserComponent::startContentProcessAhead();

    startupdelay::waitBeforeDiagnostics();
    const auto diagnosticsStart = juce::Time::getMillisecondCounterHiRes();
    DiagnosticManager::instance().initialise ({});
    installAudioDropoutReporting();
    const auto diagnosticsMs = juce::Time::getMillisecondCounterHiRes() - diagnosticsStart;

    auto& profiler = PerformanceProfiler::instance();
    profiler.begin ("app_boot", {});
    profiler.addContext ("diagnosticsInitialiseMs", juce::roundToInt (diagnosticsMs));
    startBootCollections();

    runStartup();
}

bool QuillmoorProApplication::runStartup()
{
    auto& profiler = PerformanceProfiler::instance();
    const auto& clock = *seams.clock;
    const auto pump = startup::messageLoopPump();

    profiler.phaseBegin ("pre-splash setup", {});
    profiler.phaseEnd ("pre-splash setup", {});

    profiler.phaseBegin ("splash window", {});
    std::cout << "[Quillmoor][lifecycle] splash window shown" << std::endl;
    showSplash();
    for (const auto waitStart = clock.steadyMillis();
         ! splash->getContent().hasPainted() && ! isQuitRequested() && clock.steadyMillis() - waitStart < splashFirstPaintWaitMs;)
        pump (startup::shortWaitSliceMs);
    profiler.phaseEnd ("splash window", {});

    if (isQuitRequested())
    {
        abandonBootForQuit ("splash window");
        return false;
    }

    profiler.phaseBegin ("main window construction", {});
    std::cout << "[Quillmoor][lifecycle] constructing MainWindow (engine object + webview)" << std::endl;
    bootphase::hook() = &markBootSubPhase;
    {
        MainWindow::Options options;
        options.projectOpenState = &projectOpenState;
        options.clock = options.teardownClock = seams.clock;
        if (seams.configureMainWindow != nullptr)
            seams.configureMainWindow (options);
        mainWindow = std::make_unique<MainWindow> (getApplicationName(), std::move (options));
    }
    bootphase::hook() = nullptr;
    profiler.phaseEnd ("main window construction", {});

    if (seams.mainWindowCreated != nullptr)
        seams.mainWindowCreated (*mainWindow);

    auto& engineManager = mainWindow->getEngineManager();

    setSplashStatus ("Scanning audio devices...");
    profiler.phaseBegin ("audio device pre-scan", {});
    engineManager.setStartupDeviceScanRunning (true);
    const auto preScanMs = startup::runAudioDevicePreScan (engineManager.getAudioDeviceManager(), clock, pump);
    engineManager.setStartupDeviceScanRunning (false);
    profiler.phaseEnd ("audio device pre-scan", json::object ({ { "waitedMs", (juce::int64) preScanMs } }));

    // One frame of the splash's animation, with the status it was given before the pre-scan.
    profiler.phaseBegin ("splash repaint", {});
    pump (16);
    profiler.phaseEnd ("splash repaint", {});

    profiler.phaseBegin ("audio engine initialisation", {});
    mainWindow->prepareForEditReplacement();
    engineManager.createNewEdit();
    mainWindow->startTimer (16);
    engineManager.prewarmStartupDevice();
    profiler.phaseEnd ("audio engine initialisation", {});

    if (isQuitRequested())
    {
        abandonBootForQuit ("audio engine initialisation");
        return false;
    }

    mainWindow->splashStatus = [this] (const juce::String& text)
    {
        if (splash != nullptr && text.isNotEmpty())
            splash->getContent().setStatus (text);
    };

    profiler.phaseBegin ("frontend load request", {});
    mainWindow->loadFrontend();
    profiler.phaseEnd ("frontend load request", {});

    profiler.phaseBegin ("plug-in window prewarm", {});
    setSplashStatus ("Preparing plugin windows...");
    // The slice first: the page's navigation and first files are served before the prewarm
    // view's creation holds the message thread.
    pump (50);
    mainWindow->prewarmPluginWindowWebContent();
    profiler.phaseEnd ("plug-in window prewarm", {});

    if (isQuitRequested())
    {
        abandonBootForQuit ("plug-in window prewarm");
        return false;
    }

    // Without a scan to run (the scanner cannot scan yet) the step is left out whole.
    bool deferScan = false;

    if (auto* scan = mainWindow->getStartupPluginScan())
    {
        StartupPluginScanStep::Environment environment;
        environment.now = [&clock] { return (double) clock.steadyMillis(); };
        environment.quitRequested = [this] { return isQuitRequested(); };
        environment.pump = [pump] (int ms)
        {
            // A loop told to stop returns at once: the wait must not spin.
            if (! pump (ms))
                juce::Thread::sleep (ms);
        };
        environment.splash = [this] { return splash.get(); };
        environment.adoptSplashScan = [this] { return mainWindow->adoptSplashPluginScan(); };

        const auto scanResult = StartupPluginScanStep (*scan, profiler, std::move (environment)).run();

        if (scanResult.quit)
        {
            abandonBootForQuit ("plug-in scan (splash)");
            return false;
        }

        deferScan = scanResult.deferScan;
    }

    profiler.phaseBegin ("frontend boot", {});
    setSplashStatus ("Opening Quillmoor Pro...");
    const auto frontend = startup::waitForFrontend (
        clock, [this] { return mainWindow->isFrontendReady(); }, [this] { return isQuitRequested(); }, pump);
    profiler.phaseEnd ("frontend boot", json::object ({ { "waitedMs", (juce::int64) frontend.waitedMs }, { "timedOut", frontend.timedOut } }));

    if (isQuitRequested())
    {
        abandonBootForQuit ("frontend boot");
        return false;
    }

    profiler.phaseBegin ("window reveal", {});
    startupquit::uninstall(); // from here quitting is the main window's handshake
    mainWindow->splashStatus = nullptr;
    if (splash != nullptr)
        splash->toFront (false);
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    std::cout << "[Quillmoor][lifecycle] start window shown; splash closed" << std::endl;
    splash.reset();
    profiler.phaseEnd ("window reveal", {});

    if (frontend.timedOut)
        profiler.end ("timeout", "frontend did not report ready within 15s");
    else
        profiler.end ("completed", {});

    if (deferScan)
        mainWindow->runBackgroundPluginScan();

    return true;
}

void QuillmoorProApplication::showSplash()
{
    splash = std::make_unique<SplashWindow>();
    splash->show();
}

void QuillmoorProApplication::setSplashStatus (const juce::String& text)
{
    if (splash != nullptr)
        splash->getContent().setStatus (text);
}

void QuillmoorProApplication::startBootCollections()
{
    auto& profiler = PerformanceProfiler::instance();

    launchCollection = launchprobe::LaunchCollection::start (launchprobe::realProbes (&launchProbeFolders, 15000),
                                                             launchprobe::launchProbeDelayMs());
    profiler.attachBackgroundCollection (launchCollection, "launchProbe");

    // Samples this thread, the message thread, while the start stays in one phase too long.
    stackSampler = stacksampler::StackSampler::startForCurrentThread (
        stacksampler::configFromThresholdSetting (juce::SystemStats::getEnvironmentVariable ("QUILLMOOR_STACK_SAMPLE_THRESHOLD_MS", {})));
    profiler.attachBackgroundCollection (stackSampler, "stackSamples");
}

void QuillmoorProApplication::stopBootCollections()
{
    if (launchCollection != nullptr && ! launchCollection->stop (500))
        std::cout << "[Quillmoor][shutdown] launch probe still in an OS call; left running" << std::endl;

    if (stackSampler != nullptr && ! stackSampler->stop (500))
        std::cout << "[Quillmoor][shutdown] stack sampler still in a capture; left running" << std::endl;
}

launchprobe::FolderList QuillmoorProApplication::launchProbeFolders()
{
    launchprobe::FolderList list {
        { "app data", folders::productDataFolder() },
        { "app install", juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory() },
        { "sessions", folders::documentsProductFolder().getChildFile ("Sessions") },
        { "temp", folders::temporaryFolder() },
    };

    // The default plug-in folders of the two formats this program hosts ("~" is the home folder).
    for (const auto& folder : PluginScanner::standardSearchFolders())
        list.emplace_back (folder.containsIgnoreCase ("vst3") ? "plug-ins (VST3)" : "plug-ins (LV2)", juce::File (folder));

    return list;
}

bool QuillmoorProApplication::isQuitRequested() const
{
    return juce::MessageManager::getInstance()->hasStopMessageBeenSent()
        || (mainWindow != nullptr && mainWindow->isQuitConfirmed());
}

void QuillmoorProApplication::abandonBootForQuit (const char* phase)
{
    std::cout << "[Quillmoor][lifecycle] quit requested during startup (" << phase << "); not opening the window" << std::endl;
    PerformanceProfiler::instance().addContext ("quitDuringStartup", juce::String (phase));
    startupquit::uninstall();

    if (mainWindow != nullptr)
        mainWindow->splashStatus = nullptr;

    splash.reset();
}

void QuillmoorProApplication::markBootSubPhase (const char* name, bool begin)
{
    auto& profiler = PerformanceProfiler::instance();

    if (begin)
        profiler.phaseBegin (name, "main window construction");
    else
        profiler.phaseEnd (name, {});
}

bool QuillmoorProApplication::handOverToRunningInstance()
{
    const auto folder = SingleInstance::defaultFolder();
    singleInstance = std::make_unique<SingleInstance> (folder);

    if (singleInstance->tryToBecomeTheInstance())
    {
        if (! singleInstance->listen ([this] (const juce::String& commandLine) { anotherInstanceStarted (commandLine); }))
            std::cerr << "[Quillmoor][lifecycle] WARNING: second starts cannot reach this instance (no socket in "
                      << folder.getFullPathName() << ")" << std::endl;
        return false;
    }

    const bool runningElsewhere = singleInstance->isLockHeldElsewhere();
    singleInstance.reset();

    if (! runningElsewhere)
        return false; // no instance folder: nothing to hand over to

    if (SingleInstance (folder).handOver (SingleInstance::commandLineForHandOver (getCommandLineParameterArray())))
    {
        std::cout << "[Quillmoor][lifecycle] handed the command line to the running instance; exiting" << std::endl;
        return true;
    }

    std::cout << "[Quillmoor][lifecycle] the running instance did not answer; starting on its own" << std::endl;
    return false;
}

void QuillmoorProApplication::shutdown()
{
    std::cout << "[Quillmoor][lifecycle] shutting down" << std::endl;

    // The loop has ended: a second start no longer gets an answer from here.
    singleInstance.reset();

    opendocuments::uninstall();
    startupquit::uninstall();
    stopBootCollections();

    if (mainWindow != nullptr)
    {
        mainWindow->prepareToClose();

        if (mainWindow->shouldExitWithBusyWorkers())
        {
            // Workers that did not stop may still use the window's members: the process
            // ends without destroying anything, once the run is recorded as clean.
            std::cout << "[Quillmoor][shutdown] exiting with busy workers" << std::endl;
            if (DiagnosticManager::instance().isInitialised())
                DiagnosticManager::instance().markCleanShutdown();
            uninstallFileLogger();
            std::cout.flush();
            std::_Exit (0);
        }

        mainWindow.reset();
    }

    splash.reset();

    if (DiagnosticManager::instance().isInitialised())
        DiagnosticManager::instance().markCleanShutdown();

    uninstallFileLogger();
}

void QuillmoorProApplication::systemRequestedQuit()
{
    std::cout << "[Quillmoor][lifecycle] systemRequestedQuit" << std::endl;

    // The main window asks the page and tears down in stages; without it there is
    // nothing to wait for.
    if (mainWindow != nullptr)
        mainWindow->requestQuit();
    else
        juce::MessageManager::getInstance()->stopDispatchLoop();
}

void QuillmoorProApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (commandLine.trim().startsWith ("--PluginScan:"))
        return; // a scan worker of this program

    juce::StringArray tokens;
    tokens.addTokens (commandLine, " ", "\"");
    tokens.removeEmptyStrings (true);

    openProjectFromOS (projectPathFromArguments (tokens), "anotherInstanceStarted");
}

void QuillmoorProApplication::openProjectFromOS (const juce::String& path, const char* source)
{
    logLine (juce::String ("[Quillmoor][lifecycle] ") + source + " path=" + (path.isEmpty() ? juce::String ("<none>") : path));

    bool push = false;

    if (path.isNotEmpty())
    {
        // The desktop repeating the file that was already on the command line is no new
        // request; it is recognised once.
        const bool repeatsLaunchProject = path == projectOpenState.launchProjectPath;
        projectOpenState.launchProjectPath.clear();

        if (! repeatsLaunchProject)
        {
            projectOpenState.pendingProjectPath = path;
            push = projectOpenState.startupPathRequested;
        }
    }

    if (mainWindow == nullptr || mainWindow->isTeardownStarted() || path.isEmpty())
        return;

    if (mainWindow->isVisible())
    {
        if (mainWindow->isMinimised())
            mainWindow->setMinimised (false);

        QuillmoorWindowChrome::activateWindow (*mainWindow);
    }

    if (push)
        mainWindow->pushToJS ("openProjectRequested", json::object ({ { "path", path } }));
}

juce::String projectPathFromArguments (const juce::StringArray& args)
{
    for (const auto& argument : args)
    {
        const auto text = argument.unquoted();
        if (text.isEmpty())
            continue;

        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (text);
        const auto path = file.getFullPathName();

        if (::access (path.toRawUTF8(), F_OK) != 0)
            continue;

        struct stat info {};
        if (::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
            continue;

        if (file.getFileExtension().equalsIgnoreCase (".qms") || file.getFileName().equalsIgnoreCase ("session.json"))
            return path;
    }

    return {};
}
bool isDisplayAvailable()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return false;

    if (auto* display = ::XOpenDisplay (name))
    {
        ::XCloseDisplay (display);
        return true;
    }

    return false;
}
} // namespace quillmoor
