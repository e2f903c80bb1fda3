#pragma once

#include "foundation/ClockDeadlines.h"
#include "hydration/PreparedExternalPluginState.h"
#include "inserts/ExternalStateBook.h"
#include "inserts/InsertHost.h"
#include "inserts/PedalWriteClock.h"
#include "inserts/PluginCatalog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <optional>

namespace audioengine
{
class Edit;
class Plugin;
class Track;
} // namespace audioengine

class PluginScanner;

namespace quillmoor
{
class EngineManager;
class QuillmoorFxDesigner;
class UnavailableInsertPlugin;

namespace bridge
{
class ExternalEditorCalls;
}


/** The plug-in editor windows of inserts, as the insert operations need them: an insert that
    moves, is deleted or loses its track has its window closed first, and a save always
    captures the state of a plug-in whose editor is open. The part of the program that
    shows editor windows provides it; without one no window is ever open. Message thread. */
class InsertEditorWindows
{
public:
    virtual ~InsertEditorWindows() = default;
    virtual bool isOpen (const juce::String& insertId) const = 0;
    virtual juce::StringArray openInsertIds() const = 0;
    virtual void close (const juce::String& insertId) = 0;

    /** Around a parameter change the host makes on an insert (every watched insert for an
        empty id): an open editor's watch does not take it for the user's. */
    virtual void hostChanging (const juce::String& insertId) { juce::ignoreUnused (insertId); }
    virtual void hostChanged (const juce::String& insertId) { juce::ignoreUnused (insertId); }
};

/** What "inserts.create", a session load and the re-activation of a placeholder ask for. */
struct InsertCreateRequest
{
    /** The host: an audio track's id, or "999" for the master track. */
    juce::String trackId;

    /** A built-in type ("UTILITY") or an external plug-in's identifier string (a file path,
        LV2 URI or decimal unique id also finds it). */
    juce::String pluginType;

    /** 0 to 19; negative asks for the next free slot. */
    int slotIndex = -1;

    /** The id to give the insert; empty lets its engine item id stand in. */
    juce::String insertId;

    /** {"version": 1, "path", "sha256", "size"} of the saved external state, or void. */
    juce::var externalStateRef;

    /** {"pluginPath", "pluginUniqueId", "preferInstrument"} to find the saved copy. */
    juce::var resolveHints;

    /** The saved state already read and checked on a worker, or null. */
    const hydration::PreparedExternalPluginState* prepared = nullptr;

    /** The saved insert a placeholder keeps when the plug-in cannot be created; void when
        the caller wants an error instead. */
    juce::var keepWhenUnavailable;
};

/** The inserts of the live Edit: the built-in and external plug-ins in the numbered slots
    of every audio track and of the master track, and everything the page does with them.

    Every insert has a program-made id (kept on its plug-in's state) and a sparse slot
    0 to 19; the manager keeps no pointers to plug-ins between calls and finds them again by
    id. It creates inserts (trying the installed copies of an external product in order,
    under the instantiation pedal that blocks a plug-in that crashed the program), keeps
    placeholders for plug-ins that cannot be loaded, edits, moves and deletes inserts,
    offers the catalog of what can be added, and captures and reads back the saved state of
    external plug-ins, which lives beside the project in content-addressed files.

    A built-in type becomes creatable, and is offered by the catalog, once the engine has it
    registered: later effects and instruments only register their types.

    Message thread only, except the state bookkeeping (`getStateBook`) and the static
    sidecar functions, which the save and read jobs use on their workers. */
class InsertManager
{
public:
    /** One captured state of an external insert, carried from the message thread to the
        save job: its id, its state tree in the framework's binary form, and its change
        count when captured. */
    struct ExternalPluginStateCapture
    {
        juce::String insertId;
        juce::MemoryBlock state;
        std::uint64_t changeCount = 0;
    };

    /** `clock` times the instantiation pedal's clear after a creation. */
    InsertManager (EngineManager&, PluginScanner&, bridge::ExternalEditorCalls&, const Clock& clock);
    ~InsertManager();

    EngineManager& getEngineManager() noexcept { return engine; }
    PluginScanner& getScanner() noexcept { return scanner; }

    //==============================================================================
    // Identity and lookup

    /** The insert with that id in the live Edit, or null (also without an Edit or for an
        empty id). Gives inserts without an id their engine item id on the way. */
    audioengine::Plugin* findPluginById (const juce::String& insertId) const;

