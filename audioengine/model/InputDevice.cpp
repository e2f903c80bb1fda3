/*
 * Names recording files, keeps MIDI input settings, and records in the Edit's tree which inputs
 * feed which tracks. The routing lives in INPUTDEVICES, with an INPUTDEVICE element per device id
 * and an INPUTDEVICEDESTINATION child per target track. An InputDeviceInstance holds no copy of
 * its routing: each question searches the tree through its owning EditInputDevices. Writing a
 * target creates missing elements, while reading leaves the tree as it is. Instances are made on
 * first request and must be released before their device goes away, because they refer to it
 * directly.
 */
#include "audioengine/model/InputDevice.h"

#include "audioengine/live/EditPlaybackContext.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"

#include <algorithm>

namespace audioengine
{
InputDevice::InputDevice (juce::String n, juce::String id, DeviceType t)
    : name (std::move (n)), deviceID (std::move (id)), type (t)
{
}

//==============================================================================
const char* const WaveInputDevice::defaultFilenameMask = "%edit%_%track%_Take_%take%";

WaveInputDevice::WaveInputDevice (juce::String n, juce::String id, std::vector<int> channelIndexes, DeviceType t)
    : InputDevice (std::move (n), std::move (id), t), channels (std::move (channelIndexes))
{
    jassert (t == waveDevice || t == trackWaveDevice);
}

void WaveInputDevice::setFilenameMask (juce::String mask)
{
    // A mask of nothing but spaces falls back to the default; other text is stored untrimmed.
    filenameMask = mask.trim().isEmpty() ? juce::String (defaultFilenameMask) : std::move (mask);
}

juce::File WaveInputDevice::getTakeFolder (const juce::File& folder) const
{
    // A mask with a folder part ("<project>/audio-files/%edit%_..." as the program sets it)
    // names its own folder: taken as given, relative to `folder` when not absolute.
    const auto lastSlash = filenameMask.lastIndexOfChar ('/');

    if (lastSlash < 0)
        return folder;

    // With folder /proj, the mask "takes/%edit%" gives /proj/takes. A slash at index 0 is handled
    // apart because the text before it is empty and would lose the root folder.
    return folder.getChildFile (lastSlash == 0 ? juce::String ("/") : filenameMask.substring (0, lastSlash));
}

juce::File WaveInputDevice::getNewTakeFile (const juce::File& folder, const juce::String& editName,
                                            const juce::String& trackName, int take) const
{
    // Only the name part of the mask is expanded.
    const auto namePart = filenameMask.substring (filenameMask.lastIndexOfChar ('/') + 1);
    // Without a slash lastIndexOfChar gives -1, so the substring starts at 0 and the whole mask is
    // the name part. Placeholders in the folder part stay as literal text.
    return expandFilenameMask (namePart, getTakeFolder (folder), editName, trackName, take);
}

juce::File WaveInputDevice::expandFilenameMask (const juce::String& mask, const juce::File& folder,
                                                const juce::String& editName, const juce::String& trackName, int take)
{
    auto orUntitled = [] (const juce::String& s) { return s.trim().isEmpty() ? juce::String ("Untitled") : s; };

    // Placeholders match in either case. The default mask with edit "Song", track "Gtr" and take 3
    // becomes "Song_Gtr_Take_3".
    auto expanded = mask.replace ("%edit%", orUntitled (editName), true)
                        .replace ("%track%", orUntitled (trackName), true)
                        .replace ("%take%", juce::String (take), true);

    // Drops separators and other illegal characters, then anything that could name the
    // folder itself or its parent ("", ".", "..").
    auto legal = juce::File::createLegalFileName (expanded.removeCharacters ("/\\")).trim();
    legal = legal.trimCharactersAtStart (". ").trimCharactersAtEnd (". ");

    // The extension is added again below, so a mask ending in ".wav" would otherwise give
    // "x.wav.wav". Dropping it can expose new trailing dots, hence the second trim.
    if (legal.endsWithIgnoreCase (".wav"))
        legal = legal.dropLastCharacters (4).trimCharactersAtEnd (". ");

    // Reached when trimming leaves nothing, as with the mask "..": take 3 is then named "Take_3".
    if (legal.isEmpty())
        legal = "Take_" + juce::String (take);

    auto file = folder.getChildFile (legal + ".wav");
    jassert (file.getParentDirectory() == folder);

    // Numbering starts at 2: if "A.wav" exists the result is "A (2).wav", then "A (3).wav". The
    // file is not created here, so the name stays free until the caller writes to it.
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (legal + " (" + juce::String (n) + ").wav");

    return file;
}

//==============================================================================
MidiInputDevice::MidiInputDevice (juce::String n, juce::String id, DeviceType t)
    : InputDevice (std::move (n), std::move (id), t)
{
    jassert (isMidi());
}

bool MidiInputDevice::getFlag (const juce::Identifier& attribute, bool defaultValue) const
{
    // An attribute that was never set reads as the caller's default, so each default lives in its
    // getter below and not in the tree.
    return settings.hasProperty (attribute) ? static_cast<bool> (settings[attribute]) : defaultValue;
}

bool MidiInputDevice::isMergingRecordings() const           { return getFlag (mergeRecordingsID, true); }
void MidiInputDevice::setMergingRecordings (bool b)          { settings.setProperty (mergeRecordingsID, b, nullptr); }
bool MidiInputDevice::isRecordingEnabledByDefault() const    { return getFlag (recEnabledID, true); }
void MidiInputDevice::setRecordingEnabledByDefault (bool b)  { settings.setProperty (recEnabledID, b, nullptr); }
bool MidiInputDevice::isReplacingExistingClips() const       { return getFlag (replaceExistingID, false); }
void MidiInputDevice::setReplacingExistingClips (bool b)     { settings.setProperty (replaceExistingID, b, nullptr); }
bool MidiInputDevice::isRecordingToNoteAutomation() const    { return getFlag (recordToNoteAutomationID, false); }
void MidiInputDevice::setRecordingToNoteAutomation (bool b)  { settings.setProperty (recordToNoteAutomationID, b, nullptr); }

// Channels outside 1..16 become 0, both when stored and when read, so 17 or -1 in a saved tree
// comes back as 0.
static int validChannel (int c) { return c >= 1 && c <= 16 ? c : 0; }

int MidiInputDevice::getChannel() const         { return validChannel (static_cast<int> (settings.getProperty (channelID, 0))); }
void MidiInputDevice::setChannel (int c)        { settings.setProperty (channelID, validChannel (c), nullptr); }
double MidiInputDevice::getManualAdjustmentMs() const { return static_cast<double> (settings.getProperty (manualAdjustMsID, 0.0)); }
void MidiInputDevice::setManualAdjustmentMs (double ms) { settings.setProperty (manualAdjustMsID, ms, nullptr); }

void MidiInputDevice::restoreSettings (const juce::ValueTree& saved)
{
    // Cleared first so that attributes absent from the saved tree return to their defaults instead
    // of keeping old values. The saved tree must not be this device's own settings tree: ValueTree
    // handles share their data, and this line would empty both.
    settings.removeAllProperties (nullptr);

    for (auto* id : { &mergeRecordingsID, &recEnabledID, &replaceExistingID, &recordToNoteAutomationID, &manualAdjustMsID })
        if (saved.hasProperty (*id))
            settings.setProperty (*id, saved[*id], nullptr);

    // Goes through setChannel, unlike the attributes copied above, so that an out-of-range number
    // is stored as 0.
    if (saved.hasProperty (channelID))
        setChannel (static_cast<int> (saved[channelID]));
}

//==============================================================================
InputDeviceInstance::InputDeviceInstance (EditInputDevices& o, InputDevice& d)
    : owner (o), device (d)
{
}

juce::ValueTree InputDeviceInstance::getState() const
{
    return owner.getInstanceStateForInputDevice (device);
}

juce::ValueTree InputDeviceInstance::findState() const
{
    // Reading never creates the element (that would change the Edit and ask for a rebuild).
    return owner.findInstanceStateForInputDevice (device);
}

juce::ValueTree InputDeviceInstance::findDestination (EditItemID target) const
{
    // An invalid id is turned away because a destination without a targetID also reads as 0 and
    // would match it. When the device has no element yet, the loop runs over an invalid tree and
    // finds nothing.
    if (target.isValid())
        for (auto child : findState())
            if (child.hasType (IDs::INPUTDEVICEDESTINATION) && EditItemID::fromProperty (child, IDs::targetID) == target)
                return child;

    return {};
}

juce::Result InputDeviceInstance::setTarget (EditItemID target, bool moveToTrack, juce::UndoManager* um, std::optional<int> index)
{
    // Both checks come before getState(), which may create elements, so a refused call leaves the
    // Edit unchanged.
    if (findAudioTrackForID (owner.edit, target) == nullptr)
        return juce::Result::fail ("The target is not an audio track of this Edit");

    const int slot = index.value_or (0);

    if (slot < 0)
        return juce::Result::fail ("The target slot is negative");

    auto state = getState();

    // Turns "add a target" into "move to this target" by dropping the other destinations. Runs
    // backwards because removing a child shifts the indexes of those after it.
    if (moveToTrack)
        for (int i = state.getNumChildren(); --i >= 0;)
            if (auto child = state.getChild (i); child.hasType (IDs::INPUTDEVICEDESTINATION)
                                                  && EditItemID::fromProperty (child, IDs::targetID) != target)
                state.removeChild (i, um);

    auto dest = findDestination (target);

    if (! dest.isValid())
    {
        // The properties are set before the element joins the tree, so listeners see it complete
        // and a single undo of the append takes all of it away. A new target starts unarmed.
        dest = juce::ValueTree (IDs::INPUTDEVICEDESTINATION);
        dest.setProperty (IDs::targetID, target.toVar(), nullptr);
        dest.setProperty (IDs::targetIndex, slot, nullptr);
        dest.setProperty (IDs::armed, false, nullptr);
        dest.setProperty (IDs::inputOnlyMonitoring, false, nullptr);
        state.appendChild (dest, um);
    }
    else
    {
        // An existing destination changes only its slot; its armed and input-only flags are kept.
        dest.setProperty (IDs::targetIndex, slot, um);
    }

    return juce::Result::ok();
}

juce::Result InputDeviceInstance::removeTarget (EditItemID target, juce::UndoManager* um)
{
    auto dest = findDestination (target);

    if (! dest.isValid())
        return juce::Result::fail ("Not a target of this input");

    // A destination was found, so the device's element exists and getState() creates nothing here.
    getState().removeChild (dest, um);
    return juce::Result::ok();
}

juce::Array<EditItemID> InputDeviceInstance::getTargets() const
{
    juce::Array<EditItemID> targets;

    for (auto child : findState())
        if (child.hasType (IDs::INPUTDEVICEDESTINATION))
            targets.add (EditItemID::fromProperty (child, IDs::targetID));

    return targets;
}

bool InputDeviceInstance::isTarget (EditItemID target) const { return findDestination (target).isValid(); }

int InputDeviceInstance::getTargetIndex (EditItemID target) const
{
    auto dest = findDestination (target);
    // -1 means "not a target", which cannot be mistaken for a slot because setTarget refuses
    // negative ones.
    return dest.isValid() ? static_cast<int> (dest[IDs::targetIndex]) : -1;
}

void InputDeviceInstance::setRecordingEnabled (EditItemID target, bool b)
{
    // Arming bypasses the undo history, so undoing an edit does not undo this change. A track that
    // is not a target is ignored without an error.
    if (auto dest = findDestination (target); dest.isValid())
        dest.setProperty (IDs::armed, b, nullptr);
}

bool InputDeviceInstance::isRecordingEnabled (EditItemID target) const
{
    // For a track that is not a target this reads from an invalid tree, which yields the default
    // of false.
    return static_cast<bool> (findDestination (target).getProperty (IDs::armed, false));
}

void InputDeviceInstance::setInputOnlyMonitoring (EditItemID target, bool b)
{
    if (auto dest = findDestination (target); dest.isValid())
        dest.setProperty (IDs::inputOnlyMonitoring, b, nullptr);
}

bool InputDeviceInstance::isInputOnlyMonitoring (EditItemID target) const
{
    return static_cast<bool> (findDestination (target).getProperty (IDs::inputOnlyMonitoring, false));
}

bool InputDeviceInstance::isMonitoredBy (EditItemID target) const
{
    if (! isTarget (target))
        return false;

    // Input-only monitoring is heard in all three modes; arming matters only in automatic. An
    // armed target without the input-only flag is therefore monitored in automatic but silent in
    // off.
    switch (device.getMonitorMode())
    {
        case InputDevice::MonitorMode::on:        return true;
        case InputDevice::MonitorMode::automatic: return isRecordingEnabled (target) || isInputOnlyMonitoring (target);
        case InputDevice::MonitorMode::off:       return isInputOnlyMonitoring (target);
    }

    return false;
}

juce::Array<EditItemID> InputDeviceInstance::getRecordEnabledTargets() const
{
    juce::Array<EditItemID> targets;

    for (auto child : findState())
        if (child.hasType (IDs::INPUTDEVICEDESTINATION) && static_cast<bool> (child.getProperty (IDs::armed, false)))
            targets.add (EditItemID::fromProperty (child, IDs::targetID));

    return targets;
}

juce::Result InputDeviceInstance::startRecording (const RecordingParameters&, juce::StringArray&)
{
    // Refuses with a message naming the device, and leaves the string array untouched.
    return juce::Result::fail ("\"" + device.getName() + "\" cannot record");
}

//==============================================================================
EditInputDevices::EditInputDevices (Edit& e) : edit (e) {}
EditInputDevices::~EditInputDevices() = default;

juce::ValueTree EditInputDevices::getDevicesState (bool createIfMissing) const
{
    // Kept once found: a search of the Edit's children on every question made each
    // question about a track's inputs cost the number of tracks.
    if (! devicesState.isValid() || devicesState.getParent() != edit.state)
        devicesState = edit.state.getChildWithName (IDs::INPUTDEVICES);

    // The parent check above drops a kept element that has since been taken out of the Edit, so it
    // is looked up again or, if allowed, replaced. Without createIfMissing the result may be
    // invalid, and callers either test it or rely on searches of an invalid tree finding nothing.
    if (! devicesState.isValid() && createIfMissing)
    {
        devicesState = juce::ValueTree (IDs::INPUTDEVICES);
        edit.state.appendChild (devicesState, nullptr);
    }

    return devicesState;
}

juce::ValueTree EditInputDevices::getInstanceStateForInputDevice (InputDevice& device)
{
    auto devices = getDevicesState (true);
    // State is matched by device id, while instances are matched by address. A device object made
    // anew with the same id therefore finds its earlier destinations again.
    auto existing = devices.getChildWithProperty (IDs::deviceID, device.getDeviceID());

    if (existing.isValid())
        return existing;

    // Filled in before it is appended, so listeners do not see an element without its id. The name
    // is written only here and does not follow later renames.
    juce::ValueTree v (IDs::INPUTDEVICE);
    v.setProperty (IDs::deviceID, device.getDeviceID(), nullptr);
    v.setProperty (IDs::name, device.getName(), nullptr);
    devices.appendChild (v, nullptr);
    return v;
}

juce::ValueTree EditInputDevices::findInstanceStateForInputDevice (const InputDevice& device) const
{
    return getDevicesState (false).getChildWithProperty (IDs::deviceID, device.getDeviceID());
}

InputDeviceInstance& EditInputDevices::getInputInstance (InputDevice& device)
{
    for (auto& i : instances)
        if (&i->getInputDevice() == &device)
            return *i;

    // The device's class decides the kind of instance; a device that is neither wave nor MIDI gets
    // the plain one, whose startRecording refuses. The list holds pointers, so a returned
    // reference survives later additions and ends with releaseInputInstance.
    if (auto* wave = dynamic_cast<WaveInputDevice*> (&device))
        instances.push_back (createWaveInputDeviceInstance (*this, *wave));
    else if (auto* midi = dynamic_cast<MidiInputDevice*> (&device))
        instances.push_back (createMidiInputDeviceInstance (*this, *midi));
    else
        instances.push_back (std::make_unique<InputDeviceInstance> (*this, device));

    return *instances.back();
}

InputDeviceInstance* EditInputDevices::findInputInstance (const InputDevice& device) const
{
    for (auto& i : instances)
        if (&i->getInputDevice() == &device)
            return i.get();

    return nullptr;
}

void EditInputDevices::releaseInputInstance (InputDevice& device)
{
    // The order matters: the playback context lets go, a running recording is stopped, and only
    // then is the instance destroyed. References to it are invalid afterwards. Its INPUTDEVICE
    // element stays in the tree, so the routing returns if an instance is made again.
    auto* instance = findInputInstance (device);

    if (instance == nullptr)
        return;

    // The device callback lets go of it first; a recording ends as if stopped now.
    if (auto* context = edit.getTransport().getCurrentPlaybackContext())
        context->releaseInput (*instance);

    if (instance->isRecording())
        instance->stopRecording ({});

    instances.erase (std::remove_if (instances.begin(), instances.end(),
                                     [&] (auto& i) { return &i->getInputDevice() == &device; }),
                     instances.end());

    // Done after the erase so that muting is worked out without the instance that has just gone.
    if (auto* context = edit.getTransport().getCurrentPlaybackContext())
        context->updateContentMuting();
}

juce::Array<InputDeviceInstance*> EditInputDevices::getDevicesForTargetTrack (AudioTrack& track) const
{
    juce::Array<InputDeviceInstance*> result;

    if (! getDevicesState (false).isValid())
        return result;   // no input was ever given a destination in this Edit

    // Only instances already made are considered; a destination stored for a device without an
    // instance is not listed.
    for (auto& i : instances)
        if (i->isTarget (track.itemID))
            result.add (i.get());

    // Orders by slot, and equal slots keep the order in which the instances were made. A, B and C
    // in slots 1, 0 and 0 come out as B, C, A.
    std::stable_sort (result.begin(), result.end(), [&] (auto* a, auto* b)
    {
        return a->getTargetIndex (track.itemID) < b->getTargetIndex (track.itemID);
    });

    return result;
}

bool EditInputDevices::isAnyInstanceRecording() const
{
    return std::any_of (instances.begin(), instances.end(), [] (const auto& i) { return i->isRecording(); });
}

void EditInputDevices::clearAllInputs (AudioTrack& track, juce::UndoManager* um)
{
    // Works on the tree and not on the instances, so destinations of devices without an instance
    // go as well. The INPUTDEVICE elements themselves remain.
    auto devices = getDevicesState (false);

    for (auto device : devices)
        for (int i = device.getNumChildren(); --i >= 0;)
            if (auto child = device.getChild (i); child.hasType (IDs::INPUTDEVICEDESTINATION)
                                                   && EditItemID::fromProperty (child, IDs::targetID) == track.itemID)
                device.removeChild (i, um);
}

void EditInputDevices::removeTrack (AudioTrack& track)
{
    // Comes before clearAllInputs, while the track's destinations are still in the tree for the
    // instances to look up.
    for (auto& i : instances)
        i->abandonRecording (track.itemID);

    clearAllInputs (track);

    // The track's own wave and MIDI devices go with it, and both pointers must be non-null here.
    // Releasing does nothing for a device that has no instance.
    for (InputDevice* own : { static_cast<InputDevice*> (track.getWaveInputDevice().get()),
                              static_cast<InputDevice*> (track.getMidiInputDevice().get()) })
    {
        releaseInputInstance (*own);

        // Unlike a plain release, this also deletes the device's element along with any
        // destinations on other tracks, outside the undo history. If no element has that id, the
        // search gives an invalid tree and nothing is removed.
        if (auto devices = getDevicesState (false); devices.isValid())
            devices.removeChild (devices.getChildWithProperty (IDs::deviceID, own->getDeviceID()), nullptr);
    }
}
} // namespace audioengine
