/*
 * Decides from a device's name and driver type whether its silence is to be expected, reading the
 * card list afresh for each ALSA query. A missing or unreadable list yields no cards, and so the
 * answer false.
 */
#include "devices/VirtualInputTest.h"

namespace quillmoor::devices
{
namespace
{
/** A card of the kernel's list: " 0 [Loopback       ]: Loopback - Loopback". */
struct AlsaCard
{
    juce::String driver, name;
};

std::vector<AlsaCard> readAlsaCards (const juce::File& list)
{
    std::vector<AlsaCard> cards;

    // A small kernel text (its size reads as 0, so the read itself is bounded).
    juce::FileInputStream stream (list);
    juce::MemoryBlock text;
    if (! list.existsAsFile() || ! stream.openedOk())
        return cards;

    stream.readIntoMemoryBlock (text, 64 * 1024);
    juce::StringArray lines;
    lines.addLines (text.toString());

    for (const auto& line : lines)
    {
        // Without "]:" this is empty and the line is skipped. The text after it splits at the
        // first " - " into driver and name.
        const auto afterId = line.fromFirstOccurrenceOf ("]:", false, false);
        if (line.contains ("[") && afterId.contains (" - "))
            cards.push_back ({ afterId.upToFirstOccurrenceOf (" - ", false, false).trim(),
                               afterId.fromFirstOccurrenceOf (" - ", false, false).trim() });
    }

    return cards;
}
} // namespace

bool isVirtualInputDevice (const juce::String& deviceName, const juce::String& driverTypeName, const juce::File& alsaCardsList)
{
    if (deviceName.isEmpty())
        return false;

    if (driverTypeName == "JACK")
        return deviceName != "system";

    if (driverTypeName != "ALSA")
        return false;

    // The first card whose name begins the device name decides. Unnamed cards are passed over,
    // because every string starts with the empty one.
    for (const auto& card : readAlsaCards (alsaCardsList))
        if (card.name.isNotEmpty() && deviceName.startsWith (card.name))
            return card.driver == "Loopback" || card.driver == "Dummy";

    return false;
}
} // namespace quillmoor::devices