    /** The track whose plug-in list holds the plug-in, or null. */
    audioengine::Track* findHostOf (const audioengine::Plugin&) const;

    int countTrackInserts (const audioengine::Track&) const;
    bool isInsertSlotOccupied (const audioengine::Track&, int slot) const;

    /** External plug-ins of every insert host whose instance is still being made on the
        engine's own schedule; 0 without an Edit. */
    int getInitialisingExternalPluginCount() const;

    //==============================================================================
    // The insert JSON

    /** The insert JSON of one insert on its host: "id", "trackId", "pluginType",
        "bypassed", "slotIndex", then the placeholder's, external or built-in keys, the key
        input and the automation list. */
    juce::var serializeInsert (audioengine::Plugin&, audioengine::Track& host) const;

    /** The same with the host's "trackId" value already known (999 for the master). */
    juce::var serializeInsert (audioengine::Plugin&, audioengine::Track& host, const juce::var& hostIdValue) const;
    juce::var hostIdValueOf (audioengine::Track& host) const;

    /** Every insert, host by host (audio tracks, then the master), each host's slots
        normalised first; an empty array without an Edit. */
    juce::var getAllInserts() const;

    /** One insert's JSON; void when no insert has that id. */
    juce::var getInsertById (const juce::String& insertId) const;

    //==============================================================================
    // Creation

    /** Puts a new insert into a slot: the insert JSON (a built-in), the reply for a new
        external insert, a placeholder's JSON, or an error value {"creationError",
        "failureKind"} (with "pluginName", "requestedPluginId" and "attempts" when an
        external plug-in could not be loaded). */
    juce::var createInsert (const InsertCreateRequest&);

    /** The scanned description a type (and the saved hints) stands for, if installed. */
    std::optional<juce::PluginDescription> findExternalPluginDesc (const juce::String& pluginType, const juce::var& resolveHints) const;
    bool isExternalPluginType (const juce::String& pluginType, const juce::var& resolveHints) const;

    /** True for a WaveShell bundle of which a newer minor build of the same major is
        installed. */
    bool shouldBlockWaveShellAtCreation (const juce::PluginDescription&) const;

    /** The instantiation pedal: names the copy whose code is about to run, so that a crash
        blocks it at the next start. */
    void writeInstantiationPedal (const juce::String& fileOrIdentifier);
    void clearInstantiationPedal();

    /** Keeps a placeholder in a slot: its JSON, or an error value. */
    juce::var createUnavailableInsert (audioengine::Track&, int slotIndex, const juce::String& appId, const juce::var& savedInsert,
                                       const juce::var& externalStateRef, const juce::String& reason, const juce::String& detail);

    /** Why a plug-in the scanned list lacks cannot be loaded: {reason code, detail}. The
        candidate paths are `second`'s and `first`'s "pluginPath", then `path`. */
    std::pair<juce::String, juce::String> reasonForPluginNotInList (const juce::String& path, const juce::var& first,
                                                                    const juce::var& second) const;

    /** Copies of external plug-ins whose creation failed since the program started. */
    const juce::StringArray& getFailedExternalPluginIds() const noexcept { return failedExternalPluginIds; }

    //==============================================================================
    // The catalog

    /** The registered built-ins in table order, then one entry per external product. */
    juce::var getAvailablePlugins() const;

    static juce::String externalPluginUniqueIdHex (const juce::PluginDescription& d) { return catalog::uniqueIdHex (d); }

    //==============================================================================
    // Edits; each answers the insert's JSON, or void when the insert (or its track) is
    // not found. Refusals the user can act on come back as a sentence in `error`.

    /** A number (clamped to the parameter's range), a boolean, or for an external plug-in
        the display text of a value. A placeholder answers a "VALIDATION" refusal; an id no
        parameter has is kept by a built-in plug-in as a property of its own. An FX
        Designer's "chainJson" is read and applied as its chain: a refusal is a "VALIDATION"
        error with the reader's text, and nothing changes then. */
    juce::var setInsertParameter (const juce::String& insertId, const juce::String& paramId, const juce::var& value);
    juce::var setInsertBypass (const juce::String& insertId, bool bypassed);
    /** An array stores the ids (texts, without blanks and repeats); anything else clears. */
    juce::var setAutomationEnabledParams (const juce::String& insertId, const juce::var& parameterIds);

    juce::var moveInsert (const juce::String& insertId, int newSlotIndex, juce::String& error);
    juce::var transferInsert (const juce::String& insertId, const juce::String& destinationTrackId, int newSlotIndex, juce::String& error);
    bool deleteInsert (const juce::String& insertId);

