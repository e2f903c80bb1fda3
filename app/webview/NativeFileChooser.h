#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quillmoor::webview
{
/** GTK's own file chooser: places, typed paths and multiple selection, drawn in the
    desktop's (dark) GTK theme. It opens without blocking, modal to and centred on the X
    window it is given, and answers once through its completion on the message thread:
    with the chosen files, or none when the user cancelled. Destroying it closes the
    dialog and drops the completion. Needs GTK running (gtkruntime::start). */
class NativeFileChooser
{
public:
    enum class Mode
    {
        openFolder,
        openFile,
        openFiles,
        saveFile ///< asks before replacing a file
    };

    struct Request
    {
        juce::String title;
        juce::File start;        ///< the folder to show, or when saving the proposed file
        juce::String patterns;   ///< "*.wav;*.flac"; empty for all files
        Mode mode = Mode::openFile;
        unsigned long parentWindow = 0; ///< X window the dialog is modal to; 0 for none
    };

    using Completion = std::function<void (const juce::Array<juce::File>& chosen)>;

    /** Null when GTK is not running. */
    static std::unique_ptr<NativeFileChooser> open (const Request& request, Completion completion);

    virtual ~NativeFileChooser() = default;

protected:
    NativeFileChooser() = default;
};
} // namespace quillmoor::webview
