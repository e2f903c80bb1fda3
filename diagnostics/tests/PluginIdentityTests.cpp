/*
 * Checks how a plug-in's identifier is shortened for diagnostics and which JSON details are built
 * around it. The first test feeds raw identifiers straight to the shortening function; the other
 * two compare the details as compact JSON text, so the order of keys and the absence of a key
 * count as much as the values. The tests share no state and touch no files.
 */
#include "diagnostics/PluginIdentity.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace quillmoor::diagnostics;

TEST (PluginIdentity, ReducesPathsAndUrlsToTheirLastComponent)
{
    struct Case
    {
        const char* identifier;
        const char* expected;
    };

    // The file URL loses its scheme, folders, query and fragment and ends as Bar.component, while
    // AudioUnit:aufx,abcd,Manu has no slash or backslash to cut at and comes back whole.
    const Case cases[] = {
        { "/Library/Audio/Plug-Ins/VST3/Foo.vst3/", "Foo.vst3" },
        { "file:///Users/x/Plug-Ins/Bar.component?x=1#y", "Bar.component" },
        { "C:\\Plugins\\Baz.dll", "Baz.dll" },
        { "AudioUnit:aufx,abcd,Manu", "AudioUnit:aufx,abcd,Manu" },
        { "COMPRESSOR", "COMPRESSOR" },
        { "  ~/Foo.vst  ", "Foo.vst" },
        { "\\\\server\\share\\Qux.vst3", "Qux.vst3" },
        { "vst3+x-y.z:/a/b/Thing.vst3", "Thing.vst3" },
        { ":/a/b", ":/a/b" },                   // colon first: no scheme
        { "1st:/a/b", "1st:/a/b" },             // a scheme starts with a letter
        { "my scheme:/a/b", "my scheme:/a/b" }, // a blank is not a scheme character
        { "lv2:http://lv2plug.in/plugins/eg-amp", "eg-amp" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (diagnosticPluginIdentifier (c.identifier), juce::String (c.expected)) << c.identifier;
}

TEST (PluginIdentity, DetailsKeepKeyOrderAndLeaveOutAnEmptyInsertId)
{
    EXPECT_EQ (quillmoor::json::write (pluginBreadcrumbDetails ("Foo", "VST3", "/p/Foo.vst3", "ins-1"), quillmoor::json::Layout::compact),
               R"({"pluginName":"Foo","pluginFormat":"VST3","pluginIdentifier":"Foo.vst3","insertId":"ins-1"})");
    // With an empty insert id the key itself is missing; it is not written with an empty value.
    EXPECT_EQ (quillmoor::json::write (pluginBreadcrumbDetails ("Foo", "VST3", "Foo", ""), quillmoor::json::Layout::compact),
               R"({"pluginName":"Foo","pluginFormat":"VST3","pluginIdentifier":"Foo"})");
}

TEST (PluginIdentity, InsertDetailsDependOnWhetherThePluginIsExternal)
{
    struct Case
    {
        const char* insertJson;
        const char* expected;
    };

    // Only a boolean true makes an insert external: the text "yes" in the last row still gives
    // "built-in". A built-in plug-in is identified by its pluginType, so the pluginId in the
    // second row is dropped, and a missing name becomes an empty string.
    const Case cases[] = {
        { R"({"isExternal":true,"pluginName":"Foo","format":"VST3","pluginId":"/x/Foo.vst3","pluginType":"EXTERNAL"})",
          R"({"pluginName":"Foo","pluginFormat":"VST3","pluginIdentifier":"Foo.vst3","insertId":"i1"})" },
        { R"({"pluginName":"EQ","pluginType":"PARAMETRIC_EQ","pluginId":"ignored"})",
          R"({"pluginName":"EQ","pluginFormat":"built-in","pluginIdentifier":"PARAMETRIC_EQ","insertId":"i1"})" },
        { R"({"isExternal":"yes","pluginType":"DELAY"})",
          R"({"pluginName":"","pluginFormat":"built-in","pluginIdentifier":"DELAY","insertId":"i1"})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (quillmoor::json::write (pluginBreadcrumbDetailsForInsert (juce::JSON::parse (c.insertJson), "i1"),
                                           quillmoor::json::Layout::compact),
                   c.expected)
            << c.insertJson;
}
