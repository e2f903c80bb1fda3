#pragma once

#include "commands/CommandHost.h"

#include <memory>
#include <optional>

namespace quillmoor::commands
{
/** The "fs." family: the file service's operations, its downloads and uploads, revealing
    a file in the file manager and the three native dialogs (choose a folder, choose a
    session file, save a file).

    The file operations run on a bridge lane ("Quillmoor IO"; "fs.downloadFile" and
    "fs.uploadFile" on "QM Network") and touch the file service only; "fs.revealInFinder",
    "fs.cancelTransfer" and the dialogs run on the message thread. A dialog answers
    {"started": true} at once; its outcome reaches the page as a pushed event
    ("directoryChosen", "projectPathChosen", "fileSaved").

    A transfer started with a "progressId" reports "transferProgress" pushes (see
    TransferProgressPush) and can be stopped with "fs.cancelTransfer" {"progressId"}, which
    answers true, or false when no running transfer has that id. */
class FileCommands
{
public:
    explicit FileCommands (CommandHost& host);
    ~FileCommands();

    /** The reply of an "fs." method; nullopt for any other method, and for every method
        when the host has no file service. */
    std::optional<juce::var> dispatch (const juce::String& method, const juce::var& params);

private:
    juce::var writeFileAtomic (const juce::var& params);
    juce::var downloadFile (const juce::var& params);
    juce::var uploadFile (const juce::var& params);
    juce::var chooseDirectory (const juce::var& params);
    juce::var chooseProjectFile (const juce::var& params);
    juce::var saveFileDialog (const juce::var& params);

    CommandHost& host;

    // Tells completions posted from a lane whether this object still exists; read and
    // dropped on the message thread only.
    std::shared_ptr<const bool> alive = std::make_shared<const bool> (true);
};

/** The five "bridge." request-resource commands: the page's large requests written as
    files "request-<32 hexadecimal digits>.json" into the "BridgeRequests" folder through
    the atomic writes. Nullopt for any other method. Runs on the "Quillmoor IO" lane. */
std::optional<juce::var> dispatchRequestResourceCommand (CommandHost& host, const juce::String& method, const juce::var& params);

/** "bounce.deleteRender": deletes a temporary render when nothing is copying it. Nullopt
    for any other method. */
std::optional<juce::var> dispatchRenderFileCommand (const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
