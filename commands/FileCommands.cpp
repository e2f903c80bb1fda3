/*
 * Answers the page's file requests: it picks the operation from the method name, refuses write
 * targets outside the permitted places, and hands the work to the file service. Transfers run to
 * their end within the call and may push progress meanwhile. Dialogs reply at once and push their
 * outcome later, from callbacks that first test a weak reference to the command object. Saving a
 * file also marks a temporary render as in use, and the render deletion at the end of the file
 * honours that mark by putting the deletion on a pending list, which is retried when the save
 * ends.
 */
#include "commands/FileCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "commands/TransferProgressPush.h"
#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "render/TemporaryRenders.h"
#include "services/FileDialogs.h"
#include "services/FileSystemManager.h"
#include "services/FileWriting.h"

namespace quillmoor::commands
{
namespace
{
using services::FileDialogRequest;
using services::FileSystemManager;

juce::String text (const juce::var& params, const char* name)
{
    return RequestParams (params).text (name);
}

/** A byte count or offset; -1 (refused by the file service) when it is no number. */
juce::int64 byteCount (const juce::var& params, const char* name)
{
    // The number is read as a double and the cast drops its fraction, so 12.7 becomes 12.
    return static_cast<juce::int64> (RequestParams (params).number (name, -1.0));
}

// Where a folder or session dialog opens: the page's "startPath" made absolute, or the user's
// documents folder when that text is empty.
juce::File startFolder (const juce::var& params)
{
    const auto start = text (params, "startPath");
    return start.isNotEmpty() ? FileSystemManager::absoluteFile (start)
                              : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

/** The one file a dialog gave back, or an invalid file when it was cancelled or the file
    is gone. */
juce::File existingChoice (const juce::Array<juce::File>& chosen)
{
    // The empty test comes first so that a cancelled dialog gives an invalid file without touching
    // the disk. Callers recognise that outcome by comparing with juce::File().
    return ! chosen.isEmpty() && chosen.getFirst().exists() ? chosen.getFirst() : juce::File();
}

// Tries again the deletions that were put off because a render was in use or could not be removed.
// Call it after an in-use mark has been released, not before, or the render just freed may still
// count as busy.
void retryRenderDeletions()
{
    temprender::pendingDeletes().retry (temprender::directory());
}

/** What the page names for writing must lie where it may write, links resolved first: the
    file written, the destination of a copy or move, the folder made. Deletes have their own
    guard; a save dialog's target is the user's own choice. Nullopt when allowed. */
std::optional<juce::var> pageWriteRefusal (const FileSystemManager& files, const juce::String& verb, const juce::var& params)
{
    const auto refusedUnless = [] (bool allowed, const juce::String& target) -> std::optional<juce::var>
    {
        if (allowed)
            return std::nullopt;
        // The refusal quotes the target as the page wrote it, not the absolute path that was
        // tested.
        return FileSystemManager::refusedPageWrite (target);
    };
    const auto fileTarget = [&] (const char* name)
    {
        const auto target = text (params, name);
        return refusedUnless (files.isAllowedAtomicWriteTarget (FileSystemManager::absoluteFile (target)), target);
    };

    // A folder has its own test, separate from the one for files, because here the target itself
    // is the folder to be made.
    if (verb == "ensureDir")
        return refusedUnless (files.isAllowedFolderTarget (FileSystemManager::absoluteFile (text (params, "path"))), text (params, "path"));
    if (verb == "writeFile" || verb == "writeFileBase64")
        return fileTarget ("path");
    // Of the two paths in a copy or move, this tests the destination; "sourcePath" plays no part
    // in it.
    if (verb == "copyFile" || verb == "renameFile" || verb == "copyFileIfDifferent")
        return fileTarget ("destPath");

    // Verbs not named above go on to their own handling; a download, for example, tests its
    // destination in downloadFile.
    return std::nullopt;
}
} // namespace

FileCommands::FileCommands (CommandHost& h) : host (h)
{
}

FileCommands::~FileCommands() = default;

std::optional<juce::var> FileCommands::dispatch (const juce::String& method, const juce::var& params)
{
    // The service is fetched anew on each call, and a null one makes the whole family unhandled.
    // The code below, including the methods called from here, relies on this test and uses the
    // pointer without another.
    auto* files = host.fileSystem();
    if (! method.startsWith ("fs.") || files == nullptr)
        return std::nullopt;

    // Drops the three characters of "fs.", so "fs.readFile" becomes "readFile".
    const auto verb = method.substring (3);
    const auto path = [&params] { return text (params, "path"); };
    const auto source = [&params] { return text (params, "sourcePath"); };
    const auto destination = [&params] { return text (params, "destPath"); };

    // This must stay ahead of the verb table: the write verbs below pass their paths straight to
    // the service, so a refused target has to end the call here.
    if (auto refusal = pageWriteRefusal (*files, verb, params))
        return *refusal;

    if (verb == "getSessionsDir")        return files->getSessionsDir();
    if (verb == "getAppDataDir")         return files->getAppDataDir();
    if (verb == "getAppSupportDir")      return files->getAppSupportDir();
    if (verb == "ensureDir")             return files->ensureDir (path());
    if (verb == "readFile")              return files->readFile (path());
    if (verb == "writeFile")             return files->writeFile (path(), text (params, "contents"));
    if (verb == "deleteFile")            return files->deleteFileOrDir (path());
    if (verb == "listDir")               return files->listDir (path());
    if (verb == "fileExists")            return files->fileExists (path());
    if (verb == "copyFile")              return files->copyFile (source(), destination());
    if (verb == "renameFile")            return files->renameFile (source(), destination());
    if (verb == "copyFileIfDifferent")   return files->copyFileIfDifferent (source(), destination());
    if (verb == "writeFileAtomic")       return writeFileAtomic (params);
    if (verb == "readFileBase64")        return files->readFileBase64 (path());
    if (verb == "writeFileBase64")       return files->writeFileBase64 (path(), text (params, "base64"));
    if (verb == "beginAtomicWrite")      return files->beginAtomicWrite (path(), byteCount (params, "expectedBytes"), text (params, "sha256"));
    if (verb == "appendAtomicWriteChunk") return files->appendAtomicWriteChunk (text (params, "writeId"), byteCount (params, "offset"), text (params, "base64"));
    if (verb == "commitAtomicWrite")     return files->commitAtomicWrite (text (params, "writeId"));
    if (verb == "abortAtomicWrite")      return files->abortAtomicWrite (text (params, "writeId"));
    if (verb == "downloadFile")          return downloadFile (params);
    if (verb == "uploadFile")            return uploadFile (params);
    // Finds the running transfer by the same id that reportingProgress put into its options, so a
    // transfer started without "progressId" cannot be named here.
    if (verb == "cancelTransfer")        return files->transfers().cancel (text (params, "progressId"));

    if (verb == "revealInFinder")
    {
        // An empty path is skipped, since made absolute it would no longer be recognisable as
        // missing.
        if (const auto target = path(); target.isNotEmpty())
            host.revealInFileManager (FileSystemManager::absoluteFile (target));
        // A void value is still a reply: the optional is filled, so the caller sees the method as
        // handled, unlike with nullopt.
        return juce::var();
    }

    // Without a dialog service the three dialog verbs fall through to the unknown-method reply, so
    // the dialog methods can use the pointer unchecked.
    if (host.fileDialogs() != nullptr)
    {
        if (verb == "chooseDirectory")   return chooseDirectory (params);
        if (verb == "chooseProjectFile") return chooseProjectFile (params);
        if (verb == "saveFileDialog")    return saveFileDialog (params);
    }

    // An unknown name in this family gets an error text rather than nullopt, so "fs.foo" answers
    // "error: unknown fs method: fs.foo" and is not offered elsewhere as unhandled.
    return juce::var ("error: unknown fs method: " + method);
}

// Turns either form of payload into bytes and writes them in one call. "base64" wins when both
// forms are present, and "contents" is then not read. The optional "sha256" goes to the service as
// given, or as empty text when absent.
juce::var FileCommands::writeFileAtomic (const juce::var& params)
{
    juce::MemoryBlock bytes;
    if (RequestParams (params).has ("base64"))
    {
        auto decoded = base64::decode (text (params, "base64"));
        // A payload that does not decode ends the call before the service is reached, so the
        // target stays as it was.
        if (! decoded)
            return "error: invalid base64 payload for fs.writeFileAtomic";
        bytes = std::move (*decoded);
    }
    else
    {
        // The text is kept in a named local because toRawUTF8 points into it. The size is in bytes
        // without the closing null: "é" gives 2, not 1.
        const auto contents = text (params, "contents");
        bytes.append (contents.toRawUTF8(), contents.getNumBytesAsUTF8());
    }

    return host.fileSystem()->writeFileAtomic (text (params, "path"), bytes, text (params, "sha256"));
}

//==============================================================================
namespace
{
/** The refusal of a "progressId" that is there but not a valid name. */
std::optional<juce::var> progressIdRefusal (const juce::var& params)
{
    // No id at all is allowed and means a transfer without reports. An id that is present must be
    // valid, because it later names the transfer for its pushes and for cancelling.
    if (! params.hasProperty ("progressId") || isValidProgressId (text (params, "progressId")))
        return std::nullopt;

    return json::object ({ { "success", false }, { "error", "progressId must be 1 to 64 letters, digits, \"_\" or \"-\"." } });
}

/** Runs a transfer; one started with a progress id reports to the page while it runs and
    once at its end. */
template <typename Options, typename Run>
juce::var reportingProgress (CommandHost& host, std::weak_ptr<const bool> alive, const juce::String& progressId, const char* direction,
                             Options options, Run run)
{
    // With no id the options keep their defaults, so nothing is pushed to the page.
    if (progressId.isEmpty())
        return run (options);

    TransferProgressPush pushes (host, std::move (alive), progressId, direction);
    options.progressId = progressId;
    // The callback refers to a local object, so run must be done with it by the time it returns. A
    // run that kept the callback for later would call into a destroyed object.
    options.progress = [&pushes] (juce::int64 moved, juce::int64 total) { pushes.note (moved, total); };
    const auto result = run (options);
    // Called after run has returned, so the closing report follows the last one noted during the
    // transfer, and goes out before the reply is handed back. It is reached for a failed result as
    // well as a good one.
    pushes.finish();
    return result;
}
} // namespace

// Checks the progress id, then the destination, and starts the transfer last, so a refused request
// opens no connection and pushes no progress.
juce::var FileCommands::downloadFile (const juce::var& params)
{
    if (auto refusal = progressIdRefusal (params))
        return *refusal;

    // The page names the file: it must lie where the page may write, links resolved,
    // before any connection is made.
    const auto destination = text (params, "destPath");
    if (! host.fileSystem()->isAllowedAtomicWriteTarget (FileSystemManager::absoluteFile (destination)))
        return FileSystemManager::refusedWriteTarget();

    // The lambda captures by reference, which holds because reportingProgress runs it before
    // returning.
    return reportingProgress (host, alive, text (params, "progressId"), "download", services::DownloadOptions {},
                              [&] (const services::DownloadOptions& options)
                              { return host.fileSystem()->downloadFile (text (params, "url"), destination, options); });
}

// Sends the file at "localPath" to "url". A missing content type becomes
// "application/octet-stream", while one that is present but empty stays empty.
juce::var FileCommands::uploadFile (const juce::var& params)
{
    if (auto refusal = progressIdRefusal (params))
        return *refusal;

    // A content type never carries a line break into the request's headers.
    const auto contentType = params.hasProperty ("contentType") ? text (params, "contentType").removeCharacters ("\r\n")
                                                                : juce::String ("application/octet-stream");

    return reportingProgress (host, alive, text (params, "progressId"), "upload", services::UploadOptions {},
                              [&] (const services::UploadOptions& options)
                              { return host.fileSystem()->uploadFile (text (params, "localPath"), text (params, "url"), contentType, options); });
}

//==============================================================================
juce::var FileCommands::chooseDirectory (const juce::var& params)
{
    const FileDialogRequest request { "Choose a folder", startFolder (params), {}, FileDialogRequest::Mode::openFolder };

    // The callback holds a weak reference, not a shared one, so an open dialog does not make the
    // command object look alive after it has gone. Nothing may be reached through this before the
    // expiry test.
    host.fileDialogs()->open (request, [this, alive = std::weak_ptr<const bool> (alive)] (const juce::Array<juce::File>& chosen)
    {
        if (alive.expired())
            return;

        const auto folder = existingChoice (chosen);
        // A folder that vanished before the callback ran is reported as cancelled, just like a
        // closed dialog.
        if (folder == juce::File())
        {
            host.pushToJS ("directoryChosen", json::object ({ { "cancelled", true } }));
            return;
        }

        // Registered before the push, so that the page can write into the folder as soon as it
        // learns the path.
        host.fileSystem()->registerAllowedWriteRoot (folder.getFullPathName());
        host.pushToJS ("directoryChosen", json::object ({ { "path", folder.getFullPathName() } }));
    });

    return json::object ({ { "started", true } });
}

// Works like chooseDirectory, but for one session file, and also grants access to the item itself.
// Its outcome goes out as "projectPathChosen".
juce::var FileCommands::chooseProjectFile (const juce::var& params)
{
    const FileDialogRequest request { "Select a .qms session file", startFolder (params), "*.qms", FileDialogRequest::Mode::openFile };

    host.fileDialogs()->open (request, [this, alive = std::weak_ptr<const bool> (alive)] (const juce::Array<juce::File>& chosen)
    {
        if (alive.expired())
            return;

        const auto item = existingChoice (chosen);
        if (item == juce::File())
        {
            host.pushToJS ("projectPathChosen", json::object ({ { "cancelled", true } }));
            return;
        }

        host.allowChosenLocalPath (item);
        // The write root is the folder around the session: choosing "Songs/Demo.qms" opens "Songs"
        // for writing. If the chosen item is itself a directory, that directory is the root and
        // its parent is not added.
        host.fileSystem()->registerAllowedWriteRoot ((item.isDirectory() ? item : item.getParentDirectory()).getFullPathName());
        host.pushToJS ("projectPathChosen", json::object ({ { "path", item.getFullPathName() } }));
    });

    return json::object ({ { "started", true } });
}

// Works in three stages: the dialog opens on the calling thread, the bytes are written in a lane
// job, and the outcome is pushed from the message thread. "saveRequestId" goes through all three,
// so the page can match the later "fileSaved" event to its request.
juce::var FileCommands::saveFileDialog (const juce::var& params)
{
    struct SaveRequest
    {
        juce::String base64, sourcePath, saveRequestId;
        std::shared_ptr<temprender::ScopedInUse> inUse;
    };

    // Shared because the request outlives this call: the dialog callback and then the lane job
    // each hold it. If either is dropped without running to its end, the last owner's release also
    // lifts the in-use mark.
    auto save = std::make_shared<SaveRequest>();
    save->base64 = text (params, "base64");
    save->sourcePath = text (params, "sourcePath");
    save->saveRequestId = text (params, "saveRequestId");
    const auto filename = RequestParams (params).text ("filename", "export.wav");

    auto folder = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // Just paths starting with "/" or "~" are taken; other text leaves the desktop in place. A
    // missing folder is created here, before the user has confirmed anything, and if that fails
    // the desktop is used as well.
    if (const auto wanted = text (params, "defaultDirectory"); wanted.startsWithChar ('/') || wanted.startsWithChar ('~'))
        if (const auto directory = FileSystemManager::absoluteFile (wanted); directory.isDirectory() || directory.createDirectory().wasOk())
            folder = directory;

    // A temporary render being saved is neither deleted nor swept while the dialog is open
    // and while it is copied.
    if (save->sourcePath.isNotEmpty())
        save->inUse = std::make_shared<temprender::ScopedInUse> (save->sourcePath);

    const FileDialogRequest request { "Save file", folder.getChildFile (filename), {}, FileDialogRequest::Mode::saveFile };

    host.fileDialogs()->open (request, [this, save, alive = std::weak_ptr<const bool> (alive)] (const juce::Array<juce::File>& chosen)
    {
        if (alive.expired())
            return;

        // The list alone is tested, not whether the file exists, because a save target is usually
        // a new file.
        if (chosen.isEmpty())
        {
            // The mark is dropped before the retry, so a deletion deferred on account of this save
            // can go through now.
            save->inUse.reset();
            retryRenderDeletions();
            host.pushToJS ("fileSaved", json::object ({ { "cancelled", true }, { "saveRequestId", save->saveRequestId } }));
            return;
        }

        const auto target = chosen.getFirst();
        // Copying or decoding a long file would hold up the message thread, so it is queued. The
        // job takes the host's address and not this, since the command object may be gone when it
        // runs; its weak reference is merely carried on to the final push.
        host.queueLaneJob ("fs.saveFileDialog.write", [hostPtr = &host, save, target, alive]
        {
            if (hostPtr->isTeardownStarted())
                return;

            bool saved = false;
            // A source path takes precedence over "base64", which is then ignored.
            if (save->sourcePath.isNotEmpty())
            {
                const auto source = FileSystemManager::absoluteFile (save->sourcePath);
                // Choosing the source itself as target counts as saved without copying. Otherwise
                // the copy returns an error text, and an empty one means success.
                saved = source.existsAsFile()
                        && (source == target || services::filewriting::replaceWithCopyOf (source, target).isEmpty());
            }
            else
            {
                // Written through a temporary file beside the target, which replaces it
                // only when complete.
                saved = static_cast<bool> (hostPtr->fileSystem()->writeFileBase64 (target.getFullPathName(), save->base64)["success"]);
            }

            // Computed from the finished target, so it describes the bytes on disk rather than
            // those sent. It is empty when the save failed.
            const auto digest = saved ? services::filewriting::sha256OfFile (target) : juce::String();
            // Released after the digest and before the retry: the copy no longer needs the source,
            // and a deferred deletion of it can now succeed.
            save->inUse.reset();
            retryRenderDeletions();

            // The weak reference is tested on the message thread, where the object is dropped, so
            // it cannot expire between the test and the push. The lane thread could not rely on
            // that.
            juce::MessageManager::callAsync ([hostPtr, alive, target, saved, digest, id = save->saveRequestId]
            {
                if (alive.expired())
                    return;

                hostPtr->pushToJS ("fileSaved", json::object ({ { "path", target.getFullPathName() }, { "success", saved },
                                                                 { "saveRequestId", id }, { "sha256", digest } }));
            });
        });
    });

    return json::object ({ { "started", true }, { "saveRequestId", save->saveRequestId } });
}

//==============================================================================
std::optional<juce::var> dispatchRequestResourceCommand (CommandHost& host, const juce::String& method, const juce::var& params)
{
    auto* files = host.fileSystem();
    if (files == nullptr || ! method.startsWith ("bridge."))
        return std::nullopt;

    // The name is made here and not taken from the page, so two requests do not share a file and
    // the page cannot choose where it lands.
    const auto newResourceFile = [files]
    {
        return files->appSupportDir().getChildFile ("BridgeRequests")
                   .getChildFile ("request-" + juce::Uuid().toString().removeCharacters ("-") + ".json");
    };

    // Adds the file's path to a successful reply, as the page has no other way to learn it. A
    // failed reply passes unchanged. The object pointer needs no null test, because a true
    // "success" property can only come from an object.
    const auto withResourceFile = [] (juce::var reply, const juce::File& file)
    {
        if (static_cast<bool> (reply.getProperty ("success", false)))
            reply.getDynamicObject()->setProperty ("resourceFile", file.getFullPathName());
        return reply;
    };

    // Starts a write in pieces. The chunk, commit and abort commands below name it by "writeId"
    // and not by path.
    if (method == "bridge.beginRequestResource")
    {
        const auto file = newResourceFile();
        return withResourceFile (files->beginAtomicWrite (file.getFullPathName(), byteCount (params, "expectedBytes"), text (params, "sha256")), file);
    }

    if (method == "bridge.writeRequestResource")
    {
        const auto file = newResourceFile();
        const auto contents = text (params, "contents");
        const juce::MemoryBlock bytes (contents.toRawUTF8(), contents.getNumBytesAsUTF8());
        return withResourceFile (files->writeFileAtomic (file.getFullPathName(), bytes, text (params, "sha256")), file);
    }

    if (method == "bridge.appendRequestResourceChunk")
        return files->appendAtomicWriteChunk (text (params, "writeId"), byteCount (params, "offset"), text (params, "base64"));

    if (method == "bridge.commitRequestResource")
        return files->commitAtomicWrite (text (params, "writeId"));

    if (method == "bridge.abortRequestResource")
        return files->abortAtomicWrite (text (params, "writeId"));

    return std::nullopt;
}

//==============================================================================
std::optional<juce::var> dispatchRenderFileCommand (const juce::String& method, const juce::var& params)
{
    if (method != "bounce.deleteRender")
        return std::nullopt;

    const auto path = text (params, "filePath");
    const auto folder = temprender::directory();
    const auto error = bridge::bridgeError;

    // Refused before the in-use test: an in-use mark alone never puts a path on the
    // pending list, so a later retry can only ever delete a temporary render.
    if (! temprender::isTemporaryRender (folder, path))
    {
        // Refused requests also give earlier deferred deletions another chance.
        retryRenderDeletions();
        return error ("INVALID_ARGUMENT", "Not a Quillmoor temporary render: " + path);
    }

    if (temprender::isInUse (path))
    {
        // Waits on the pending list until a later retry, for instance the one at the end of a
        // save. The reply is a success with "deleted" false and "deferred" true, so the page need
        // not ask again.
        temprender::pendingDeletes().add (path);
        return json::object ({ { "success", true }, { "deleted", false }, { "deferred", true } });
    }

    const auto result = temprender::deleteRender (folder, path);
    if (result == temprender::DeleteResult::failed)
    {
        // The failure is reported, yet the path is also kept for a later retry, so the render may
        // still disappear after an "IO" error.
        temprender::pendingDeletes().add (path);
        return error ("IO", "Could not delete the temporary render: " + path);
    }

    retryRenderDeletions();
    // deleteRender can refuse by its own judgement even after the test above has passed; the path
    // is then not put on the pending list.
    if (result == temprender::DeleteResult::refused)
        return error ("INVALID_ARGUMENT", "Not a Quillmoor temporary render: " + path);

    // Results other than deleted, failed and refused also end as success, with "deleted" false.
    return json::object ({ { "success", true }, { "deleted", result == temprender::DeleteResult::deleted } });
}
} // namespace quillmoor::commands
