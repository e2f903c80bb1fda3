/*
 * Turns the live Edit's clips into JSON texts, one per region, and assembles them into whole
 * lists, selections and pushes. Each reader first calls ensureElements(), which compares stamps
 * with the state watcher, rebuilds stale pieces through buildPiece(), works out which regions
 * touch and composes the element texts. Lists and pushes are then joined from those texts without
 * serialising again. An unchanged region keeps its string buffer from pass to pass, so comparing
 * it with the last push usually takes one pointer comparison. The push base remembers the list
 * last handed out, and nextPush() answers with a delta against it or with a full list.
 */
#include "regions/RegionListCache.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "regions/MidiPayload.h"
#include "regions/RegionManager.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace quillmoor
{
namespace
{
/** Two edges of regions on one track touch within this many milliseconds (inclusive). */
constexpr double adjacencyToleranceMs = 10.0;

void appendCompact (juce::MemoryOutputStream& out, const juce::var& value)
{
    const auto text = json::write (value, json::Layout::compact);
    out.write (text.data(), text.size());
}

// Differs from length() as soon as a character is not ASCII: "é" has length 1 but 2 bytes here.
// Buffer sizes and memcmp need the bytes.
size_t bytesOf (const juce::String& text)
{
    // The string holds UTF-8: its length in bytes is where its terminating zero is
    // (getNumBytesAsUTF8 decodes every character to count them).
    return text.getCharPointer().sizeInBytes() - 1;
}

/** Byte for byte (juce's comparison decodes every character of a megabyte text). */
bool sameText (const juce::String& a, const juce::String& b)
{
    // Copies of a juce::String share one buffer, so a text that was not rebuilt is recognised here
    // without reading it.
    if (a.getCharPointer().getAddress() == b.getCharPointer().getAddress())
        return true;

    // The sizes must agree before memcmp runs, otherwise it could read past the end of the shorter
    // text.
    const auto bytes = bytesOf (a);
    return bytes == bytesOf (b) && std::memcmp (a.toRawUTF8(), b.toRawUTF8(), bytes) == 0;
}

/** Appends a text to a string by its bytes. */
void appendText (juce::String& to, const juce::String& text)
{
    const auto* start = text.toRawUTF8();
    to.appendCharPointer (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + bytesOf (text)));
}

/** Writes a text whose size is known without measuring it again. */
void writeText (juce::MemoryOutputStream& out, const juce::String& text, size_t bytes)
{
    out.write (text.toRawUTF8(), bytes);
}

/** The stream's text (UTF-8 written by this file) copied as it stands: the stream's own
    toString decodes and encodes every character, which costs milliseconds for the megabytes
    of a large MIDI region. */
juce::String textOf (const juce::MemoryOutputStream& out)
{
    const auto* data = static_cast<const char*> (out.getData());
    juce::String text;
    // One byte more than the data, for the terminating zero.
    text.preallocateBytes (out.getDataSize() + 1);
    text.appendCharPointer (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + out.getDataSize()));
    return text;
}

// One region as the adjacency search sees it. Its position in the vector is its identity, so the
// items must be in list order.
struct AdjacencyItem
{
    std::int64_t trackId;
    double startMillis, endMillis;
};

// The neighbours of one region as indices into the items, -1 for none. rightFirst only decides
// which of the two JSON members is written first.
struct Adjacency
{
    int left = -1, right = -1;
    bool rightFirst = false;
};

struct Edge
{
    double millis;
    int index;
};

/** Every edge of `edges` (sorted by millis) within the tolerance of `at`, other than `self`:
    the highest index, and the lowest. */
std::pair<int, int> touchingEdges (const std::vector<Edge>& edges, double at, int self)
{
    // -1 stands for "no edge yet" and cannot collide with an index, as those start at 0.
    int highest = -1, lowest = -1;
    // The search window is a little wider than the tolerance, so rounding in the subtraction
    // cannot lose an edge exactly 10 ms away. The exact test is in the loop: for at = 1000, an
    // edge at 989.9995 is visited but rejected, one at 990 counts.
    auto edge = std::lower_bound (edges.begin(), edges.end(), at - 10.001, [] (const Edge& e, double m) { return e.millis < m; });

    for (; edge != edges.end() && edge->millis <= at + 10.001; ++edge)
    {
        // Without the self test, a region of 10 ms or less would be its own neighbour, since its
        // end touches its own start.
        if (edge->index == self || std::abs (edge->millis - at) > adjacencyToleranceMs)
            continue;
        // The highest index becomes the neighbour that is reported; the lowest serves only to
        // decide the member order.
        highest = std::max (highest, edge->index);
        lowest = lowest < 0 ? edge->index : std::min (lowest, edge->index);
    }

    return { highest, lowest };
}

