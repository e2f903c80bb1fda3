#pragma once

#include "services/FileDialogs.h"

namespace quillmoor
{
namespace webview
{
class NativeFileChooser;
}

/** The program's file dialogs: GTK's own chooser (places, typed paths, multiple
    selection, the dark theme), modal to the window it is made for; the framework's chooser
    where GTK is not running. Message thread only. */
class GtkFileDialogs final : public services::FileDialogProvider
{
public:
    explicit GtkFileDialogs (juce::Component& owner);
    ~GtkFileDialogs() override;

    void open (const services::FileDialogRequest& request, Completion completion) override;

private:
    juce::Component& owner;
    std::unique_ptr<webview::NativeFileChooser> chooser;
    services::NativeFileDialogProvider fallback;
};
} // namespace quillmoor
