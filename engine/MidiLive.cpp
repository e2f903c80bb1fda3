// The live MIDI paths that do not record: the on-screen keyboard's notes, the instrument
// panic and the held note preview.
#include "engine/EngineManager.h"

#include "engine/MidiPreviewSynth.h"
#include "plugins/QuillmoorPlugin.h"

#include <set>

namespace quillmoor
{
namespace
{
// Created once, so a preview's note-on and its later note-off carry the same source ID.
const auto keyboardSource = audioengine::MidiMessageArray::createUniqueMPESourceID();

/** Sends `message` as live MIDI to every audio track (folders included) in `targets`. */
void sendToTracks (audioengine::Edit& edit, const std::set<audioengine::EditItemID>& targets, const juce::MidiMessage& message)
{
    // Tracks are looked up afresh by ID, so one that was deleted while its note was held is simply
    // not found.
    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (edit, true))
        if (targets.count (track->itemID) > 0)
            track->injectLiveMidiMessage (message, keyboardSource);
}

/** Whether the track's own plug-ins can play a note: the first enabled instrument decides.
    A built-in plug-in counts when it takes MIDI input, any other when it is an instrument. */
bool canPlayNoteItself (audioengine::AudioTrack& track)
{
    for (auto* plugin : track.pluginList.getPlugins())
    {
        if (! plugin->isEnabled())
            continue;

        // A built-in plug-in that takes no MIDI does not end the search, and isSynth() is not
        // asked of it.
        if (auto* builtIn = dynamic_cast<QuillmoorPlugin*> (plugin))
        {
            if (builtIn->takesMidiInput())
                return true;
        }
        else if (plugin->isSynth())
        {
            return true;
        }
    }

    return false;
}
} // namespace

// Reports the key to the tap, plays it on the tracks that listen now and remembers those tracks in
// heldKeyboardNotes for the release.
void EngineManager::virtualMidiNoteOn (int note, int velocity)
{
    if (edit == nullptr)
        return;

    // Clamped just as in virtualMidiNoteOff, so a note of 130 is stored and later released under
    // the same key, 127.
    note = juce::jlimit (0, 127, note);
    // A key pressed again while held is released first, because the new press reuses its entry in
    // the map.
    if (heldKeyboardNotes.count (note) > 0)
        virtualMidiNoteOff (note);

    // Velocity is at least 1, since a note-on with velocity 0 would count as a note-off.
    const auto message = juce::MidiMessage::noteOn (1, note, static_cast<juce::uint8> (juce::jlimit (1, 127, velocity)));
    if (auto event = MidiInputTap::Event::fromMessage (message, false, juce::Time::getMillisecondCounterHiRes()))
        midiInputTap.push (*event);

    // Armed and monitored MIDI tracks and the MIDI thru track play it.
    auto& targets = heldKeyboardNotes[note];
    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        if (! isMidiTrack (*track))
            continue;

        const auto key = nativeTrackKey (*track);
        // An empty thru ID means no thru track, so it must not be compared with a track's ID.
        const bool thru = midiThruTrackId.isNotEmpty() && midiThruTrackId == getTrackAppId (*track);
        // The count() test comes first so that reading with [] does not add an entry for a track
        // that has none.
        if (isTrackArmed (key) || (trackInputMonitorStates.count (key) > 0 && trackInputMonitorStates[key]) || thru)
        {
            track->injectLiveMidiMessage (message, {});
            // Remembered so that the release reaches the tracks that got the note, even if arming,
            // monitoring or thru changes while the key is down.
            targets.push_back (track->itemID);
        }
    }

    // An entry in the map means the note sounds on at least one track, so a note that nobody took
    // leaves none.
    if (targets.empty())
        heldKeyboardNotes.erase (note);
}

void EngineManager::virtualMidiNoteOff (int note)
{
    note = juce::jlimit (0, 127, note);

    // The tap hears the keyboard with or without an Edit, so the page's keyboard and the
    // capture stay consistent.
    if (auto event = MidiInputTap::Event::fromMessage (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), false,
                                                       juce::Time::getMillisecondCounterHiRes()))
        midiInputTap.push (*event);

    if (edit == nullptr)
        return;

    const auto held = heldKeyboardNotes.find (note);
    if (held == heldKeyboardNotes.end())
        return;

    // Copied out before the erase below destroys the list of tracks.
    const std::set<audioengine::EditItemID> targets (held->second.begin(), held->second.end());
    heldKeyboardNotes.erase (held);
    sendToTracks (*edit, targets, juce::MidiMessage::noteOff (1, note, (juce::uint8) 0));
}