    /** {"kind": "track", "trackId"} sets the key source, anything else clears it. */
    juce::var setInsertKeyInput (const juce::String& insertId, const juce::var& keyInput, juce::String& error);

    /** Writes each listed Audio Unit's state back into it; every other insert answers why not. */
    juce::var refreshExternalPluginProcessors (const juce::var& insertIds);

    //==============================================================================
    // What the page reads of an external insert's hosted plug-in; void for every other
    // insert (built-ins list their parameters in the insert JSON).

    /** One page of the plug-in's parameter schema: {"insertId", "pluginIdentity"?,
        "schemaRevision", "total", "offset", "limit", "parameters"}. */
    juce::var getInsertParameterSchema (const juce::String& insertId, const juce::String& query, const juce::StringArray& parameterIds,
                                        int offset, int limit, bool includePluginIdentity) const;

    /** {"insertId", "category", "isInstrument", "notes": [{"note", "name"}]}. */
    juce::var getInsertNoteNames (const juce::String& insertId) const;

    //==============================================================================
    // Editor windows

    /** Where editor windows are (null: none is ever open). Not owned. */
    void setEditorWindows (InsertEditorWindows* windows) noexcept { editorWindows = windows; }
    void closeEditorWindow (const juce::String& insertId);
    /** Closes the windows of the track's inserts and of inserts that no longer exist. */
    void closeEditorWindowsForTrack (const juce::String& trackId);

    /** A call into a plug-in's native editor is running: `task` waits for it (true), or
        nothing runs and the caller goes on (false). */
    bool deferWhileExternalEditorCallIsActive (std::function<void()> task);

    /** Raised while the host itself sets a parameter value, so that editors do not report
        it as the user's gesture. */
    int getHostChangeDepth() const noexcept { return hostChangeDepth; }
    const int* getHostChangeDepthPointer() const noexcept { return &hostChangeDepth; }

    /** Runs a parameter change the host makes (an automation hand-back) as such. */
    void runAsHostChange (const std::function<void()>& change);

    /** A fingerprint of an external insert's state and parameter values (64-bit FNV-1a over
        the state, its size, then each parameter's value as a 32-bit float); invalid for
        every other insert. */
    struct StateReading
    {
        std::uint64_t fingerprint = 0;
        bool valid = false;
    };
    StateReading readPluginState (const juce::String& insertId) const;

    //==============================================================================
    // Saved state of external plug-ins

    /** The session's project file: the state sidecars lie in its folder. Changing the
        folder forgets the references written to the old one. */
    void setProjectFile (const juce::File& file);
    const juce::File& getProjectFile() const noexcept { return projectFile; }

    /** States an older session document held inline, by insert id; used at creation and
        dropped when the load completes. */
    void setLegacyExternalStates (std::map<juce::String, juce::MemoryBlock> states) { legacyExternalStateByInsertId = std::move (states); }
    void clearLegacyExternalStates() { legacyExternalStateByInsertId.clear(); }

    std::shared_ptr<ExternalStateBook> getStateBook() const noexcept { return stateBook; }

    /** The insert list, with the state of external inserts appended to `captures`. Unless
        `captureEvery`, an external insert that has not changed since its last save, has no
        open editor and has a written reference keeps that reference and is not captured. */
    juce::var captureAllInsertsForExternalState (std::vector<ExternalPluginStateCapture>& captures, bool captureEvery) const;

    /** One insert's JSON, and its state when it is external; void when not found. */
    juce::var captureInsertForExternalState (const juce::String& insertId, std::vector<ExternalPluginStateCapture>& captures) const;

    /** Any thread: writes the sidecar of `bytes` beside `projectFile`. */
    static bool writeExternalPluginStateSidecar (const juce::MemoryBlock& bytes, const juce::File& projectFile, juce::String& error);

    /** Any thread ("QM Hydrate Read"): reads and checks a saved state ahead of creation. */
    static hydration::PreparedExternalPluginState prepareExternalPluginState (const juce::File& projectFile, const juce::var& reference);

    /** Any thread ("localIo"): copies referenced sidecars from one project folder to another. */
    static bool copyExternalPluginStateSidecars (const juce::File& sourceRoot, const juce::File& destinationRoot,
                                                 const juce::var& references, juce::String& error);

    //==============================================================================
    // Note preview