// A left neighbour ends where this region starts, a right one starts where it ends, both on the
// same track. If several touch, the last in list order wins, so the relation need not be mutual:
// when regions 1 and 2 both start at the end of region 0, region 0 reports 2 on its right, while 1
// and 2 both report 0 on their left.
std::vector<Adjacency> regionAdjacency (const std::vector<AdjacencyItem>& items)
{
    struct TrackEdges
    {
        std::vector<Edge> ends, starts;
    };
    std::map<std::int64_t, TrackEdges> tracks;

    for (int i = 0; i < static_cast<int> (items.size()); ++i)
    {
        auto& edges = tracks[items[(size_t) i].trackId];
        edges.ends.push_back ({ items[(size_t) i].endMillis, i });
        edges.starts.push_back ({ items[(size_t) i].startMillis, i });
    }

    // touchingEdges() does a binary search, so both edge lists of a track must be sorted before
    // the first lookup.
    const auto byMillis = [] (const Edge& a, const Edge& b) { return a.millis < b.millis; };
    for (auto& entry : tracks)
    {
        std::stable_sort (entry.second.ends.begin(), entry.second.ends.end(), byMillis);
        std::stable_sort (entry.second.starts.begin(), entry.second.starts.end(), byMillis);
    }

    std::vector<Adjacency> result (items.size());
    for (int i = 0; i < static_cast<int> (items.size()); ++i)
    {
        const auto& item = items[(size_t) i];
        const auto& edges = tracks[item.trackId];
        const auto left = touchingEdges (edges.ends, item.startMillis, i);
        const auto right = touchingEdges (edges.starts, item.endMillis, i);
        // Example: if regions 3 and 5 touch on the left and 2 and 7 on the right, left is 5, right
        // is 7, and rightFirst is true because 2 < 3. With a neighbour on one side only it stays
        // false.
        result[(size_t) i] = { left.first, right.first, left.first >= 0 && right.first >= 0 && right.second < left.second };
    }

    return result;
}
} // namespace

//==============================================================================
struct RegionListCache::Piece
{
    std::uint64_t key = 0; // the clip's item id
    std::uint64_t clipGeneration = 0;
    // A volatile piece is built again in every pass, and while one is in the list the list itself
    // never counts as current.
    bool isVolatile = false;
    /** The text's members before the notes: held apart only until `text` is first built,
        then read back from its first `headBytes` bytes (one copy of a region's text). */
    juce::String head;
    // Stays valid after `head` is released, as it marks where the head ends inside `text`.
    size_t headBytes = 0;
    // The tail holds the members after the notes. Both are empty when no notes member was met, and
    // then the head holds everything.
    juce::String midiNotesText, tail;
    // The note list `midiNotesText` was written from. ValueTree equality means the same underlying
    // node, so a clip that got another sequence is noticed.
    juce::ValueTree midiListState;
    std::uint64_t contentGeneration = 0;
    juce::String id;
    std::int64_t trackId = 0;
    double startMillis = 0.0, endMillis = 0.0;
    bool dependsOnClipFiles = false;
    std::uint64_t peakFileRevision = 0; // the clip files and peaks files it was built against
    juce::String text, adjacencyText;
    size_t textBytes = 0;

    /** The neighbours `adjacencyText` was written for: ids and which came first. */
    juce::String leftNeighbourId, rightNeighbourId;
    bool rightNeighbourFirst = false;
};

// The list as last handed out, against which the next delta is made. While `valid` is false, the
// next push is a full list.
struct RegionListCache::PushBase
{
    bool valid = false;
    const audioengine::Edit* edit = nullptr;
    int editGeneration = -1;
    std::int64_t seq = 0;
    // Texts by region id, filled by baseTextMatches() only when a region is no longer at its old
    // position.
    std::map<juce::String, juce::String> texts;
    juce::StringArray order;
    std::vector<Element> elements;   // as handed out, for the position-by-position pass
    std::uint64_t elementsVersion = 0;
};

