/*
 * Compares successive lists of MIDI inputs and reports the differences while the transport is
 * active. poll() fetches a list and handleDeviceList() does the work: the first list becomes the
 * baseline, and each later one is compared with its predecessor and then replaces it. toVar()
 * turns a reported change into a JSON-style object.
 */
#include "devices/MidiDeviceChangeNotifier.h"

#include "foundation/Json.h"

namespace quillmoor
{
namespace
{
bool listsIdentifier (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& identifier)
{
    for (const auto& device : devices)
        if (device.identifier == identifier)
            return true;
    return false;
}

/** The names of the entries of `from` whose identifier `other` does not list, in order. */
juce::StringArray missingFrom (const juce::Array<juce::MidiDeviceInfo>& from, const juce::Array<juce::MidiDeviceInfo>& other)
{
    juce::StringArray names;
    for (const auto& device : from)
        if (! listsIdentifier (other, device.identifier))
            names.add (device.name);
    return names;
}
} // namespace

MidiDeviceChangeNotifier::MidiDeviceChangeNotifier (std::function<TransportActivity()> activity, std::function<void (const Change&)> change,
                                                    ListDevices list)
    : transportActivity (std::move (activity)), onChange (std::move (change)), listDevices (std::move (list))
{
    if (! listDevices)
        listDevices = [] { return juce::MidiInput::getAvailableDevices(); };
}

bool MidiDeviceChangeNotifier::poll()
{
    return handleDeviceList (listDevices());
}

bool MidiDeviceChangeNotifier::handleDeviceList (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    // A separate flag is needed because an empty list is a valid baseline: a device that appears
    // after it is a change.
    if (! hasBaseline)
    {
        lastDevices = devices;
        hasBaseline = true;
        return false;
    }

    // Both directions are compared before lastDevices is overwritten. From A, B to B, C this gives
    // C added and A removed; a new name under the same identifier is no change.
    Change change { missingFrom (devices, lastDevices), missingFrom (lastDevices, devices) };
    lastDevices = devices;
    if (change.added.isEmpty() && change.removed.isEmpty())
        return false;

    // A change at rest is taken in without a word, and never reported later.
    change.activity = transportActivity ? transportActivity() : TransportActivity::idle;
    // The return value is true even when nothing is reported. Without an activity function the
    // transport counts as idle, so onChange is not called.
    if (change.activity != TransportActivity::idle && onChange)
        onChange (change);
    return true;
}

juce::var MidiDeviceChangeNotifier::toVar (const Change& change)
{
    const auto array = [] (const juce::StringArray& names)
    {
        juce::Array<juce::var> values;
        for (const auto& name : names)
            values.add (name);
        return juce::var (values);
    };

    // Any activity other than recording reads as "playing", idle included; handleDeviceList()
    // passes no idle change to onChange.
    return json::object ({ { "added", array (change.added) },
                           { "removed", array (change.removed) },
                           { "activity", change.activity == TransportActivity::recording ? "recording" : "playing" } });
}
} // namespace quillmoor
