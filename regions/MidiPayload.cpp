#include "regions/MidiPayload.h"

#include "foundation/Json.h"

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

constexpr double ticksPerBeat = 960.0;

juce::String freshMidiId()
{
    return juce::Uuid().toString().substring (0, 16);
}

int channelOf (const juce::ValueTree& state)
{
    const auto stored = state.getProperty (quillmoorChannel);
    const int channel = stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool() ? static_cast<int> (stored)
                                                                                                  : stored.toString().getIntValue();
    return juce::jlimit (0, 15, channel);
}

int sevenBit (int stored)
{
    return juce::jlimit (0, 127, stored >> 7);
}

/** Visits a note's fields in the order the page reads them. */
template <typename Sink>
void visitMidiNoteFields (const MidiNote& note, Sink& sink)
{
    sink.field ("id", juce::var (midiNoteIdOf (note)));
    sink.field ("pitch", juce::var (note.getNoteNumber()));
    sink.field ("startTicks", juce::var (note.getStartBeat().inBeats() * ticksPerBeat));
    sink.field ("durationTicks", juce::var (note.getLengthBeats().inBeats() * ticksPerBeat));
    sink.field ("velocity", juce::var (note.getVelocity()));
    sink.field ("channel", juce::var (channelOf (note.state)));

    if (note.isMute())
        sink.field ("muted", juce::var (true));

    if (const auto performance = notePerformanceOf (note))
        sink.field ("performance", performanceToVar (*performance));
}

struct NoteVarSink
{
    juce::DynamicObject& object;
    void field (const char* name, const juce::var& value) { object.setProperty (name, value); }
};

struct NoteTextSink
{
    juce::MemoryOutputStream& out;
    std::string scratch {};
    bool first = true;

    void field (const char* name, const juce::var& value)
    {
        out << (first ? "{\"" : ",\"") << name << "\":";
        first = false;
        scratch = json::write (value, json::Layout::compact);
        out.write (scratch.data(), scratch.size());
    }

    void finish() { out << (first ? "{}" : "}"); }
};

template <typename Item, typename IdOf, typename Knows>
std::set<juce::String> ensureIds (const juce::Array<Item*>& items, const juce::Identifier& property, IdOf idOf, Knows knows)
{
    std::set<juce::String> used;

    for (auto* item : items)
    {
        if (! knows (*item))
            continue;

        const auto current = idOf (*item);
        const auto id = claimMidiNoteId (current, used);
        if (id != current)
            item->state.setProperty (property, id, nullptr);
    }

    return used;
}

bool isKnownControllerType (int type)
{
    return (type >= 0 && type <= 127) || type == MidiControllerEvent::programChangeType || type == MidiControllerEvent::aftertouchType
           || type == MidiControllerEvent::pitchWheelType || type == MidiControllerEvent::channelPressureType;
}
} // namespace

juce::String claimMidiNoteId (const juce::String& wanted, std::set<juce::String>& used)
{
    for (auto id = wanted;; id = freshMidiId())
        if (id.isNotEmpty() && used.insert (id).second)
            return id;
}

std::set<juce::String> ensureMidiNoteIds (audioengine::MidiList& list)
{
    return ensureIds (list.getNotes(), quillmoorNoteId, midiNoteIdOf, [] (const MidiNote&) { return true; });
}

std::set<juce::String> ensureMidiControllerIds (audioengine::MidiList& list)
{
    return ensureIds (list.getControllerEvents(), quillmoorControllerId, midiControllerIdOf,
                      [] (const MidiControllerEvent& event) { return isKnownControllerType (event.getType()); });
}

juce::String midiNoteIdOf (const MidiNote& note)
{
    return note.state.getProperty (quillmoorNoteId).toString();
}

juce::String midiControllerIdOf (const MidiControllerEvent& event)
{
    return event.state.getProperty (quillmoorControllerId).toString();
}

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
        controller = juce::jlimit (0, 127, event.getMetadata());
    }
    else if (type == MidiControllerEvent::pitchWheelType)
    {
        typeName = "pitchBend";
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
    ensureMidiControllerIds (list);

    juce::Array<juce::var> controllers;
    for (auto* event : list.getControllerEvents())
        if (auto object = midiControllerToVar (*event, event->getBeatPosition().inBeats() * ticksPerBeat); ! object.isVoid())
            controllers.add (std::move (object));

    return controllers;
}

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

juce::var serializeMidiList (audioengine::MidiList& list)
{
    ensureMidiNoteIds (list);

    juce::Array<juce::var> notes;
    for (auto* note : list.getNotes())
    {
        auto* object = new juce::DynamicObject();
        NoteVarSink sink { *object };
        visitMidiNoteFields (*note, sink);
        notes.add (juce::var (object));
    }

    return json::object ({ { "midiNotes", notes }, { "midiControllers", midiControllerVars (list) } });
}

void writeMidiNotesText (juce::MemoryOutputStream& out, audioengine::MidiList& list)
{
    ensureMidiNoteIds (list);

    out << "[";
    bool firstNote = true;
    for (auto* note : list.getNotes())
    {
        if (! firstNote)
            out << ",";
        firstNote = false;

        NoteTextSink sink { out };
        visitMidiNoteFields (*note, sink);
        sink.finish();
    }
    out << "]";
}

void writeMidiControllersText (juce::MemoryOutputStream& out, audioengine::MidiList& list)
{
    const auto text = json::write (juce::var (midiControllerVars (list)), json::Layout::compact);
    out.write (text.data(), text.size());
}
} // namespace quillmoor::midipayload
