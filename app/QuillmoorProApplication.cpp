#include "app/QuillmoorProApplication.h"

#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/StartupHooks.h"
#include "app/webview/WebBrowserComponent.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"
#include "foundation/SessionLog.h"
#include "foundation/Version.h"

#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor
{
QuillmoorProApplication::QuillmoorProApplication() = default;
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

void QuillmoorProApplication::initialise (const juce::String&)
{
    initialiseEntered = true;
    installLogPrefixing();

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

    DiagnosticManager::instance().initialise ({});

    MainWindow::Options options;
    options.projectOpenState = &projectOpenState;
    mainWindow = std::make_unique<MainWindow> ("Quillmoor Pro", std::move (options));
    mainWindow->getEngineManager().createNewEdit();
    mainWindow->setVisible (true);
    startupquit::uninstall(); // the window is shown: quitting is the window's handshake now
    mainWindow->loadFrontend();

    DiagnosticManager::instance().setAppState ("idle", true);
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

    // The launch probe and the stack sampler are stopped here once they exist.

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

        mainWindow->toFront (true);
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
} // namespace quillmoor
