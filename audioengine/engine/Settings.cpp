/*
 * Stores engine settings as text in one XML properties file and finds the folders for settings and
 * data. Every access turns its SettingID into a key and goes through getPropertiesFile(), which
 * opens the file on first use, so an override of the file or its folder applies to all of them.
 * Engine warnings go to the log.
 */
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/SettingID.h"
#include "audioengine/engine/UIBehaviour.h"

namespace audioengine
{
// These strings are the keys in users' settings files. Changing one leaves the value saved under
// the old key unread, and the setting falls back to its default.
juce::String getSettingName (SettingID id)
{
    // Without a default label, compilers can warn when a new SettingID has no case here.
    switch (id)
    {
        case SettingID::clickTrackSampleBig:           return "clickTrackSampleBig";
        case SettingID::clickTrackSampleSmall:         return "clickTrackSampleSmall";
        case SettingID::lastClickTrackLevel:           return "lastClickTrackLevel";
        case SettingID::countInMode:                   return "countInMode";
        case SettingID::useSeparateProcessForScanning: return "useSeparateProcessForScanning";
        case SettingID::audio_device_setup:            return "audio_device_setup";
        case SettingID::graphThreads:                  return "graphThreads";
        case SettingID::renderGraphThreads:            return "renderGraphThreads";
    }

    jassertfalse;
    return {};
}

//==============================================================================
PropertyStorage::PropertyStorage (juce::String appName) : applicationName (std::move (appName)) {}
PropertyStorage::~PropertyStorage() = default;

juce::File PropertyStorage::getAppPrefsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile (applicationName);
}

juce::File PropertyStorage::getAppDataFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset or relative variable is ignored. For an application named "Engine", "/data" gives
    // /data/Engine, while "data" gives .local/share/Engine in the home folder.
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg)
                                                       : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile (applicationName);
}

juce::PropertiesFile& PropertyStorage::getPropertiesFile()
{
    // Opened here and not in the constructor, where a call to the virtual getAppPrefsFolder()
    // would not reach an override.
    if (propertiesFile == nullptr)
    {
        auto folder = getAppPrefsFolder();
        folder.createDirectory();

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Each change restarts this delay, so a burst of changes is written once, two seconds
        // after the last. Destroying the file object writes what is still pending.
        options.millisecondsBeforeSaving = 2000;

        auto file = folder.getChildFile ("Settings.xml");
        juce::Logger::writeToLog ("Settings file: " + file.getFullPathName());
        propertiesFile = std::make_unique<juce::PropertiesFile> (file, options);
    }

    return *propertiesFile;
}

juce::var PropertyStorage::getProperty (SettingID id, const juce::var& defaultValue)
{
    auto& file = getPropertiesFile();
    auto key = getSettingName (id);
    // Testing for the key keeps a stored empty value distinct from an absent one. Stored values
    // return as text, while the default keeps its own type, so callers must convert.
    return file.containsKey (key) ? juce::var (file.getValue (key)) : defaultValue;
}

void PropertyStorage::setProperty (SettingID id, const juce::var& value)
{
    getPropertiesFile().setValue (getSettingName (id), value);
}

std::unique_ptr<juce::XmlElement> PropertyStorage::getXmlProperty (SettingID id)
{
    // Null when the key is absent or its text does not parse as XML.
    return getPropertiesFile().getXmlValue (getSettingName (id));
}

void PropertyStorage::setXmlProperty (SettingID id, const juce::XmlElement& xml)
{
    // Passing the address selects the overload that writes the element out as text; the caller
    // keeps its element.
    getPropertiesFile().setValue (getSettingName (id), &xml);
}

void PropertyStorage::removeProperty (SettingID id)
{
    // From here on getProperty() returns the caller's default again.
    getPropertiesFile().removeValue (getSettingName (id));
}

//==============================================================================
void UIBehaviour::showWarningMessage (const juce::String& message)
{
    juce::Logger::writeToLog ("Engine warning: " + message);
}
} // namespace audioengine
