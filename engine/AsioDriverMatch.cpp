/*
 * Picks the ASIO driver that seems to belong to the default output device by comparing words in
 * their names. Generic drivers are skipped, the rest are reduced to their distinctive words, and
 * the first driver in list order with a hit is returned in its original spelling.
 */
#include "engine/AsioDriverMatch.h"

namespace quillmoor::asio
{
// Entries must be lower case, because the lookup is case-sensitive and wordsOf returns lower-case
// words.
const juce::StringArray genericWords { "asio", "usb", "audio", "driver", "drivers", "device", "devices", "interface", "sound",
                                       "speakers", "speaker", "headphones", "headphone", "line", "output", "outputs", "input", "inputs",
                                       "out", "in", "pro", "hd", "series", "low", "latency", "multi", "client", "x64", "x86", "64", "32",
                                       "bit", "for", "the", "and", "with", "high", "definition", "digital", "analog", "monitor",
                                       "monitors", "main" };

juce::StringArray wordsOf (const juce::String& text)
{
    juce::String spaced;
    for (auto c : text.toLowerCase())
        spaced += juce::CharacterFunctions::isLetterOrDigit (c) ? c : juce::juce_wchar (' ');

    juce::StringArray words;
    // Neighbouring separators leave empty tokens, which are removed next.
    words.addTokens (spaced, " ", {});
    words.removeEmptyStrings();
    return words;
}

bool isGenericAsioDriver (const juce::String& name)
{
    const auto lower = name.toLowerCase();

    // Markers match anywhere in the lower-cased name, even inside a longer word.
    for (const auto* marker : { "asio4all", "asio 4 all", "flexasio", "asio2wasapi", "fl studio", "realtek", "generic low latency",
                                "steinberg built-in", "built-in asio", "magix", "voicemeeter", "vb-audio", "virtual", "wasapi" })
        if (lower.contains (marker))
            return true;

    return false;
}

std::optional<juce::String> matchDriverToOutput (const juce::StringArray& driverNames, const juce::String& defaultOutput)
{
    if (defaultOutput.isEmpty())
        return std::nullopt;

    const auto outputWords = wordsOf (defaultOutput);

    for (const auto& driver : driverNames)
    {
        if (isGenericAsioDriver (driver))
            continue;

        juce::StringArray distinctive;
        for (const auto& word : wordsOf (driver))
            if (word.length() >= 3 && ! genericWords.contains (word))
                distinctive.addIfNotAlreadyThere (word);

        // The test runs one way: driver word "acme" matches output word "acme2", but "acme2" does
        // not match "acme".
        for (const auto& word : distinctive)
            for (const auto& outputWord : outputWords)
                if (outputWord.startsWith (word))
                    return driver;
    }

    return std::nullopt;
}
} // namespace quillmoor::asio
