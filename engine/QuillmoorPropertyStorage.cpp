/*
 * Places the engine's settings and data in the program's own folders and vets the settings file
 * before the framework first opens it. The first getPropertiesFile call makes the check and may
 * move the file; that call and the later ones then hand over to the base class.
 */
#include "engine/QuillmoorPropertyStorage.h"

#include "diagnostics/ProgramLog.h"
#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor::settings
{
QuillmoorPropertyStorage::QuillmoorPropertyStorage (const juce::String& appName) : audioengine::PropertyStorage (appName) {}
QuillmoorPropertyStorage::~QuillmoorPropertyStorage() = default;

juce::File QuillmoorPropertyStorage::getAppPrefsFolder()
{
    return folders::settingsFolder();
}

juce::File QuillmoorPropertyStorage::getAppDataFolder()
{
    return folders::productDataFolder();
}

juce::PropertiesFile& QuillmoorPropertyStorage::getPropertiesFile()
{
    if (! checked)
    {
        // Set before the check, so each storage object makes one attempt, whatever its outcome.
        checked = true;

        // Only a regular, bounded, well-formed and shallow document reaches the framework's
        // reader; anything else is kept aside for a look and the engine starts afresh.
        const auto file = getAppPrefsFolder().getChildFile ("Settings.xml");
        const auto read = untrusted::readXml (file, static_cast<size_t> (maxFileBytes));

        // A missing file counts as normal: nothing is moved or logged.
        if (read.status != untrusted::FileStatus::ok && read.status != untrusted::FileStatus::missing)
        {
            const auto aside = file.getSiblingFile ("Settings.xml.bad");
            // Removes an earlier copy, file or folder, so the newest unusable file takes its
            // place.
            aside.deleteRecursively();
            const bool moved = file.moveFileTo (aside);
            logLine ("[engine] The engine settings file is unusable (" + read.error + "); "
                     + (moved ? "it was kept as " + aside.getFullPathName() + " and the engine starts with empty settings"
                              : juce::String ("it could not be moved aside")));
        }
    }

    return audioengine::PropertyStorage::getPropertiesFile();
}
} // namespace quillmoor::settings
