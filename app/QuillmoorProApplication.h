#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
/** The application object. It installs the console prefixing and the session log,
    then runs the message loop until it is asked to quit (window close, SIGTERM, SIGINT).
    Start-up with the main window, splash and engine joins it as those subsystems land. */
class QuillmoorProApplication final : public juce::JUCEApplication
{
public:
    QuillmoorProApplication() = default;

    const juce::String getApplicationName() override { return "Quillmoor Pro"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

private:
    class PlaceholderWindow;
    std::unique_ptr<juce::DocumentWindow> window;
};

/** True when an X display can be opened (the program needs one to show its window). */
bool isDisplayAvailable();

/** Routes SIGTERM and SIGINT to a quit request on the message thread. */
void installQuitSignalHandlers();
} // namespace quillmoor