// The push base starts invalid, so the first push is full. The watcher is created by the first
// ensureElements().
RegionListCache::RegionListCache (RegionManager& r, EngineManager& e) : regions (r), engine (e), pushBase (std::make_unique<PushBase>()) {}
// Defined here because the unique_ptr to PushBase needs the complete type to delete it.
RegionListCache::~RegionListCache() = default;

// Serialises one clip into head, notes and tail, leaving `text` empty for ensureElements() to
// compose once the neighbours are known. Pass `previous` only if its notes are still current, as
// its notes text is then taken over unchecked. The watcher must exist.
std::shared_ptr<RegionListCache::Piece> RegionListCache::buildPiece (audioengine::Clip& clip, const Piece* previous)
{
    ++pieceBuildCount;
    auto piece = std::make_shared<Piece>();

    // Cleared before and read right after serialising, so the flag speaks for this region alone.
    regions.clearVolatile();
    const auto region = regions.serializeRegionAs (clip, RegionManager::MidiContent::placeholders);
    piece->isVolatile = regions.isVolatile();
    piece->dependsOnClipFiles = dynamic_cast<audioengine::WaveAudioClip*> (&clip) != nullptr;
    piece->peakFileRevision = regions.getPeakFileRevision(); // after any file this region itself recorded

    piece->id = region["id"].toString();
    piece->trackId = static_cast<juce::int64> (region["trackId"]);
    piece->startMillis = static_cast<double> (region["start"]["millis"]);
    piece->endMillis = static_cast<double> (region["end"]["millis"]);

    auto* midi = dynamic_cast<audioengine::MidiClip*> (&clip);
    juce::MemoryOutputStream head, tail;
    head.preallocate (256);
    // Members go to the head until the notes have been met, then to the tail. Joining head, notes
    // and tail therefore gives the members in their original order.
    auto* out = &head;
    *out << "{";

    bool first = true;
    for (const auto& member : region.getDynamicObject()->getProperties())
    {
        if (! first)
            *out << ",";
        first = false;

        appendCompact (*out, member.name.toString());
        *out << ":";

        // Serialising left only placeholders for the MIDI members, so their real text is written
        // here. The head ends with "midiNotes": and the tail begins with the comma of the next
        // member, so the notes text fits between them unchanged.
        if (midi != nullptr && member.name == juce::Identifier ("midiNotes"))
        {
            auto& list = midi->getSequence();
            if (previous != nullptr)
                piece->midiNotesText = previous->midiNotesText;
            else
            {
                juce::MemoryOutputStream notes;
                midipayload::writeMidiNotesText (notes, list);
                ++notesTextBuildCount;
                piece->midiNotesText = textOf (notes);
            }
            piece->midiListState = list.state;
            out = &tail;
            tail.preallocate (256);
        }
        else if (midi != nullptr && member.name == juce::Identifier ("midiControllers"))
            midipayload::writeMidiControllersText (*out, midi->getSequence());
        else if (midi != nullptr && member.name == juce::Identifier ("midiTakes"))
        {
            *out << "[";
            // A flag rather than index > 0, because a take without a sequence is skipped and must
            // not leave a leading comma.
            bool firstTake = true;
            for (int index = 0; index < midi->getNumTakes (true); ++index)
                if (auto* take = midi->getTakeSequence (index))
                {
                    *out << (firstTake ? "{\"midiNotes\":" : ",{\"midiNotes\":");
                    firstTake = false;
                    midipayload::writeMidiNotesText (*out, *take);
                    *out << ",\"midiControllers\":";
                    midipayload::writeMidiControllersText (*out, *take);
                    *out << "}";
                }
            *out << "]";
        }
        else
            appendCompact (*out, member.value);
    }

    piece->head = textOf (head);
    piece->headBytes = head.getDataSize();
    piece->tail = textOf (tail);

    // The generations are read after serialising, so a change that serialising itself makes to the
    // clip's state does not make this piece stale at once.
    const auto clipItemId = static_cast<std::uint64_t> (clip.itemID.getRawID());
    piece->key = clipItemId;
    piece->clipGeneration = watcher->getClipGeneration (clipItemId);
    piece->contentGeneration = watcher->getContentGeneration (clipItemId);
    return piece;
}

