/*
 * Turns the engine's MIDI lists into the notes and controllers the page reads, either as value
 * objects or directly as JSON text. Both note forms go through one field visitor with
 * interchangeable sinks, so they share the same fields and order. Ids, channel and performance are
 * kept as properties on each event's own state. The functions that convert a whole list therefore
 * first give missing or repeated ids a new value, which changes the list, and then read it; the
 * single-event functions expect that to have been done.
 */
#include "regions/MidiPayload.h"

#include "foundation/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace quillmoor::midipayload
{
const juce::Identifier quillmoorNoteId { "quillmoorNoteId" };
const juce::Identifier quillmoorControllerId { "quillmoorControllerId" };
const juce::Identifier quillmoorChannel { "quillmoorChannel" };
const juce::Identifier quillmoorPerformance { "quillmoorPerformance" };

namespace
{
using audioengine::MidiControllerEvent;
using audioengine::MidiNote;

// Engine positions are in beats, and this factor converts them: 1.5 beats become 1440 ticks.
constexpr double ticksPerBeat = 960.0;

// Takes the first 16 of the 32 hexadecimal digits of a new UUID, the form that
// allNoteIdsDistinctProgramIds recognises.
juce::String freshMidiId()
{
    return juce::Uuid().toString().substring (0, 16);
}

// Reads the channel whether it was stored as a number or as text. Channels count from zero: a
// missing property gives 0, and a stored 16 is held to 15.
int channelOf (const juce::ValueTree& state)
{
    const auto stored = state.getProperty (quillmoorChannel);
    const int channel = stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool() ? static_cast<int> (stored)
                                                                                                  : stored.toString().getIntValue();
    return juce::jlimit (0, 15, channel);
}

// Drops the low seven bits of a 14-bit controller value: 8192 gives 64 and 16383 gives 127.
int sevenBit (int stored)
{
    return juce::jlimit (0, 127, stored >> 7);
}

/** Visits a note's fields in the order the page reads them. Ticks are doubles, the others
    integers, as the JSON writer would write them. */
template <typename Sink>
void visitMidiNoteFields (const MidiNote& note, Sink& sink)
{
    sink.text ("id", midiNoteIdOf (note));
    sink.integer ("pitch", note.getNoteNumber());
    sink.number ("startTicks", note.getStartBeat().inBeats() * ticksPerBeat);
    sink.number ("durationTicks", note.getLengthBeats().inBeats() * ticksPerBeat);
    sink.integer ("velocity", note.getVelocity());
    sink.integer ("channel", channelOf (note.state));

    // The last two fields are written only when they apply, so an unmuted note without performance
    // values has just the six above.
    if (note.isMute())
        sink.value ("muted", juce::var (true));

    if (const auto performance = notePerformanceOf (note))
        sink.value ("performance", performanceToVar (*performance));
}

// Collects the fields as properties of an object that the caller owns and must keep alive while
// the sink is used.
struct NoteVarSink
{
    juce::DynamicObject& object;
    void text (const char* name, const juce::String& value) { object.setProperty (name, value); }
    void integer (const char* name, int value) { object.setProperty (name, value); }
    void number (const char* name, double value) { object.setProperty (name, value); }
    void value (const char* name, const juce::var& value) { object.setProperty (name, value); }
};

/** Writes the compact JSON text of the fields: numbers straight into the text (exactly as
    the JSON writer formats them), everything else through the writer. A note's text is put
    together in a buffer of the sink's own and written to the stream at once. */
struct NoteTextSink
{
    juce::MemoryOutputStream& out;
    std::string line {};
    bool first = true;

    // Has to run before each note, because the sink is reused and the buffer still holds the
    // previous note's text.
    void begin()
    {
        line.clear();
        first = true;
    }

    void key (std::string_view name)
    {
        // The first key opens the object and later ones are preceded by a comma. Names go in
        // unescaped, so they must be plain literals like those in the visitor.
        line += first ? std::string_view ("{\"") : std::string_view (",\"");
        line += name;
        line += "\":";
        first = false;
    }

    /** Program-made ids need no escaping. */
    static bool isPlainId (const char* text, size_t bytes) noexcept
    {
        for (size_t i = 0; i < bytes; ++i)
        {
            const auto c = text[i];
            if (! ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
                return false;
        }
        return true;
    }

    void text (const char* name, const juce::String& value)
    {
        key (name);
        const auto* raw = value.toRawUTF8();
        // The size includes the terminating zero, which must not end up in the text.
        const auto bytes = value.getCharPointer().sizeInBytes() - 1;
        if (isPlainId (raw, bytes))
        {
            line += '"';
            line.append (raw, bytes);
            line += '"';
        }
        else
            writeValue (juce::var (value));
    }

    void integer (const char* name, int value)
    {
        key (name);
        // Sixteen characters are enough for any 32-bit integer; the longest, -2147483648, takes
        // eleven.
        char buffer[16];
        const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), value);
        juce::ignoreUnused (error);
        line.append (buffer, end);
    }

    void number (const char* name, double value)
    {
        key (name);
        // JSON has no notation for infinity or not-a-number, so such values become null.
        if (! std::isfinite (value))
        {
            line += "null";
            return;
        }
        char buffer[64];
        // This form of to_chars writes the shortest text that reads back as the same double, so
        // 1440.0 comes out as 1440 and always fits the buffer.
        const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), value);
        juce::ignoreUnused (error);
        line.append (buffer, end);
    }

    void value (const char* name, const juce::var& v)
    {
        key (name);
        writeValue (v);
    }

    void writeValue (const juce::var& v) { line += json::write (v, json::Layout::compact); }

    void finish()
    {
        // If no key was written the opening brace is missing as well, so the whole empty object is
        // written.
        line += first ? "{}" : "}";
        out.write (line.data(), line.size());
    }
};

