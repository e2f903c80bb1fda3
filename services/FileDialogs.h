#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace quillmoor::services
{
/** One native file dialog as the commands ask for it. */
struct FileDialogRequest
{
    enum class Mode
    {
        openFolder, ///< one folder
        openFile,   ///< one file
        openFiles,  ///< one or more files
        saveFile    ///< a file name to save to, with a warning before replacing a file
    };

    juce::String title;
    juce::File start;        ///< folder to open in, or the proposed file when saving
    juce::String patterns;   ///< "*.qms" or "*.mid;*.midi"; empty for all
    Mode mode = Mode::openFile;
};

/** Where native file dialogs come from. At most one dialog is open: opening another
    replaces it, and the replaced dialog's completion never runs. A completion runs once,
    on the message thread, with the chosen files (none when the user cancelled). Destroying
    the provider drops the open dialog's completion. Message thread only. */
class FileDialogProvider
{
public:
    using Completion = std::function<void (const juce::Array<juce::File>& chosen)>;

    virtual ~FileDialogProvider() = default;

    virtual void open (const FileDialogRequest& request, Completion completion) = 0;
};

/** The desktop's own dialogs through the framework's file chooser in native mode (zenity
    or kdialog when installed, else the framework's own dialog). */
class NativeFileDialogProvider final : public FileDialogProvider
{
public:
    explicit NativeFileDialogProvider (juce::Component* parentForSaveDialogs = nullptr);
    ~NativeFileDialogProvider() override;

    void open (const FileDialogRequest& request, Completion completion) override;

private:
    juce::Component* parent;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace quillmoor::services
