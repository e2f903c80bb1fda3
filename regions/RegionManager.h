#pragma once

#include "audioengine/model/Clip.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <set>

namespace quillmoor
{
class EngineManager;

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
    explicit RegionManager (EngineManager&);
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

    /** Records a clip's source file (recording, finished jobs). */
    void recordClipFile (const juce::String& clipId, const juce::File& file);

    //==============================================================================
    // Peaks files: the peaks cache records what it generated; region JSON reports
    // "peaksFile" once the file is seen on disk.

    void recordPeaksFile (const juce::String& clipId, const juce::File& peaksFile);
    const std::map<juce::String, juce::File>& getPeakFileMap() const noexcept { return peakFiles; }

    /** Counts changes that lie outside the Edit (clip files, peaks files). Never goes back. */
    std::uint64_t getPeakFileRevision() const noexcept { return peakFileRevision; }
    void bumpPeakFileRevision() noexcept { ++peakFileRevision; }

    /** Set by region JSON building when the JSON depends on files that can change without
        the Edit changing; cleared only by the reader that wants to know. */
    bool isVolatile() const noexcept { return volatileFlag; }
    void clearVolatile() noexcept { volatileFlag = false; }

    //==============================================================================
    /** Before the live Edit is replaced: forgets every clip file, memo and peaks file of
        the old session. */
    void prepareForEditReplacement();

    EngineManager& getEngineManager() noexcept { return engine; }

private:
    EngineManager& engine;

    mutable std::map<juce::String, juce::File> clipFiles;
    std::map<juce::String, ClipFileInfo> clipFileInfos;
    std::map<juce::String, juce::File> peakFiles;
    mutable std::set<juce::String> confirmedPeakFiles;
    mutable std::uint64_t peakFileRevision = 0;
    mutable bool volatileFlag = false;

    void addAudioClipKeys (audioengine::WaveAudioClip&, juce::DynamicObject&) const;
    void addMidiClipKeys (audioengine::MidiClip&, MidiContent, juce::DynamicObject&) const;
    juce::String resolveClipId (audioengine::WaveAudioClip&, bool audioMissing) const;
    juce::var timeJson (double seconds) const;
    std::optional<ClipFileInfo> readClipFileInfo (const juce::File&) const;
    bool isFilePlayedByAnyRegion (const juce::File&) const;

    JUCE_DECLARE_NON_COPYABLE (RegionManager)
};
} // namespace quillmoor
