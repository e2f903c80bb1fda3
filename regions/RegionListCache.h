#pragma once

#include "regions/EditStateWatcher.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace audioengine
{
class Clip;
class Edit;
} // namespace audioengine

namespace quillmoor
{
class EngineManager;
class RegionManager;

/** The region list as the page reads it: the compact JSON text of every region of the live
    Edit, with "adjacentLeftId"/"adjacentRightId" of the regions touching it (within
    10 ms), kept ready and rebuilt per region only when the Edit state watcher counted a
    change it depends on. A MIDI region keeps its notes text while only its position or
    other members change.

    It also makes the "regionListV2" payloads: a full list, or a delta against the list
    last handed out, assembled from the cached texts byte for byte.

    Part of the region model; message thread only. */
class RegionListCache
{
public:
    RegionListCache (RegionManager&, EngineManager&);
    ~RegionListCache();

    /** One region of the list, in list order. `text` is the very string object the cache
        keeps while the region does not change, so identity tells "unchanged" cheaply. */
    struct Element
    {
        juce::String id;
        std::int64_t trackId = 0;
        juce::String text;
        size_t textBytes = 0;
    };

    /** A "regionListV2" payload. */
    struct Push
    {
        juce::String json;
        bool full = false;
        int upsertCount = 0;
        int removedCount = 0;
        std::int64_t seq = 0;
    };

    /** Brings the element texts up to date with the live Edit. */
    void ensureElements();
    const std::vector<Element>& getElements();

    /** "[" + every element text + "]". */
    const juce::String& getAllRegionsJson();

    /** The elements whose id is one of `regionIds` or whose track is one of `trackIds`. */
    juce::String getRegionsJsonFor (const juce::StringArray& regionIds, const juce::StringArray& trackIds);

    /** The next payload; the list it describes becomes the base of the next delta. */
    Push nextPush();

    /** The next payload is a full list. */
    void resetPush();

    /** The number of a full list made elsewhere (one carrying a recording's live regions):
        the sequence moves on by one and the next payload is a full list again. */
    std::int64_t takeFullListSequence()
    {
        const auto seq = ++pushCounter;
        resetPush();
        return seq;
    }

    /** Whether the list differs from the one last handed out (or none was, or it was of
        another Edit): the main window's test before it asks for a payload. */
    bool differsFromLastPush();

    /** A change of a region that its clip's state does not show (its playback-only MIDI):
        the region's text is built again for the next read and push. */
    void markRegionChanged (const audioengine::Clip&);

    /** Before the live Edit is replaced: lets go of the old Edit's state and every text. */
    void reset();

    /** How many region texts were built so far (each one a serialisation). */
    std::uint64_t getPieceBuildCount() const noexcept { return pieceBuildCount; }
    /** How many MIDI notes texts were written so far (a moved region reuses its own). */
    std::uint64_t getNotesTextBuildCount() const noexcept { return notesTextBuildCount; }

private:
    struct Piece;
    struct PushBase;

    RegionManager& regions;
    EngineManager& engine;
    std::unique_ptr<EditStateWatcher> watcher;

    std::unordered_map<std::uint64_t, std::shared_ptr<Piece>> pieces; // by clip item id
    std::vector<std::shared_ptr<Piece>> orderedPieces;                 // in list order
    std::vector<Element> elements;

    struct Stamp
    {
        bool valid = false;
        const audioengine::Edit* edit = nullptr;
        int editGeneration = -1;
        std::uint64_t generation = 0;
        std::uint64_t peakFileRevision = 0;
    };
    Stamp listStamp, pieceStamp; // pieceStamp.generation holds the global generation

    juce::String allRegionsText;
    bool allRegionsTextCurrent = false;

    std::unique_ptr<PushBase> pushBase;
    std::int64_t pushCounter = 0;
    std::uint64_t pieceBuildCount = 0, notesTextBuildCount = 0;
    std::uint64_t elementsVersion = 0; // one more per rebuilt element vector

    std::shared_ptr<Piece> buildPiece (audioengine::Clip&, const Piece* previous);
    Push fullPush (std::int64_t seq) const;
    void storePushBase (std::int64_t seq);
    bool baseTextMatches (const Element&);

    JUCE_DECLARE_NON_COPYABLE (RegionListCache)
};
} // namespace quillmoor
