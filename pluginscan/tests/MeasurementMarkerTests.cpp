/*
 * Checks how a JSON marker file becomes plug-in entries and readable text. The first tests work on
 * strings and values alone: format from identifier, display name, joined description, one parsed
 * entry. The later ones write a marker to a temporary folder and read it back with `readMarker`.
 * Together they fix the rule that a marker which exists but cannot be used still counts as
 * present, while naming no plug-ins.
 */
#include "pluginscan/MeasurementMarker.h"

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor::measurementguard;

TEST (MeasurementMarker, FormatFollowsTheIdentifiersShape)
{
    // Extensions match in any case, and a trailing slash does not hide `.lv2`. Otherwise a URI
    // scheme means LV2, but a single letter before the colon is a Windows drive, a scheme cannot
    // start with a digit (`1st:`), and a path starting with a slash has none, even with a colon
    // later on.
    const std::pair<const char*, const char*> cases[] = {
        { "AudioUnit:Effects/aufx,abcd,Manu", "AU" },
        { "audiounit:aufx,abcd,Manu", "AU" },
        { "/usr/lib/vst3/Comp.VST3", "VST3" },
        { "/x/Old.vst", "VST" },
        { "C:\\Plugins\\Old.DLL", "VST" },
        { "/usr/lib/lv2/amp.lv2", "LV2" },
        { "file:///usr/lib/lv2/amp.lv2/", "LV2" },
        { "http://quillmoor.test/gamma", "LV2" },
        { "urn:zamaudio:ZamComp", "LV2" },
        { "urn:dragonfly:plate", "LV2" },
        { "x-my.plug+in:delay", "LV2" },
        { "C:\\Plugins\\NoExtension", "Unknown" },
        { "/opt/odd:name", "Unknown" },
        { "1st:thing", "Unknown" },
        { "", "Unknown" },
    };

    for (const auto& [identifier, format] : cases)
        EXPECT_EQ (formatFromIdentifier (identifier), juce::String (format)) << identifier;
}

TEST (MeasurementMarker, EveryInstalledLv2PluginReadsAsLv2)
{
    const auto listed = quillmoor::testing::runToEnd ({ "/usr/bin/lv2ls" });
    // Without the trim, the final line break would add an empty line, which reads as "Unknown" and
    // would fail the loop. The size check keeps the loop from passing on an empty listing.
    const auto uris = juce::StringArray::fromLines (listed.output.trim());
    ASSERT_GT (uris.size(), 20) << "scripts/install-deps.sh installs lv2ls and LV2 plug-ins";

    for (const auto& uri : uris)
        EXPECT_EQ (formatFromIdentifier (uri), "LV2") << uri;
}

TEST (MeasurementMarker, DisplayNameFallsBackToTheBundleName)
{
    // A given name wins. Otherwise the last part of the identifier is used, split at either kind
    // of slash and without its plug-in extension; when nothing follows the last slash, the whole
    // identifier stays.
    const std::pair<PluginEntry, const char*> cases[] = {
        { { "/x/Alpha.vst3", "Named", "VST3" }, "Named" },
        { { "/x/Alpha.vst3", "", "VST3" }, "Alpha" },
        { { "C:\\Plugins\\Beta.dll", "", "VST" }, "Beta" },
        { { "/x/Alpha.vst3/", "", "VST3" }, "/x/Alpha.vst3/" },
        { { "http://quillmoor.test/gamma", "", "LV2" }, "gamma" },
        { { "/x/No Extension", "", "Unknown" }, "No Extension" },
    };

    for (const auto& [entry, expected] : cases)
        EXPECT_EQ (displayName (entry), juce::String (expected)) << entry.identifier;
}

TEST (MeasurementMarker, DescribeListsEachItemOnceAndOmitsUnknownFormats)
{
    // The two entries called One differ only in folder, so they give the same text and appear
    // once. Both an "Unknown" and an empty format leave out the brackets.
    EXPECT_EQ (describe ({ { "/a/One.vst3", "One", "VST3" },
                           { "/b/One.vst3", "One", "VST3" },
                           { "/c/Two", "", "Unknown" },
                           { "http://x/three", "Three", "" } }),
               "One (VST3), Two, Three");
    EXPECT_EQ (describe ({}), "");
}

