/*
 * Turns XML into text in memory, so a file is replaced only with a complete document, and reads
 * one back through a size-bounded reader, reducing every kind of failed read to a null pointer.
 */
#include "pluginscan/XmlFiles.h"

#include "foundation/FileReplacement.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor::pluginscan
{
bool writeXmlAtomically (const juce::XmlElement& xml, const juce::File& target)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    target.getParentDirectory().createDirectory();
    return files::replaceFileContent (target, { static_cast<const char*> (text.getData()), text.getDataSize() }, false);
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, size_t maxBytes)
{
    auto read = untrusted::readXml (file, maxBytes);
    return read.ok() ? std::move (read.element) : nullptr;
}
} // namespace quillmoor::pluginscan
