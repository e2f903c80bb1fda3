#pragma once

#include "audioengine/engine/SettingID.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace audioengine
{
/** Where the engine keeps its settings: an XML properties file in the program's
    preferences folder. The program may override the folder or the file. */
class PropertyStorage
{
public:
    explicit PropertyStorage (juce::String appName);
    virtual ~PropertyStorage();

    const juce::String& getApplicationName() const { return applicationName; }

    /** Default: the user's application-data folder / application name. */
    virtual juce::File getAppPrefsFolder();

    /** Where the engine keeps data it makes (recordings of an Edit without a file).
        Default: $XDG_DATA_HOME (else ~/.local/share) / application name; never the
        preferences folder. */
    virtual juce::File getAppDataFolder();

    /** Default: prefs folder / "Settings.xml", opened once (XML), logged once. */
    virtual juce::PropertiesFile& getPropertiesFile();

    juce::var getProperty (SettingID, const juce::var& defaultValue = {});
    void setProperty (SettingID, const juce::var& value);
    std::unique_ptr<juce::XmlElement> getXmlProperty (SettingID);
    void setXmlProperty (SettingID, const juce::XmlElement&);
    void removeProperty (SettingID);

private:
    juce::String applicationName;
    std::unique_ptr<juce::PropertiesFile> propertiesFile;

    JUCE_DECLARE_NON_COPYABLE (PropertyStorage)
};
} // namespace audioengine