// Returns early when Edit, generations and peaks revision all match the last pass. Otherwise it
// walks every clip in track order, reuses or rebuilds its piece, finds the neighbours anew and
// replaces the whole element vector.
void RegionListCache::ensureElements()
{
    if (watcher == nullptr)
        watcher = std::make_unique<EditStateWatcher>();

    // Without an Edit the watcher gets an empty tree and the list comes out empty.
    auto* edit = engine.getEdit();
    watcher->watch (edit != nullptr ? edit->state : juce::ValueTree());

    // A peaks file deleted behind our back leaves the texts that report it.
    regions.getPeakFileTable().dropVanishedFiles();

    // Both are read after the vanished files were dropped, so a revision moved by that step
    // already counts in this pass.
    const auto editGeneration = engine.getEditGeneration();
    const auto revision = regions.getPeakFileRevision();

    if (listStamp.valid && listStamp.edit == edit && listStamp.editGeneration == editGeneration
        && listStamp.generation == watcher->getGeneration() && listStamp.peakFileRevision == revision)
        return;

    // A new Edit, tempo or track colour changes every piece. Pieces of audio regions also
    // depend on the clip files and peaks files: one built before the last change of those
    // (even one made by a later region of the same pass) is built again.
    if (! (pieceStamp.valid && pieceStamp.edit == edit && pieceStamp.editGeneration == editGeneration
           && pieceStamp.generation == watcher->getGlobalGeneration()))
    {
        // Both must go: the lookup by position reads orderedPieces and would otherwise still find
        // the outdated pieces.
        pieces.clear();
        orderedPieces.clear();
    }

    const auto isCurrent = [this] (const Piece& piece)
    {
        return ! piece.isVolatile && (! piece.dependsOnClipFiles || piece.peakFileRevision == regions.getPeakFileRevision());
    };

    // Most clips stand where they stood in the last pass: their piece is found by position,
    // and the index by item id serves the rest.
    std::vector<std::shared_ptr<Piece>> ordered;
    ordered.reserve (orderedPieces.size() + 16);
    std::vector<size_t> replaced;
    bool sameClips = true; // every clip had a piece in the last pass
    bool anyVolatile = false;

    if (edit != nullptr)
    {
        for (auto* track : audioengine::getAudioTracks (*edit))
            for (auto* clip : track->getClips())
            {
                const auto key = static_cast<std::uint64_t> (clip->itemID.getRawID());
                const auto index = ordered.size();

                // Points into orderedPieces or `pieces`, so neither may be changed before the loop
                // over the clips is done.
                const std::shared_ptr<Piece>* old = nullptr;
                // The position is only a guess that the key confirms. A clip inserted at the front
                // shifts all later ones, and these are then found through the map.
                if (index < orderedPieces.size() && orderedPieces[index]->key == key)
                    old = &orderedPieces[index];
                else if (const auto found = pieces.find (key); found != pieces.end())
                    old = &found->second;
                else
                    sameClips = false;

                std::shared_ptr<Piece> piece;
                if (old != nullptr && isCurrent (**old))
                {
                    const auto& previous = **old;
                    if (previous.clipGeneration == watcher->getClipGeneration (key))
                    {
                        // The same object is kept, and with it the same text buffer, which is what
                        // makes sameText() quick.
                        piece = *old;
                    }
                    else if (previous.midiListState.isValid() && previous.contentGeneration == watcher->getContentGeneration (key))
                    {
                        // Only the clip element changed: the notes text stays.
                        auto* midi = dynamic_cast<audioengine::MidiClip*> (clip);
                        // An equal content generation is not enough: the clip must still play the
                        // very list the old notes text came from.
                        if (midi != nullptr && midi->getSequence().state == previous.midiListState)
                            piece = buildPiece (*clip, &previous);
                    }
                }

                if (piece == nullptr)
                    piece = buildPiece (*clip, nullptr);

                // Clips without an old piece are not noted here; they have cleared sameClips, and
                // the whole index is rebuilt.
                if (old != nullptr && piece != *old)
                    replaced.push_back (index);

                anyVolatile = anyVolatile || piece->isVolatile;
                ordered.push_back (std::move (piece));
            }
    }

    // The same clips as last time: only the rebuilt pieces change in the index.
    if (sameClips && ordered.size() == pieces.size())
    {
        for (const auto index : replaced)
            pieces.at (ordered[index]->key) = ordered[index];
    }
    else
    {
        pieces.clear();
        pieces.reserve (ordered.size());
        for (const auto& piece : ordered)
            pieces.emplace (piece->key, piece);
    }

    // Items are in the order of `ordered`, so the indices in the adjacency result can be used on
    // it directly.
    std::vector<AdjacencyItem> items;
    items.reserve (ordered.size());
    for (const auto& piece : ordered)
        items.push_back ({ piece->trackId, piece->startMillis, piece->endMillis });
    const auto adjacency = regionAdjacency (items);

    std::vector<Element> newElements;
    newElements.reserve (ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i)
    {
        auto& piece = *ordered[i];
        const auto& near = adjacency[i];

        const auto leftId = near.left >= 0 ? ordered[(size_t) near.left]->id : juce::String();
        const auto rightId = near.right >= 0 ? ordered[(size_t) near.right]->id : juce::String();
        // A piece just built has an empty text and so always fails this test. The last two
        // conditions tell a neighbour whose id is empty from no neighbour at all.
        const bool sameNeighbours = piece.text.isNotEmpty() && piece.leftNeighbourId == leftId && piece.rightNeighbourId == rightId
                                    && piece.rightNeighbourFirst == near.rightFirst
                                    && (near.left >= 0) == piece.leftNeighbourId.isNotEmpty()
                                    && (near.right >= 0) == piece.rightNeighbourId.isNotEmpty();

        if (! sameNeighbours)
        {
            juce::MemoryOutputStream members (128);
            const auto writeMember = [&] (const char* name, int index, const juce::String& id)
            {
                if (index < 0)
                    return;
                members << ",\"" << name << "\":";
                appendCompact (members, id);
            };
            if (near.rightFirst)
            {
                writeMember ("adjacentRightId", near.right, rightId);
                writeMember ("adjacentLeftId", near.left, leftId);
            }
            else
            {
                writeMember ("adjacentLeftId", near.left, leftId);
                writeMember ("adjacentRightId", near.right, rightId);
            }
            const auto adjacencyText = members.toString();

            // If the members come out the same, the old text stays in place and the next push sees
            // the region as unchanged.
            if (piece.text.isEmpty() || piece.adjacencyText != adjacencyText)
            {
                // One copy of the parts (a large region's notes text is megabytes).
                const auto* headStart = piece.head.isNotEmpty() ? piece.head.toRawUTF8() : piece.text.toRawUTF8();
                // Composed in a separate string because headStart may point into piece.text, which
                // must stay intact until the copy is done.
                juce::String text;
                // The 2 extra bytes are the closing brace and the terminating zero.
                text.preallocateBytes (piece.headBytes + bytesOf (piece.midiNotesText) + bytesOf (piece.tail)
                                       + bytesOf (adjacencyText) + 2);
                text.appendCharPointer (juce::CharPointer_UTF8 (headStart), juce::CharPointer_UTF8 (headStart + piece.headBytes));
                for (const auto* part : std::initializer_list<const juce::String*> { &piece.midiNotesText, &piece.tail, &adjacencyText })
                    appendText (text, *part);
                text << "}";
                piece.text = text;
                piece.textBytes = bytesOf (piece.text);
                piece.adjacencyText = adjacencyText;
                // From now on the first headBytes bytes of `text` serve as the head when only the
                // neighbours change.
                piece.head = {};
            }
            piece.leftNeighbourId = leftId;
            piece.rightNeighbourId = rightId;
            piece.rightNeighbourFirst = near.rightFirst;
        }

        newElements.push_back ({ piece.id, piece.trackId, piece.text, piece.textBytes });
    }

    elements = std::move (newElements);
    // Moves on with every pass, even if all texts came out equal, so an equal version proves "same
    // list" but a different one proves nothing.
    ++elementsVersion;
    allRegionsTextCurrent = false;
    orderedPieces = std::move (ordered);

    // A clip file recorded during the pass leaves the list stale for the regions built before it.
    const auto revisionAfter = regions.getPeakFileRevision();
    pieceStamp = { true, edit, editGeneration, watcher->getGlobalGeneration(), revisionAfter };
    // Left invalid if a region is volatile or the revision moved during the pass; the next call
    // then walks the clips again, though current pieces are still reused.
    listStamp = { ! anyVolatile && revisionAfter == revision, edit, editGeneration, watcher->getGeneration(), revisionAfter };
}

