#pragma once

#include "audioengine/model/Clip.h"
#include "regions/PeakFiles.h"
#include "regions/RegionIdIndex.h"
#include "regions/RegionJobs.h"
#include "regions/RegionListCache.h"
#include "recording/MidiLoopPasses.h"
#include "recording/MidiTakeComposer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace audioengine
{
class AudioTrack;
}

namespace quillmoor
{
class EngineManager;

namespace regionloudness
{
struct Measure;
}

/** The program's own properties on a clip's state tree (all written without undo). */
namespace regionprops
{
extern const juce::Identifier qmAppRegionId;
extern const juce::Identifier qmAppClipId;
extern const juce::Identifier quillmoorAudioMissing;
extern const juce::Identifier quillmoorMissingClipDurationMs;
extern const juce::Identifier quillmoorLoopEnabled;
extern const juce::Identifier quillmoorLoopLengthTicks;
extern const juce::Identifier quillmoorLoopLengthMillis;
extern const juce::Identifier quillmoorCrossfadeInMs;
extern const juce::Identifier quillmoorCrossfadeOutMs;
extern const juce::Identifier quillmoorCrossfadePendingMs;
extern const juce::Identifier quillmoorLinkGroupId;
} // namespace regionprops

/** The region model: the clips of the live Edit as the page sees them, named by
    program-made ids and reported as region JSON, and the registry of the audio files that
    audio regions play (clip ids to files, with a memo of their audio facts).

    The Edit holds everything that travels with a session; this class only keeps what lies
    outside it: the clip-file map, the memo, the peak-file map with the set of peaks files
    already seen on disk, a revision counter of those, and the volatile flag of the region
    JSON last built. A member of the main window; message thread only. */
class RegionManager
{
public:
    /** With its own job registry (tests, benchmarks). */
    explicit RegionManager (EngineManager&);
    /** With the window's job registry, which "regions.cancelJob" reaches; only kept. */
    RegionManager (EngineManager&, RegionJobRegistry&);
    ~RegionManager();

    /** What a MIDI region's JSON carries of its notes and controllers. */
    enum class MidiContent
    {
        full,         ///< the current take's arrays and every take
        omit,         ///< no MIDI keys at all
        placeholders  ///< the MIDI keys with void values, for a writer that streams them
    };

    /** The audio facts of an imported clip file. */
    struct ClipFileInfo
    {
        juce::File file;
        double durationSec = 0.0;
        double sampleRate = 0.0;
        int numChannels = 0;
    };

    //==============================================================================
    // Region identity and JSON

    /** The region object of a clip (see the region JSON layout in docs). Never fails;
        missing data only leaves keys out. May give the clip (and its track) ids, record
        its file in the clip-file map and mark the result volatile. */
    juce::var serializeRegionAs (audioengine::Clip&, MidiContent) const;

    /** The clip's region id, made and stored when it has none (empty only when no unique
        id could be made). An existing id is never changed. */
    juce::String ensureRegionAppId (audioengine::Clip&) const;

    /** A region id that no clip of an audio track carries, or empty after 10000 tries. */
    juce::String makeUniqueAppRegionId() const;

    /** The clip's clip id, made and stored when it has none; a new id is not yet a key of
        the clip-file map. The caller records the file. */
    juce::String ensureAppClipId (audioengine::WaveAudioClip&) const;

    /** Carries a region's own state over to the clip that continues or replaces it: the
        id (`regionId`, or `from`'s), loop and crossfade settings, a mute, and the
        audio-missing mark with its clip id and duration. */
    static void copyQuillmoorClipState (const audioengine::Clip& from, audioengine::Clip& to, const juce::String& regionId);

    /** The clip of any audio track whose region id is `id`, or whose engine item id reads
        as `id` in decimal; the first in Edit and track order. Null without an Edit. */
    audioengine::Clip* findClipByItemId (const juce::String& id) const;

    //==============================================================================
    // Creation and overlaps

