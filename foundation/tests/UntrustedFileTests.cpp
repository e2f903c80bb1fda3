/*
 * Feeds hostile or odd files to the bounded readers and checks the status and the exact error text
 * of each. Plain reading comes first, with its size limit and its rules for links and special
 * files; the JSON and XML readers are then tested for nesting depth and strictness. Failures come
 * back as a status and a message, with no content.
 */
#include "foundation/UntrustedFile.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor::untrusted;

namespace
{
std::string repeatedPiece (std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Each call picks an unused name, so one folder can hold many such files. Empty content needs
// create, because replaceWithData deletes the file when it is given zero bytes. The check is an
// EXPECT since a fatal assertion cannot be used in a function that returns a value.
juce::File fileWith (const juce::File& folder, const std::string& bytes)
{
    auto file = folder.getNonexistentChildFile ("f", ".txt");
    EXPECT_TRUE (bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size()));
    return file;
}
} // namespace

TEST (UntrustedFile, OnlyRegularFilesWithinTheBoundAreRead)
{
    const auto folder = quillmoor::testing::makeTempFolder();

    const auto fifo = folder.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToZero = folder.getChildFile ("zero");
    ASSERT_EQ (::symlink ("/dev/zero", linkToZero.getFullPathName().toRawUTF8()), 0);
    const auto dangling = folder.getChildFile ("dangling");
    ASSERT_EQ (::symlink (folder.getChildFile ("nothing").getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()), 0);
    // These two sizes sit on either side of the 100-byte bound used below: exactly 100 is still
    // read, 101 is too large.
    const auto exactly = fileWith (folder, std::string (100, 'x'));
    const auto oneOver = fileWith (folder, std::string (101, 'x'));
    const auto linkToRegular = folder.getChildFile ("link");
    ASSERT_EQ (::symlink (exactly.getFullPathName().toRawUTF8(), linkToRegular.getFullPathName().toRawUTF8()), 0);

    // Links are followed by default, so a link takes the status of what it leads to: ok for a
    // regular file, notAFile for a device, missing when the target is gone. A path that goes on
    // below a regular file counts as missing too.
    const std::pair<juce::File, FileStatus> cases[] = {
        { exactly, FileStatus::ok },
        { linkToRegular, FileStatus::ok },
        { fileWith (folder, {}), FileStatus::ok },
        { oneOver, FileStatus::tooLarge },
        // Never opened for reading: a FIFO would block, a device never ends.
        { fifo, FileStatus::notAFile },
        { linkToZero, FileStatus::notAFile },
        { juce::File ("/dev/null"), FileStatus::notAFile },
        { folder, FileStatus::notAFile },
        { folder.getChildFile ("missing.json"), FileStatus::missing },
        { dangling, FileStatus::missing },
        { exactly.getChildFile ("below-a-file"), FileStatus::missing },
    };

    for (const auto& [file, status] : cases)
    {
        const auto read = readFile (file, 100);
        EXPECT_EQ (read.status, status) << file.getFullPathName() << ": " << read.error;
        // The message is empty exactly when the status is ok, so callers can rely on either one.
        EXPECT_EQ (read.error.isEmpty(), status == FileStatus::ok) << read.error;
        if (status != FileStatus::ok)
        {
            EXPECT_TRUE (read.bytes.empty());
        }
    }

    EXPECT_EQ (readFile (exactly, 100).bytes, std::string (100, 'x'));
    EXPECT_EQ (readFile (oneOver, 100).error, oneOver.getFullPathName() + " is larger than 100 bytes");
    EXPECT_EQ (readFile (fifo, 100).error, fifo.getFullPathName() + " is not a regular file");

    // A reader that refuses links reads no link, dangling or not, and reads files as before.
    EXPECT_EQ (readFile (linkToRegular, 100, Links::refuse).status, FileStatus::link);
    // The same link was reported as missing above; here the link itself is the reason, whether or
    // not its target exists.
    EXPECT_EQ (readFile (dangling, 100, Links::refuse).status, FileStatus::link);
    EXPECT_EQ (readFile (exactly, 100, Links::refuse).bytes, std::string (100, 'x'));
}

