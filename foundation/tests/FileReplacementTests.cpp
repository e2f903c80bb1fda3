/*
 * Swaps the content of one JSON file three ways: a small text that succeeds, a larger one while
 * writes in the folder are made to fail, and the same larger one once they work again. After the
 * failures the old text must still be there, alone in its folder.
 */
#include "foundation/FileReplacement.h"

#include "testing/FailingWrites.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

TEST (FileReplacement, ReplacesWholeOrLeavesTheOldFileAndNoTemporaryFile)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    const auto file = folder.getChildFile ("state.json");

    ASSERT_TRUE (quillmoor::files::replaceFileContent (file, "{\"a\": 1}"));
    EXPECT_EQ (file.loadFileAsString(), "{\"a\": 1}");

    const std::string large (4096, 'x');
    {
        // The failure lasts as long as this object, so the block's end is what lets the later
        // replacement succeed.
        const quillmoor::testing::FailingWrites failing (folder);
        EXPECT_FALSE (quillmoor::files::replaceFileContent (file, large));
        EXPECT_FALSE (quillmoor::files::replaceFileContent (file, large, false));
    }

    EXPECT_EQ (file.loadFileAsString(), "{\"a\": 1}");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1) << "no hidden temporary file either";

    ASSERT_TRUE (quillmoor::files::replaceFileContent (file, large));
    EXPECT_EQ (file.getSize(), 4096);
    EXPECT_FALSE (quillmoor::files::replaceFileContent (juce::File(), "x"));
}
