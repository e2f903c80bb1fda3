/*
 * Answers the page's resource requests from memory, from disk or from the files compiled into the
 * program. `getResource` normalises the path and chooses the source by its prefix; an empty result
 * means not found. Disk sources decode the path, test it against the trusted folders or what the
 * user has chosen, and then read with a size limit. The setters further down fill the in-memory
 * sources and the lists of allowed folders and MIDI files, and the catalog, the schemas, the meter
 * frame and the two lists have a lock each, held by setter and reader alike.
 */
#include "app/ResourceProvider.h"

#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"

#include <cstring>
#include <limits>

namespace quillmoor
{
namespace
{
using Resource = ResourceProvider::Resource;

// The byte count leaves out the terminating zero, so the page receives the text alone.
Resource textResource (const juce::String& text, const char* mimeType)
{
    Resource resource;
    const auto* bytes = reinterpret_cast<const std::byte*> (text.toRawUTF8());
    resource.data.assign (bytes, bytes + text.getNumBytesAsUTF8());
    resource.mimeType = mimeType;
    return resource;
}

/** The most a JSON or MIDI file served to the page may hold: the bridge's request budget. */
constexpr size_t maxServedDocumentBytes = 256u * 1024u * 1024u;

/** A regular file's bytes (a FIFO or device is refused at once, never waited on), read
    whole and at most `maxBytes`; nothing otherwise, which the page sees as not found. */
std::optional<Resource> fileResource (const juce::File& file, const char* mimeType, size_t maxBytes = maxServedDocumentBytes)
{
    const auto read = untrusted::readFile (file, maxBytes);
    if (! read.ok())
        return std::nullopt;

    Resource resource;
    const auto* bytes = reinterpret_cast<const std::byte*> (read.bytes.data());
    resource.data.assign (bytes, bytes + read.bytes.size());
    resource.mimeType = mimeType;
    return resource;
}

/** The rest of a virtual-folder path as an absolute file; nothing for a relative path. */
std::optional<juce::File> fileFromRest (const juce::String& rest)
{
    // Decoded before the test, so `%2Fhome%2Fa%20b.json` passes as the absolute path `/home/a
    // b.json`.
    const auto path = juce::URL::removeEscapeChars (rest);
    if (! path.startsWithChar ('/') && ! path.startsWithChar ('~'))
        return std::nullopt;

    // Links resolved, so every later test and the read itself see the real file.
    return folders::resolved (juce::File (path));
}

bool isExistingFile (const juce::File& file)
{
    return untrusted::regularFileStatus (file) == untrusted::FileStatus::ok;
}

// The file must exist inside `root` and end in .json; then either one of the peaks folders appears
// in its path or its name ends in .peaks.json. Under `root`, `take.peaks.json` and
// `audio-files/.peaks/a.json` pass, while `settings.json` does not.
bool isAllowedPeaksSidecarFile (const juce::File& file, const juce::File& root)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ! isExistingFile (file) || ! path.endsWithIgnoreCase (".json") || ! folders::isInside (file, root))
        return false;

    const auto normalised = path.replaceCharacter ('\\', '/');
    for (const auto* subPath : { "generations/.peaks/", "audio-generations/peaks/", "audio-files/.peaks/" })
        if (normalised.contains (subPath))
            return true;

    return path.endsWithIgnoreCase (".peaks.json");
}

