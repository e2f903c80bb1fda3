/*
 * Scans a backend's devices into separate input and output lists and builds one split device from
 * any pair of them. A scan filters and numbers the devices, works out the defaults, then replaces
 * lists and current together under listLock, from which the queries read. Backend notices arrive
 * as async updates; handleAsyncUpdate rescans, asks announcer whether the result differs from the
 * last one announced, and picks who is told. That choice consults created, the registry of the
 * devices createDevice handed out.
 */
#include "devices/SplitCoreAudioIODeviceType.h"

#include <algorithm>

namespace quillmoor
{
namespace
{
void numberDuplicates (juce::StringArray& names)
{
    // Counting needs this untouched copy, since names already given a suffix would no longer
    // compare equal. "USB", "Mic", "USB" becomes "USB (1)", "Mic", "USB (2)". createDevice finds a
    // device by the first matching name, so without the numbers the second "USB" could not be
    // chosen.
    juce::StringArray original (names);
    juce::HashMap<juce::String, int> seen;

    for (int i = 0; i < original.size(); ++i)
    {
        const auto& name = original[i];
        int total = 0;
        for (const auto& other : original)
            total += other == name ? 1 : 0;

        if (total > 1)
        {
            const auto number = seen[name] + 1;
            seen.set (name, number);
            names.set (i, name + " (" + juce::String (number) + ")");
        }
    }
}

template <typename Ids>
juce::Array<std::int64_t> widened (const Ids& ids)
{
    juce::Array<std::int64_t> result;
    for (const auto id : ids)
        result.add (static_cast<std::int64_t> (id));
    return result;
}
} // namespace

bool DeviceListSnapshot::operator== (const DeviceListSnapshot& other) const
{
    // Order and ids count too: a device that returns under the same name with another id makes the
    // snapshots differ.
    return inputNames == other.inputNames && outputNames == other.outputNames && inputIds == other.inputIds && outputIds == other.outputIds
           && defaultInputIndex == other.defaultInputIndex && defaultOutputIndex == other.defaultOutputIndex;
}

bool DeviceListAnnouncer::shouldAnnounce (const DeviceListSnapshot& snapshot)
{
    if (last.has_value() && *last == snapshot)
        return false;

    last = snapshot;
    return true;
}

//==============================================================================
SplitCoreAudioIODeviceType::SplitCoreAudioIODeviceType (std::shared_ptr<split::Backend> b)
    : juce::AudioIODeviceType (SplitCoreAudioIODevice::typeName), backend (std::move (b))
{
    // Only posts an update, so the scan itself runs on the message thread and a burst of notices
    // can collapse into one rescan.
    backend->setDeviceListListener ([this] { triggerAsyncUpdate(); });
}

SplitCoreAudioIODeviceType::~SplitCoreAudioIODeviceType()
{
    cancelPendingUpdate();
    backend->setDeviceListListener ({});
}

void SplitCoreAudioIODeviceType::scanForDevices()
{
    hasScanned = true;
    const auto ticket = nextScanTicket.fetch_add (1);

    DeviceLists found;
    for (const auto& device : backend->listDevices())
    {
        if (device.name.isEmpty())
            continue;

        const auto description = backend->describe (device.id);
        // Lower-cased because contains is case-sensitive; a marker in either the name or the model
        // is enough.
        const auto match = (device.name + " " + description.model).toLowerCase();
        const bool continuity = match.contains ("continuity") || match.contains ("iphone microphone") || match.contains ("ipad microphone");
        const bool voiceAggregate = match.contains ("vpauaggregateaudiodevice");
        const bool builtInSpeaker = device.inputChannels > 0 && device.outputChannels > 0 && description.transport == "built-in"
                                    && device.name.containsIgnoreCase ("speaker");

        if (device.inputChannels > 0 && ! continuity && ! voiceAggregate && ! builtInSpeaker)
        {
            found.inputNames.add (device.name);
            found.inputIds.add (device.id);
        }

        // Continuity devices and built-in speakers are barred from the inputs only; the voice
        // aggregate is barred from both lists.
        if (device.outputChannels > 0 && ! voiceAggregate)
        {
            found.outputNames.add (device.name);
            found.outputIds.add (device.id);
        }
    }

    // Done after filtering, so that hidden devices use up no number. The lists are numbered apart:
    // a device may be "USB (2)" in one and plain "USB" in the other.
    numberDuplicates (found.inputNames);
    numberDuplicates (found.outputNames);

    DeviceListSnapshot snapshot;
    snapshot.inputNames = found.inputNames;
    snapshot.outputNames = found.outputNames;
    snapshot.inputIds = widened (found.inputIds);
    snapshot.outputIds = widened (found.outputIds);
    // Works on the local lists, so the backend is queried before listLock is taken.
    snapshot.defaultInputIndex = defaultDeviceIndex (found, true);
    snapshot.defaultOutputIndex = defaultDeviceIndex (found, false);

    const std::scoped_lock sl (listLock);
    // Tickets follow the order in which scans start. If scans 0 and 1 overlap and 1 finishes
    // first, appliedScanTicket is 2; scan 0 then fails 1 >= 2 and its older result is dropped.
    if (ticket + 1 >= appliedScanTicket)
    {
        appliedScanTicket = ticket + 1;
        lists = std::move (found);
        current = snapshot;
        // The first applied scan becomes the baseline, so it does not count as a change by itself.
        if (! announcer.isSeeded())
            announcer.seed (snapshot);
    }
}

void SplitCoreAudioIODeviceType::scanIfNeverScanned() const
{
    if (! hasScanned.exchange (true))
        const_cast<SplitCoreAudioIODeviceType*> (this)->scanForDevices();
}

juce::StringArray SplitCoreAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    scanIfNeverScanned();
    const std::scoped_lock sl (listLock);
    return wantInputNames ? lists.inputNames : lists.outputNames;
}

