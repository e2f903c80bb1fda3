#include "pluginscan/XmlFiles.h"

#include "foundation/UntrustedFile.h"

namespace quillmoor::pluginscan
{
bool writeXmlAtomically (const juce::XmlElement& xml, const juce::File& target)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text);

    target.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary (target);
    bool written = false;

    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.openedOk())
        {
            out.write (text.getData(), text.getDataSize());
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    // The stream does not report a short write (a full disk, a file size limit): only a
    // temporary file of the whole length may replace the target.
    written = written && temporary.getFile().getSize() == static_cast<juce::int64> (text.getDataSize());

    const bool replaced = written && temporary.overwriteTargetFileWithTemporary();
    temporary.getFile().deleteFile();
    return replaced;
}

std::unique_ptr<juce::XmlElement> readXmlFile (const juce::File& file, size_t maxBytes)
{
    auto read = untrusted::readXml (file, maxBytes);
    return read.ok() ? std::move (read.element) : nullptr;
}
} // namespace quillmoor::pluginscan
