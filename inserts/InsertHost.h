#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{
class Edit;
class Plugin;
class Track;
} // namespace audioengine

namespace quillmoor
{
/** The program's properties of an insert, kept on its engine plug-in's state tree. */
namespace insertprops
{
/** The insert id the page knows the insert by (text). */
inline const juce::Identifier appInsertId { "qmAppInsertId" };

/** The sparse slot number 0 to 19 the page shows (integer; absent reads as -1). */
inline const juce::Identifier slotIndex { "qmSlotIndex" };

/** The parameter ids whose automation the page enabled, as a JSON array text. */
inline const juce::Identifier automationEnabledParams { "qmAutomationEnabledParams" };
} // namespace insertprops

/** The insert slots of a track: the plug-ins the user put into its chain, as opposed to
    the engine's own stages (fader, meters, sends and returns, channel pan, ...).

    A track keeps its plug-ins in one dense list; the page sees each insert in a sparse
    slot (0 to 19, gaps allowed) stored on the insert. The functions here map between the
    two. Message thread; no state. */
class InsertHost
{
public:
    /** Most inserts one track holds; slots run 0 .. maxInserts - 1. */
    static constexpr int maxInserts = 20;
    static constexpr int highestSlot = maxInserts - 1;

    /** True when the plug-in's type is none of the engine's own stage types ("volume",
        "level", "auxsend", "auxreturn", "freezePoint", "insert", "rack", "vca", "ReWire",
        "text", "channelpan", "qmLoudnessTap"); types compare exactly. */
    static bool isInsertPlugin (audioengine::Plugin&);

    /** The tracks that hold inserts: every audio track (buses included, nested ones depth
        first, in the Edit's order), then the master track. */
    static juce::Array<audioengine::Track*> allHosts (const audioengine::Edit&);

    /** The dense index at which an insert for `slot` belongs among the track's plug-ins:
        just after the last insert of a lower slot (after the last numbered one for a
        negative slot), else at the first insert; never before the track's aux returns.
        `excluded` (may be null) is passed over, so that a moving insert can be placed
        among the others. */
    static int densePositionForSlot (const audioengine::Track&, int slot, const audioengine::Plugin* excluded);

    /** Gives every insert of the track a valid slot of its own: an insert keeps a slot no
        insert before it took, the others get the lowest free number. Writes without undo. */
    static void normaliseSlots (audioengine::Track&);

    /** The same over a track's inserts already gathered in chain order. */
    static void normaliseSlots (const juce::Array<audioengine::Plugin*>& inserts);

    /** Replaces `inserts` with the track's inserts in chain order. */
    static void collectInserts (const audioengine::Track&, juce::Array<audioengine::Plugin*>& inserts);

    /** The insert's slot property; -1 when absent. */
    static int slotOf (const audioengine::Plugin&);

    /** The insert id, given first when missing: an insert without one (made by the engine
        or read from an older session) takes the decimal text of its engine item id. */
    static juce::String ensureInsertId (audioengine::Plugin&);
};
} // namespace quillmoor