// Merges the tracks of the held notes, so each gets a single all-notes-off, on channel 1 where the
// keyboard plays. The held notes are forgotten even without an Edit.
void EngineManager::virtualMidiAllNotesOff()
{
    std::set<audioengine::EditItemID> targets;
    for (const auto& [note, tracks] : heldKeyboardNotes)
        targets.insert (tracks.begin(), tracks.end());

    heldKeyboardNotes.clear();

    if (edit != nullptr)
        sendToTracks (*edit, targets, juce::MidiMessage::allNotesOff (1));
}

void EngineManager::panicAllInstrumentTracks()
{
    if (edit == nullptr)
        return;

    // The all-notes-off messages below replace the single releases, so letting go of a key
    // afterwards sends these tracks nothing more.
    heldKeyboardNotes.clear();

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        if (! isMidiTrack (*track))
            continue;

        for (int channel = 1; channel <= 16; ++channel)
        {
            // The sustain pedal (controller 64) is lifted first, because an instrument may keep
            // notes sounding through all-notes-off while it is down. The pitch wheel goes back to
            // its centre, 8192.
            track->injectLiveMidiMessage (juce::MidiMessage::controllerEvent (channel, 64, 0), keyboardSource);
            track->injectLiveMidiMessage (juce::MidiMessage::pitchWheel (channel, 8192), keyboardSource);
            track->injectLiveMidiMessage (juce::MidiMessage::allNotesOff (channel), keyboardSource);
            track->injectLiveMidiMessage (juce::MidiMessage::allSoundOff (channel), keyboardSource);
        }

        for (auto* plugin : track->pluginList.getPlugins())
            plugin->midiPanic();
    }
}

// Plays one preview note at a time, through the track's own instrument when it has one that can
// play, else through previewSynth.
void EngineManager::previewMidiNoteOn (const juce::String& trackId, int note, int velocity)
{
    if (edit == nullptr)
        return;

    // Runs before the track is looked up, so the old note stops even when the new track is unknown
    // or is no MIDI track.
    stopActiveMidiPreview();

    auto* track = findTrackById (trackId);
    if (track == nullptr || ! isMidiTrack (*track))
        return;

    note = juce::jlimit (0, 127, note);
    velocity = juce::jlimit (1, 127, velocity);
    const bool onTrack = canPlayNoteItself (*track);

    activePreviewTrackId = trackId;
    activePreviewNote = note;
    // The route is remembered so that the release takes the same one, even if the track's plug-ins
    // change while the note sounds.
    activePreviewUsesSynth = ! onTrack;

    if (onTrack)
        track->injectLiveMidiMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), keyboardSource);
    else
        previewSynth->noteOn (note, velocity);
}

void EngineManager::previewMidiNoteOff (const juce::String& trackId, int note)
{
    // A late release of an earlier note does not match and leaves the current preview sounding.
    // With no preview the stored note is -1, which a clamped note cannot equal.
    if (juce::jlimit (0, 127, note) == activePreviewNote && trackId == activePreviewTrackId)
        stopActiveMidiPreview();
}

void EngineManager::stopActiveMidiPreview()
{
    if (activePreviewNote < 0)
        return;

    // Takes the state and resets it in one step, so a second call returns at the check above.
    const auto trackId = std::exchange (activePreviewTrackId, {});
    const auto note = std::exchange (activePreviewNote, -1);
    const auto usedSynth = std::exchange (activePreviewUsesSynth, false);

    if (usedSynth)
    {
        previewSynth->noteOff (note);
        return;
    }

    // The track is found again by ID, as it or the Edit may have gone since the note began.
    if (edit != nullptr)
        if (auto* track = findTrackById (trackId))
            track->injectLiveMidiMessage (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), keyboardSource);
}

void EngineManager::removeLegacyVirtualKeyboardDevice()
{
    auto& devices = engine.getDeviceManager();

    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
    {
        const auto device = devices.getMidiInDevice (i); // null when the list shrank meanwhile

        if (device == nullptr || device->getName() != "Quillmoor Virtual Keyboard")
            continue;

        if (auto* keyboard = dynamic_cast<audioengine::VirtualMidiInputDevice*> (device.get()))
            devices.deleteVirtualMidiDevice (*keyboard);

        // Stops at the first device of that name, as deleting it changes the list this loop walks
        // by index.
        return;
    }
}

void EngineManager::HardwareMidiInputListener::handleIncomingMidiMessage (const juce::MidiMessage& message)
{
    // Messages of other kinds decode to nothing and are skipped. When the ring is full the event
    // is dropped, so the MIDI thread never waits.
    if (const auto event = MidiInputTap::Event::fromMessage (message, true, juce::Time::getMillisecondCounterHiRes()))
        tap.push (*event);
}
} // namespace quillmoor
