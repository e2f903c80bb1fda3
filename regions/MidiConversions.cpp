/*
 * Translates notes and controller events between loosely typed JSON values and the engine's MIDI
 * list. Incoming members pass through tolerant number readers, are limited to what the engine can
 * hold and then become children of the list with a claimed id. Composed recordings are first
 * turned into the same JSON objects, so both sources share one set of rules. Callers divide ticks
 * by ticksPerBeat before adding, and positions are checked before any id is claimed.
 */
#include "regions/MidiConversions.h"

#include "audioengine/model/Identifiers.h"
#include "foundation/Json.h"

#include <cmath>
#include <limits>

namespace quillmoor::midipayload
{
namespace IDs = audioengine::IDs;
using audioengine::MidiControllerEvent;

namespace
{
// Booleans count as numbers, so true reads as 1 and false as 0.
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

/** A member read the ordinary way: numbers as they are, text as the number it starts with. */
double numberOf (const juce::var& object, const juce::Identifier& key, double fallback)
{
    if (! object.hasProperty (key))
        return fallback;

    // The fallback covers only an absent key. A key that is present with a null value goes through
    // the text route and reads as 0.
    const auto& value = object[key];
    return isNumber (value) ? static_cast<double> (value) : value.toString().getDoubleValue();
}

/** A double made an int without overflow: huge values stop at the int range, NaN is 0. */
int clampedInt (double value)
{
    // NaN is the one value that differs from itself. It has to be caught before the limit, which
    // works by comparison.
    if (! (value == value))
        return 0;
    constexpr auto low = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto high = static_cast<double> (std::numeric_limits<int>::max());
    // The limit comes before the cast, because converting a double outside the int range is
    // undefined behaviour. Both int limits are exact as doubles.
    return static_cast<int> (juce::jlimit (low, high, value));
}

// Rounds halves away from zero: 63.5 gives 64 and -0.5 gives -1. bridgeIntOf cuts the fraction off
// instead.
int roundedIntOf (const juce::var& object, const juce::Identifier& key, int fallback)
{
    return object.hasProperty (key) ? clampedInt (std::round (numberOf (object, key, 0.0))) : fallback;
}


const juce::Identifier idKey { "id" }, pitchKey { "pitch" }, velocityKey { "velocity" }, startTicksKey { "startTicks" },
    durationTicksKey { "durationTicks" }, channelKey { "channel" }, mutedKey { "muted" }, performanceKey { "performance" },
    typeKey { "type" }, valueKey { "value" }, controllerKey { "controller" }, ticksKey { "ticks" }, midiNotesKey { "midiNotes" },
    midiControllersKey { "midiControllers" };

/** The engine form of a controller object: type number, stored value and extra data. */
struct EngineController
{
    // For polyPressure, metadata holds the number read from "controller"; the other kinds leave it
    // 0.
    int type = 0, value = 0, metadata = 0;
};

// Maps the type text to the engine's numbers, or gives none when the event can't be expressed. For
// "cc" the controller number itself serves as the engine type.
std::optional<EngineController> engineControllerOf (const juce::var& object)
{
    const auto type = object.getProperty (typeKey, {}).toString();
    const auto value = roundedIntOf (object, valueKey, 0);
    // Example: 100 is stored as 12800, while 200 is first limited to 127 and stored as 16256.
    const auto sevenBit = juce::jlimit (0, 127, value) * 128;
    // The fallback of -1 makes a missing number fail the range check below, just like one above
    // 127.
    const auto number = roundedIntOf (object, controllerKey, -1);
    const bool hasNumber = juce::isPositiveAndBelow (number, 128);

    if (type == "cc")
        return hasNumber ? std::optional (EngineController { number, sevenBit, 0 }) : std::nullopt;
    if (type == "programChange")
        return EngineController { MidiControllerEvent::programChangeType, sevenBit, 0 };
    if (type == "polyPressure")
        return hasNumber ? std::optional (EngineController { MidiControllerEvent::aftertouchType, sevenBit, number }) : std::nullopt;
    // Shifts the signed bend so that the centre 0 is stored as 8192; 9000 is limited to 8191 and
    // stored as 16383.
    if (type == "pitchBend")
        return EngineController { MidiControllerEvent::pitchWheelType, juce::jlimit (-8192, 8191, value) + 8192, 0 };
    if (type == "channelPressure")
        return EngineController { MidiControllerEvent::channelPressureType, sevenBit, 0 };
    return std::nullopt;
}

juce::String performanceText (const Performance& performance)
{
    char text[128];
    // Example: start 480.5, duration 240, velocity 90 and pitch 60 give
    // "480.500000,240.000000,90,60".
    std::snprintf (text, sizeof (text), "%.6f,%.6f,%d,%d", performance.startTicks, performance.durationTicks, performance.velocity,
                   performance.pitch);
    return text;
}
} // namespace

std::optional<double> bridgeTicksOf (const juce::var& object, const juce::Identifier& key, double fallback)
{
    const auto ticks = numberOf (object, key, fallback);
    // The separate finiteness test is needed for NaN, which would pass the size comparison.
    // Exactly maxBridgeTicks is still accepted, and the fallback goes through the same test.
    if (! std::isfinite (ticks) || std::abs (ticks) > maxBridgeTicks)
        return std::nullopt;
    return ticks;
}

int bridgeIntOf (const juce::var& object, const juce::Identifier& key, int fallback)
{
    // Cuts towards zero: 63.9 gives 63 and -3.9 gives -3.
    return object.hasProperty (key) ? clampedInt (std::trunc (numberOf (object, key, 0.0))) : fallback;
}

int channelFromBridgeNote (const juce::var& note)
{
    // Rounds, whereas controller channels go through bridgeIntOf: 1.6 becomes channel 2 for a note
    // but 1 for a controller.
    return roundedIntOf (note, channelKey, 0);
}

std::optional<Performance> performanceFromBridgeNote (const juce::var& note)
{
    // Indexing a value that is not an object, or lacks the key, yields an empty value, so both
    // cases end as no record.
    const auto& performance = note[performanceKey];
    if (! performance.isObject())
        return std::nullopt;

    return Performance { numberOf (performance, startTicksKey, 0.0), numberOf (performance, durationTicksKey, 0.0),
                         roundedIntOf (performance, velocityKey, 0), roundedIntOf (performance, pitchKey, 0) };
}

void setNotePerformance (juce::ValueTree& noteState, const std::optional<Performance>& performance)
{
    // Removing the property for none lets its mere presence tell whether a record exists.
    if (performance)
        noteState.setProperty (quillmoorPerformance, performanceText (*performance), nullptr);
    else
        noteState.removeProperty (quillmoorPerformance, nullptr);
}

void storeMidiChannel (juce::ValueTree& state, int channel)
{
    // Channel 0 is expressed by the property's absence, which also takes care of negative input. A
    // channel of 20 is stored as 15.
    if (channel > 0)
        state.setProperty (quillmoorChannel, juce::jmin (channel, 15), nullptr);
    else
        state.removeProperty (quillmoorChannel, nullptr);
}

audioengine::MidiNote& addMidiNoteWithId (audioengine::MidiList& list, const juce::var& note, double startBeat, double lengthBeats,
                        MidiIdSet& usedIds)
{
    auto state = audioengine::MidiNote::createNote (bridgeIntOf (note, pitchKey, 60), audioengine::BeatPosition::fromBeats (startBeat),
                                                    audioengine::BeatDuration::fromBeats (juce::jmax (0.0, lengthBeats)),
                                                    bridgeIntOf (note, velocityKey, 100), 0);

    // The id, mute, channel and performance are set while the tree is still detached, so listeners
    // on the list don't see them as separate property changes.
    state.setProperty (quillmoorNoteId, claimMidiNoteId (note.getProperty (idKey, {}).toString(), usedIds), nullptr);
    if (static_cast<bool> (note.getProperty (mutedKey, false)))
        state.setProperty (IDs::m, 1, nullptr);
    storeMidiChannel (state, channelFromBridgeNote (note));
    setNotePerformance (state, performanceFromBridgeNote (note));

    return list.appendNote (state, nullptr);
}

void addMidiControllerWithId (audioengine::MidiList& list, const juce::var& controller, double beat, MidiIdSet& usedIds)
{
    // Decided before anything is added or claimed, so a rejected event leaves neither a child in
    // the list nor an id in the used set.
    const auto engine = engineControllerOf (controller);
    if (! engine)
        return;

    // Events before the start are moved to beat 0, unlike notes, which keep a negative start.
    auto& event = list.addControllerEvent (audioengine::BeatPosition::fromBeats (juce::jmax (0.0, beat)), engine->type, engine->value,
                                           engine->metadata, nullptr);
    event.state.setProperty (quillmoorControllerId, claimMidiNoteId (controller.getProperty (idKey, {}).toString(), usedIds), nullptr);
    storeMidiChannel (event.state, bridgeIntOf (controller, channelKey, 0));
}

void removeListChildren (audioengine::MidiList& list, const std::function<bool (const juce::ValueTree&)>& shouldRemove)
{
    // Collects indices first, so the predicate sees the list complete and in its original order
    // for every child.
    std::vector<int> doomed;
    for (int i = 0; i < list.state.getNumChildren(); ++i)
        if (shouldRemove (list.state.getChild (i)))
            doomed.push_back (i);

    // From the last to the first: every removal leaves the indices before it in place.
    for (auto i = doomed.rbegin(); i != doomed.rend(); ++i)
        list.state.removeChild (*i, nullptr);
}

//==============================================================================
juce::var bridgeNoteOf (const midirec::Note& note)
{
    // The raw pointer becomes owned when the return statement wraps it in a var, which holds a
    // counted reference.
    auto* object = new juce::DynamicObject();
    // Members equal to their default are left out, here and below, and addMidiNoteWithId fills in
    // the same values on reading. Start and length are also left out because they are passed
    // separately in beats.
    if (note.id.isNotEmpty())
        object->setProperty (idKey, note.id);
    object->setProperty (pitchKey, note.pitch);
    object->setProperty (velocityKey, note.velocity);
    if (note.channel != 0)
        object->setProperty (channelKey, note.channel);
    if (note.muted)
        object->setProperty (mutedKey, true);
    if (note.performance)
        object->setProperty (performanceKey, performanceToVar (*note.performance));
    return object;
}

juce::var bridgeControllerOf (const midirec::Controller& controller)
{
    auto* object = new juce::DynamicObject();
    if (controller.id.isNotEmpty())
        object->setProperty (idKey, controller.id);
    object->setProperty (typeKey, controller.type);
    // A negative number means the event has none. Leaving the key out makes engineControllerOf see
    // its own -1 for it.
    if (controller.controller >= 0)
        object->setProperty (controllerKey, controller.controller);
    object->setProperty (valueKey, controller.value);
    object->setProperty (ticksKey, controller.ticks);
    if (controller.channel != 0)
        object->setProperty (channelKey, controller.channel);
    return object;
}

void writeMidiContent (audioengine::MidiList& list, const std::vector<midirec::Note>& notes, const std::vector<midirec::Controller>& controllers)
{
    // Clears the old content before adding, since the same test would also match the new children.
    // Controller events of other types don't match and survive.
    removeListChildren (list, [] (const juce::ValueTree& child)
    {
        return child.hasType (IDs::NOTE) || (child.hasType (IDs::CONTROL) && isBridgeControllerType (child[IDs::type]));
    });

    // Composed values don't pass through bridgeTicksOf, so its limit is applied here. A note needs
    // both a usable start and a usable length.
    auto isPlaceable = [] (double ticks) { return std::isfinite (ticks) && std::abs (ticks) <= maxBridgeTicks; };

    MidiIdSet noteIds;
    for (const auto& note : notes)
        if (isPlaceable (note.startTicks) && isPlaceable (note.durationTicks))
            addMidiNoteWithId (list, bridgeNoteOf (note), note.startTicks / ticksPerBeat, note.durationTicks / ticksPerBeat, noteIds);

    // A separate set lets a controller keep an id that a note already uses.
    MidiIdSet controllerIds;
    for (const auto& controller : controllers)
        if (isPlaceable (controller.ticks))
            addMidiControllerWithId (list, bridgeControllerOf (controller), controller.ticks / ticksPerBeat, controllerIds);
}

void addBridgeNotes (audioengine::MidiList& list, const juce::var& notes, MidiIdSet& usedIds)
{
    if (const auto* array = notes.getArray())
        for (const auto& note : *array)
        {
            // A missing start reads as 0 and a missing length as 960 ticks, one beat. If either is
            // out of range, only this note is skipped and the rest still go in.
            const auto start = bridgeTicksOf (note, startTicksKey, 0.0);
            const auto length = bridgeTicksOf (note, durationTicksKey, ticksPerBeat);
            if (start && length)
                addMidiNoteWithId (list, note, *start / ticksPerBeat, *length / ticksPerBeat, usedIds);
        }
}

void addBridgeControllers (audioengine::MidiList& list, const juce::var& controllers, MidiIdSet& usedIds)
{
    if (const auto* array = controllers.getArray())
        for (const auto& controller : *array)
            if (const auto ticks = bridgeTicksOf (controller, ticksKey, 0.0))
                addMidiControllerWithId (list, controller, *ticks / ticksPerBeat, usedIds);
}

void addBridgeContent (audioengine::MidiList& list, const juce::var& notes, const juce::var& controllers)
{
    MidiIdSet noteIds, controllerIds;
    addBridgeNotes (list, notes, noteIds);
    addBridgeControllers (list, controllers, controllerIds);
}

// Works in three stages: create the missing takes, fill each by index, then choose the current
// one.
void writeBridgeTakes (audioengine::MidiClip& clip, const juce::var& takes, int activeTake)
{
    const auto* array = takes.getArray();
    const int count = array != nullptr ? array->size() : 0;
    if (count == 0)
        return;

    // Starts at 1 because a fresh clip already has one take; three take objects need two more.
    for (int i = 1; i < count; ++i)
    {
        juce::MidiMessageSequence empty;
        clip.addTake (empty, audioengine::MidiList::NoteAutomationType::none);
    }

    for (int t = 0; t < count; ++t)
    {
        // A lone take object goes into the clip's current sequence, so no take lookup or selection
        // is involved.
        auto* list = count == 1 ? &clip.getSequence() : clip.getTakeSequence (t);
        // A slot that holds no list of the clip (the shared empty list) takes nothing.
        if (list == nullptr || ! list->state.getParent().isValid())
            continue;

        const auto& take = array->getReference (t);
        addBridgeContent (*list, take[midiNotesKey], take[midiControllersKey]);
    }

    // Keeps the index within the existing takes: with three takes, 5 selects take 2 and -1 selects
    // take 0.
    if (count > 1)
        clip.setCurrentTake (juce::jmax (0, juce::jmin (activeTake, count - 1)));
}
} // namespace quillmoor::midipayload
