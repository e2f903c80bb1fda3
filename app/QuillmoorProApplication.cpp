#include "app/QuillmoorProApplication.h"

#include "app/MainWindow.h"
#include "app/webview/WebBrowserComponent.h"

#include "diagnostics/DiagnosticManager.h"
#include "foundation/LogPrefixing.h"
#include "foundation/SessionLog.h"
#include "foundation/Version.h"

#include <X11/Xlib.h>
#include <csignal>
#include <iostream>
#include <unistd.h>

namespace quillmoor
{
namespace
{
int quitSignalPipe[2] = { -1, -1 };

void onQuitSignal (int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write (quitSignalPipe[1], &byte, 1);
}
} // namespace

QuillmoorProApplication::QuillmoorProApplication() = default;
QuillmoorProApplication::~QuillmoorProApplication() = default;

const juce::String QuillmoorProApplication::getApplicationVersion()
{
    return versionText;
}

void QuillmoorProApplication::initialise (const juce::String&)
{
    installLogPrefixing();
    installFileLogger();
    installQuitSignalHandlers();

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
    mainWindow->loadFrontend();

    DiagnosticManager::instance().setAppState ("idle", true);
}

void QuillmoorProApplication::shutdown()
{
    std::cout << "[Quillmoor][lifecycle] shutting down" << std::endl;

    if (mainWindow != nullptr)
        mainWindow->prepareToClose();

    mainWindow.reset();

    if (DiagnosticManager::instance().isInitialised())
        DiagnosticManager::instance().markCleanShutdown();
}

void QuillmoorProApplication::systemRequestedQuit()
{
    if (DiagnosticManager::instance().isInitialised())
        DiagnosticManager::instance().setAppState ("quitting", true);

    quit();
}

void QuillmoorProApplication::anotherInstanceStarted (const juce::String&)
{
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

void installQuitSignalHandlers()
{
    if (quitSignalPipe[0] >= 0 || ::pipe (quitSignalPipe) != 0)
        return;

    // The handler only writes a byte; the message thread reads it and asks to quit.
    juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0], [] (int fd)
    {
        char byte = 0;
        [[maybe_unused]] auto readBytes = ::read (fd, &byte, 1);

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}
} // namespace quillmoor
