// The router's stored requests ("bridge.dispatchResource") and hydration resources
// ("session.hydrate" with "resourceFile"): files the page wrote because the request was
// too large for the bridge, read on the "Quillmoor IO" lane, deleted once looked at, and
// answered on the message thread.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "bridge/BridgeWorkerPools.h"
#include "bridge/SourceGates.h"
#include "foundation/UntrustedFile.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::jobs
{
namespace
{
enum class StoredFile
{
    usable,
    missing,   ///< nothing there, or a folder
    wrongSize  ///< empty, over the bound, or its status cannot be read
};

StoredFile lookAt (const juce::File& file)
{
    struct stat info {};
    if (file == juce::File() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || file == juce::File() ? StoredFile::missing : StoredFile::wrongSize;

    if (S_ISDIR (info.st_mode))
        return StoredFile::missing;

    return info.st_size >= 1 && info.st_size <= AsyncRouter::maxStoredFileBytes ? StoredFile::usable : StoredFile::wrongSize;
}

/** Removes a stored file or a link; never a folder. */
void removeStoredFile (const juce::File& file)
{
    ::unlink (file.getFullPathName().toRawUTF8());
}

/** Reads, deletes and parses a stored file; void when it is not JSON. */
juce::var takeStoredJson (const juce::File& file, const json::Limits& limits)
{
    const auto read = untrusted::readFile (file, static_cast<size_t> (AsyncRouter::maxStoredFileBytes));
    removeStoredFile (file);

    if (! read.ok())
        return {};

    const auto parsed = json::parse (std::string_view (read.bytes), limits);
    return parsed.ok() ? parsed.value : juce::var();
}

/** A JSON object (the framework counts arrays as objects too). */
bool isJsonObject (const juce::var& value)
{
    return value.isObject() && ! value.isArray() && value.getDynamicObject() != nullptr;
}

juce::File absolute (const juce::String& path)
{
    return path.startsWithChar ('/') ? juce::File (path) : juce::File();
}
} // namespace

bool AsyncRouter::isResourceBackedRequestMethod (const juce::String& method)
{
    static const std::set<juce::String> methods {
        "app.mirrorLocalStorage", "automation.setLane", "clips.remove", "inserts.create", "regions.createMidi", "regions.setMidiNotes",
        "regions.setMidiControllers", "regions.setPlaybackMidi", "regions.appendMidiNotes", "regions.upsertMidiNotes",
        "regions.deleteMidiNotes", "regions.moveBatch", "tracks.reorderBatch", "diagnostics.enqueueReport", "diagnostics.breadcrumb",
        "quillmoorFx.setChain", "quillmoorFx.setChat", "liveStream.open", "tempo.renderTimeWarp", "midiEditor.setWindowContext",
        "midiEditorWindow.request", "midiToolWindow.request",
    };
    return methods.count (method) > 0;
}

//==============================================================================
void AsyncRouter::dispatchResource (const Request& request)
{
    const auto file = absolute (request.params.getProperty ("resourceFile", {}).toString());
    if (file == juce::File() || ! host.isAllowedBridgeRequestResourceFile (file))
    {
        request.reply (bridge::bridgeError ("VALIDATION", "Invalid bridge request resource path."));
        return;
    }

    queueJob ("localIo", [this, file, reply = request.reply, source = request.source] (const StopTest&) -> Continuation
    {
        if (lookAt (file) != StoredFile::usable)
        {
            removeStoredFile (file);
            return [reply] { reply (bridge::bridgeError ("VALIDATION", "Bridge request resource size is invalid.")); };
        }

        const auto stored = takeStoredJson (file, {});
        return [this, stored, reply, source] { dispatchStoredRequest (stored, reply, source); };
    });
}

void AsyncRouter::dispatchStoredRequest (const juce::var& stored, const Reply& reply, const juce::String& source)
{
    const bool isObject = isJsonObject (stored);
    const auto method = isObject ? stored.getProperty ("method", {}).toString() : juce::String();
    const auto params = isObject ? stored.getProperty ("params", {}) : juce::var();

    const bool sourceMayCall = source.isEmpty() || midieditorwindow::isBridgeSource (source) || midieditorwindow::isToolBridgeSource (source)
                               || bridge::isAllowedPluginWindowBridgeMethod (method);

    if (! isObject || ! isResourceBackedRequestMethod (method) || ! sourceMayCall)
    {
        reply (bridge::bridgeError ("UNSUPPORTED", "Bridge resource method is not allowed."));
        return;
    }

    juce::var refusal;
    if (midieditorwindow::isToolBridgeSource (source))
        refusal = midieditorwindow::midiToolWindowGateRefusal (method, params, host.midiEditorTrackIds());
    else if (midieditorwindow::isBridgeSource (source))
        refusal = midieditorwindow::midiEditorWindowGateRefusal (method, params, host.midiEditorTrackIds());

    if (! refusal.isVoid())
    {
        reply (refusal);
        return;
    }

    auto wrapped = [router = juce::WeakReference<AsyncRouter> (this), method, reply] (const juce::var& value)
    {
        if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
            reply (self->host.prepareBridgeResult (method, value));
    };

    const juce::ScopedValueSetter<bool> outsideTheIntake (redispatching, true);
    if (tryDispatch (method, params, wrapped, source))
        return;

    reply (host.prepareBridgeResult (method, host.dispatchCommand (method, params, source)));
}

//==============================================================================
void AsyncRouter::hydrate (const Request& request)
{
    if (! request.params.hasProperty ("resourceFile"))
    {
        sessionHydrate (request.params, request.reply);
        return;
    }

    const auto file = absolute (request.params.getProperty ("resourceFile", {}).toString());
    if (file == juce::File() || ! host.isAllowedHydrationResourceFile (file))
    {
        request.reply (bridge::bridgeError ("VALIDATION", "Invalid hydration resource path."));
        return;
    }

    queueJob ("localIo", [this, file, reply = request.reply, limits = hydrationLimits] (const StopTest&) -> Continuation
    {
        switch (lookAt (file))
        {
            case StoredFile::missing:
                return [reply] { reply (bridge::bridgeError ("IO", "Hydration resource not found.")); };

            case StoredFile::wrongSize:
                removeStoredFile (file);
                return [reply] { reply (bridge::bridgeError ("VALIDATION", "Hydration resource size is invalid.")); };

            case StoredFile::usable:
                break;
        }

        const auto document = takeStoredJson (file, limits);
        return [this, document, reply]
        {
            if (isJsonObject (document))
                sessionHydrate (document, reply);
            else
                reply (bridge::bridgeError ("VALIDATION", "Hydration resource is not a JSON object."));
        };
    });
}
} // namespace quillmoor::jobs
