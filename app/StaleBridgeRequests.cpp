#include "app/StaleBridgeRequests.h"

namespace quillmoor
{
bool isBridgeRequestFileName (const juce::String& name)
{
    static const juce::String prefix ("request-"), suffix (".json");

    if (name.length() != prefix.length() + 32 + suffix.length() || ! name.startsWith (prefix) || ! name.endsWith (suffix))
        return false;

    return name.substring (prefix.length(), prefix.length() + 32).containsOnly ("0123456789abcdefABCDEF");
}

void sweepStaleBridgeRequests (const juce::File& folder, std::filesystem::file_time_type cutoff)
{
    namespace fs = std::filesystem;
    std::error_code error;

    // A folder that is a link would lead the sweep outside the program's folders.
    const fs::path root (folder.getFullPathName().toStdString());
    if (! fs::is_directory (fs::symlink_status (root, error)))
        return;

    for (fs::directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
    {
        std::error_code entryError;
        // The entry itself must be a regular file: a link is never followed out of the folder.
        if (! it->is_regular_file (entryError) || it->is_symlink (entryError))
            continue;

        if (! isBridgeRequestFileName (juce::String (it->path().filename().string())))
            continue;

        const auto written = fs::last_write_time (it->path(), entryError);
        if (! entryError && written < cutoff)
            fs::remove (it->path(), entryError);
    }
}
} // namespace quillmoor