// True for a name made of prefix, a middle of exact length and .json, directly in `folder` and not
// in a subfolder. It does not test that the file exists.
bool isNamed (const juce::File& file, const juce::File& folder, const char* prefix, int middleLength, bool middleIsHex)
{
    // Links are resolved on both sides: a link placed in the folder but pointing elsewhere has
    // another real parent and fails.
    const auto real = folders::resolved (file);
    if (real.getParentDirectory().getFullPathName() != folders::resolved (folder).getFullPathName())
        return false;

    const auto name = real.getFileName();
    const auto prefixLength = static_cast<int> (std::strlen (prefix));
    // The 5 is the length of ".json": `request-` with 32 characters must be 8 + 32 + 5 = 45 long.
    if (! name.startsWith (prefix) || ! name.endsWithIgnoreCase (".json") || name.length() != prefixLength + middleLength + 5)
        return false;

    return ! middleIsHex || name.substring (prefixLength, prefixLength + middleLength).containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

// `sessions` lies within `documentsProduct`, so it serves as the narrower root that `peaksFile`
// starts from.
ResourceProvider::Folders ResourceProvider::Folders::standard()
{
    Folders f;
    f.productData = folders::productDataFolder();
    f.documentsProduct = folders::documentsProductFolder();
    f.sessions = f.documentsProduct.getChildFile ("Sessions");
    f.temporary = folders::temporaryFolder();
    return f;
}

ResourceProvider::ResourceProvider (const bridge::BridgeSnapshotStore& store, std::vector<CompiledFile> compiledFiles, Folders trusted)
    : snapshots (store), compiled (std::move (compiledFiles)), folders (std::move (trusted))
{
}

// Reduces the forms a request can take to a relative path without query or fragment:
// `/app/main.js?v=2` becomes `app/main.js`. Text with neither a leading slash nor a scheme loses
// everything up to its first slash, so `page/app.js` becomes `app.js`. Whatever ends up empty is
// served as index.html.
juce::String ResourceProvider::normalisedPath (const juce::String& requestedPath)
{
    if (requestedPath == "/")
        return "index.html";

    juce::String path;
    if (requestedPath.startsWithChar ('/'))
        path = requestedPath.substring (1);
    else if (requestedPath.contains ("://"))
    {
        path = juce::URL (requestedPath).getSubPath();
        while (path.startsWithChar ('/'))
            path = path.substring (1);
    }
    else
        path = requestedPath.fromFirstOccurrenceOf ("/", false, false);

    // Escapes are still in place here, so a file name holding a question mark survives as %3F
    // until the file sources decode it.
    path = path.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    return path.isEmpty() ? juce::String ("index.html") : path;
}

// Expects the extension without its dot, in any case; an unlisted one is served as plain bytes.
const char* ResourceProvider::getMimeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, const char*> types {
        { "html", "text/html" },       { "htm", "text/html" },          { "css", "text/css" },
        { "js", "text/javascript" },   { "mjs", "text/javascript" },    { "json", "application/json" },
        { "map", "application/json" }, { "png", "image/png" },          { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },      { "gif", "image/gif" },          { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" }, { "woff", "font/woff" }, { "woff2", "font/woff2" },
        { "ttf", "font/ttf" },         { "otf", "font/otf" },           { "wasm", "application/wasm" },
        { "txt", "text/plain" },
    };

    const auto it = types.find (extension.toLowerCase());
    return it != types.end() ? it->second : "application/octet-stream";
}

// Once a prefix matches, its source's answer is final: a refused file is not looked up among the
// compiled ones. Those come last because they match by the end of a name, which could otherwise
// catch a virtual path.
std::optional<Resource> ResourceProvider::getResource (const juce::String& requestedPath) const
{
    const auto path = normalisedPath (requestedPath);
    // Cuts the prefix with its closing slash and nothing more, so `quillmoor/peaks//home/a.json`
    // leaves the absolute `/home/a.json`.
    const auto restAfter = [&path] (const char* prefix) { return path.substring (static_cast<int> (std::strlen (prefix))); };

    if (path.startsWith ("quillmoor/plugin-catalog/"))
        return pluginCatalog (path);

    if (path.startsWith ("quillmoor/plugin-parameter-schema/"))
        return takeParameterSchema (path);

    if (path.startsWith (bridge::BridgeSnapshotStore::folderPrefix))
        return bridgeSnapshot (path);

    if (path.startsWith ("quillmoor/peaks/"))
        return peaksFile (restAfter ("quillmoor/peaks/"));

    if (path.startsWith ("quillmoor/localjson/"))
        return localJson (restAfter ("quillmoor/localjson/"));

    if (path.startsWith ("quillmoor/selected-midi/"))
        return selectedMidi (restAfter ("quillmoor/selected-midi/"));

    if (path.startsWith ("quillmoor/localaudio/"))
        return localAudio (restAfter ("quillmoor/localaudio/"));

    return compiledFile (path);
}

// Matches when either name ends with the other, ignoring case: a request for `assets/index.html`
// finds `index.html`, and one for `index.html` finds `ui/index.html`. The first match in list
// order wins, so that order matters when names share an ending.
std::optional<Resource> ResourceProvider::compiledFile (const juce::String& path) const
{
    for (const auto& file : compiled)
    {
        // An entry without data is passed over, so a later one with a matching name can still
        // answer.
        if (file.data == nullptr || file.size <= 0)
            continue;

        if (path.endsWithIgnoreCase (file.originalName) || file.originalName.endsWithIgnoreCase (path))
        {
            Resource resource;
            const auto* bytes = reinterpret_cast<const std::byte*> (file.data);
            resource.data.assign (bytes, bytes + file.size);
            // The type follows the compiled file's name, not the requested path, which may be just
            // a part of it.
            resource.mimeType = getMimeForExtension (file.originalName.fromLastOccurrenceOf (".", false, false));
            return resource;
        }
    }

    return std::nullopt;
}

// One page is held at a time, and the request must name exactly the path it was set under; a path
// from before the last `setPluginCatalogPage` is not found. Path and text are compared and copied
// under one lock, so they belong together.
std::optional<Resource> ResourceProvider::pluginCatalog (const juce::String& path) const
{
    const juce::ScopedLock sl (catalogLock);
    if (path != catalogPath || catalogJson.isEmpty())
        return std::nullopt;

    return textResource (catalogJson, "application/json");
}

// Hands a schema out once: it is removed as it is read, which makes room for `addParameterSchema`,
// and a second request for the same path finds nothing.
std::optional<Resource> ResourceProvider::takeParameterSchema (const juce::String& path) const
{
    // Declared outside the locked block, so the conversion to bytes runs after the lock is
    // released.
    juce::String json;
    {
        const juce::ScopedLock sl (schemaLock);
        auto it = schemas.find (path);
        if (it == schemas.end())
            return std::nullopt;

        json = it->second;
        schemas.erase (it);
        // Takes off the same count that `addParameterSchema` added; the total must match the
        // stored texts or the byte limit drifts.
        schemaBytes -= static_cast<juce::int64> (json.getNumBytesAsUTF8());
        schemaOrder.removeString (path);
    }

    return textResource (json, "application/json");
}

std::optional<Resource> ResourceProvider::bridgeSnapshot (const juce::String& path) const
{
    // This fixed path is answered with the latest meter frame; while none is set, the lookup goes
    // on to the snapshot store under the same path.
    if (path == "quillmoor/bridge-snapshots/meter-frame-latest.json")
    {
        const juce::ScopedLock sl (meterFrameLock);
        if (latestMeterFrame.has_value())
            return textResource (*latestMeterFrame, "application/json");
    }

    if (auto text = snapshots.find (path))
        return textResource (*text, "application/json");

    return std::nullopt;
}

std::optional<Resource> ResourceProvider::peaksFile (const juce::String& rest) const
{
    const auto file = fileFromRest (rest);
    if (! file.has_value())
        return std::nullopt;

    // The sessions folder needs no grant from the user; the list of allowed folders is searched
    // when that test fails.
    bool allowed = isAllowedPeaksSidecarFile (*file, folders.sessions);
    if (! allowed)
    {
        const juce::ScopedLock sl (allowedFoldersLock);
        for (const auto& entry : allowedFolders)
        {
            const juce::File folder (entry);
            if (isAllowedPeaksSidecarFile (*file, folder.isDirectory() ? folder : folder.getParentDirectory()))
            {
                allowed = true;
                break;
            }
        }
    }

    // Read after the lock is released, so a slow disk does not hold up a change to the allowed
    // folders.
    return allowed ? fileResource (*file, "application/json") : std::nullopt;
}

std::optional<Resource> ResourceProvider::localJson (const juce::String& rest) const
{
    const auto file = fileFromRest (rest);
    if (! file.has_value() || ! isExistingFile (*file))
        return std::nullopt;

    // Taken from the resolved path, so a link named `a.json` that leads to another type of file is
    // refused.
    const auto extension = file->getFileExtension();
    if (! extension.equalsIgnoreCase (".json") && ! extension.equalsIgnoreCase (".qms"))
        return std::nullopt;

    // The file needs one of four grants: product data, the product's documents, a folder the user
    // opened, or being the pending project itself. The last test comes at the end, so its source
    // function is called just when the other three fail.
    const bool allowed = folders::isInside (*file, folders.productData) || folders::isInside (*file, folders.documentsProduct)
                         || isInAllowedFolder (*file) || isPendingProject (*file);

    return allowed ? fileResource (*file, "application/json") : std::nullopt;
}

// The grant is the exact path text in the selected list, compared after decoding and without
// resolving links. `replaceSelectedMidiFiles` and `addSelectedMidiFile` must therefore be given
// the same spelling the page will ask for.
std::optional<Resource> ResourceProvider::selectedMidi (const juce::String& rest) const
{
    const auto path = juce::URL::removeEscapeChars (rest);
    {
        const juce::ScopedLock sl (selectedMidiLock);
        if (! selectedMidiFiles.contains (path))
            return std::nullopt;
    }

    // `addSelectedMidiFile` stores its path unchecked, so a relative one is turned away here.
    if (! path.startsWithChar ('/'))
        return std::nullopt;

    const juce::File file (path);
    const auto extension = file.getFileExtension();
    if (! (extension.equalsIgnoreCase (".mid") || extension.equalsIgnoreCase (".midi")))
        return std::nullopt;

    // The user picked or dropped it, but it is still a file from outside: a regular file of
    // bounded size, read once, or nothing.
    const auto read = untrusted::readFile (file, maxSelectedMidiBytes);
    if (! read.ok())
        return std::nullopt;

    Resource resource;
    const auto* bytes = reinterpret_cast<const std::byte*> (read.bytes.data());
    resource.data.assign (bytes, bytes + read.bytes.size());
    resource.mimeType = "audio/midi";
    return resource;
}

std::optional<Resource> ResourceProvider::localAudio (const juce::String& rest) const
{
    const auto file = fileFromRest (rest);
    if (! file.has_value() || ! isExistingFile (*file) || ! file->getFileExtension().equalsIgnoreCase (".wav"))
        return std::nullopt;

    // Folders opened through a file dialog do not count for audio. An unset temporary folder is
    // skipped, so it cannot act as a root.
    const bool allowed = folders::isInside (*file, folders.productData) || folders::isInside (*file, folders.documentsProduct)
                         || (folders.temporary != juce::File() && folders::isInside (*file, folders.temporary));

    // Audio is as long as the recording: bounded by the file alone.
    return allowed ? fileResource (*file, "audio/wav", std::numeric_limits<size_t>::max()) : std::nullopt;
}

// Expects a file whose links are already resolved, as `fileFromRest` returns it: the comparison
// with an entry is by path, and the entry is resolved to match.
bool ResourceProvider::isInAllowedFolder (const juce::File& file) const
{
    const juce::ScopedLock sl (allowedFoldersLock);
    for (const auto& entry : allowedFolders)
    {
        const juce::File folder (entry);
        if (folders::resolved (folder) == file || (folder.isDirectory() && folders::isInside (file, folder)))
            return true;
    }

    return false;
}

bool ResourceProvider::isPendingProject (const juce::File& file) const
{
    if (pendingProjectPath == nullptr)
        return false;

    const auto pending = pendingProjectPath();
    // Grants this one file and not its folder. With no project pending the path is empty and fails
    // the slash test.
    return pending.startsWithChar ('/') && folders::resolved (juce::File (pending)) == file;
}

// `isPendingProject` calls the source on whichever thread asks for the resource, so it must be fit
// to run there.
void ResourceProvider::setPendingProjectPathSource (std::function<juce::String()> source)
{
    pendingProjectPath = std::move (source);
}

// Replaces the page before it; an empty `json` makes the catalog answer not found.
void ResourceProvider::setPluginCatalogPage (const juce::String& path, const juce::String& json)
{
    const juce::ScopedLock sl (catalogLock);
    catalogPath = path;
    catalogJson = json;
}

void ResourceProvider::dropParameterSchemas()
{
    // Map, order list and byte total describe the same set and change together under this lock.
    const juce::ScopedLock sl (schemaLock);
    schemas.clear();
    schemaOrder.clear();
    schemaBytes = 0;
}

// Nothing is evicted to make room: when the count is at its limit or the bytes would go over, it
// returns false and leaves the store as it was. The caller must handle that, since the path then
// has no new schema behind it. Reaching the byte limit exactly is still accepted.
bool ResourceProvider::addParameterSchema (const juce::String& path, const juce::String& json)
{
    const auto bytes = static_cast<juce::int64> (json.getNumBytesAsUTF8());
    const juce::ScopedLock sl (schemaLock);
    if (static_cast<int> (schemas.size()) >= maxParameterSchemas || schemaBytes + bytes > maxParameterSchemaBytes)
        return false;

    // For a path already held, the old size comes off before the new one is added: with 500 bytes
    // stored, replacing 100 by 60 gives 460.
    if (auto it = schemas.find (path); it != schemas.end())
        schemaBytes -= static_cast<juce::int64> (it->second.getNumBytesAsUTF8());
    else
        schemaOrder.add (path);

    schemas[path] = json;
    schemaBytes += bytes;
    return true;
}

// An empty optional withdraws the frame, and `bridgeSnapshot` then turns to the snapshot store.
void ResourceProvider::setLatestMeterFrame (std::optional<juce::String> json)
{
    const juce::ScopedLock sl (meterFrameLock);
    latestMeterFrame = std::move (json);
}

void ResourceProvider::replaceSelectedMidiFiles (const juce::StringArray& paths)
{
    // The files are tested on disk before the lock is taken, so `selectedMidi` does not wait for
    // it. Relative paths and missing files are dropped without notice.
    juce::StringArray existing;
    for (const auto& path : paths)
        if (path.startsWithChar ('/') && juce::File (path).existsAsFile())
            existing.add (path);

    const juce::ScopedLock sl (selectedMidiLock);
    selectedMidiFiles = existing;
}

// New paths go to the end and the oldest leave first. A path already listed keeps its place, so
// adding it again does not protect it from removal.
void ResourceProvider::addSelectedMidiFile (const juce::String& path)
{
    const juce::ScopedLock sl (selectedMidiLock);
    selectedMidiFiles.addIfNotAlreadyThere (path);
    // A loop and not a single removal, because `replaceSelectedMidiFiles` can leave more entries
    // than the limit.
    while (selectedMidiFiles.size() > maxSelectedMidiFiles)
        selectedMidiFiles.remove (0);
}

// Choosing a file opens the folder around it, so `localJson` and `peaksFile` can also serve what
// lies beside it.
void ResourceProvider::allowFolderChosenInFileDialog (const juce::File& chosen)
{
    addAllowedFolder (chosen.isDirectory() ? chosen : chosen.getParentDirectory());
}

// Opens the folder of an existing .qms file or one named exactly `session.json`; false means that
// nothing was added.
bool ResourceProvider::allowFolderOfSessionFile (const juce::File& sessionFile)
{
    const bool isSession = sessionFile.hasFileExtension (".qms") || sessionFile.getFileName() == "session.json";
    if (! isSession || ! sessionFile.existsAsFile())
        return false;

    addAllowedFolder (sessionFile.getParentDirectory());
    return true;
}

void ResourceProvider::addAllowedFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (allowedFoldersLock);
    // Stored as path text, links unresolved; `isInAllowedFolder` resolves an entry when it
    // compares.
    allowedFolders.addIfNotAlreadyThere (folder.getFullPathName());
}

// Returns a copy, so the caller can go through it without the lock.
juce::StringArray ResourceProvider::allowedFolderList() const
{
    const juce::ScopedLock sl (allowedFoldersLock);
    return allowedFolders;
}

// Accepts `request-`, 32 hex digits of either case and `.json`.
bool isAllowedBridgeRequestResourceFile (const juce::File& file, const juce::File& bridgeRequestFolder)
{
    return isNamed (file, bridgeRequestFolder, "request-", 32, true);
}

// Accepts `hydrate-`, 36 characters and `.json`, 49 in all; the 36 are counted but not tested for
// their kind.
bool isAllowedHydrationResourceFile (const juce::File& file, const juce::File& hydrationFolder)
{
    return isNamed (file, hydrationFolder, "hydrate-", 36, false);
}
} // namespace quillmoor
