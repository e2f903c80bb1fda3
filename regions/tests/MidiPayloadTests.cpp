/*
 * Checks how a list of MIDI notes and controller events becomes JSON, both as objects and as text
 * written straight to a stream. The tests fill a fresh PayloadList, pass it to the mp functions
 * and mostly compare compact text, so a change in member order, number format or id shows as a
 * string mismatch. Serializing is not read-only: mended ids are stored in the list, so a later
 * pass over the same list must find them again.
 */
#include "foundation/Json.h"
#include "regions/MidiPayload.h"

#include <gtest/gtest.h>

namespace quillmoor
{
namespace
{
using audioengine::BeatDuration;
using audioengine::BeatPosition;
using audioengine::MidiControllerEvent;
namespace mp = midipayload;

// Owns one list for the length of a test or a table case, so ids stored by one case can't reach
// the next.
struct PayloadList
{
    audioengine::MidiList list { audioengine::MidiList::createSequenceState() };

    // Hands back the note inside the list, not a copy, so a caller can chain a change onto it
    // before anything is serialized.
    audioengine::MidiNote& note (int pitch, double beat, double length = 0.5, int velocity = 100)
    {
        return list.addNote (pitch, BeatPosition::fromBeats (beat), BeatDuration::fromBeats (length), velocity, 0, nullptr);
    }
};

juce::String compactText (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}
} // namespace

TEST (MidiPayload, ControllerEventsReadAsThePageKnowsThem)
{
    // Pitch wheel is stored from 0 to 16383 and read as stored minus 8192, so 0 gives -8192. The
    // other supported types are divided by 128, so 100 * 128 gives 100. Values out of range are
    // held at its ends: -5 also reads as -8192, and 300 * 128 gives 127.
    struct Case
    {
        int type, stored, metadata;
        const char* expected; // compact object without "id" and "channel"; null when left out
    };
    const Case cases[] = {
        { MidiControllerEvent::pitchWheelType, 8192, 0, R"({"type":"pitchBend","value":0,"ticks":0})" },
        { MidiControllerEvent::pitchWheelType, 0, 0, R"({"type":"pitchBend","value":-8192,"ticks":0})" },
        { MidiControllerEvent::pitchWheelType, 16383, 0, R"({"type":"pitchBend","value":8191,"ticks":0})" },
        { MidiControllerEvent::pitchWheelType, -5, 0, R"({"type":"pitchBend","value":-8192,"ticks":0})" },
        { 7, 100 * 128, 0, R"({"type":"cc","controller":7,"value":100,"ticks":0})" },
        { 7, 300 * 128, 0, R"({"type":"cc","controller":7,"value":127,"ticks":0})" },
        { MidiControllerEvent::aftertouchType, 20 * 128, 64, R"({"type":"polyPressure","controller":64,"value":20,"ticks":0})" },
        { MidiControllerEvent::programChangeType, 5 * 128, 0, R"({"type":"programChange","value":5,"ticks":0})" },
        { MidiControllerEvent::channelPressureType, 90 * 128, 0, R"({"type":"channelPressure","value":90,"ticks":0})" },
        { 0x1010, 1, 0, nullptr }, // system exclusive and other types
    };

    for (const auto& c : cases)
    {
        PayloadList payload;
        auto& event = payload.list.addControllerEvent (BeatPosition(), c.type, c.stored, c.metadata, nullptr);
        auto object = mp::midiControllerToVar (event, 0.0);

        if (c.expected == nullptr)
        {
            // An unsupported type gives void, not an empty object, and the id pass must skip it
            // too, so both functions have to agree on the supported types.
            EXPECT_TRUE (object.isVoid()) << c.type;
            EXPECT_TRUE (mp::ensureMidiControllerIds (payload.list).empty());
            continue;
        }

        ASSERT_TRUE (object.isObject()) << c.type;
        EXPECT_EQ (object["channel"], juce::var (0));
        // The test sets no id, so the expected text can't name one, and the channel was checked
        // above.
        object.getDynamicObject()->removeProperty ("id");
        object.getDynamicObject()->removeProperty ("channel");
        EXPECT_EQ (compactText (object), c.expected) << c.type << " " << c.stored;
    }
}

TEST (MidiPayload, RepeatedIdsStayWithTheFirstNoteAndTheOthersGetFreshOnes)
{
    PayloadList payload;
    for (int i = 0; i < 3; ++i)
        payload.note (60 + i, i).state.setProperty (mp::quillmoorNoteId, "same", nullptr);

    const auto first = mp::serializeMidiList (payload.list);
    const auto& notes = *first["midiNotes"].getArray();
    ASSERT_EQ (notes.size(), 3);
    EXPECT_EQ (notes[0]["id"], juce::var ("same"));

    for (int i = 1; i < 3; ++i)
    {
        const auto id = notes[i]["id"].toString();
        EXPECT_EQ (id.length(), 16);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        // With i at 1 and 2, index 3 - i picks the other mended note, so the two fresh ids are
        // compared with each other.
        EXPECT_NE (id, notes[3 - i]["id"].toString());
    }

    EXPECT_EQ (compactText (mp::serializeMidiList (payload.list)), compactText (first)) << "a second pass changes no id";
}

TEST (MidiPayload, TheNotesTextMendsRepeatedProgramIdsAndKeepsIdsThatDifferInCase)
{
    // The text writer skips the id pass when every id is a distinct 16-digit one; a repeat
    // among such ids, or ids differing only in case, must still come out as the pass leaves them.
    PayloadList payload;
    const juce::String ids[] = { "00000000000000aa", "00000000000000aa", "ABCDEF0123456789", "abcdef0123456789" };
    for (int i = 0; i < 4; ++i)
        payload.note (60 + i, i).state.setProperty (mp::quillmoorNoteId, ids[i], nullptr);

    juce::MemoryOutputStream text;
    // Must run before serializeMidiList below: a fresh id can't be predicted, so the last
    // comparison holds because this call stored its new id in the list.
    mp::writeMidiNotesText (text, payload.list);
    const auto written = json::parse (text.toString().toStdString()).value;
    ASSERT_EQ (written.size(), 4);

    EXPECT_EQ (written[0]["id"], juce::var (ids[0]));
    EXPECT_NE (written[1]["id"], juce::var (ids[0])) << "the repeat gets a fresh id";
    EXPECT_EQ (written[2]["id"], juce::var (ids[2]));
    EXPECT_EQ (written[3]["id"], juce::var (ids[3]));
    EXPECT_EQ (text.toString(), compactText (mp::serializeMidiList (payload.list)["midiNotes"])) << "the list itself was mended";
}

TEST (MidiPayload, TheNotesTextIsTheCompactTextOfTheNoteObjects)
{
    PayloadList payload;
    EXPECT_EQ (([&] { juce::MemoryOutputStream out; mp::writeMidiNotesText (out, payload.list); return out.toString(); }()), "[]");

    // Channel 20 is out of range and comes out as 15. Beat 0.25 becomes 240 ticks, so a beat has
    // 960.
    payload.note (60, 0.25, 1.0 / 3.0, 90).state.setProperty (mp::quillmoorChannel, 20, nullptr);
    payload.note (64, 1.0).setMute (true, nullptr);
    // Four comma-separated numbers are read as start, duration, velocity and pitch; the next note
    // has just three, so its performance is left out instead of half filled.
    payload.note (67, 2.0).state.setProperty (mp::quillmoorPerformance, "480.000000,240.000000,100,60", nullptr);
    payload.note (72, 3.0).state.setProperty (mp::quillmoorPerformance, "1,2,3", nullptr);
    payload.note (48, 4.0).state.setProperty (mp::quillmoorNoteId, "n\"é", nullptr);
    payload.list.addControllerEvent (BeatPosition::fromBeats (0.5), 1, 64 * 128, 0, nullptr);

    juce::MemoryOutputStream notesText, controllersText;
    mp::writeMidiNotesText (notesText, payload.list);
    mp::writeMidiControllersText (controllersText, payload.list);

    const auto payloadObject = mp::serializeMidiList (payload.list);
    EXPECT_EQ (notesText.toString(), compactText (payloadObject["midiNotes"]));
    EXPECT_EQ (controllersText.toString(), compactText (payloadObject["midiControllers"]));

    const auto& notes = *payloadObject["midiNotes"].getArray();
    EXPECT_EQ (notes[0]["channel"], juce::var (15));
    EXPECT_EQ (notes[0]["startTicks"], juce::var (240.0));
    EXPECT_EQ (notes[1]["muted"], juce::var (true));
    EXPECT_FALSE (notes[0].hasProperty ("muted"));
    EXPECT_EQ (compactText (notes[2]["performance"]), R"({"startTicks":480,"durationTicks":240,"velocity":100,"pitch":60})");
    EXPECT_FALSE (notes[3].hasProperty ("performance"));
    EXPECT_EQ (notes[4]["id"], juce::var ("n\"é"));
}

TEST (MidiPayload, NotesAndControllersKeepSeparateIdSets)
{
    PayloadList payload;
    // One id on both a note and a controller is no repeat. If a single set served both, one of
    // them would get a fresh id.
    payload.note (60, 0.0).state.setProperty (mp::quillmoorNoteId, "shared", nullptr);
    payload.list.addControllerEvent (BeatPosition(), 7, 0, 0, nullptr).state.setProperty (mp::quillmoorControllerId, "shared", nullptr);

    const auto object = mp::serializeMidiList (payload.list);
    EXPECT_EQ (object["midiNotes"][0]["id"], juce::var ("shared"));
    EXPECT_EQ (object["midiControllers"][0]["id"], juce::var ("shared"));
}

} // namespace quillmoor