// References to the elements last only until a later call rebuilds the vector.
const std::vector<RegionListCache::Element>& RegionListCache::getElements()
{
    ensureElements();
    return elements;
}

// The joined text is made on the first request after a rebuild and returned as it is until the
// next one.
const juce::String& RegionListCache::getAllRegionsJson()
{
    ensureElements();
    if (! allRegionsTextCurrent)
    {
        juce::MemoryOutputStream out;
        size_t total = 16;
        for (const auto& element : elements)
            total += element.textBytes + 1;
        out.preallocate (total);

        out << "[";
        for (size_t i = 0; i < elements.size(); ++i)
        {
            out << (i > 0 ? "," : "");
            writeText (out, elements[i].text, elements[i].textBytes);
        }
        out << "]";

        allRegionsText = textOf (out);
        allRegionsTextCurrent = true;
    }
    return allRegionsText;
}

// The result follows the list order, not the order of the ids asked for, and a region that matches
// by both id and track appears once. With nothing selected it is "[]".
juce::String RegionListCache::getRegionsJsonFor (const juce::StringArray& regionIds, const juce::StringArray& trackIds)
{
    ensureElements();

    std::set<std::int64_t> tracks;
    // Empty ids are skipped because atoll would turn them into 0 and select the regions whose
    // track id is 0.
    for (const auto& id : trackIds)
        if (id.isNotEmpty())
            tracks.insert (std::atoll (id.toRawUTF8()));

    juce::MemoryOutputStream out;
    out << "[";
    bool first = true;
    for (const auto& element : elements)
    {
        const bool selected = regionIds.contains (element.id) || tracks.count (element.trackId) > 0;
        if (! selected || element.text.isEmpty())
            continue;
        out << (first ? "" : ",");
        writeText (out, element.text, element.textBytes);
        first = false;
    }
    out << "]";
    return textOf (out);
}

