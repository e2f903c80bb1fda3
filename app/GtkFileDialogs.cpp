/*
 * Opens a file dialog by trying the native GTK chooser first and handing the same request to the
 * framework's dialog when no chooser could be made. The open chooser is held in `chooser`, so
 * there is at most one at a time.
 */
#include "app/GtkFileDialogs.h"

#include "app/webview/NativeFileChooser.h"

namespace quillmoor
{
namespace
{
webview::NativeFileChooser::Mode chooserMode (services::FileDialogRequest::Mode mode)
{
    using Mode = services::FileDialogRequest::Mode;
    using Chooser = webview::NativeFileChooser::Mode;

    switch (mode)
    {
        case Mode::openFolder: return Chooser::openFolder;
        case Mode::openFiles: return Chooser::openFiles;
        case Mode::saveFile: return Chooser::saveFile;
        case Mode::openFile: break;
    }
    return Chooser::openFile;
}

// Gives the native handle of the component's top-level window, or 0 while it has no peer because
// it is not on the desktop.
unsigned long xWindowOf (juce::Component& component)
{
    auto* top = component.getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    return peer != nullptr ? static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle())) : 0;
}
} // namespace

GtkFileDialogs::GtkFileDialogs (juce::Component& o) : owner (o), fallback (&o) {}

GtkFileDialogs::~GtkFileDialogs() = default;

void GtkFileDialogs::open (const services::FileDialogRequest& request, Completion completion)
{
    // Replacing the chooser closes the one before and drops its completion.
    chooser.reset();
    // The completion is passed as a copy here, since the fallback below still needs it if this
    // returns null.
    chooser = webview::NativeFileChooser::open ({ request.title, request.start, request.patterns, chooserMode (request.mode), xWindowOf (owner) },
                                                completion);

    if (chooser == nullptr)
        fallback.open (request, std::move (completion));
}
} // namespace quillmoor
