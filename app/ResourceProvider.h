#pragma once

#include "app/webview/WebBrowserComponent.h"
#include "bridge/BridgeSnapshotStore.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quillmoor
{
/** One file of the compiled-in web application. */
struct CompiledFile
{
    juce::String originalName;
    const char* data = nullptr;
    int size = 0;
};

/** The compiled-in web application in its scan order. */
std::vector<CompiledFile> compiledFrontendFiles();

/** Serves every web view of the program: the compiled-in web application by file name,
    and under "quillmoor/" the virtual folders that other parts of the program fill.
    Folders that read from disk serve only files inside the program's own folders,
    folders the user chose, the files just picked and the pending project. Every refusal
    is the same empty answer. */
class ResourceProvider
{
public:
    using Resource = WebBrowserComponent::Resource;

    /** The folders the provider trusts. */
    struct Folders
    {
        juce::File productData;      // the application-data product folder
        juce::File documentsProduct; // the Documents product folder
        juce::File sessions;         // its "Sessions"
        juce::File temporary;        // the program's private temporary folder

        static Folders standard();
    };

    static constexpr int maxSelectedMidiFiles = 64;
    /** The largest MIDI file "quillmoor/selected-midi/" serves (16 MiB). */
    static constexpr size_t maxSelectedMidiBytes = 16u * 1024u * 1024u;
    static constexpr int maxParameterSchemas = 24;
    static constexpr juce::int64 maxParameterSchemaBytes = 8 * 1024 * 1024;

    ResourceProvider (const bridge::BridgeSnapshotStore& snapshots, std::vector<CompiledFile> compiledFiles, Folders folders = Folders::standard());

    /** Answers the path of a web view request. Safe on any thread. */
    std::optional<Resource> getResource (const juce::String& requestedPath) const;

    /** The path the rules compare: leading "/" or scheme and host removed, query and
        fragment cut, "index.html" for nothing. */
    static juce::String normalisedPath (const juce::String& requestedPath);

    /** MIME type of a file extension (without the dot), "application/octet-stream" for
        unknown ones. */
    static const char* getMimeForExtension (const juce::String& extension);

    //==============================================================================
    // Stores that other parts of the program fill.

    /** Where the pending project path is read (the application's open state). */
    void setPendingProjectPathSource (std::function<juce::String()> source);

    /** Replaces the one current plug-in catalog page. */
    void setPluginCatalogPage (const juce::String& path, const juce::String& json);

    /** Adds a parameter schema to be served once; false when the store is full. */
    bool addParameterSchema (const juce::String& path, const juce::String& json);

    /** Drops every parameter schema not yet fetched (before the edit is replaced). */
    void dropParameterSchemas();

    /** The latest meter frame too large to travel inline, or none. */
    void setLatestMeterFrame (std::optional<juce::String> json);

    /** A MIDI file choice replaces the list with the picked files that exist. */
    void replaceSelectedMidiFiles (const juce::StringArray& paths);

    /** A dropped MIDI file joins the list (the oldest go beyond 64 entries). */
    void addSelectedMidiFile (const juce::String& path);

    /** The user picked a file or folder in a native file dialog: its folder (or the
        folder itself) becomes readable for the rest of the run. */
    void allowFolderChosenInFileDialog (const juce::File& chosen);

    /** A session file the program opens makes its folder readable, so the session's
        audio and sidecars load. Only an existing ".qms" file or "session.json" counts;
        false otherwise (nothing changes). Paths the page merely names never grow the
        list. */
    bool allowFolderOfSessionFile (const juce::File& sessionFile);

    juce::StringArray allowedFolderList() const;

private:
    std::optional<Resource> compiledFile (const juce::String& path) const;
    std::optional<Resource> bridgeSnapshot (const juce::String& path) const;
    std::optional<Resource> takeParameterSchema (const juce::String& path) const;
    std::optional<Resource> pluginCatalog (const juce::String& path) const;
    std::optional<Resource> peaksFile (const juce::String& rest) const;
    std::optional<Resource> localJson (const juce::String& rest) const;
    std::optional<Resource> selectedMidi (const juce::String& rest) const;
    std::optional<Resource> localAudio (const juce::String& rest) const;

    bool isInAllowedFolder (const juce::File& file) const;
    bool isPendingProject (const juce::File& file) const;
    void addAllowedFolder (const juce::File& folder);

    const bridge::BridgeSnapshotStore& snapshots;
    const std::vector<CompiledFile> compiled;
    const Folders folders;

    std::function<juce::String()> pendingProjectPath;

    juce::CriticalSection catalogLock;
    juce::String catalogPath, catalogJson;

    // Served once: serving removes the entry, hence mutable.
    juce::CriticalSection schemaLock;
    mutable std::map<juce::String, juce::String> schemas;
    mutable juce::StringArray schemaOrder;
    mutable juce::int64 schemaBytes = 0;

    juce::CriticalSection meterFrameLock;
    std::optional<juce::String> latestMeterFrame;

    juce::CriticalSection selectedMidiLock;
    juce::StringArray selectedMidiFiles;

    juce::CriticalSection allowedFoldersLock;
    juce::StringArray allowedFolders;
};

/** A stored bridge request the page wrote: "request-" + 32 hexadecimal digits + ".json"
    directly inside the bridge-request folder (links resolved, case-sensitive). */
bool isAllowedBridgeRequestResourceFile (const juce::File& file, const juce::File& bridgeRequestFolder);

/** A session document for hydration: "hydrate-" + 36 characters + ".json" directly inside
    the hydration folder (links resolved, case-sensitive). */
bool isAllowedHydrationResourceFile (const juce::File& file, const juce::File& hydrationFolder);
} // namespace quillmoor