SplitCoreAudioIODeviceType::DeviceLists SplitCoreAudioIODeviceType::copyLists() const
{
    scanIfNeverScanned();
    const std::scoped_lock sl (listLock);
    return lists;
}

DeviceListSnapshot SplitCoreAudioIODeviceType::currentSnapshot() const
{
    scanIfNeverScanned();
    const std::scoped_lock sl (listLock);
    return current;
}

int SplitCoreAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return defaultDeviceIndex (copyLists(), forInput);
}

int SplitCoreAudioIODeviceType::defaultDeviceIndex (const DeviceLists& from, bool forInput) const
{
    const auto system = backend->defaultDevice (forInput);
    const auto& ids = forInput ? from.inputIds : from.outputIds;
    // No system default and a default filtered out of this list both give 0, even when the list is
    // empty.
    if (! system.has_value() || ! ids.contains (*system))
        return 0;

    const auto position = ids.indexOf (*system);
    // An input default that is not built-in gives way to the first built-in input: with a USB
    // default at 0 and a built-in microphone at 1, the result is 1. With nothing built-in listed,
    // the system default stands.
    if (! forInput || backend->describe (*system).transport == "built-in")
        return position;

    for (int i = 0; i < ids.size(); ++i)
        if (backend->describe (ids[i]).transport == "built-in")
            return i;

    return position;
}

int SplitCoreAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (dynamic_cast<SplitCoreAudioIODevice*> (device) == nullptr)
        return -1;

    scanIfNeverScanned();
    const std::scoped_lock sl (listLock);
    return (asInput ? lists.inputNames : lists.outputNames).indexOf (device->getName());
}

juce::AudioIODevice* SplitCoreAudioIODeviceType::createDevice (const juce::String& outputName, const juce::String& inputName)
{
    const auto from = copyLists();
    const auto inputIndex = inputName.isEmpty() ? -1 : from.inputNames.indexOf (inputName);
    const auto outputIndex = outputName.isEmpty() ? -1 : from.outputNames.indexOf (outputName);
    // From here on, id 0 means no device, whether the name was empty or not found.
    const split::DeviceId inputId = inputIndex >= 0 ? from.inputIds[inputIndex] : 0;
    const split::DeviceId outputId = outputIndex >= 0 ? from.outputIds[outputIndex] : 0;

    if (inputId == 0 && outputId == 0)
        return nullptr;

    // A missing side borrows the other's id: output 7 without an input gives 7 and 7, and equal
    // ids mean a single name instead of the "input + output" form.
    const auto effectiveInput = inputId != 0 ? inputId : outputId;
    const auto effectiveOutput = outputId != 0 ? outputId : inputId;
    const auto name = effectiveInput != effectiveOutput ? inputName + " + " + outputName : outputName.isNotEmpty() ? outputName : inputName;
    const bool inputIsNone = inputName.isEmpty() && outputId != 0;

    auto* device = new SplitCoreAudioIODevice (backend, name, effectiveInput, effectiveOutput, inputIsNone);
    device->setDeviceInvalidatedCallback ([this] (DeviceInvalidation, const juce::String&) { callDeviceChangeListeners(); });

    {
        const std::scoped_lock sl (created->lock);
        created->devices.push_back (device);
    }
    // The pointer is null, but its deleter still runs when the last owner lets go, and that
    // removes the device from the registry. The lambda shares ownership of the registry, so this
    // works even after the type is gone.
    device->keepUntilDestroyed (std::shared_ptr<void> (nullptr, [registry = created, device] (void*)
    {
        const std::scoped_lock sl (registry->lock);
        registry->devices.erase (std::remove (registry->devices.begin(), registry->devices.end(), device), registry->devices.end());
    }));

    return device;
}

void SplitCoreAudioIODeviceType::setListChangeKeepingDevice (std::function<void()> handler)
{
    listChangeKeepingDevice = std::move (handler);
}

bool SplitCoreAudioIODeviceType::anOpenDeviceKeepsItsDevices (const DeviceLists& now) const
{
    const std::scoped_lock sl (created->lock);
    for (auto* device : created->devices)
    {
        if (! device->isOpen())
            continue;

        const bool outputListed = now.outputIds.contains (device->getOutputDeviceId());
        // A device without an input needs only its output to be still listed.
        const bool inputListed = device->isInputNone() || now.inputIds.contains (device->getInputDeviceId());
        if (outputListed && inputListed)
            return true;
    }

    return false;
}

void SplitCoreAudioIODeviceType::handleAsyncUpdate()
{
    scanForDevices();

    bool announce = false;
    {
        const std::scoped_lock sl (listLock);
        // shouldAnnounce remembers the snapshot it accepts, so asking twice would lose the change.
        // The lock also covers announcer, which a scan on another thread may seed.
        announce = announcer.shouldAnnounce (current);
    }

    if (! announce)
        return;

    // Runs with listLock released: the mutex is not recursive, and a listener that queries the
    // lists would deadlock.
    if (listChangeKeepingDevice && anOpenDeviceKeepsItsDevices (copyLists()))
        listChangeKeepingDevice();
    else
        callDeviceChangeListeners();
}
} // namespace quillmoor
