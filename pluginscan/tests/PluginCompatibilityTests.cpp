/*
 * Checks the cache that maps each VST3 bundle to the old plug-in IDs its moduleinfo.json names. A
 * refresh gets the bundles found and those just scanned, reads the ones that are scanned or
 * unknown, drops the ones no longer found and saves only if something changed. The tests tell
 * reading from writing by the returned count and by the inode of the cache file.
 */
#include "pluginscan/PluginCompatibility.h"

#include "testing/FailingWrites.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmoor::pluginscan;

namespace
{
struct Fixture
{
    // Members are initialised in the order of declaration and each path builds on the one before,
    // so this order matters. The data folder itself is not created here.
    juce::File root = quillmoor::testing::makeTempFolder();
    juce::File data = root.getChildFile ("data");
    juce::File cacheFile = data.getChildFile (compatibilityFileName);
    juce::StringArray bundles;

    Fixture()
    {
        for (const auto* name : { "One", "Two", "Three" })
        {
            const auto bundle = root.getChildFile (juce::String (name) + ".vst3");
            const auto info = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
            EXPECT_TRUE (info.getParentDirectory().createDirectory());
            // The name's length supplies the last of 32 hex digits: One and Two both end in 3,
            // Three in 5.
            EXPECT_TRUE (info.replaceWithText (R"({"Compatibility": [{"Old": ["abcdef0123456789abcdef012345678)" + juce::String (std::strlen (name)) + R"("]}]})"));
            bundles.add (bundle.getFullPathName());
        }
    }

    ino_t inode() const
    {
        // A file replaced through a temporary one gets a new inode, so an unchanged inode shows
        // that no save took place even when the text would be the same. For a missing file the
        // zeroed struct gives 0.
        struct stat info {};
        ::stat (cacheFile.getFullPathName().toRawUTF8(), &info);
        return info.st_ino;
    }

    int filesInData() const { return data.getNumberOfChildFiles (juce::File::findFiles); }
};
} // namespace

TEST (PluginCompatibility, OnlyScannedOrNewBundlesAreReadAndOnlyAChangeIsWritten)
{
    Fixture f;
    CompatibilityCache cache (f.cacheFile);
    EXPECT_EQ (cache.refresh (f.bundles, f.bundles), 3);
    // IDs are written in lower case in the bundle and stored in upper case.
    EXPECT_EQ (cache.getIdsByBundle().at (f.bundles[0]), juce::StringArray ("ABCDEF0123456789ABCDEF0123456783"));

    const auto text = f.cacheFile.loadFileAsString();
    EXPECT_TRUE (text.contains ("<OLD id=\"ABCDEF0123456789ABCDEF0123456785\"/>")) << text;
    const auto inode = f.inode();

    // A later scan in which every bundle is up to date: nothing read, nothing written.
    CompatibilityCache reloaded (f.cacheFile);
    EXPECT_EQ (reloaded.refresh (f.bundles, {}), 0);
    EXPECT_EQ (f.inode(), inode);
    EXPECT_EQ (f.cacheFile.loadFileAsString(), text);
    EXPECT_EQ (f.filesInData(), 1) << "no temporary file";

    // A bundle on the scan list is read again even though it has an entry.
    EXPECT_EQ (reloaded.refresh (f.bundles, { f.bundles[1] }), 1);
    EXPECT_EQ (f.inode(), inode) << "read, but unchanged";

    // A bundle that is no longer found loses its entry.
    EXPECT_EQ (reloaded.refresh ({ f.bundles[0], f.bundles[2] }, {}), 0);
    EXPECT_NE (f.inode(), inode);
    EXPECT_FALSE (f.cacheFile.loadFileAsString().contains ("Two.vst3"));
    EXPECT_EQ (reloaded.getIdsByBundle().size(), 2u);
}

TEST (PluginCompatibility, TheFileLoadsInAnyLetterCaseAndRejectsOtherRoots)
{
    Fixture f;
    ASSERT_TRUE (f.data.createDirectory());
    // The ID of the wrong length and the entry with an empty path are dropped. B stays with no
    // IDs, since an entry also records that the bundle has been read.
    ASSERT_TRUE (f.cacheFile.replaceWithText (R"(<plugin_compatibility version="1"><vst3 file="/p/A.vst3"><old id="abcdef0123456789abcdef0123456789"/>)"
                                              R"(<OLD id="short"/></vst3><VST3 file=""/><VST3 file="/p/B.vst3"/></plugin_compatibility>)"));

    CompatibilityCache cache (f.cacheFile);
    ASSERT_EQ (cache.getIdsByBundle().size(), 2u);
    EXPECT_EQ (cache.getIdsByBundle().at ("/p/A.vst3"), juce::StringArray ("ABCDEF0123456789ABCDEF0123456789"));
    EXPECT_TRUE (cache.getIdsByBundle().at ("/p/B.vst3").isEmpty());
    // Tidying up while loading does not count as a change to save.
    EXPECT_FALSE (cache.isDirty());

    for (const char* text : { "<OTHER><VST3 file=\"/p/A.vst3\"/></OTHER>", "not xml", "" })
    {
        ASSERT_TRUE (f.cacheFile.replaceWithText (text));
        EXPECT_TRUE (CompatibilityCache (f.cacheFile).getIdsByBundle().empty()) << text;
    }
}

TEST (PluginCompatibility, AFailedWriteIsRepeatedByTheNextRefresh)
{
    Fixture f;
    ASSERT_TRUE (f.data.createDirectory());
    CompatibilityCache cache (f.cacheFile);

    {
        // Writes fail only while this object lives, so the inner scope must close before the
        // retry.
        const quillmoor::testing::FailingWrites failing (f.data);
        EXPECT_EQ (cache.refresh (f.bundles, f.bundles), 3);
    }

    EXPECT_TRUE (cache.isDirty());
    EXPECT_FALSE (f.cacheFile.exists());
    EXPECT_EQ (f.filesInData(), 0);

    // The scan list is empty and nothing is read again. The entries kept in memory from the failed
    // attempt are what gets saved, because the cache is still dirty.
    EXPECT_EQ (cache.refresh (f.bundles, {}), 0);
    EXPECT_FALSE (cache.isDirty());
    EXPECT_TRUE (f.cacheFile.loadFileAsString().contains ("One.vst3"));
}
