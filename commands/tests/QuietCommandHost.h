/*
 * Answers the window side of the command layer without a window: the overrides do nothing or
 * return a fixed neutral value. The exception is the clipboard pair, which shares one string, so
 * text copied by one command can be read back by a later one on the same object.
 */
#pragma once

#include "commands/CommandHost.h"

namespace quillmoor::commands::testing
{
/** Window commands that do nothing and change nothing outside the process: for runs that
    exercise the bridge and the dispatcher only (benchmarks, fuzzing). */
struct QuietCommandHost : CommandHost
{
    void pushToJS (const juce::String&, const juce::var&) override {}
    int audioRecoveryStage() const override { return 0; }
    void markRecoveryUiReady() override {}
    bool toggleFullscreen() override { return false; }
    void beginWindowDrag() override {}
    void beginWindowResize() override {}
    void minimiseWindow() override {}
    void toggleMaximize() override {}
    void closeWindow() override {}
    void confirmQuit() override {}
    void cancelQuit() override {}
    void acknowledgeShutdownUiReady() override {}
    void enterDaw() override {}
    void enterPicker() override {}
    void frontendReady() override {}
    void setSplashStatus (const juce::String&) override {}
    void setNativeBackground (juce::uint32) override {}
    void setDocumentEdited (bool) override {}
    juce::String resourceProviderRoot() const override { return "quillmoor://app/"; }
    juce::String takeStartupProjectPath() override { return {}; }
    // Reports success although the value is dropped, so true here is no proof that anything was
    // stored.
    bool mirrorLocalStorage (const juce::var&) override { return true; }
    juce::String clipboardText() override { return clipboard; }
    void copyTextToClipboard (const juce::String& text) override { clipboard = text; }
    void openExternalUrl (const juce::String&) override {}
    juce::Array<juce::var> takeStartupNotices() override { return {}; }
    // Null here and for the dialogs means a command that needs either must test the pointer before
    // using it.
    services::FileSystemManager* fileSystem() override { return nullptr; }
    services::FileDialogProvider* fileDialogs() override { return nullptr; }
    void allowChosenLocalPath (const juce::File&) override {}
    // The job is destroyed without being run, so nothing may wait for its effects.
    void queueLaneJob (const juce::String&, std::function<void()>) override {}
    void revealInFileManager (const juce::File&) override {}
    bool isTeardownStarted() const override { return false; }

    // Starts empty, and each copy replaces the whole text.
    juce::String clipboard;
};
} // namespace quillmoor::commands::testing
