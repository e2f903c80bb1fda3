#pragma once

#include "app/MainWindow.h"
#include "app/ProjectOpenState.h"
#include "app/SingleInstance.h"
#include "profiling/LaunchProbes.h"
#include "profiling/StackSampler.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
class SplashWindow;

/** The application object. Its `initialise` is the whole start of the program: session
    log, diagnostics, the "app_boot" profile with its named phases, the splash, the main
    window with the engine and the web view, the audio device pre-scan, the first Edit,
    the page, the wait for the page to report ready and the window reveal. Wherever it
    waits it runs the message loop in short slices, so the splash animates and the page's
    bridge requests are served while the start is still in progress. */
class QuillmoorProApplication final : public juce::JUCEApplication
{
public:
    /** What a test harness may change about a start that otherwise runs exactly as the
        program's: the program's own clock (which the start-up and quit waits read) and
        the main window's options, and a look at the main window once it exists. The
        program itself uses the defaults. */
    struct Seams
    {
        const Clock* clock = &Clock::system();
        std::function<void (MainWindow::Options&)> configureMainWindow;
        std::function<void (MainWindow&)> mainWindowCreated;
    };

    QuillmoorProApplication();
    explicit QuillmoorProApplication (Seams seams);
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

    /** The boot sub-phase hook while the main window is built: a phase under "main window
        construction". */
    static void markBootSubPhase (const char* name, bool begin);

    /** The folders whose volumes the launch probe reports, with their labels. */
    static launchprobe::FolderList launchProbeFolders();

    /** The start of a plug-in scan worker process: the trimmed command line begins with it. */
    static constexpr const char* pluginScanPrefix = "--PluginScan:";

private:
    /** A quit was sent to the message loop or the main window confirmed one. */
    bool isQuitRequested() const;

    /** Ends the start-up at a quit checkpoint; the quit then proceeds on its own. */
    void abandonBootForQuit (const char* phase);

    /** Runs the start-up after the session log is open; false when it gave up for a quit. */
    bool runStartup();
    void showSplash();
    void setSplashStatus (const juce::String& text);

    /** A second start hands its command line to the running program; true when that one
        acknowledged, and this process is to end. Otherwise this process becomes (or, when
        the running one does not answer, runs beside) the one instance. */
    bool handOverToRunningInstance();

    /** Starts the background collections of the "app_boot" profile; stops them at shutdown. */
    void startBootCollections();
    void stopBootCollections();

    // Kept until the object goes; their threads may outlive a stop that timed out.
    std::shared_ptr<launchprobe::LaunchCollection> launchCollection;
    std::shared_ptr<stacksampler::StackSampler> stackSampler;

    Seams seams;
    ProjectOpenState projectOpenState;
    bool initialiseEntered = false;
    std::unique_ptr<SingleInstance> singleInstance;
    std::unique_ptr<SplashWindow> splash;
    std::unique_ptr<MainWindow> mainWindow;
};

/** True when an X display can be opened (the program needs one to show its window). */
bool isDisplayAvailable();

/** The first of `args` that names an existing file (not a folder) with the extension
    ".qms" or the name "session.json" (either ignoring case), as a full path; empty when
    none does. Surrounding quotes are removed; "~" is the home folder and a relative path
    is taken from the working folder. */
juce::String projectPathFromArguments (const juce::StringArray& args);
} // namespace quillmoor
