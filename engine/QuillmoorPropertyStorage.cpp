#include "engine/QuillmoorPropertyStorage.h"

#include "foundation/Folders.h"

namespace quillmoor::settings
{
QuillmoorPropertyStorage::QuillmoorPropertyStorage (const juce::String& appName) : audioengine::PropertyStorage (appName) {}
QuillmoorPropertyStorage::~QuillmoorPropertyStorage() = default;

juce::File QuillmoorPropertyStorage::getAppPrefsFolder()
{
    return folders::settingsFolder();
}

juce::PropertiesFile& QuillmoorPropertyStorage::getPropertiesFile()
{
    return audioengine::PropertyStorage::getPropertiesFile();
}
} // namespace quillmoor::settings
