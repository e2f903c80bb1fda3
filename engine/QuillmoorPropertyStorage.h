#pragma once

#include "audioengine/engine/PropertyStorage.h"

namespace quillmoor::settings
{
/** The engine's settings file, "Settings.xml" in the program's settings folder. The file is
    untrusted: before the engine reads it, a file that is not a regular file, is too large or
    is not a well-formed, shallow XML document is moved aside (as "Settings.xml.bad") so the
    engine starts from empty settings instead of failing. */
class QuillmoorPropertyStorage final : public audioengine::PropertyStorage
{
public:
    explicit QuillmoorPropertyStorage (const juce::String& appName);
    ~QuillmoorPropertyStorage() override;

    /** The settings folder of the program (`folders::settingsFolder`). */
    juce::File getAppPrefsFolder() override;
    /** The product data folder (`folders::productDataFolder`). */
    juce::File getAppDataFolder() override;

    juce::PropertiesFile& getPropertiesFile() override;

    /** The largest settings file read, in bytes. */
    static constexpr juce::int64 maxFileBytes = 4 * 1024 * 1024;

private:
    bool checked = false;
};
} // namespace quillmoor::settings
