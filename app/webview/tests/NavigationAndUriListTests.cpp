/*
 * Pins down, as tables of input and expected output, how text from outside the page is judged:
 * which addresses the web view may load, hand to an outside program or refuse, and which local
 * paths come out of a dragged URI list or a list of dropped files. The functions are called
 * directly with strings, without a window or a web view. In both path readers an unusable entry is
 * left out while the good ones around it are kept in order.
 */
#include "app/webview/NavigationRules.h"
#include "app/webview/UriList.h"

#include <gtest/gtest.h>

namespace quillmoor::webview
{
namespace
{
struct NavigationCase
{
    const char* url;
    NavigationVerdict verdict;
};

// The address itself labels a case in test output, since this suite, unlike the URI list one,
// passes no name generator.
void PrintTo (const NavigationCase& c, std::ostream* os) { *os << c.url; }

class NavigationRulesTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P (NavigationRulesTest, JudgesEachAddress)
{
    EXPECT_EQ (judgeNavigation (GetParam().url), GetParam().verdict) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P (Addresses, NavigationRulesTest, ::testing::Values (
    NavigationCase { "quillmoor://app/", NavigationVerdict::allow },
    NavigationCase { "quillmoor://app/plugin-window.html?quillmoorSurface=midi-editor&trackId=t-3", NavigationVerdict::allow },
    NavigationCase { "QUILLMOOR://APP/index.html", NavigationVerdict::allow },
    NavigationCase { "quillmoor://app", NavigationVerdict::allow },
    NavigationCase { "quillmoor://app#top", NavigationVerdict::allow },
    NavigationCase { "about:blank", NavigationVerdict::allow },
    NavigationCase { "about:srcdoc", NavigationVerdict::allow },
    NavigationCase { "blob:quillmoor://app/6f1c0d", NavigationVerdict::allow },
    // Look-alikes of the root: another host, a user part, a port, a longer host.
    NavigationCase { "quillmoor://evil/", NavigationVerdict::refuse },
    NavigationCase { "quillmoor://app@evil/", NavigationVerdict::refuse },
    NavigationCase { "quillmoor://app:80/", NavigationVerdict::refuse },
    NavigationCase { "quillmoor://application/", NavigationVerdict::refuse },
    NavigationCase { "quillmoor:/app/", NavigationVerdict::refuse },
    NavigationCase { "https://example.invalid/", NavigationVerdict::openExternally },
    NavigationCase { "HTTP://example.com/a?b", NavigationVerdict::openExternally },
    NavigationCase { "https:///nohost", NavigationVerdict::refuse },
    NavigationCase { "file:///etc/passwd", NavigationVerdict::refuse },
    NavigationCase { "data:text/html,<p>hi</p>", NavigationVerdict::refuse },
    NavigationCase { "javascript:alert(1)", NavigationVerdict::refuse },
    NavigationCase { "blob:https://example.com/1", NavigationVerdict::refuse },
    NavigationCase { "about:config", NavigationVerdict::refuse },
    NavigationCase { "mailto:someone@example.com", NavigationVerdict::refuse },
    NavigationCase { "", NavigationVerdict::refuse },
    NavigationCase { "index.html", NavigationVerdict::refuse }));

struct UriListCase
{
    const char* name;
    const char* text;
    // Expected paths in the order of the text; an empty list means that no entry may be accepted.
    std::vector<const char*> paths;
};

void PrintTo (const UriListCase& c, std::ostream* os) { *os << c.name; }

class UriListTest : public ::testing::TestWithParam<UriListCase> {};

TEST_P (UriListTest, ReadsLocalPaths)
{
    // The literals hold UTF-8 bytes, so both the input and the expected paths are decoded
    // explicitly; otherwise the accented names would not compare correctly.
    const auto paths = parseUriList (juce::String::fromUTF8 (GetParam().text));

    // Stops the test when the counts differ, so the loop below indexes two lists of equal length.
    ASSERT_EQ ((size_t) paths.size(), GetParam().paths.size()) << paths.joinIntoString ("|");
    for (size_t i = 0; i < GetParam().paths.size(); ++i)
        EXPECT_EQ (paths[(int) i], juce::String::fromUTF8 (GetParam().paths[i]));
}

// Escapes are decoded once and as bytes: "%C3%BC" gives the two bytes of one "ü", and "ok%25.wav"
// becomes "ok%.wav". An escape without two hex digits, as in "bad%2.wav", drops its whole entry,
// as does "%00". Lines may end in CRLF or a bare LF.
INSTANTIATE_TEST_SUITE_P (Texts, UriListTest, ::testing::Values (
    UriListCase { "TwoFilesCrLf", "file:///home/a/Kick.wav\r\nfile:///home/a/Take%201.mid\r\n",
                  { "/home/a/Kick.wav", "/home/a/Take 1.mid" } },
    UriListCase { "LfAndLocalhost", "file://localhost/tmp/x.aif\nfile:///tmp/y.flac",
                  { "/tmp/x.aif", "/tmp/y.flac" } },
    UriListCase { "CommentsAndBlankLines", "# dragged from a file manager\r\n\r\nfile:///a.wav\r\n", { "/a.wav" } },
    UriListCase { "Utf8Escapes", "file:///m%C3%BCsik/caf%C3%A9.wav", { "/müsik/café.wav" } },
    UriListCase { "OtherHostsAndSchemesSkipped",
                  "file://otherhost/a.wav\r\nhttps://example.com/b.wav\r\nsmb://share/c.wav\r\nfile:///d.wav",
                  { "/d.wav" } },
    UriListCase { "MalformedEscapesSkipped", "file:///bad%2.wav\r\nfile:///bad%zz.wav\r\nfile:///ok%25.wav",
                  { "/ok%.wav" } },
    UriListCase { "NulByteSkipped", "file:///a%00.wav\r\nfile:///b.wav", { "/b.wav" } },
    UriListCase { "RelativeSkipped", "file:a.wav\r\nfile://\r\n", {} },
    UriListCase { "QueryAndFragmentDropped", "file:///a.wav?x=1\r\nfile:///b.wav#frag", { "/a.wav", "/b.wav" } },
    UriListCase { "Empty", "", {} }),
    [] (const auto& info) { return std::string (info.param.name); });
TEST (DroppedFiles, KeepsOnlyAbsoluteLocalPaths)
{
    // Entries here are paths rather than URIs: a leading "localhost" is cut off, leaving
    // "/home/a/b.aif", while "otherhost/c.wav" is dropped like any other text that does not start
    // with a slash. Surrounding spaces are trimmed first, so "  /e.mid  " counts as absolute.
    const juce::StringArray reported { "/home/a/Kick.wav", "localhost/home/a/b.aif", "otherhost/c.wav",
                                       "https://example.com/d.wav", "# comment", "relative.wav", "  /e.mid  ", "" };

    EXPECT_EQ (absolutePathsOfDroppedFiles (reported),
               juce::StringArray ({ "/home/a/Kick.wav", "/home/a/b.aif", "/e.mid" }));
}
} // namespace
} // namespace quillmoor::webview