    /** Message thread: plays one note of `durationMs` (at least 1 ms) on the track's
        built-in instruments: the note-on is queued into every built-in plug-in of the track
        that takes MIDI, the note-off into those still there when the time is up (found again
        by insert id). Velocity is clamped to 1..127, the note is pitch's low 7 bits; an
        unknown track plays nothing. External plug-ins and effects hear nothing. */
    void previewMidiNote (const juce::String& trackId, int pitch, int velocity, int durationMs);

    /** Runs the due note-offs (the timers run them; tests call it after moving the clock). */
    void runDueTimers() { timers.runDueCalls(); }

    //==============================================================================
    // FX Designer inserts (InsertManagerFxDesigner.cpp): the effect chain and the chat
    // that produced it. An id that names no FX Designer insert reads as an empty array.

    /** The chain the designer runs, as the JSON value of its text. */
    juce::var getQuillmoorFxChain (const juce::String& insertId) const;

    /** Applies the chain (the JSON text of `chain`), taken live when only values changed:
        the chain as the designer normalised it, or {"ok": false, "error"} with the reader's
        text (nothing changes then) or "FX Designer insert not found". */
    juce::var setQuillmoorFxChain (const juce::String& insertId, const juce::var& chain);

    /** The stored chat, as the JSON value of its text. */
    juce::var getQuillmoorFxChat (const juce::String& insertId) const;

    /** Stores the JSON text of `messages` as the designer's chat, replacing the previous
        one; false without such an insert or for a text the designer finds too large (it
        keeps the previous chat then and says so in the log). */
    bool setQuillmoorFxChat (const juce::String& insertId, const juce::var& messages);

    //==============================================================================
    /** Tries a placeholder again after the plug-in list changed: true when it was replaced
        in place (same id, slot, bypass, automation list, parameters and lanes) by the live
        plug-in. A plug-in still missing or blocked leaves the placeholder with an updated
        reason. */
    bool activateUnavailableInsert (const juce::String& insertId, const hydration::PreparedExternalPluginState* prepared);

private:
    friend class ExternalCreation;

    audioengine::Edit* edit() const;
    juce::String hostIdOf (audioengine::Track&) const;
    juce::var createBuiltIn (audioengine::Track& host, int slot, const InsertCreateRequest&);
    void placeNewInsert (audioengine::Track& host, audioengine::Plugin&, int slot, const juce::String& insertId) const;
    std::optional<juce::ValueTree> savedStateFor (const InsertCreateRequest&) const;
    juce::var parametersOf (audioengine::Plugin&, bool isExternal) const;
    bool applyHostParameterValue (audioengine::Plugin&, const juce::String& paramId, const juce::var& value);
    QuillmoorFxDesigner* findFxDesigner (const juce::String& insertId) const;
    /** The "chainJson" of an FX Designer, read and applied as a chain: the insert JSON, or a
        "VALIDATION" refusal with the reader's text; none for any other parameter or insert. */
    std::optional<juce::var> setFxDesignerChainParameter (audioengine::Plugin&, const juce::String& paramId, const juce::var& value);
    void markStateChanged (const juce::String& insertId);
    std::optional<ExternalPluginStateCapture> captureState (audioengine::Plugin&, const juce::String& insertId) const;
    void clearPedalWhenSettled (std::function<bool()> check, const juce::PluginDescription& chosen, const juce::String& insertId, bool loadNoted);
    bool isStillInitialising (const juce::String& insertId) const;
    static bool isExternalInsert (const audioengine::Plugin&);

    /** The description an external insert was made from: the scanned copy its state names,
        else what its state holds. */
    juce::PluginDescription externalDescriptionOf (audioengine::Plugin&) const;

    static constexpr int pedalClearDelayMs = 500;

    EngineManager& engine;
    PluginScanner& scanner;
    bridge::ExternalEditorCalls& editorCalls;
    InsertEditorWindows* editorWindows = nullptr;
    ClockDeadlines timers;

    juce::StringArray failedExternalPluginIds;
    int hostChangeDepth = 0;
    juce::File projectFile;
    std::map<juce::String, juce::MemoryBlock> legacyExternalStateByInsertId;
    std::shared_ptr<ExternalStateBook> stateBook = std::make_shared<ExternalStateBook>();
    hydration::PedalWriteClock pedalWriteClock;
    int pendingPedalClears = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InsertManager)
    JUCE_DECLARE_NON_COPYABLE (InsertManager)
};
} // namespace quillmoor
