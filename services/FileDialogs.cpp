/*
 * Turns a dialog request into chooser flags, launches the chooser without blocking, and hands the
 * chosen files to the completion. The chooser is a member because it must outlive open: destroying
 * it while the dialog is showing cancels the callback.
 */
#include "services/FileDialogs.h"

namespace quillmoor::services
{
NativeFileDialogProvider::NativeFileDialogProvider (juce::Component* p) : parent (p)
{
}

NativeFileDialogProvider::~NativeFileDialogProvider() = default;

void NativeFileDialogProvider::open (const FileDialogRequest& request, Completion completion)
{
    using Mode = FileDialogRequest::Mode;
    using Browser = juce::FileBrowserComponent;

    // Only save dialogs are given the parent component.
    const bool saving = request.mode == Mode::saveFile;
    int flags = 0;
    switch (request.mode)
    {
        case Mode::openFolder: flags = Browser::openMode | Browser::canSelectDirectories; break;
        case Mode::openFile:   flags = Browser::openMode | Browser::canSelectFiles; break;
        case Mode::openFiles:  flags = Browser::openMode | Browser::canSelectFiles | Browser::canSelectMultipleItems; break;
        case Mode::saveFile:   flags = Browser::saveMode | Browser::canSelectFiles | Browser::warnAboutOverwriting; break;
    }

    // Replacing the chooser destroys the earlier one together with its completion.
    chooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true, false,
                                                   saving ? parent : nullptr);

    // The callback owns the completion, so the two live and die together.
    chooser->launchAsync (flags, [completion = std::move (completion)] (const juce::FileChooser& closed)
    {
        juce::Array<juce::File> chosen;
        // Empty results are dropped, so a cancelled dialog completes with an empty array.
        for (const auto& file : closed.getResults())
            if (file != juce::File())
                chosen.add (file);

        completion (chosen);
    });
}
} // namespace quillmoor::services
