/*
 * Checks how the class ids that a VST3 plug-in replaces are found: computed from a VST2 id and
 * name, or read from the moduleinfo.json of a bundle. The computed ids and the stripping of
 * relaxed JSON are compared with tables of plain strings. Reading is checked on real bundle
 * folders written by a helper, so the file's place, size and broken text all matter on disk.
 */
#include "pluginscan/PluginReplacementIds.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor::pluginscan;

TEST (PluginReplacementIds, Vst2ReplacementIdsFollowThePublishedConversion)
{
    // Each id is 565354, the 32-bit number as eight hex digits, then nine bytes of the lower-cased
    // name, padded with zeros to 16 bytes. "Reverb" fills six of the nine, while the last name is
    // cut after "a twenty " (61207477656E747920).
    const std::pair<std::pair<int, const char*>, const char*> cases[] = {
        { { 0x41424344, "Reverb" }, "56535441424344726576657262000000" },
        { { 0x41424344, "REVERB" }, "56535441424344726576657262000000" },
        { { -1, "" }, "565354FFFFFFFF000000000000000000" },
        { { 1, "A Twenty Character N" }, "5653540000000161207477656E747920" },
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (vst2ReplacementClassId (input.first, input.second), juce::String (expected)) << input.second;
}

TEST (PluginReplacementIds, TheRelaxedPassDropsCommentsAndTrailingCommasOutsideStrings)
{
    // Blanks and line breaks around a comment stay, so only the comma and the comment go. In the
    // last case the comma survives, because a 2 follows the comments and not a closing bracket.
    const std::pair<const char*, const char*> cases[] = {
        { R"({"a": 1, // note
})", "{\"a\": 1 \n}" },
        { R"([1, 2, /* x */ ])", "[1, 2  ]" },
        { R"({"url": "http://x//y", "q": "a\"//b"})", R"({"url": "http://x//y", "q": "a\"//b"})" },
        { R"([1 /* never closed)", "[1 " },
        { R"([1, /* c */ // d
  2])", "[1,  \n  2]" },
    };

    for (const auto& [relaxed, strict] : cases)
        EXPECT_EQ (relaxedJsonToStrict (relaxed), std::string (strict)) << relaxed;
}

namespace
{
juce::File bundleWithModuleInfo (const juce::String& text, const char* where = "Contents/Resources/moduleinfo.json")
{
    const auto bundle = quillmoor::testing::makeTempFolder().getChildFile ("Thing.vst3");
    const auto file = bundle.getChildFile (where);
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    EXPECT_TRUE (file.replaceWithText (text));
    return bundle;
}
} // namespace

TEST (PluginReplacementIds, DeclaredIdsComeFromClassesThenCompatibility)
{
    // The first CID has to be trimmed and upper-cased. The second lacks the 565354 start and the
    // third is a controller, so neither counts. In "Old", two spellings of one id give one entry,
    // and the 31-character id and the one with a hyphen are dropped.
    const auto bundle = bundleWithModuleInfo (R"({
  // written by a plug-in maker's tool
  "Name": "Thing", "Note": "see http://example.org//x",
  "Classes": [
    { "CID": " 565354414243447265766572620000ff ", "Category": "Audio Module Class", },
    { "CID": "ABCDEF00000000000000000000000000", "Category": "Audio Module Class" },
    { "CID": "56535400000000000000000000000001", "Category": "Component Controller Class" },
  ],
  /* two declarations */
  "Compatibility": [
    { "New": "ABCDEF00000000000000000000000000",
      "Old": [ "aaaabbbbccccddddeeeeffff00001111", "AAAABBBBCCCCDDDDEEEEFFFF00001111",
               "0123456789abcdef0123456789abcde", "0123456789ABCDEF-123456789ABCDEF", "FEDCBA98765432100123456789ABCDEF", ], },
    { "Old": "not an array" },
  ],
})");

    EXPECT_EQ (readDeclaredOldClassIds (bundle),
               juce::StringArray ({ "565354414243447265766572620000FF", "AAAABBBBCCCCDDDDEEEEFFFF00001111", "FEDCBA98765432100123456789ABCDEF" }));
}

TEST (PluginReplacementIds, UnusableFilesDeclareNothing)
{
    const auto inContents = bundleWithModuleInfo (R"({"Compatibility": [{"Old": ["FEDCBA98765432100123456789ABCDEF"]}]})",
                                                   "Contents/moduleinfo.json");
    EXPECT_EQ (readDeclaredOldClassIds (inContents), juce::StringArray ("FEDCBA98765432100123456789ABCDEF")) << "read from Contents";

    const auto deep = juce::String::repeatedString ("[", 100000);
    const juce::String declaration = R"({"Compatibility": [{"Old": ["FEDCBA98765432100123456789ABCDEF"]}]})";
    // Padding with blanks keeps the JSON valid, so only its size, one byte over 1048576, can be
    // the reason for refusing it.
    const auto tooLarge = declaration + juce::String::repeatedString (" ", 1048577 - (int) declaration.getNumBytesAsUTF8());
    ASSERT_EQ (tooLarge.getNumBytesAsUTF8(), 1048577u);

    for (const auto& text : { juce::String(), juce::String ("[1, 2]"), juce::String ("{"), R"({"Classes": )" + deep, tooLarge })
        EXPECT_TRUE (readDeclaredOldClassIds (bundleWithModuleInfo (text)).isEmpty()) << text.substring (0, 40);

    EXPECT_TRUE (readDeclaredOldClassIds (quillmoor::testing::makeTempFolder().getChildFile ("missing.vst3")).isEmpty());
}