    /** Puts an audio region of an imported clip file on a track and answers its JSON; the
        JSON of the existing region when `regionId` already names one; void for an unknown
        track, an empty clip id or a full track. A clip id without a usable file makes an
        audio-missing region. Times are bridge ticks, fades milliseconds. */
    juce::var createRegion (const juce::String& trackId, double startTicks, double endTicks, const juce::String& clipId,
                            const juce::String& colour, double clipStartOffsetTicks, double clipDurationTicks,
                            const juce::String& regionId, bool loopEnabled, double loopLengthTicks, double loopLengthMillis,
                            double clipGainDb, double fadeInMs, double fadeOutMs, double crossfadeInMs, bool muted);

    /** createRegion without the answer: the region made (or the one `regionId` already
        names), null where createRegion answers void. For the callers that make many
        regions and have no use for their JSON. */
    audioengine::Clip* putAudioRegion (const juce::String& trackId, double startTicks, double endTicks, const juce::String& clipId,
                                       const juce::String& colour, double clipStartOffsetTicks, double clipDurationTicks,
                                       const juce::String& regionId, bool loopEnabled, double loopLengthTicks, double loopLengthMillis,
                                       double clipGainDb, double fadeInMs, double fadeOutMs, double crossfadeInMs, bool muted);

    /** While a session is restored region by region: no overlap is cut, and a crossfade
        asked for before its left partner exists waits for it. Switching off drops what
        still waits. */
    void setRestoreMode (bool on);
    bool isInRestoreMode() const noexcept { return restoreMode; }

    /** Cuts the clip's span out of every other region on its track whose id is not
        excluded: covered regions go, partly covered ones are trimmed or split in two (the
        right piece gets a fresh id). Crossfade halves across the cuts are cleared. */
    void resolveOverlaps (audioengine::Clip&, const std::set<juce::String>& excludedRegionIds);

    //==============================================================================
    // Arranging: moving, splitting, transferring and deleting regions. Each keeps the
    // crossfade halves at the junctions it touches; moves and transfers cut the space they
    // now take out of the other regions of the track.

    /** Moves or resizes a region; a negative offset keeps the current one. Answers its
        JSON without MIDI payload, or void for an unknown region. */
    juce::var moveRegion (const juce::String& regionId, double startTicks, double endTicks, double clipStartOffsetTicks);

    /** Moves every {"regionId", "startTicks", "endTicks"} of an array at once (offsets
        stay); regions of one batch never cut each other. Unknown ids are skipped. */
    void moveRegionsBatch (const juce::var& moves);

    /** False for an unknown region. */
    bool deleteRegion (const juce::String& regionId);

    /** Splits strictly inside a region: [left JSON, right JSON], or void. The right piece
        plays on exactly as the region did (fade-out, gain, colour, loop). */
    juce::var splitRegion (const juce::String& regionId, double splitTicks, const juce::String& leftId, const juce::String& rightId);

    /** Moves a region to another track (or within its own): its JSON, a "VALIDATION" error
        for a target of another kind or channel layout, or void for an unknown region or
        track. An audio region keeps its id, settings and loop on its new clip. */
    juce::var transferRegion (const juce::String& regionId, const juce::String& newTrackId, double startTicks, double endTicks);

    //==============================================================================
    // Setters: each answers the region's JSON, or void for an unknown region.

    /** Milliseconds; a negative value leaves that fade. MIDI regions stay as they are. */
    juce::var setRegionFade (const juce::String& regionId, double fadeInMs, double fadeOutMs);
    juce::var setRegionGain (const juce::String& regionId, double gainDb);
    /** Hexadecimal text, "#" optional; an empty text changes nothing. */
    juce::var setRegionColor (const juce::String& regionId, const juce::String& colour);
    /** An empty id removes the link group. */
    juce::var setRegionLinkGroup (const juce::String& regionId, const juce::String& linkGroupId);
    /** Answers the JSON without MIDI payload; a MIDI region that changes restarts playback. */
    juce::var setRegionMute (const juce::String& regionId, bool muted);
    /** Stores what is given (the switch, the lengths) and derives the engine loop range
        from the stored values, starting at the clip offset of an audio region. */
    juce::var setRegionLoop (const juce::String& regionId, bool enabled, double lengthTicks, double lengthMillis, bool setEnabled,
                             bool setLength);
    /** Points an audio region at another imported clip file, keeping everything else. */
    juce::var setRegionClipId (const juce::String& regionId, const juce::String& clipId);

