/*
 * Checks when the plug-in cache is written during a scan, what the file looks like, and when it
 * counts as usable. The tests fill the known plug-in list directly instead of scanning, choose the
 * mode with prepareProgressSaving, and ask for a save while moving a manual clock. A marker file
 * beside the cache tells a half-finished first scan from a complete one.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "testing/FailingWrites.h"

using namespace quillmoor::pluginscan::testsupport;

namespace
{
class PluginScannerCacheFile : public ScannerTest
{
protected:
    std::unique_ptr<PluginScanner> makeScannerWithClock()
    {
        PluginScanner::Options options;
        options.clock = &clock;
        return std::make_unique<PluginScanner> (engine, std::move (options));
    }

    juce::File cache() const { return data.getChildFile ("plugin-cache.xml"); }

    void addTypes (int count)
    {
        // Path and unique id differ for each entry, so the list keeps all of them although they
        // share a name.
        for (int i = 0; i < count; ++i)
            engine.getPluginManager().knownPluginList.addType (describePlugin ("VST3", "/p/T" + juce::String (i) + ".vst3", "T", i + 1));
    }

    // Scanners hold a pointer to this clock. They are locals of the test body and so are gone
    // before the fixture destroys it.
    quillmoor::ManualClock clock;
};
} // namespace

TEST_F (PluginScannerCacheFile, ProgressSavesAreThrottledUnlessForcedAndNeverDuringAFullRescan)
{
    const auto scanner = makeScannerWithClock();
    addTypes (1);

    // The interval is counted from this call, so a save is due once the full 10,000 ms have
    // passed.
    scanner->prepareProgressSaving (false, false);
    clock.advance (10000);
    scanner->saveScanProgressIfDue (false);
    ASSERT_TRUE (cache().existsAsFile());
    // The file is removed after each save so that its presence later proves a new one.
    ASSERT_TRUE (cache().deleteFile());

    clock.advance (9999);
    scanner->saveScanProgressIfDue (false);
    EXPECT_FALSE (cache().exists()) << "9,999 ms after the last save";
    scanner->saveScanProgressIfDue (true);
    EXPECT_TRUE (cache().existsAsFile());
    ASSERT_TRUE (cache().deleteFile());

    // In a full rescan even a forced save writes nothing, and the time of the last save stays as
    // it was prepared.
    scanner->prepareProgressSaving (true, false);
    const auto preparedAt = scanner->getLastProgressSaveMs();
    clock.advance (20000);
    scanner->saveScanProgressIfDue (true);
    EXPECT_FALSE (cache().exists());
    EXPECT_EQ (scanner->getLastProgressSaveMs(), preparedAt);
}

TEST_F (PluginScannerCacheFile, AFirstScanLeavesItsMarkerAndTheCacheIsTheListXml)
{
    const auto scanner = makeScannerWithClock();
    addTypes (12);
    // The second flag marks a first scan. Its saves leave the marker, so hasPluginCache says no
    // although the cache file is there.
    scanner->prepareProgressSaving (false, true);

    ::testing::internal::CaptureStdout();
    scanner->saveScanProgressIfDue (true);
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_NE (output.find ("[PluginScanner] scanLog progressSaved types=12\n"), std::string::npos) << output;
    juce::MemoryBlock marker;
    ASSERT_TRUE (scanner->getFirstScanIncompleteFile().loadFileAsData (marker));
    EXPECT_EQ (marker.toString(), "A first plug-in scan was saved part-way; it is not finished.\r\n");
    EXPECT_FALSE (scanner->hasPluginCache());

    // An outside parser confirms that the file is well-formed XML, so /usr/bin/xmllint must be
    // installed where this runs.
    const auto lint = quillmoor::testing::runToEnd ({ "/usr/bin/xmllint", "--noout", cache().getFullPathName() });
    EXPECT_EQ (lint.exitCode, 0) << lint.errors;
    const auto text = cache().loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n<KNOWNPLUGINS>\r\n")) << text.substring (0, 200);
    EXPECT_EQ (juce::parseXML (cache())->getNumChildElements(), 12);
}

TEST_F (PluginScannerCacheFile, HasPluginCacheWantsACacheFileAndNoMarkerFile)
{
    struct Case
    {
        const char* what;
        bool cacheAsFolder, marker, markerAsFolder, expected;
    };

    // Both checks look for plain files: a folder in the marker's place does not spoil a cache, and
    // a folder in the cache's place is none.
    const Case cases[] = {
        { "cache", false, false, false, true },
        { "cache and marker", false, true, false, false },
        { "cache and marker folder", false, false, true, true },
        { "cache folder", true, false, false, false },
    };

    for (const auto& c : cases)
    {
        SetUp();
        const auto scanner = makeScannerWithClock();
        ASSERT_TRUE (c.cacheAsFolder ? cache().createDirectory().wasOk() : cache().replaceWithText ("<KNOWNPLUGINS/>"));

        if (c.marker)
        {
            ASSERT_TRUE (scanner->getFirstScanIncompleteFile().replaceWithText ("x"));
        }

        if (c.markerAsFolder)
        {
            ASSERT_TRUE (scanner->getFirstScanIncompleteFile().createDirectory().wasOk());
        }

        EXPECT_EQ (scanner->hasPluginCache(), c.expected) << c.what;
    }
}

TEST_F (PluginScannerCacheFile, AFailedWriteKeepsTheOldCacheAndLogsNothing)
{
    const auto scanner = makeScannerWithClock();
    addTypes (2);
    ASSERT_TRUE (cache().replaceWithText ("<KNOWNPLUGINS/>"));

    {
        // The failure is limited to this block, so the old content is read back under normal
        // conditions.
        quillmoor::testing::FailingWrites failing (data);
        scanner->saveScanProgressIfDue (true);
    }

    EXPECT_EQ (cache().loadFileAsString(), "<KNOWNPLUGINS/>");
    EXPECT_FALSE (scanner->getRescanDebugLog().contains ("progressSaved"));
    // The one remaining file is the old cache.
    EXPECT_EQ (data.findChildFiles (juce::File::findFiles, false).size(), 1) << "no temporary file is left";
}
