// The router's external plug-in state: the save that writes each external insert's state
// beside the project, and the project path that says where that is.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "foundation/UntrustedFile.h"
#include "foundation/UntrustedValueTree.h"
#include "inserts/InsertManager.h"
#include "inserts/PluginStateSidecars.h"
#include "services/FileSystemManager.h"

namespace quillmoor::jobs
{
namespace
{
using Capture = InsertManager::ExternalPluginStateCapture;

/** Sets "externalStateRef" on the insert of that id (the list's first, or the one object);
    false when there is none. */
bool attachReference (juce::var& result, const juce::String& insertId, const juce::var& reference)
{
    // getArray() is null for anything but an array, which separates the answer for the whole list
    // from the answer for one insert.
    if (auto* list = result.getArray())
    {
        for (auto& insert : *list)
            if (insert.getProperty ("id", {}).toString() == insertId)
            {
                // A var refers to its object rather than copying it, so this changes the insert
                // inside the result itself.
                insert.getDynamicObject()->setProperty ("externalStateRef", reference);
                return true;
            }

        return false;
    }

    if (result.isObject() && result.getProperty ("id", {}).toString() == insertId)
    {
        result.getDynamicObject()->setProperty ("externalStateRef", reference);
        return true;
    }

    return false;
}

/** What an older session document held inline, converted to sidecars. */
struct LegacyConversion
{
    // Both maps are keyed by insert id: the states go to the insert manager, the references to the
    // page. Neither is used when the error is set.
    std::map<juce::String, juce::MemoryBlock> states;
    juce::var references = json::object ({});
    juce::String error;
};

// A source that can't be read, or has no inserts list, gives an empty conversion without an error,
// so the project path is still taken. A bad state inside a readable document stops the loop with
// an error, and sidecars written before it stay on disk.
LegacyConversion convertLegacyStates (const juce::File& legacySource, const juce::File& projectFile)
{
    LegacyConversion conversion;

    // Another program, or the page, may have left anything there: read it like a hydration
    // document (a regular file, bounded, depth-limited parse).
    const auto read = untrusted::readJson (legacySource, static_cast<size_t> (AsyncRouter::maxStoredFileBytes), json::Limits {});
    if (! read.ok())
        return conversion;

    const auto* inserts = read.value.getProperty ("inserts", {}).getArray();
    if (inserts == nullptr)
        return conversion;

    for (const auto& insert : *inserts)
    {
        const auto id = insert.getProperty ("id", {}).toString();
        const auto text = insert.getProperty ("externalState", {}).toString();
        if (id.isEmpty() || text.isEmpty())
            continue;

        juce::MemoryBlock state;
        // This reads JUCE's own text form of a memory block, a byte count and a dot before the
        // characters, not standard Base64.
        if (! state.fromBase64Encoding (text))
        {
            conversion.error = "Invalid legacy external plugin state for " + id;
            break;
        }

        // The parsed tree serves only as a test; the sidecar gets the decoded bytes unchanged.
        if (! untrusted::parseValueTree (state.getData(), state.getSize()))
        {
            conversion.error = "Unreadable legacy external plugin state for " + id;
            break;
        }

        if (! InsertManager::writeExternalPluginStateSidecar (state, projectFile, conversion.error))
            break;

        // The reference must be made before the next line moves the state away. When an id occurs
        // twice, the later insert wins in both maps.
        conversion.references.getDynamicObject()->setProperty (id, plugin_state::makeReference (state));
        conversion.states[id] = std::move (state);
    }

    return conversion;
}
} // namespace

void AsyncRouter::saveExternalState (const Request& request)
{
    auto& inserts = *host.routerInserts();

    // A capture taken during hydration could record a session that is only partly loaded.
    if (host.hasHydrationRun())
    {
        request.reply (bridge::bridgeError ("HYDRATING", "The session is still loading; save again once it has opened."));
        return;
    }

    const bool isList = request.method == "inserts.getAll";
    // Only the exact text "dirty" narrows the capture, and only for the list; a missing or unknown
    // scope captures every insert.
    const bool captureEvery = request.params.getProperty ("externalStateScope", "all").toString() != "dirty";

    // Shared, because the job is a copyable std::function and copying it should not copy the state
    // blocks.
    auto captures = std::make_shared<std::vector<Capture>>();
    auto result = isList ? inserts.captureAllInsertsForExternalState (*captures, captureEvery)
                         : inserts.captureInsertForExternalState (request.params.getProperty ("insertId", {}).toString(), *captures);

    // Capturing flushed the plug-ins' state into the Edit; what is saved now is the session.
    host.takeEditChangeBaseline();

    // The project file is read now, on the message thread, so a later change of project does not
    // redirect this save. The lambda is mutable because the job adds the references to its own
    // result.
    queueJob ("localIo", [captures, result, isList, projectFile = inserts.getProjectFile(), book = inserts.getStateBook(), reply = request.reply,
                          hostPtr = &host] (const StopTest&) mutable -> Continuation
    {
        juce::String error;
        std::vector<ExternalStateBook::Written> written;

        // Without captures no path is needed and the answer goes out as it is. With captures, the
        // error set here stops the loop before its first write.
        if (! captures->empty() && projectFile.getFullPathName().isEmpty())
            error = "No active project path for external plugin state.";

        for (const auto& capture : *captures)
        {
            if (error.isNotEmpty())
                break;

            // The sidecar is written before its reference is attached, so the page is never given
            // a reference to a file whose write failed.
            if (! InsertManager::writeExternalPluginStateSidecar (capture.state, projectFile, error))
            {
                if (error.isEmpty())
                    error = "Failed to persist external plugin state for " + capture.insertId;
                break;
            }

            const auto reference = plugin_state::makeReference (capture.state);
            if (! attachReference (result, capture.insertId, reference))
            {
                error = "Could not attach external plugin state reference for " + capture.insertId;
                break;
            }

            // The change count is the one taken with the capture, so the book learns which change
            // was written, not which is the latest.
            written.push_back ({ capture.insertId, reference, capture.changeCount });
        }

        if (error.isNotEmpty())
        {
            juce::StringArray ids;
            for (const auto& capture : *captures)
                ids.add (capture.insertId);

            // Every captured insert is reported as failed, even those already written, because the
            // page receives only the error and none of the new references.
            book->saveFailed (ids);
            return [reply, error] { reply (bridge::bridgeError ("IO", error)); };
        }

        book->saved (written);

        // This has to follow the loop, since the text stored here must already contain the
        // references. A single insert is answered directly.
        if (isList)
            result = hostPtr->storeBridgeSnapshotJson (json::toString (result, json::Layout::multiLine));

        return [reply, result] { reply (result); };
    });
}

void AsyncRouter::setProjectPath (const Request& request)
{
    const commands::RequestParams p { request.params };
    const auto fileOf = [&p] (const char* key)
    {
        // An absent path becomes the default File, which the tests below treat as not given.
        const auto text = p.text (key);
        return text.isNotEmpty() ? services::FileSystemManager::absoluteFile (text) : juce::File();
    };

    const auto projectFile = fileOf ("path"), legacySource = fileOf ("legacySourcePath");

    // A page could otherwise make any folder a place the program writes to.
    if (projectFile != juce::File() && ! host.adoptProjectFolders (projectFile, legacySource))
    {
        // The refusal comes before the job is queued, so a rejected path causes no folder or
        // sidecar to be created. An empty path skips this check and gets its own error from the
        // job.
        request.reply (bridge::bridgeError ("IO", "The session project path is outside the folders Quillmoor may write to: "
                                                      + p.text ("path")));
        return;
    }

    // The job does only the disk work; the insert manager and the host change in the continuation,
    // on the message thread. That continuation may use the router because queueJob drops it once
    // the router is gone.
    queueJob ("localIo", [this, projectFile, legacySource, reply = request.reply] (const StopTest&) -> Continuation
    {
        if (projectFile == juce::File())
            return [reply] { reply (bridge::bridgeError ("IO", "The session project path is empty.")); };

        // For a project at Song/take.json this is Song/audio-files. A folder that already exists
        // counts as success.
        const auto audioFolder = projectFile.getParentDirectory().getChildFile ("audio-files");
        if (! audioFolder.createDirectory())
            return [reply, audioFolder]
            {
                reply (bridge::bridgeError ("IO", "Failed to create the session audio-files directory: " + audioFolder.getFullPathName()));
            };

        auto conversion = std::make_shared<LegacyConversion>();
        if (legacySource != juce::File() && legacySource.existsAsFile())
            *conversion = convertLegacyStates (legacySource, projectFile);

        return [this, reply, projectFile, conversion]
        {
            // After a failed conversion the insert manager keeps its previous project file,
            // although the audio folder and some sidecars may already exist.
            if (conversion->error.isNotEmpty())
            {
                reply (bridge::bridgeError ("IO", conversion->error));
                return;
            }

            auto& inserts = *host.routerInserts();
            inserts.setProjectFile (projectFile);
            // Only the states are moved out; the references are still needed for the reply, where
            // they are an empty object if nothing was converted.
            inserts.setLegacyExternalStates (std::move (conversion->states));
            host.projectFileChanged (projectFile);
            reply (json::object ({ { "legacyStateRefs", conversion->references } }));
        };
    });
}
} // namespace quillmoor::jobs
