#include "diagnostics/DiagnosticFiles.h"

namespace quillmoor::diagnostics
{
juce::String timeText (std::int64_t unixMs)
{
    return juce::Time (unixMs).toISO8601 (true);
}

std::int64_t parseTimeText (const juce::String& text)
{
    if (text.isEmpty())
        return 0;

    return juce::Time::fromISO8601 (text).toMilliseconds();
}

bool existsAsFile (const juce::File& file)
{
    return file != juce::File() && file.existsAsFile();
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

juce::var readJsonFile (const juce::File& file)
{
    if (! existsAsFile (file))
        return {};

    juce::var parsed;

    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed())
        return {};

    return parsed;
}
} // namespace quillmoor::diagnostics
