/*
 * Reads evidence files within a byte limit and hands them on as text or JSON, with a failed read
 * reported as an absent value.
 */
#include "pluginscan/EvidenceFiles.h"

#include "foundation/UntrustedFile.h"

namespace quillmoor::pluginevidence
{
bool existsAsFile (const juce::File& file)
{
    return file != juce::File() && file.existsAsFile();
}

std::optional<std::string> readText (const juce::File& file, std::int64_t maxBytes)
{
    auto read = untrusted::readFile (file, static_cast<size_t> (maxBytes));

    if (! read.ok())
        return std::nullopt;

    return std::move (read.bytes);
}

juce::var readJson (const juce::File& file, std::int64_t maxBytes)
{
    auto read = untrusted::readJson (file, static_cast<size_t> (maxBytes), jsonLimits);
    return read.ok() ? read.value : juce::var();
}

juce::String textOf (const juce::var& value)
{
    // Objects, arrays and null fall through to empty text, so callers can treat a wrongly typed
    // property like a missing one.
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();

    return {};
}

} // namespace quillmoor::pluginevidence
