#pragma once

#include <juce_core/juce_core.h>

/** Character classes of the whole Unicode range, independent of the process locale (the
    C library's own classes follow the global locale, which the program never sets, and
    then know ASCII only). Any thread. */
namespace quillmoor::unicode
{
/** True for a letter or digit of any script: "A", "é", "東", "٣"; false for spaces,
    punctuation, symbols and emoji. */
bool isLetterOrDigit (juce::juce_wchar character) noexcept;

/** The lower-case form of a character of any script; characters without one unchanged. */
juce::juce_wchar toLowerCase (juce::juce_wchar character) noexcept;
} // namespace quillmoor::unicode