TEST (MeasurementMarker, EntryFromVarTrimsTheIdentifierAndFillsInTheFormat)
{
    const auto parse = [] (const char* json) { return entryFromVar (quillmoor::testing::parseJson (json)); };

    // Only the identifier is trimmed; the name keeps its spaces. The empty format is worked out
    // from the `.vst3` ending.
    EXPECT_EQ (parse (R"({"identifier":"  /x/A.vst3 ","name":" A ","format":""})"),
               (PluginEntry { "/x/A.vst3", " A ", "VST3" }));
    // A format that is given stands, even where the extension suggests another.
    EXPECT_EQ (parse (R"({"identifier":"/x/A.vst3","format":"LV2"})"), (PluginEntry { "/x/A.vst3", "", "LV2" }));
    EXPECT_FALSE (parse (R"({"identifier":"   ","name":"A"})").has_value());
    EXPECT_FALSE (parse (R"({"identifier":{"nested":1}})").has_value()) << "an object is not a name";
    EXPECT_FALSE (parse (R"(["/x/A.vst3"])").has_value());
}

namespace
{
// Uses EXPECT because gtest's ASSERT macros return without a value, which a function returning a
// file does not allow.
juce::File writeMarker (const juce::String& text)
{
    const auto file = quillmoor::testing::makeTempFolder().getChildFile ("plugin-measurement-pedal.json");
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}
} // namespace

TEST (MeasurementMarker, ReadsAPerPluginMarkerWithItsLoadingEntry)
{
    const auto contents = readMarker (writeMarker (
        R"({"startedAt": "2026-03-01T14:05:09.120+01:00", "mode": "perPlugin", "phase": "teardown", )"
        R"("plugins": [{"identifier": "/x/A.vst3", "name": "A", "format": "VST3"}, {"identifier": ""}, 5], )"
        R"("loading": {"identifier": "http://quillmoor.test/gamma", "name": "Gamma", "format": "LV2"}})"));

    EXPECT_TRUE (contents.present);
    EXPECT_TRUE (contents.perPlugin);
    EXPECT_EQ (contents.phase, "teardown");
    // ASSERT here, and for `loading` below, stops the test before the element is accessed.
    ASSERT_EQ (contents.plugins.size(), 1u) << "entries without identifier and non-objects are skipped";
    EXPECT_EQ (contents.plugins[0], (PluginEntry { "/x/A.vst3", "A", "VST3" }));
    ASSERT_TRUE (contents.loading.has_value());
    EXPECT_EQ (contents.loading->name, "Gamma");
}

TEST (MeasurementMarker, OnlyTheExactPerPluginModeReadsTheLoadingEntry)
{
    // The loading entry is valid in each round, so only the mode can be why it is dropped;
    // "PerPlugin" shows that case counts.
    for (const char* mode : { "wholeList", "PerPlugin", "" })
    {
        const auto contents = readMarker (writeMarker (juce::String (R"({"mode": ")") + mode
                                                       + R"(", "loading": {"identifier": "/x/A.vst3"}})"));
        EXPECT_FALSE (contents.perPlugin) << mode;
        EXPECT_FALSE (contents.loading.has_value()) << mode;
    }
}

TEST (MeasurementMarker, AMissingMarkerIsAbsentAndABadOneNamesNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    EXPECT_FALSE (readMarker (folder.getChildFile ("missing.json")).present);

    const auto directory = folder.getChildFile ("plugin-measurement-pedal.json");
    ASSERT_TRUE (directory.createDirectory());
    EXPECT_FALSE (readMarker (directory).present) << "a folder is not a marker";

    // In turn: empty text, a cut-off object, an array as root, an object where the plug-in array
    // belongs, and a bare string.
    for (const char* text : { "", "{", "[1,2]", R"({"mode": "perPlugin", "plugins": {"identifier": "/x/A.vst3"}})",
                              "\"perPlugin\"" })
    {
        const auto contents = readMarker (writeMarker (text));
        EXPECT_TRUE (contents.present) << text;
        EXPECT_TRUE (contents.plugins.empty()) << text;
        EXPECT_FALSE (contents.loading.has_value()) << text;
        EXPECT_TRUE (contents.phase.isEmpty()) << text;
    }
}

TEST (MeasurementMarker, AnOversizedMarkerNamesNothing)
{
    // 2 << 20 is 2,097,152 spaces. JSON allows trailing whitespace, so the text stays valid and
    // only its size can be the reason for an empty result.
    const auto padding = juce::String::repeatedString (" ", 2 << 20);
    const auto contents = readMarker (writeMarker (R"({"plugins": [{"identifier": "/x/A.vst3"}]})" + padding));
    EXPECT_TRUE (contents.present);
    EXPECT_TRUE (contents.plugins.empty()) << "a marker beyond the size limit is not read";
}

TEST (MeasurementMarker, ADeeplyNestedMarkerNamesNothingAndDoesNotCrash)
{
    // A parser that calls itself for each bracket would go 100,000 levels deep and could exhaust
    // the stack, so returning at all is the main point here.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    const auto contents = readMarker (writeMarker (R"({"mode": "wholeList", "plugins": )" + deep + "}"));
    EXPECT_TRUE (contents.present);
    EXPECT_TRUE (contents.plugins.empty());
}
