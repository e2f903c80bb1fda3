#include "foundation/AppSettings.h"

#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"

#include <cstdio>
#include <iostream>

namespace quillmoor::settings
{
juce::PropertiesFile::Options appSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = folders::productName;
    options.filenameSuffix = "settings";
    options.folderName = folders::productName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File appSettingsFile (const juce::File& folder)
{
    return folder.getChildFile (juce::String (folders::productName) + ".settings");
}

std::unique_ptr<juce::PropertiesFile> openCheckedPropertiesFile (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    // The framework reads the file itself, blocking on a FIFO, without a size bound and
    // recursively: it only gets a file that has passed the bounded reader.
    const auto check = untrusted::readXml (file, maxSettingsFileBytes);

    if (! check.ok() && check.status != untrusted::FileStatus::missing)
    {
        const auto keptAside = file.getSiblingFile (file.getFileName() + ".corrupt");
        const bool moved = std::rename (file.getFullPathName().toRawUTF8(), keptAside.getFullPathName().toRawUTF8()) == 0;

        std::cout << "[Quillmoor][settings] " << check.error << "; "
                  << (moved ? "kept as " + keptAside.getFileName() : juce::String ("it could not be moved aside"))
                  << ", the settings start from their defaults" << std::endl;

        // Still in the way: this run uses defaults it never saves, and the file is left
        // as it is for the user.
        if (! moved)
        {
            auto unsaved = options;
            unsaved.doNotSave = true;
            return std::make_unique<juce::PropertiesFile> (keptAside.getNonexistentSibling(), unsaved);
        }
    }

    return std::make_unique<juce::PropertiesFile> (file, options);
}

std::unique_ptr<juce::PropertiesFile> openAppSettings()
{
    // The framework's default place on Linux would be ~/Quillmoor Pro: the file is named
    // explicitly so that it lives in the XDG settings folder instead.
    return openCheckedPropertiesFile (appSettingsFile (folders::settingsFolder()), appSettingsOptions());
}

bool writeValue (juce::PropertiesFile& file, const juce::String& key, const juce::var& value)
{
    if (value.isVoid())
    {
        if (! file.containsKey (key))
            return true;

        file.removeValue (key);
    }
    else
    {
        file.setValue (key, value);
    }

    return file.saveIfNeeded();
}
} // namespace quillmoor::settings