// Gives each event that knows accepts a non-empty id not used earlier in the list. The first
// holder of a repeated id keeps it: ids a, a and empty become a, new and new. Events that are not
// accepted are neither changed nor counted as using an id.
template <typename Item, typename IdOf, typename Knows>
MidiIdSet ensureIds (const juce::Array<Item*>& items, const juce::Identifier& property, IdOf idOf, Knows knows)
{
    MidiIdSet used;

    for (auto* item : items)
    {
        if (! knows (*item))
            continue;

        const auto current = idOf (*item);
        const auto id = claimMidiNoteId (current, used);
        // Written only when the id differs, so an intact list is left unmodified, and without an
        // undo manager, so the mending is not an undo step.
        if (id != current)
            item->state.setProperty (property, id, nullptr);
    }

    return used;
}

/** Whether every note already has a distinct id of 16 hexadecimal digits (what the program
    and the page make): then there is nothing to mend, and a sort of 64-bit numbers tells so
    without a set of strings. Anything else is left to the full pass. */
bool allNoteIdsDistinctProgramIds (const juce::Array<MidiNote*>& notes)
{
    std::vector<std::uint64_t> numbers;
    numbers.reserve ((size_t) notes.size());

    for (auto* note : notes)
    {
        const auto* stored = note->state.getPropertyPointer (quillmoorNoteId);
        if (stored == nullptr || ! stored->isString())
            return false;

        const auto text = stored->toString();
        // Sixteen digits fill the 64 bits exactly. A longer id would lose its leading digits, and
        // shorter ones such as 1 and 01 would read as the same number.
        if (text.length() != 16)
            return false;

        std::uint64_t number = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
            if (digit < 0)
                return false;
            // Each digit moves the earlier ones up four bits: 1f reads as 1, then 1 * 16 + 15 =
            // 31.
            number = (number << 4) | (std::uint64_t) digit;
        }
        numbers.push_back (number);
    }

    // Two ids differing only in the case of their letters read as one number: the full
    // pass then decides.
    std::sort (numbers.begin(), numbers.end());
    // After sorting, equal numbers stand side by side, so comparing neighbours finds every repeat.
    return std::adjacent_find (numbers.begin(), numbers.end()) == numbers.end();
}
} // namespace

// Must accept the same types as midiControllerToVar, which returns nothing for others;
// ensureMidiControllerIds uses it to choose the events that get an id.
bool isBridgeControllerType (int type)
{
    return (type >= 0 && type <= 127) || type == MidiControllerEvent::programChangeType || type == MidiControllerEvent::aftertouchType
           || type == MidiControllerEvent::pitchWheelType || type == MidiControllerEvent::channelPressureType;
}

// Returns the wanted id if it is non-empty and unused, and otherwise draws new ones until one is
// free. The result is entered in the set, so claiming the same id again gives a different one.
juce::String claimMidiNoteId (const juce::String& wanted, MidiIdSet& used)
{
    for (auto id = wanted;; id = freshMidiId())
        if (id.isNotEmpty() && used.insert (id).second)
            return id;
}

// Mends the ids in place and returns all those in use, so that a caller can claim more against the
// same set.
MidiIdSet ensureMidiNoteIds (audioengine::MidiList& list)
{
    return ensureIds (list.getNotes(), quillmoorNoteId, midiNoteIdOf, [] (const MidiNote&) { return true; });
}

MidiIdSet ensureMidiControllerIds (audioengine::MidiList& list)
{
    return ensureIds (list.getControllerEvents(), quillmoorControllerId, midiControllerIdOf,
                      [] (const MidiControllerEvent& event) { return isBridgeControllerType (event.getType()); });
}

juce::String midiNoteIdOf (const MidiNote& note)
{
    return note.state.getProperty (quillmoorNoteId).toString();
}

juce::String midiControllerIdOf (const MidiControllerEvent& event)
{
    return event.state.getProperty (quillmoorControllerId).toString();
}

