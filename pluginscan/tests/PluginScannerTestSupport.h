#pragma once

#include "audioengine/engine/Engine.h"
#include "foundation/AppSettings.h"
#include "foundation/Folders.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginScanner.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::pluginscan::testsupport
{
/** A description of one plug-in file, enough for the list and the copy group keys. */
inline juce::PluginDescription describePlugin (const juce::String& format, const juce::String& file, const juce::String& name,
                                               int uid, const juce::String& maker = "Maker")
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.name = name;
    d.descriptiveName = name;
    d.manufacturerName = maker;
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    d.category = "Effect";
    d.version = "1.0";
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

/** A fresh data folder and settings file for every test, and an engine made for the test. */
class ScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data.deleteRecursively();
        ASSERT_TRUE (data.createDirectory());
        settings::appSettingsFile (folders::settingsFolder()).deleteFile();
    }

    void TearDown() override { data.deleteRecursively(); }

    /** A scanner whose previous run ended cleanly, uncleanly, or has no record. */
    std::unique_ptr<PluginScanner> makeScanner (std::optional<bool> previousRunClean = false)
    {
        PluginScanner::Options options;
        options.previousRunEndedCleanly = [previousRunClean] { return previousRunClean; };
        return std::make_unique<PluginScanner> (engine, std::move (options));
    }

    /** Writes "plugin-cache.xml" as the list writes it. */
    void writeCache (const juce::Array<juce::PluginDescription>& types, const juce::StringArray& refused = {})
    {
        juce::KnownPluginList list;

        for (const auto& t : types)
            list.addType (t);

        for (const auto& file : refused)
            list.addToBlacklist (file);

        ASSERT_TRUE (list.createXml()->writeTo (data.getChildFile ("plugin-cache.xml")));
    }

    /** A bundle folder that exists. */
    juce::File makeBundle (const juce::String& name)
    {
        const auto bundle = bundles.getChildFile (name);
        EXPECT_TRUE (bundle.createDirectory());
        return bundle;
    }

    void writeText (const juce::String& name, const juce::String& text)
    {
        ASSERT_TRUE (data.getChildFile (name).replaceWithText (text, false, false, nullptr));
    }

    /** Records one failure of `file` in a process of its own, so that each call is another run. */
    void rememberFailure (const juce::String& file, const juce::String& reason, const juce::String& name, int runs = 1)
    {
        for (int i = 0; i < runs; ++i)
        {
            const auto tool = quillmoor::testing::runToEnd ({ quillmoor::testing::testProgram ("qm_pluginscan_memory_tool").getFullPathName(), data.getChildFile (failureFileName).getFullPathName(),
                                                              "remember", "VST3", file, reason, name });
            ASSERT_EQ (tool.exitCode, 0) << tool.errors;
        }
    }

    static juce::StringArray idsOf (const juce::Array<juce::PluginDescription>& types)
    {
        juce::StringArray ids;

        for (const auto& t : types)
            ids.add (t.fileOrIdentifier);

        ids.sort (false);
        return ids;
    }

    const juce::File data = applicationDataFolder();
    const juce::File bundles = quillmoor::testing::makeTempFolder ("bundles");
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Scanner Tests"), nullptr, nullptr };
};
} // namespace quillmoor::pluginscan::testsupport
