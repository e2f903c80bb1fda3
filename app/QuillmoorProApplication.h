#pragma once

#include "app/ProjectOpenState.h"
#include "app/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
class MainWindow;

/** The application object. It installs the console prefixing and the session log,
    starts the diagnostics run, opens the main window with the web interface, and runs
    the message loop until it is asked to quit (window close, SIGTERM, SIGINT). The splash,
    the engine and the staged quit join it as those subsystems land. */
class QuillmoorProApplication final : public juce::JUCEApplication
{
public:
    QuillmoorProApplication();
    ~QuillmoorProApplication() override;

    const juce::String getApplicationName() override { return "Quillmoor Pro"; }
    const juce::String getApplicationVersion() override;
    /** True only for a plug-in scan worker ("--PluginScan:..."); the desktop program runs
        as one instance per user (SingleInstance). The framework's own check, which asks
        before initialise, is answered true: see the definition. */
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** One request to open a project file (`path` empty when none was acceptable);
        `source` only names the requester in the log. */
    void openProjectFromOS (const juce::String& path, const char* source);

private:
    /** A second start hands its command line to the running program; true when that one
        acknowledged, and this process is to end. Otherwise this process becomes (or, when
        the running one does not answer, runs beside) the one instance. */
    bool handOverToRunningInstance();

    ProjectOpenState projectOpenState;
    bool initialiseEntered = false;
    std::unique_ptr<SingleInstance> singleInstance;
    std::unique_ptr<MainWindow> mainWindow;
};

/** The first of `args` that names an existing file (not a folder) with the extension
    ".qms" or the name "session.json" (either ignoring case), as a full path; empty when
    none does. Surrounding quotes are removed; "~" is the home folder and a relative path
    is taken from the working folder. */
juce::String projectPathFromArguments (const juce::StringArray& args);

/** True when an X display can be opened (the program needs one to show its window). */
bool isDisplayAvailable();
} // namespace quillmoor
