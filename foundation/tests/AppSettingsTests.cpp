#include "foundation/AppSettings.h"
#include "foundation/Folders.h"

#include <gtest/gtest.h>

using namespace quillmoor;

TEST (AppSettings, LivesInTheXdgSettingsFolder)
{
    const auto expected = folders::settingsFolder().getChildFile ("Quillmoor Pro.settings");
    EXPECT_EQ (settings::openAppSettings()->getFile(), expected);
    EXPECT_EQ (settings::appSettingsFile (juce::File ("/x/y")).getFullPathName(), "/x/y/Quillmoor Pro.settings");
    EXPECT_TRUE (expected.getFullPathName().startsWith (juce::String (std::getenv ("XDG_CONFIG_HOME"))));
}

TEST (AppSettings, FirstRunReadsDefaultsAndTheFirstWriteCreatesTheFile)
{
    const auto file = settings::openAppSettings()->getFile();
    ASSERT_FALSE (file.exists());

    auto first = settings::openAppSettings();
    EXPECT_EQ (first->getValue ("quillmoorChosenDriverType", "ALSA"), "ALSA");
    EXPECT_TRUE (first->getBoolValue ("autoLowLatencyMonitoring", true));

    EXPECT_TRUE (settings::writeValue (*first, "quillmoorChosenDriverType", "JACK"));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_NE (juce::parseXML (file), nullptr);
}

TEST (AppSettings, OpensSeeEachOthersSavedWritesAndVoidRemovesAKey)
{
    auto writer = settings::openAppSettings();
    auto earlyReader = settings::openAppSettings();

    ASSERT_TRUE (settings::writeValue (*writer, "pluginSearchFolders", "/a\n/b"));
    ASSERT_TRUE (settings::writeValue (*writer, "autoLowLatencyMonitoring", true));

    EXPECT_EQ (settings::openAppSettings()->getValue ("pluginSearchFolders"), "/a\n/b");
    EXPECT_FALSE (earlyReader->containsKey ("pluginSearchFolders"));

    ASSERT_TRUE (settings::writeValue (*writer, "pluginSearchFolders", juce::var()));
    auto after = settings::openAppSettings();
    EXPECT_FALSE (after->containsKey ("pluginSearchFolders"));
    EXPECT_TRUE (after->getBoolValue ("autoLowLatencyMonitoring"));

    // Keys are case-sensitive.
    EXPECT_FALSE (after->containsKey ("AutoLowLatencyMonitoring"));
}