    //==============================================================================
    // MIDI regions (MidiRegionEditing.cpp): creating them and editing their current take's
    // notes and controller events, their takes, their playback-only content and their
    // real-time properties. Positions are content ticks (960 per quarter note from the start
    // of the region's content). Each edit answers the region's JSON with its MIDI content;
    // void for a missing region or one that is not MIDI; a "VALIDATION" error when it refuses
    // a request before changing anything.

    /** The most notes, and the most controller events, one MIDI list holds. */
    static constexpr int maxMidiEventsPerList = 1000000;

    /** What "regions.createMidi" asks for. */
    struct NewMidiRegion
    {
        juce::String trackId, colour, regionId, linkGroupId;
        double startTicks = 0.0, endTicks = 0.0, clipStartOffsetTicks = 0.0;
        bool loopEnabled = false;
        double loopLengthTicks = 0.0, loopLengthMillis = 0.0;
        juce::var midiNotes, midiControllers, midiTakes, realTimeProperties;
        int activeMidiTake = -1;       ///< negative: the last take
        bool muted = false;
        bool omitMidiContentInResult = false;
    };

    /** A MIDI region named "MIDI Region" with its content, cutting the space it takes out of
        the track's other regions. The existing region's JSON when `regionId` already names
        one; void for an unknown track, an empty span or a full track. */
    juce::var createMidiRegion (const NewMidiRegion&);

    // The edits below answer the region's JSON with its MIDI content unless `answer` says
    // otherwise (the command layer answers from the region list's own text instead).

