#pragma once

#include "app/ProjectOpenState.h"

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
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

private:
    ProjectOpenState projectOpenState;
    std::unique_ptr<MainWindow> mainWindow;
};

/** True when an X display can be opened (the program needs one to show its window). */
bool isDisplayAvailable();
} // namespace quillmoor
