#include "webui/FrontendData.h"

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

namespace
{
juce::File webuiFolder()
{
    return juce::File (QUILLMOOR_SOURCE_DIR).getChildFile ("webui");
}
} // namespace

TEST (FrontendData, ResourceHoldsTheFileBytesAndATrailingZero)
{
    for (const char* name : { "index_html", "pluginwindow_html" })
    {
        int size = -1;
        const char* data = frontend_data::getNamedResource (name, size);
        ASSERT_NE (data, nullptr) << name;

        juce::MemoryBlock expected;
        ASSERT_TRUE (webuiFolder().getChildFile (frontend_data::getNamedResourceOriginalFilename (name)).loadFileAsData (expected));
        ASSERT_EQ (size, static_cast<int> (expected.getSize()));
        EXPECT_EQ (std::memcmp (data, expected.getData(), expected.getSize()), 0);
        EXPECT_EQ (data[size], 0);
    }

    int size = 0;
    EXPECT_EQ (std::strncmp (frontend_data::getNamedResource ("index_html", size), "<!DOCTYPE html>", 15), 0);
}

TEST (FrontendData, UnknownNamesFindNothing)
{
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

TEST (FrontendData, ListsFollowTheManifestOrder)
{
    ASSERT_EQ (frontend_data::namedResourceListSize, 2);
    EXPECT_STREQ (frontend_data::namedResourceList[0], "index_html");
    EXPECT_STREQ (frontend_data::originalFilenames[0], "index.html");
    EXPECT_STREQ (frontend_data::namedResourceList[1], "pluginwindow_html");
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
    const Case cases[] = {
        { "index.html", "index_html" },
        { "jszip.min-D3TbAk6o.js", "jszip_minD3TbAk6o_js" },
        { "pluginWindow-k1lOiSr_.js", "pluginWindowk1lOiSr__js" },
        { "web-add-track-2x-rP-VboNU.png", "webaddtrack2xrPVboNU_png" },
    };

    // One run of the generator's own functions answers the whole table, a line per name.
    const auto script = webuiFolder().getChildFile ("generate_frontend_data.py");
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
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    ASSERT_EQ (lines.size(), static_cast<int> (std::size (cases)));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& line = lines[static_cast<int> (i)];
        EXPECT_EQ (line.upToFirstOccurrenceOf (" ", false, false), cases[i].cName);

        if (juce::String (cases[i].cName) == "index_html")
        {
            EXPECT_EQ (line.fromFirstOccurrenceOf (" ", false, false), "746801912");
        }
    }
}