    /** Replaces the notes ("midiNotes must be an array" otherwise); controller events stay. */
    juce::var setRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer = MidiContent::full);
    /** Replaces the controller events the page knows ("midiControllers must be an array"
        otherwise); notes and other events stay. */
    juce::var setRegionMidiControllers (const juce::String& regionId, const juce::var& controllers, MidiContent answer = MidiContent::full);
    /** Adds notes; an id a note already holds is replaced by a fresh one. Void for a value
        that is not an array. */
    juce::var appendRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer = MidiContent::full);
    /** Updates each note named by its id (or, without one, the first note of its pitch
        starting within 0.001 beat) in place, keeping its id; adds the others. Void for a
        value that is not an array. */
    juce::var upsertRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer = MidiContent::full);
    /** The notes of a MIDI region whose ids the bridge notes `named` carry, as "midiNotes"
        lists them now (in list order); an empty array for an unknown region. */
    juce::var midiNotesNamed (const juce::String& regionId, const juce::var& named) const;
    /** Removes every note a key {"id"} or {"pitch", "startTicks"} names; keys naming neither
        are skipped. Void for a value that is not an array. */
    juce::var deleteRegionMidiNotes (const juce::String& regionId, const juce::var& noteKeys, MidiContent answer = MidiContent::full);
    /** Stores the page's real-time properties object (anything else removes them). */
    juce::var setRegionRealTimeProperties (const juce::String& regionId, const juce::var& properties, MidiContent answer = MidiContent::full);
    /** Applies {"regionId", "clear"} or {"regionId", "midiNotes", "midiControllers"}
        operations: the content a region plays instead of its notes, until cleared; it is
        never saved. Answers {"success": true, "applied": operations on MIDI regions}. */
    juce::var setRegionPlaybackMidi (const juce::var& operations);
    /** Makes take `takeIndex` current: void with `errorCode` "NOT_FOUND" for a missing or
        non-MIDI region, "VALIDATION" for an index outside its takes. */
    juce::var selectMidiTake (const juce::String& regionId, int takeIndex, juce::String& errorCode, MidiContent answer = MidiContent::full);

    /** The region list builds a region's text again: for changes its clip state does not show. */
    void markRegionChanged (const audioengine::Clip& clip) { listCache.markRegionChanged (clip); }

    //==============================================================================
    // Crossfades: a crossfade over a junction is a crossfade-in half on the right region
    // and a crossfade-out half of the same length on the left one, each matching its
    // engine fade. Two regions meet when one ends within 0.01 s (strictly) of the other's
    // start.

    /** Sets (ms > 0) or clears (0) the crossfade into a region from every region ending
        where it starts. Answers the region's JSON, a "VALIDATION" error, or void for an
        unknown region, a MIDI region or one on no track. */
    juce::var setCrossfade (const juce::String& regionId, double ms);

    /** Turns a waiting crossfade into a pair of halves once the left partner exists. */
    void activatePendingCrossfade (audioengine::Clip&);
    /** Gives the left neighbour the crossfade-out half matching the clip's crossfade-in. */
    void ensureCrossfadeOutHalf (audioengine::Clip&);
    /** Clears a crossfade-in without a left neighbour; clamps both halves to the lengths. */
    void reconcileCrossfadeIn (audioengine::Clip&);
    /** Clears a crossfade-out half whose right partner no longer holds the matching half. */
    void clearOrphanedCrossfadeOutHalf (audioengine::Clip&);
    /** After a clip moved or changed length: keeps a crossfade only where the same two
        regions still meet, clamped to their lengths; clears the halves it left. */
    void reconcileJunctionsAfterMove (audioengine::Clip&, audioengine::Clip* formerLeft, audioengine::Clip* formerRight);

    /** The first other clip of the track ending (left) or starting (right) within 0.01 s
        of the clip's start (end); null when none, or the clip is on no track. */
    static audioengine::Clip* leftNeighbourOf (audioengine::Clip&);
    static audioengine::Clip* rightNeighbourOf (audioengine::Clip&);

    //==============================================================================
    // The region list: cached element texts and the "regionListV2" payloads

    void ensureRegionListElements() { listCache.ensureElements(); }
    const std::vector<RegionListCache::Element>& getRegionListElements() { return listCache.getElements(); }
    const juce::String& getAllRegionsJson() { return listCache.getAllRegionsJson(); }
    juce::String getRegionsJsonFor (const juce::StringArray& regionIds, const juce::StringArray& trackIds)
    {
        return listCache.getRegionsJsonFor (regionIds, trackIds);
    }
    RegionListCache::Push nextRegionListPush() { return listCache.nextPush(); }
    void resetRegionListPush() { listCache.resetPush(); }
    std::int64_t takeFullRegionListSequence() { return listCache.takeFullListSequence(); }
    bool regionListDiffersFromLastPush() { return listCache.differsFromLastPush(); }
    const RegionListCache& getRegionListCache() const noexcept { return listCache; }

    //==============================================================================
    // Clip files

    /** Imports an audio file under a clip id: {"success": true, "id", "url",
        "durationSec", "sampleRate", "channels"} or {"success": false, "error"}. A
        multipart envelope is reduced to its audio part first, but only when that part
        opens as audio; the file is then replaced in one rename. */
    juce::var importClip (const juce::String& filePath, const juce::String& clipId);

    /** Every known clip file, in clip id order: {"id", "url"} with "durationSec",
        "sampleRate" and "channels" when the file reads. Registers the files of every audio
        region first. */
    juce::var getAllClipFiles();

    /** Forgets clip files no region plays any more: their map entries and peaks files go
        (a peaks file is deleted only inside the peaks cache). Answers {"success": true,
        "removedCount": ids.size()}. */
    juce::var removeClipFiles (const juce::StringArray& clipIds);

    /** The source file recorded for a clip id; a non-existent file when none. */
    juce::File getClipFile (const juce::String& clipId) const;
    const std::map<juce::String, juce::File>& getClipFileMap() const noexcept { return clipFiles; }

    /** A copy of the clip-file map for a worker, taken after the region list is brought up
        to date (which records the file of every audio region). */
    std::map<juce::String, juce::File> getClipFilesSnapshot()
    {
        listCache.ensureElements();
        return clipFiles;
    }

    /** Records a clip's source file (recording, finished jobs). */
    void recordClipFile (const juce::String& clipId, const juce::File& file);

    //==============================================================================
    // Peaks files: the peaks cache records what it generated; region JSON reports
    // "peaksFile" once the file is seen on disk.

    void recordPeaksFile (const juce::String& clipId, const juce::File& peaksFile) { peakFiles.record (clipId, peaksFile); }
    /** The peaks files of the clips; the peaks jobs record what they generated here. */
    peakfiles::PeakFileTable& getPeakFileTable() noexcept { return peakFiles; }

    /** Counts changes that lie outside the Edit (clip files, peaks files). Never goes back. */
    std::uint64_t getPeakFileRevision() const noexcept { return peakFiles.revision(); }
    void bumpPeakFileRevision() noexcept { peakFiles.advanceRevision(); }

    /** Set by region JSON building when the JSON depends on files that can change without
        the Edit changing; cleared only by the reader that wants to know. */
    bool isVolatile() const noexcept { return volatileFlag; }
    void clearVolatile() noexcept { volatileFlag = false; }

    //==============================================================================
    // Region jobs: the message-thread halves of the offline jobs on a region's audio.
    // A prepare function checks the request, snapshots the region and registers the job
    // id; the worker sees only the filled record; the finish function re-checks the region
    // and applies or discards the result. Refusals are texts beginning "error: ", or void
    // for an unknown region where the bridge answers null.

    /** The identity of an audio clip's source; empty for any other clip. */
    std::optional<RegionAudioSnapshot> snapshotRegionAudio (audioengine::Clip&, const juce::String& regionId) const;

    /** Whether a job's result still applies: gone when the Edit was replaced or the region
        deleted, changed when what `dependency` names differs from the snapshot. */
    RegionAudioCheck checkRegionAudio (const RegionAudioSnapshot&, RegionAudioDependency) const;

    /** The loop-aware window a region plays (waveform peaks, tempo and key); empty for an
        unknown region, one that is not audio, or one without a file. */
    std::optional<WaveformSourceSnapshot> resolveWaveformSource (const juce::String& regionId) const;

    bool prepareInvertPhase (const juce::String& regionId, double peakIntervalMs, RegionProcessRequest&, juce::var& error,
                             const juce::String& jobId);
    bool prepareTimeStretch (const juce::String& regionId, double stretchFactor, double pitchSemitones, double peakIntervalMs,
                             RegionProcessRequest&, juce::var& error, const juce::String& jobId, const juce::String& quality);
    bool prepareWaveform (const juce::String& regionId, double peakIntervalMs, const juce::String& channel, const juce::String& outputPath,
                          RegionReadRequest&, juce::var& error, const juce::String& jobId);
    bool prepareExportAudio (const juce::String& regionId, const juce::String& outputPath, RegionReadRequest&, juce::var& error,
                             const juce::String& jobId);
    /** Never fails as a whole: unknown and MIDI regions carry their error in their entry. */
    RegionLoudnessRequest prepareLoudness (const juce::var& regionIds, double intervalMs, const juce::String& jobId);

    /** The reply of a finished invert or stretch: the new clip put in the region's place
        with the region's id, colour, gain and fades, or the reason nothing changed (the
        files are then discarded). Always releases the region and the job id. */
    juce::var finishRegionProcess (const RegionProcessRequest&, const RegionProcessOutcome&);

    /** The reply of a finished waveform or export (`result`: the worker's object or error
        text). Deletes the output when the result no longer applies. */
    juce::var finishRegionRead (const RegionReadRequest&, const juce::var& result);

    /** The reply of a finished loudness job: {"success": true, "regions": [...]} with each
        region's levels or the reason it has none, or "error: cancelled". */
    juce::var finishRegionLoudness (const RegionLoudnessRequest&, const std::vector<regionloudness::Measure>&);

    bool isBeingProcessed (const juce::String& regionId) const { return processing.count (regionId) > 0; }
    void endRegionJob (const RegionJob& job) { jobRegistry.end (job); }
    RegionJobRegistry& getJobRegistry() noexcept { return jobRegistry; }

    //==============================================================================
    /** Before the live Edit is replaced: forgets every clip file, memo and peaks file of
        the old session, and every region marked as being processed. */
    void prepareForEditReplacement();

    EngineManager& getEngineManager() noexcept { return engine; }

    //==============================================================================
    // MIDI takes: a recording's take composed into the track's MIDI regions

    /** The track's MIDI regions as the composer reads them, in clip order; every note and
        controller event has an id afterwards. */
    std::vector<midirec::Region> composerRegionsOn (audioengine::AudioTrack&);

    /** Applies a composed result: changed regions get their new content, new regions become
        "MIDI Recording" clips (whose item ids go into `createdClipIds`) that cut into the
        track's other clips but never into a non-looped region of `regions`.
        {"createdRegionIds", "changedRegionIds"}. */
    juce::var writeComposedTake (audioengine::AudioTrack&, const midirec::Result&, const std::vector<midirec::Region>& regions,
                                 std::unordered_set<std::uint64_t>& createdClipIds);

    /** Turns the engine's new clips of a MIDI track and the live notes of its recording into
        the track's regions: {"createdRegionIds", "changedRegionIds", "regionId", "trackId",
        "durationSec", "isAudio": false}; void when nothing was recorded and this is not the
        last attempt. A second call for the same recording answers the first reply again. */
    juce::var finalizeMidiTake (audioengine::AudioTrack&, double recordStartSeconds, double recordEndSeconds,
                                const std::set<std::uint64_t>& preexistingClipIds, const juce::var& liveNotes, bool finalAttempt,
                                const MidiLoopRecording& = {});

    /** A new recording started: the finished takes and the loop merge states are forgotten. */
    void forgetComposedMidiTakes()
    {
        composedTakes.clear();
        loopMergeStates.clear();
    }

    //==============================================================================
    // MIDI loop recording: the passes of a looping take, as takes of one region (replace) or
    // merged into the track's regions pass by pass (merge), while it runs and at the stop

    /** A loop recording's state on one track while its passes are merged as they finish. */
    struct LoopMergePasses
    {
        double recordStartSeconds = 0.0;
        int mergedPassCount = 0;                    ///< passes below are composed for good
        std::set<juce::String> createdIdSet;        ///< regions this loop recording made
        juce::Array<juce::var> createdIds;          ///< the same, in the order made
        juce::Array<juce::var> changedIds;          ///< earlier regions it changed, each once
        std::unordered_set<std::uint64_t> createdClipIds;
        int livePass = -1;                          ///< the pass written while it is played, or -1
        std::vector<midirec::Region> livePassBase;  ///< the regions when that pass opened
        std::map<std::int64_t, juce::String> livePassClips;   ///< new region start tick -> its clip's id
        std::set<juce::String> livePassWritten;     ///< earlier regions the live pass wrote into
        std::uint64_t livePassFingerprint = 0;
    };

    /** The loop take at the stop: the passes the engine handed over at the stop (`clips`,
        removed here) and the keyboard's notes of each pass become the takes of one new region
        over the loop (replace, the last one playing), or are merged into the regions one pass
        after another (merge, or when passes were merged while recording). */
    juce::var finalizeLoopMidiTake (audioengine::AudioTrack&, double recordStartSeconds, std::vector<audioengine::Clip*>& clips,
                                    const MidiLoopRecording&, const juce::var& liveNotes, bool finalAttempt);

    /** Passes [committedFrom, committedTo) finished while recording: the engine's clips of
        them (removed here, their passes paired with `passIndices` in order) and the keyboard's
        notes are composed into the regions, one pass after another. True when the Edit changed. */
    bool commitLoopMergePasses (audioengine::AudioTrack&, double recordStartSeconds, const MidiLoopRecording&, int committedFrom,
                                int committedTo, const std::vector<audioengine::Clip*>& clips, const std::vector<int>& passIndices,
                                const juce::var& liveNotes);

    /** The pass being played, so far (one sequence per recording input, seconds from the pass
        start) with the keyboard's finished notes: composed against the regions as they were
        when the pass opened. True when it wrote. */
    bool writeLoopPassSoFar (audioengine::AudioTrack&, double recordStartSeconds, const MidiLoopRecording&, int pass,
                             const std::vector<juce::MidiMessageSequence>& sequences, const juce::var& liveNotes);

    /** The track's loop merge state, or null. */
    const LoopMergePasses* findLoopMergeState (std::int64_t trackKey) const;

