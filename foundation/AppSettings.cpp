#include "foundation/AppSettings.h"

#include "foundation/Folders.h"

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

std::unique_ptr<juce::PropertiesFile> openAppSettings()
{
    // The framework's default place on Linux would be ~/Quillmoor Pro: the file is named
    // explicitly so that it lives in the XDG settings folder instead.
    return std::make_unique<juce::PropertiesFile> (appSettingsFile (folders::settingsFolder()), appSettingsOptions());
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