//==============================================================================
RegionListCache::Push RegionListCache::fullPush (std::int64_t seq) const
{
    juce::MemoryOutputStream out;
    size_t total = 65;
    for (const auto& element : elements)
        total += element.textBytes + 1;
    out.preallocate (total);

    out << "{\"seq\":" << juce::String (seq) << ",\"full\":[";
    for (size_t i = 0; i < elements.size(); ++i)
    {
        out << (i > 0 ? "," : "");
        writeText (out, elements[i].text, elements[i].textBytes);
    }
    out << "]}";

    // The upsert and removal counts are 0 for a full list, whatever its size.
    return { textOf (out), true, 0, 0, seq };
}

void RegionListCache::storePushBase (std::int64_t seq)
{
    auto& base = *pushBase;
    base.valid = true;
    base.edit = engine.getEdit();
    base.editGeneration = engine.getEditGeneration();
    base.seq = seq;
    // The strings are shared, not duplicated, so this costs little even for large texts; it also
    // keeps the old buffers alive for the comparison by address.
    base.elements = elements;
    base.elementsVersion = elementsVersion;
    // These texts belong to the list before; an empty map makes baseTextMatches() fill it again on
    // demand.
    base.texts.clear();
    base.order.clearQuick();
    base.order.ensureStorageAllocated ((int) elements.size());
    for (const auto& element : elements)
        base.order.add (element.id);
}

// The slower way for a region that moved within the list. An id the base does not know gives
// false, so a new region becomes an upsert.
bool RegionListCache::baseTextMatches (const Element& element)
{
    auto& base = *pushBase;
    if (base.texts.empty() && ! base.elements.empty())
        for (const auto& old : base.elements)
            base.texts[old.id] = old.text;

    const auto old = base.texts.find (element.id);
    return old != base.texts.end() && sameText (old->second, element.text);
}

