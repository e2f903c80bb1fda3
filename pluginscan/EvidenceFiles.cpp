#include "pluginscan/EvidenceFiles.h"

namespace quillmoor::pluginevidence
{
bool existsAsFile (const juce::File& file)
{
    return file != juce::File() && file.existsAsFile();
}

std::optional<std::string> readText (const juce::File& file, std::int64_t maxBytes)
{
    if (! existsAsFile (file) || file.getSize() > maxBytes)
        return std::nullopt;

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes) || static_cast<std::int64_t> (bytes.getSize()) > maxBytes)
        return std::nullopt;

    return bytes.toString().toStdString();
}

juce::var readJson (const juce::File& file, std::int64_t maxBytes)
{
    const auto text = readText (file, maxBytes);

    if (! text.has_value())
        return {};

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())), parsed).failed())
        return {};

    return parsed;
}

juce::String textOf (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();

    return {};
}

bool replaceFileContent (const juce::File& file, const std::string& bytes)
{
    if (file == juce::File())
        return false;

    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.data(), bytes.size()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace quillmoor::pluginevidence
