#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::pluginscan
{
/** Writes `xml` to a temporary file beside `target` in the framework's default text format
    (XML declaration, lines wrapped at 60, CR LF line ends) and only then moves it over
    `target`, creating the folder first. On failure the target is left as it was and no
    temporary file remains. Any thread. */
bool writeXmlAtomically (const juce::XmlElement& xml, const juce::File& target);

/** The document element of an XML file another run (or anyone) may have written: a regular
    file of at most `maxBytes`, depth-limited parsing; null when it is missing or unusable. */
std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, size_t maxBytes);
} // namespace quillmoor::pluginscan
