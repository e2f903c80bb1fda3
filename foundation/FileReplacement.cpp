#include "foundation/FileReplacement.h"

#include <sys/stat.h>

namespace quillmoor::files
{
bool replaceFileContent (const juce::File& file, std::string_view bytes, bool hiddenTemporary, bool ownerOnly)
{
    if (file == juce::File())
        return false;

    juce::TemporaryFile temporary (file, hiddenTemporary ? juce::TemporaryFile::useHiddenFile : 0);
    bool written = false;

    {
        juce::FileOutputStream out (temporary.getFile());

        if (ownerOnly && ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
            return false;

        if (out.openedOk() && out.write (bytes.data(), bytes.size()))
        {
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    // The stream does not report a short write: only a file of the whole length may replace
    // the target.
    written = written && temporary.getFile().getSize() == static_cast<juce::int64> (bytes.size());

    const bool replaced = written && temporary.overwriteTargetFileWithTemporary();
    temporary.getFile().deleteFile();
    return replaced;
}
} // namespace quillmoor::files
