/*
 * Tests that hold the compiled-in table of web files against the web build on disk. The helpers
 * list the built files in the order the table must have, and the first test walks both lists by
 * one shared index, comparing names and bytes. Other tests look resources up by key, including
 * keys that must fail, and the last runs the Python generator to check how keys and hashes are
 * made from file names. The build folder must therefore hold the same build the table came from,
 * and Python must be runnable.
 */
#include "webui/FrontendData.h"
#include "testing/TestSupport.h"

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace
{
juce::File webuiFolder()
{
    return quillmoor::testing::sourceFolder().getChildFile ("webui");
}

/** The web build's output that the table was generated from. */
juce::File builtFolder()
{
    return quillmoor::testing::buildFolder().getChildFile ("webui/dist");
}

/** The built files in table order: "assets/" by name, then index.html, then the other pages. */
juce::Array<juce::File> builtFiles()
{
    // The search is recursive, but sorting uses the bare file name, so a subfolder has no
    // influence on the order.
    auto assets = builtFolder().getChildFile ("assets").findChildFiles (juce::File::findFiles, true);
    // Not recursive, so files under "assets/" are not listed a second time as pages.
    auto pages = builtFolder().findChildFiles (juce::File::findFiles, false);
    const auto byName = [] (const juce::File& a, const juce::File& b) { return a.getFileName().compare (b.getFileName()) < 0; };
    std::sort (assets.begin(), assets.end(), byName);
    std::sort (pages.begin(), pages.end(), [&byName] (const juce::File& a, const juce::File& b)
    {
        const bool aIndex = a.getFileName() == "index.html", bIndex = b.getFileName() == "index.html";
        // When exactly one side is index.html it goes first; otherwise names decide, which keeps
        // the comparison a valid ordering for std::sort.
        return aIndex != bIndex ? aIndex : byName (a, b);
    });
    assets.addArray (pages);
    return assets;
}
} // namespace

TEST (FrontendData, TheTableIsTheWebBuildInItsOrder)
{
    const auto files = builtFiles();
    // Fatal on mismatch, because the loop below indexes the table's arrays with the file count as
    // its bound.
    ASSERT_EQ (frontend_data::namedResourceListSize, files.size());

    bool sawScript = false, sawStyleSheet = false;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& file = files.getReference (i);
        EXPECT_EQ (juce::String (frontend_data::originalFilenames[i]), file.getFileName());
        sawScript |= file.hasFileExtension ("js");
        sawStyleSheet |= file.hasFileExtension ("css");

        // Every resource holds the built file's bytes and a trailing zero.
        int size = -1;
        // Starting from -1, a size the lookup left unset cannot match a real file's length.
        const char* data = frontend_data::getNamedResource (frontend_data::namedResourceList[i], size);
        ASSERT_NE (data, nullptr) << file.getFileName();
        juce::MemoryBlock expected;
        ASSERT_TRUE (file.loadFileAsData (expected));
        // Must stop the test on a mismatch: memcmp reads the file's full length from the resource,
        // and data[size] relies on the same length.
        ASSERT_EQ (size, static_cast<int> (expected.getSize()));
        EXPECT_EQ (std::memcmp (data, expected.getData(), expected.getSize()), 0);
        EXPECT_EQ (data[size], 0);
    }
    // Without these two checks an empty build folder and an empty table would agree and pass.
    EXPECT_TRUE (sawScript);
    EXPECT_TRUE (sawStyleSheet);
}

TEST (FrontendData, ThePagesScriptsAreInTheTable)
{
    // index.html loads its bundle from "assets/"; the resource provider finds it by name.
    int size = 0;
    const juce::String page (frontend_data::getNamedResource ("index_html", size));
    // Takes the first src attribute in the page; a value such as "./assets/a.js" is then cut after
    // its last slash to "a.js", the form the table's original file names have.
    const auto script = page.fromFirstOccurrenceOf ("src=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    ASSERT_TRUE (script.contains ("assets/")) << page;

    const auto name = script.fromLastOccurrenceOf ("/", false, false);
    bool found = false;
    for (int i = 0; i < frontend_data::namedResourceListSize; ++i)
        found |= name == frontend_data::originalFilenames[i];
    EXPECT_TRUE (found) << name;
    EXPECT_EQ (std::strncmp (frontend_data::getNamedResource ("index_html", size), "<!DOCTYPE html>", 15), 0);
}

TEST (FrontendData, UnknownNamesFindNothing)
{
    // Keys must match whole and in their converted form: "index.html" is a file name rather than a
    // key, and "index_htm" is a key less its last letter. Size starts at 99 to prove that a failed
    // lookup writes zero.
    for (const char* name : { "index.html", "", "index_htm", "plugin-window.html" })
    {
        int size = 99;
        EXPECT_EQ (frontend_data::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0);
    }

    int size = 99;
    EXPECT_EQ (frontend_data::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (frontend_data::getNamedResourceOriginalFilename ("nope"), nullptr);
    EXPECT_EQ (frontend_data::getNamedResourceOriginalFilename (nullptr), nullptr);
}

TEST (FrontendData, BothPagesAreCompiledIn)
{
    EXPECT_STREQ (frontend_data::getNamedResourceOriginalFilename ("index_html"), "index.html");
    // The key lacks the hyphen of the file name, so the original name has to come from the table.
    EXPECT_STREQ (frontend_data::getNamedResourceOriginalFilename ("pluginwindow_html"), "plugin-window.html");
}

TEST (FrontendData, NamingAndHashRules)
{
    // The generator's rules, checked through the script itself on names of every kind.
    struct Case
    {
        const char* fileName;
        const char* cName;
    };
    // The expected keys show the rules: a dot becomes an underscore, a hyphen is dropped, and
    // letters, digits and underscores stay with their case. "Sr_.js" thus ends in "Sr__js", one
    // underscore kept and one from the dot.
    const Case cases[] = {
        { "index.html", "index_html" },
        { "jszip.min-D3TbAk6o.js", "jszip_minD3TbAk6o_js" },
        { "pluginWindow-k1lOiSr_.js", "pluginWindowk1lOiSr__js" },
        { "web-add-track-2x-rP-VboNU.png", "webaddtrack2xrPVboNU_png" },
    };

    // One run of the generator's own functions answers the whole table, a line per name.
    const auto script = webuiFolder().getChildFile ("generate_frontend_data.py");
    // With -c, sys.argv[0] is "-c", so the script path is argv[1] and the file names start at
    // argv[2]. Each output line is the key, a space and the hash.
    juce::StringArray arguments { "-c",
                                  "import importlib.util,sys\n"
                                  "s=importlib.util.spec_from_file_location('g',sys.argv[1])\n"
                                  "m=importlib.util.module_from_spec(s);s.loader.exec_module(m)\n"
                                  "for f in sys.argv[2:]:\n n=m.c_name(f);print(n, m.name_hash(n))",
                                  script.getFullPathName() };
    for (const auto& c : cases)
        arguments.add (c.fileName);

    const auto run = quillmoor::testing::runPython (arguments);
    ASSERT_TRUE (run.succeeded()) << run.errors;
    // Trimming removes the final newline, which would otherwise add an empty line and break the
    // count.
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), static_cast<int> (std::size (cases)));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& line = lines[static_cast<int> (i)];
        EXPECT_EQ (line.upToFirstOccurrenceOf (" ", false, false), cases[i].cName);

        if (juce::String (cases[i].cName) == "index_html")
        {
            // Compared as text, so the script must print the hash in plain decimal.
            EXPECT_EQ (line.fromFirstOccurrenceOf (" ", false, false), "746801912");
        }
    }
}
