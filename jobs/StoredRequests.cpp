// The router's stored requests ("bridge.dispatchResource") and hydration resources
// ("session.hydrate" with "resourceFile"): files the page wrote because the request was
// too large for the bridge, read on the "Quillmoor IO" lane, deleted once looked at, and
// answered on the message thread.
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeReply.h"
#include "bridge/BridgeWorkerPools.h"
#include "bridge/SourceGates.h"
#include "commands/RequestParams.h"
#include "foundation/UntrustedFile.h"

#include <set>
#include <cerrno>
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
        "app.mirrorLocalStorage", "automation.setLane", "automation.setLaneDuringWrite", "clips.remove", "inserts.create", "regions.createMidi", "regions.createBatch", "regions.setMidiNotes",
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
    const auto file = absolute (commands::RequestParams (request.params).text ("resourceFile"));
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
namespace
{
/** What the read of a hydration request file found. */
struct HydrationRead
{
    enum class Outcome
    {
        document,   ///< read, parsed and checked: `verdict` holds the check's answer
        notFound,   ///< nothing there, or a folder: left alone
        link,       ///< a link where the file should be: left alone
        wrongSize,  ///< empty, over the bound, unreadable or not a regular file
        notObject,  ///< the text is not JSON, or its top level is not an object
        overLimit,  ///< the text is deeper or holds more values than a document may: `error`
    };

    Outcome outcome = Outcome::notFound;
    juce::var document;
    std::optional<hydration::DocumentVerdict> verdict;
    juce::String error;

    static HydrationRead only (Outcome outcome)
    {
        HydrationRead read;
        read.outcome = outcome;
        return read;
    }
};

/** Reads, deletes, parses and checks a hydration request file on the worker. The file is
    opened without following a link, and only a regular file is read or deleted. */
HydrationRead readHydrationFile (const juce::File& file, const hydration::DocumentLimits& limits)
{
    using Outcome = HydrationRead::Outcome;
    using untrusted::FileStatus;

    auto bytes = untrusted::readFile (file, static_cast<size_t> (AsyncRouter::maxStoredFileBytes), untrusted::Links::refuse);

    switch (bytes.status)
    {
        case FileStatus::link:
            return HydrationRead::only (Outcome::link);
        case FileStatus::missing:
            return HydrationRead::only (Outcome::notFound);
        case FileStatus::notAFile:
            return HydrationRead::only (file.isDirectory() ? Outcome::notFound : Outcome::wrongSize);
        case FileStatus::unreadable:
        case FileStatus::corrupt:
            return HydrationRead::only (Outcome::wrongSize);
        case FileStatus::tooLarge:
        case FileStatus::ok:
            break;
    }

    removeStoredFile (file);

    if (! bytes.ok() || bytes.bytes.empty())
        return HydrationRead::only (Outcome::wrongSize);

    auto parsed = hydration::parseSessionDocument (std::string_view (bytes.bytes), limits);
    bytes.bytes = {};

    if (parsed.error.isNotEmpty())
    {
        // A text past a document's bounds is named as such; any other parse failure keeps
        // the plain answer.
        if (parsed.error.startsWith ("Session document is nested deeper") || parsed.error.startsWith ("Session document holds more"))
        {
            auto refused = HydrationRead::only (Outcome::overLimit);
            refused.error = parsed.error;
            return refused;
        }
        return HydrationRead::only (Outcome::notObject);
    }

    if (! isJsonObject (parsed.value))
        return HydrationRead::only (Outcome::notObject);

    auto read = HydrationRead::only (Outcome::document);
    read.document = parsed.value;
    read.verdict = hydration::checkSessionDocument (parsed.value, limits);
    return read;
}
} // namespace

void AsyncRouter::hydrate (const Request& request)
{
    if (! commands::RequestParams (request.params).has ("resourceFile"))
    {
        sessionHydrate ({ request.params, std::nullopt }, request.reply);
        return;
    }

    const auto file = absolute (commands::RequestParams (request.params).text ("resourceFile"));
    if (file == juce::File() || ! host.isAllowedHydrationResourceFile (file))
    {
        request.reply (bridge::bridgeError ("VALIDATION", "Invalid hydration resource path."));
        return;
    }

    const auto limits = hydrationLimits != nullptr ? hydrationLimits() : hydration::DocumentLimits();

    queueJob ("localIo", [this, file, reply = request.reply, limits] (const StopTest&) -> Continuation
    {
        auto read = std::make_shared<HydrationRead> (readHydrationFile (file, limits));

        switch (read->outcome)
        {
            case HydrationRead::Outcome::notFound:
                return [reply] { reply (bridge::bridgeError ("IO", "Hydration resource not found.")); };

            case HydrationRead::Outcome::link:
                return [reply] { reply (bridge::bridgeError ("VALIDATION", "Invalid hydration resource path.")); };

            case HydrationRead::Outcome::wrongSize:
                return [reply] { reply (bridge::bridgeError ("VALIDATION", "Hydration resource size is invalid.")); };

            case HydrationRead::Outcome::notObject:
                return [reply] { reply (bridge::bridgeError ("VALIDATION", "Hydration resource is not a JSON object.")); };

            case HydrationRead::Outcome::overLimit:
                return [reply, error = read->error] { reply (bridge::bridgeError ("VALIDATION", error)); };

            case HydrationRead::Outcome::document:
                break;
        }

        return [this, read, reply] { sessionHydrate ({ std::move (read->document), std::move (read->verdict) }, reply); };
    });
}
} // namespace quillmoor::jobs