private:
    LoopMergePasses& loopMergeStateFor (audioengine::AudioTrack&, double recordStartSeconds);
    void writeLoopPass (audioengine::AudioTrack&, const midirec::Result&, LoopMergePasses&, std::set<juce::String>& writtenClipIds);
    void endLoopPassWrites (LoopMergePasses&, const std::set<juce::String>& keepClipIds, const std::set<juce::String>& keepRegionIds);
    void mergeLoopPass (audioengine::AudioTrack&, const midirec::Take&, LoopMergePasses&);
    std::vector<midirec::Take> recorderPassesOf (const std::vector<audioengine::Clip*>&, const MidiLoopRecording&) const;
    midirec::PassMap capturedLoopPassesOf (const juce::var& liveNotes, const MidiLoopRecording&) const;
    juce::var finishMidiTakeReply (audioengine::AudioTrack&, juce::var reply, double durationSeconds) const;
    const midirec::Settings& effectiveMidiRecordSettings() const;

    std::unordered_map<std::int64_t, LoopMergePasses> loopMergeStates;

    /** What one finished take of one track produced. */
    struct ComposedMidiTake
    {
        double recordStartSeconds = 0.0;
        juce::var reply;
        std::unordered_set<std::uint64_t> createdClipIds;
    };
    std::unordered_map<std::int64_t, ComposedMidiTake> composedTakes;

    EngineManager& engine;
    std::unique_ptr<RegionJobRegistry> ownJobRegistry;
    RegionJobRegistry& jobRegistry;

    /** Region id to the token of the invert or stretch job that holds it. */
    std::map<juce::String, std::uint64_t> processing;
    std::uint64_t nextProcessToken = 0;

    mutable std::map<juce::String, juce::File> clipFiles;
    std::map<juce::String, ClipFileInfo> clipFileInfos;
    mutable peakfiles::PeakFileTable peakFiles;
    mutable bool volatileFlag = false;
    bool restoreMode = false;
    mutable RegionIdIndex regionIds { regionprops::qmAppRegionId };
    RegionListCache listCache { *this, engine };

    void addAudioClipKeys (audioengine::WaveAudioClip&, juce::DynamicObject&) const;
    void addMidiClipKeys (audioengine::MidiClip&, MidiContent, juce::DynamicObject&) const;
    juce::String resolveClipId (audioengine::WaveAudioClip&, bool audioMissing) const;
    juce::var timeJson (double seconds) const;
    audioengine::MidiClip* findMidiClip (const juce::String& regionId) const;
    juce::var midiRegionJson (audioengine::MidiClip&, MidiContent) const;
    std::optional<ClipFileInfo> readClipFileInfo (const juce::File&) const;
    bool isFilePlayedByAnyRegion (const juce::File&) const;
    bool beginProcess (audioengine::Clip&, const juce::String& regionId, RegionProcessRequest&, juce::var& error, const char* midiError,
                       const char* idPrefix, const char* folderName, const juce::String& jobId);
    void releaseProcessedRegion (const RegionProcessRequest&);
    juce::var replaceProcessedRegion (const RegionProcessRequest&, const RegionProcessOutcome&);

    JUCE_DECLARE_NON_COPYABLE (RegionManager)
};
} // namespace quillmoor