// The caller supplies the time in ticks, so the event's own position is not read here. A type the
// page does not know gives a void value, which callers must leave out.
juce::var midiControllerToVar (const MidiControllerEvent& event, double ticks)
{
    const int type = event.getType();
    const int stored = event.getControllerValue();

    const char* typeName = nullptr;
    std::optional<int> controller;
    int value = sevenBit (stored);

    if (type >= 0 && type <= 127)
    {
        typeName = "cc";
        controller = type;
    }
    else if (type == MidiControllerEvent::programChangeType)
        typeName = "programChange";
    else if (type == MidiControllerEvent::aftertouchType)
    {
        typeName = "polyPressure";
        // For poly pressure the metadata holds the note number, and it travels in the controller
        // field.
        controller = juce::jlimit (0, 127, event.getMetadata());
    }
    else if (type == MidiControllerEvent::pitchWheelType)
    {
        typeName = "pitchBend";
        // Pitch bend keeps all 14 bits and is centred on zero: 8192 stored becomes 0, and the
        // range runs from -8192 to 8191.
        value = juce::jlimit (0, 16383, stored) - 8192;
    }
    else if (type == MidiControllerEvent::channelPressureType)
        typeName = "channelPressure";
    else
        return {};

    auto* object = new juce::DynamicObject();
    object->setProperty ("id", midiControllerIdOf (event));
    object->setProperty ("type", typeName);
    if (controller)
        object->setProperty ("controller", *controller);
    object->setProperty ("value", value);
    object->setProperty ("ticks", ticks);
    object->setProperty ("channel", channelOf (event.state));
    return object;
}

juce::Array<juce::var> midiControllerVars (audioengine::MidiList& list)
{
    // Must come before the loop, as the ids are copied into the objects there.
    ensureMidiControllerIds (list);

    juce::Array<juce::var> controllers;
    for (auto* event : list.getControllerEvents())
        if (auto object = midiControllerToVar (*event, event->getBeatPosition().inBeats() * ticksPerBeat); ! object.isVoid())
            controllers.add (std::move (object));

    return controllers;
}

// Reads four comma-separated values in the order start, length, velocity, pitch: 0,480,100,60 is a
// note at tick 0, 480 ticks long, with velocity 100 and pitch 60. A missing property or another
// number of pieces gives no performance.
std::optional<Performance> notePerformanceOf (const MidiNote& note)
{
    const auto text = note.state.getProperty (quillmoorPerformance).toString();
    if (text.isEmpty())
        return std::nullopt;

    juce::StringArray pieces;
    pieces.addTokens (text, ",", {});
    if (pieces.size() != 4)
        return std::nullopt;

    // Each piece reads from its start up to the first character that does not fit.
    return Performance { pieces[0].trimStart().getDoubleValue(), pieces[1].trimStart().getDoubleValue(),
                         pieces[2].trimStart().getIntValue(), pieces[3].trimStart().getIntValue() };
}

juce::var performanceToVar (const Performance& performance)
{
    return json::object ({ { "startTicks", performance.startTicks },
                           { "durationTicks", performance.durationTicks },
                           { "velocity", performance.velocity },
                           { "pitch", performance.pitch } });
}

// The id is copied as stored and may be empty, so serializeMidiList mends the ids before it calls
// this.
juce::var midiNoteToVar (const audioengine::MidiNote& note)
{
    auto* object = new juce::DynamicObject();
    NoteVarSink sink { *object };
    visitMidiNoteFields (note, sink);
    return juce::var (object);
}

juce::var serializeMidiList (audioengine::MidiList& list)
{
    ensureMidiNoteIds (list);

    juce::Array<juce::var> notes;
    notes.ensureStorageAllocated (list.getNotes().size());
    for (auto* note : list.getNotes())
        notes.add (midiNoteToVar (*note));

    return json::object ({ { "midiNotes", notes }, { "midiControllers", midiControllerVars (list) } });
}

void writeMidiNotesText (juce::MemoryOutputStream& out, audioengine::MidiList& list)
{
    // The quick check spares lists in good order the full pass with its set of strings. Either way
    // the ids are distinct before any text is written.
    if (! allNoteIdsDistinctProgramIds (list.getNotes()))
        ensureMidiNoteIds (list);

    const auto& notes = list.getNotes();

    // Room for about 112 bytes a note plus the two brackets is asked for in advance, 1122 bytes
    // for ten notes. It is only an estimate to avoid repeated growth; longer text still fits, as
    // the stream grows when needed.
    out.preallocate (out.getDataSize() + 112 * (size_t) notes.size() + 2);
    out << "[";
    NoteTextSink sink { out };
    bool firstNote = true;
    for (auto* note : notes)
    {
        if (! firstNote)
            out << ",";
        firstNote = false;

        sink.begin();
        visitMidiNoteFields (*note, sink);
        sink.finish();
    }
    out << "]";
}

// Goes through the value objects rather than a text sink, so the ids are mended and unknown types
// left out just as in serializeMidiList.
void writeMidiControllersText (juce::MemoryOutputStream& out, audioengine::MidiList& list)
{
    const auto text = json::write (juce::var (midiControllerVars (list)), json::Layout::compact);
    out.write (text.data(), text.size());
}
} // namespace quillmoor::midipayload