// A delta carries the texts that are new or changed, the ids that are gone and, if needed, the new
// order. From base 1, 2, 3 to 1, 3, 4 with 3 unchanged: 4 is upserted, "2" is removed and the
// order is "1", "3", "4".
RegionListCache::Push RegionListCache::nextPush()
{
    ensureElements();
    const auto seq = ++pushCounter;
    const auto& base = *pushBase;

    const auto answerFull = [this, seq]
    {
        auto push = fullPush (seq);
        storePushBase (seq);
        return push;
    };

    // Texts of another Edit are no base for a delta, even if some ids happen to agree.
    if (! base.valid || base.edit != engine.getEdit() || base.editGeneration != engine.getEditGeneration())
        return answerFull();

    // The size of the brackets and commas: n elements need 2 + (n - 1) bytes. Three texts of 100
    // bytes give 4 + 300 = 304.
    size_t fullSize = elements.empty() ? 2 : elements.size() + 1;
    size_t upsertSize = 0;
    std::vector<const Element*> upserts;
    juce::StringArray currentIds;

    for (const auto& element : elements)
    {
        if (element.textBytes == 0)
            return answerFull();

        currentIds.add (element.id);

        const auto index = currentIds.size() - 1;
        const bool samePlace = index < (int) base.elements.size() && base.elements[(size_t) index].id == element.id;
        // Comparing by position avoids building the id map as long as no region has moved.
        const bool unchanged = samePlace ? sameText (base.elements[(size_t) index].text, element.text)
                                         : baseTextMatches (element);
        if (! unchanged)
        {
            upserts.push_back (&element);
            upsertSize += element.textBytes;
        }
        fullSize += element.textBytes;
    }

    // Adding or removing a region changes the id list too, so the removed ids need to be looked
    // for only in this case.
    const bool orderChanged = currentIds != base.order;
    juce::Array<juce::var> removed;
    if (orderChanged)
    {
        const std::set<juce::String> currentIdSet (currentIds.begin(), currentIds.end());
        for (const auto& id : base.order)
            if (currentIdSet.count (id) == 0)
                removed.add (id);
    }

    // A delta pays only while the changed texts are at most half of the full list. Of the 304
    // bytes above, one changed text (200 <= 304) gives a delta, two (400 > 304) give a full list.
    if (2 * upsertSize > fullSize)
        return answerFull();

    juce::MemoryOutputStream out;
    out.preallocate (upsertSize + 24 * (size_t) (currentIds.size() + base.order.size()) + 257);
    out << "{\"seq\":" << juce::String (seq) << ",\"base\":" << juce::String (base.seq) << ",\"upserts\":[";
    for (size_t i = 0; i < upserts.size(); ++i)
    {
        out << (i > 0 ? "," : "");
        writeText (out, upserts[i]->text, upserts[i]->textBytes);
    }
    out << "],\"removed\":";
    appendCompact (out, removed);

    // When the order member is absent, the ids and their order are those of the base.
    if (orderChanged)
    {
        juce::Array<juce::var> order;
        for (const auto& id : currentIds)
            order.add (id);
        out << ",\"order\":";
        appendCompact (out, order);
    }
    out << "}";

    Push push { textOf (out), false, static_cast<int> (upserts.size()), removed.size(), seq };
    // Must come after the delta is written, since `base` refers to the object overwritten here and
    // its seq and order were still needed.
    storePushBase (seq);
    return push;
}

// The push counter is left alone, so sequence numbers keep rising across a reset.
void RegionListCache::resetPush()
{
    pushBase = std::make_unique<PushBase>();
}

// Leaves the base and the counter as they are, so asking does not affect the next push.
bool RegionListCache::differsFromLastPush()
{
    ensureElements();
    const auto& base = *pushBase;
    // The size test also protects the loop below, which reads both vectors by the same index.
    if (! base.valid || base.edit != engine.getEdit() || base.editGeneration != engine.getEditGeneration()
        || base.elements.size() != elements.size())
        return true;

    if (base.elementsVersion == elementsVersion)
        return false;

    // The list was rebuilt since the push but may read the same; regions whose piece was kept pass
    // by their shared buffer.
    for (size_t i = 0; i < elements.size(); ++i)
        if (base.elements[i].id != elements[i].id || ! sameText (base.elements[i].text, elements[i].text))
            return true;
    return false;
}

// A clip of an Edit that is not being watched is ignored. Without a watcher nothing needs marking,
// because the next read builds every piece anyway.
void RegionListCache::markRegionChanged (const audioengine::Clip& clip)
{
    if (watcher != nullptr && watcher->getWatchedState() == clip.edit.state)
        watcher->markClipChanged (clip.state);
}

void RegionListCache::reset()
{
    watcher.reset();
    pieces.clear();
    orderedPieces.clear();
    elements.clear();
    // The next watcher does its own counting, so stamps taken from the old one must not be
    // compared with it.
    listStamp = {};
    pieceStamp = {};
    allRegionsTextCurrent = false;
}
} // namespace quillmoor