TEST (UntrustedFile, JsonIsReadStrictlyAndWithinItsDepth)
{
    const auto folder = quillmoor::testing::makeTempFolder();

    // 1 << 20 is 1048576 bytes, well above the size of each file in this test, so the refusals
    // come from the content and not from the size bound.
    const auto good = readJson (fileWith (folder, R"({"a":[1,2]})"), 1 << 20);
    ASSERT_TRUE (good.ok()) << good.error;
    EXPECT_EQ (good.value["a"][1], juce::var (2));

    // Far deeper than the stack would allow a recursive reader.
    const auto deep = fileWith (folder, repeatedPiece ("[", 100'000));
    const auto refused = readJson (deep, 1 << 20);
    EXPECT_EQ (refused.status, FileStatus::corrupt);
    // The first 512 brackets, at bytes 0 to 511, are within the limit, so the error names byte
    // 512, where the next one opens.
    EXPECT_EQ (refused.error, deep.getFullPathName() + " is not valid JSON: nesting deeper than 512 levels at byte 512");

    EXPECT_EQ (readJson (fileWith (folder, "{\"a\":1,}"), 1 << 20).status, FileStatus::corrupt);
    // With a depth limit of 1 the second bracket is already too deep, although the text is valid
    // JSON.
    EXPECT_EQ (readJson (fileWith (folder, "[[1]]"), 1 << 20, { 1, 100 }).status, FileStatus::corrupt) << "the caller's limits";
    EXPECT_EQ (readJson (folder.getChildFile ("none.json"), 1 << 20).status, FileStatus::missing);
}

TEST (UntrustedFile, XmlOfThePlainShapeIsReadAndAnythingElseRefused)
{
    // The shape the framework's properties file writes, with the usual decorations.
    const std::string_view settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n"
                                      "<PROPERTIES>\n"
                                      "  <!-- a note -->\n"
                                      "  <VALUE name=\"a&amp;b\" val='1 &lt; 2 &#233; &#xe9;'/>\n"
                                      "  <VALUE name=\"x\"><INNER k=\"v\">text &gt; <![CDATA[<not><a><tag>]]></INNER></VALUE>\n"
                                      "</PROPERTIES>\n";
    juce::String error;
    // The message comes back through the last argument, and the null pointer is what signals
    // failure.
    auto element = parseXml (settings, defaultMaxXmlDepth, error);
    ASSERT_NE (element, nullptr) << error;
    // The entity in the attribute must arrive decoded, as a plain ampersand.
    EXPECT_EQ (element->getChildElement (0)->getStringAttribute ("name"), "a&b");
    EXPECT_EQ (element->getChildElement (1)->getChildElement (0)->getStringAttribute ("k"), "v");

    struct Case
    {
        std::string text;
        const char* reason;
    };

    // Most messages end with the byte where the trouble starts. In the first case PROPERTIES is
    // level 1 and takes 12 bytes, so 63 more elements of 3 bytes fit, and the next opens at 12 +
    // 63 × 3 = 201. In the second, 64 elements fit and the next opens at 64 × 3 = 192. The text
    // with a zero byte is given its length, 8, because a plain literal would end at that byte.
    const Case refused[] = {
        { "<PROPERTIES>" + repeatedPiece ("<a>", 100'000), "elements nested deeper than 64 levels at byte 201" },
        { repeatedPiece ("<a>", 65) + repeatedPiece ("</a>", 65), "elements nested deeper than 64 levels at byte 192" },
        // Declarations would let entities expand (and reach outside the file).
        { "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", "a declaration (such files are not read) at byte 0" },
        // Markup the framework's reader would read in ways a plain scan does not follow:
        // an unknown entity (read as markup), a quote where an attribute name belongs.
        { "<r>&<a><a>;</r>", "an unknown entity at byte 3" },
        { "<r><a \"<a><a>\"/></r>", "an unexpected character in a tag at byte 6" },
        { "<r><a x=y/></r>", "an attribute value without quotes at byte 8" },
        { "<r><a <!-- c --> ></a></r>", "an unexpected character in a tag at byte 6" },
        // Unfinished or unbalanced documents.
        { "<r>", "unclosed elements at the end" },
        { "<r></r></r>", "a closing tag without an element at byte 7" },
        { "<r><!-- open</r>", "an unterminated comment at byte 3" },
        { "<r a=\"1></r>", "an unterminated attribute value at byte 5" },
        { std::string ("<r>\0</r>", 8), "not valid UTF-8 text" },
        { "<r>\xc0\xaf</r>", "not valid UTF-8 text" },
    };

    for (const auto& c : refused)
    {
        // The error string is reused for all cases, so each failing parse has to replace the
        // previous message for the next check to hold.
        EXPECT_EQ (parseXml (c.text, defaultMaxXmlDepth, error), nullptr) << c.text.substr (0, 40);
        EXPECT_EQ (error, c.reason) << c.text.substr (0, 40);
    }

    const auto folder = quillmoor::testing::makeTempFolder();
    // The same texts now go through files: what parseXml refuses with a message, readXml reports
    // as corrupt.
    EXPECT_TRUE (readXml (fileWith (folder, std::string (settings)), 1 << 20).ok());
    EXPECT_EQ (readXml (fileWith (folder, "<PROPERTIES>" + repeatedPiece ("<a>", 100'000)), 1 << 20).status, FileStatus::corrupt);
    // Text without any element is corrupt too, and not an empty document.
    EXPECT_EQ (readXml (fileWith (folder, "not xml"), 1 << 20).status, FileStatus::corrupt);
}
