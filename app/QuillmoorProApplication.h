#pragma once

#include "app/ProjectOpenState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
class MainWindow;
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
    QuillmoorProApplication();
    ~QuillmoorProApplication() override;

    const juce::String getApplicationName() override { return "Quillmoor Pro"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** The boot sub-phase hook while the main window is built: a phase under "main window
        construction". */
    static void markBootSubPhase (const char* name, bool begin);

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

    ProjectOpenState projectOpenState;
    std::unique_ptr<SplashWindow> splash;
    std::unique_ptr<MainWindow> mainWindow;
};

/** True when an X display can be opened (the program needs one to show its window). */
bool isDisplayAvailable();
} // namespace quillmoor
