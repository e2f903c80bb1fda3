#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::devices
{
/** Whether an input device carries no real microphone, so that silence from it is normal:
    an ALSA card whose driver is "Loopback" or "Dummy", or a JACK client other than
    "system". An empty or unknown name is not virtual.

    An ALSA device is matched to its card by the card's name, which begins the device name;
    the cards and their drivers are read from `alsaCardsList` (the kernel's card list,
    "/proc/asound/cards"; tests pass a file of their own). */
bool isVirtualInputDevice (const juce::String& deviceName, const juce::String& driverTypeName,
                           const juce::File& alsaCardsList = juce::File ("/proc/asound/cards"));
} // namespace quillmoor::devices
