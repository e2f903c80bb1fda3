#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::asio
{
/** The words of a device name: lower case, split at every character that is neither a
    letter nor a digit. */
juce::StringArray wordsOf (const juce::String& text);

/** True for a generic or virtual ASIO driver ("ASIO4ALL", "FlexASIO", "Voicemeeter"...). */
bool isGenericAsioDriver (const juce::String& name);

/** Words too common in device names to tell one maker from another. */
extern const juce::StringArray genericWords;

/** The first driver whose distinctive words (three letters or more, not generic) begin a
    word of the default output's name; generic drivers are skipped. */
std::optional<juce::String> matchDriverToOutput (const juce::StringArray& driverNames, const juce::String& defaultOutput);
} // namespace quillmoor::asio
