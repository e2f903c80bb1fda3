#include "app/QuillmoorProApplication.h"

#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/webview/WebBrowserComponent.h"

#include "diagnostics/DiagnosticManager.h"
#include "foundation/LogPrefixing.h"
#include "foundation/SessionLog.h"
#include "foundation/Version.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <iostream>

namespace quillmoor
{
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
    quitsignals::install ([]
    {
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
    mainWindow->loadFrontend();

    DiagnosticManager::instance().setAppState ("idle", true);
}

void QuillmoorProApplication::shutdown()
{
    std::cout << "[Quillmoor][lifecycle] shutting down" << std::endl;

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
} // namespace quillmoor
