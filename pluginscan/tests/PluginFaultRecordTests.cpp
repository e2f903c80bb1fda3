/*
 * Checks how a fault record and a module map left by an earlier run are turned into a verdict on
 * whose code crashed. The parsers are first tested on plain text and JSON values; later tests
 * write files into a temporary folder and go through readPreviousRun, so file handling is covered
 * too. The map and record builders share one made-up address layout, so a frame address in a case
 * has meaning only next to the ranges in mapWithPlugins.
 */
#include "pluginscan/PluginFaultRecord.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor::pluginfault;

// parseHex reports failure as 0, so a rejected text and a real zero look alike to its caller.
TEST (PluginFaultRecord, HexTextReadsWithOrWithoutPrefixAndRejectsTheRest)
{
    // Sixteen f digits are the largest value that fits; one digit more must give 0, not a wrapped
    // or clamped number. Blanks around the text are ignored, but a blank after the prefix rejects
    // it.
    const std::pair<const char*, std::uint64_t> cases[] = {
        { "0x1f", 0x1f },
        { "0X1F", 0x1f },
        { " 1f ", 0x1f },
        { "0xffffffffffffffff", 0xffffffffffffffffull },
        { "0x10000000000000000", 0 },   // more than 64 bits
        { "0x", 0 },
        { "", 0 },
        { "0x1g", 0 },
        { "-0x1", 0 },
        { "0x 1", 0 },
    };

    for (const auto& [text, value] : cases)
        EXPECT_EQ (parseHex (text), value) << text;

    EXPECT_EQ (hexText (0x7f00dead0000ull), "0x7f00dead0000");
    EXPECT_EQ (hexText (0), "0x0");
}

// Validity, code and frames are compared separately because an invalid record can still carry what
// was read: without a kind, code 11 and frame 0x10 are kept. Without the exact header line nothing
// is kept.
TEST (PluginFaultRecord, RecordLinesAreReadByKey)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool valid;
        std::int64_t code;
        std::vector<std::uint64_t> frames;
    };

    juce::String seventyFrames = "quillmoor-plugin-fault 1\nkind=signal\ncode=11\n";
    std::vector<std::uint64_t> firstSixtyFour;

    // Counting starts at 1 because a zero frame is skipped by the parser and would not appear in
    // the expected list.
    for (std::uint64_t i = 1; i <= 70; ++i)
    {
        seventyFrames << "frame=" << hexText (i) << "\n";

        if (i <= 64)
            firstSixtyFour.push_back (i);
    }

    // A bad code counts as 0 and a bad frame is passed over, and neither makes the record invalid.
    // The row with two kinds also ends without a line feed, so the last line must be read without
    // one.
    const Case cases[] = {
        { "the handler's own text", "quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x401000\nframe=0x402000\n", true, 11, { 0x401000, 0x402000 } },
        { "70 frames keep the first 64", seventyFrames, true, 11, firstSixtyFour },
        { "another version is accepted", "quillmoor-plugin-fault 2\nkind=signal\ncode=6\nframe=0x10\n", true, 6, { 0x10 } },
        { "blanks and CR LF", "quillmoor-plugin-fault 1\r\n kind = signal \r\ncode= -6 \r\nframe = 0X1F\r\n", true, -6, { 0x1f } },
        { "letters as code", "quillmoor-plugin-fault 1\nkind=signal\ncode=abc\nframe=0x10\n", true, 0, { 0x10 } },
        { "zero and non-hex frames skipped", "quillmoor-plugin-fault 1\nkind=signal\nframe=0x0\nframe=zz\nframe=0x20\n", true, 0, { 0x20 } },
        { "a later kind wins", "quillmoor-plugin-fault 1\nkind=signal\nkind=other\nframe=0x20", true, 0, { 0x20 } },
        { "no header", "kind=signal\ncode=11\nframe=0x10\n", false, 0, {} },
        { "header in another case", "Quillmoor-plugin-fault 1\nkind=signal\nframe=0x10\n", false, 0, {} },
        { "no frame", "quillmoor-plugin-fault 1\nkind=signal\ncode=11\n", false, 11, {} },
        { "no kind", "quillmoor-plugin-fault 1\ncode=11\nframe=0x10\n", false, 11, { 0x10 } },
        { "keys are case-sensitive", "quillmoor-plugin-fault 1\nKind=signal\nframe=0x10\n", false, 0, { 0x10 } },
    };

    for (const auto& c : cases)
    {
        const auto record = parseFaultRecord (c.text);
        EXPECT_EQ (record.valid, c.valid) << c.what;
        EXPECT_EQ (record.code, c.code) << c.what;
        EXPECT_EQ (record.frames, c.frames) << c.what;
    }
}

namespace
{
const juce::String appPath = "/opt/quillmoor/Quillmoor Pro";

// Addresses are stored as hex text, since a juce::var has no unsigned 64-bit integer type.
juce::var range (std::uint64_t start, std::uint64_t end, const juce::String& path)
{
    // The returned juce::var takes a counted reference to the object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("start", hexText (start));
    object->setProperty ("end", hexText (end));
    object->setProperty ("path", path);
    return juce::var (object);
}

juce::var plugin (const juce::String& identifier, const juce::String& name, juce::Array<juce::var> ranges)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("identifier", identifier);
    object->setProperty ("key", "VST3-" + name);
    object->setProperty ("name", name);
    object->setProperty ("format", quillmoor::measurementguard::formatFromIdentifier (identifier));
    object->setProperty ("ranges", ranges);
    return juce::var (object);
}

/** A module map: the app at 0x1000-0x2000, plug-in A at 0x10000-0x11000, plug-in B at
    0x10800-0x12000 (overlapping A), plus the broken entries a reader must drop. */
juce::var mapWithPlugins (bool withPlugins)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", 1);
    // The second range starts and ends at 0x3000, so it is empty and must be dropped, leaving one
    // app range.
    object->setProperty ("app", juce::Array<juce::var> { range (0x1000, 0x2000, appPath), range (0x3000, 0x3000, appPath) });
    juce::Array<juce::var> plugins;

    if (withPlugins)
    {
        plugins.add (plugin ("/p/A.vst3", "A", { range (0x10000, 0x11000, "/p/A.vst3/Contents/x86_64-linux/A.so") }));
        // Both plug-ins cover 0x10800 to 0x11000: frame 0x10900 names A and B, 0x10100 only A, and
        // 0x11800 only B.
        plugins.add (plugin ("/p/B.vst3", "B", { range (0x10800, 0x12000, "/p/B.vst3/Contents/x86_64-linux/B.so") }));
        // The range is sound here; the blank identifier alone must get the entry dropped.
        plugins.add (plugin ("  ", "Blank", { range (0x20000, 0x21000, "/p/x.so") }));
        // The end lies before the start, so the only range goes, and the plug-in goes with it.
        plugins.add (plugin ("/p/Empty.vst3", "Empty", { range (0x30000, 0x20000, "/p/Empty.vst3/e.so") }));
    }

    object->setProperty ("plugins", plugins);
    return juce::var (object);
}

// An empty list gives a header, kind and code but no frame, which the parser marks as invalid.
juce::String recordWithFrames (std::initializer_list<std::uint64_t> frames)
{
    juce::String text = "quillmoor-plugin-fault 1\nkind=signal\ncode=11\n";

    for (auto frame : frames)
        text << "frame=" << hexText (frame) << "\n";

    return text;
}

// A void map writes no map file at all, while any other value, even a plain string, is written as
// JSON. That keeps "no map" and "a malformed map" apart.
PreviousRun readFixture (const juce::String& record, const juce::var& map)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    // The nullptr keeps line feeds as they are, where JUCE's default would write CR LF. EXPECT is
    // used because ASSERT macros cannot return from a function with a result.
    EXPECT_TRUE (folder.getChildFile (faultRecordFileName).replaceWithText (record, false, false, nullptr));

    if (! map.isVoid())
    {
        EXPECT_TRUE (folder.getChildFile (moduleMapFileName)
                         .replaceWithText (quillmoor::json::toString (map, quillmoor::json::Layout::singleLine)));
    }

    return readPreviousRun (folder);
}
} // namespace

TEST (PluginFaultRecord, TheMapDropsEmptyRangesAndBlankPlugins)
{
    const auto map = moduleMapFromVar (mapWithPlugins (true));
    // The size is asserted first so that a wrong count stops the test before the indexing below.
    ASSERT_EQ (map.app.size(), 1u);
    EXPECT_EQ (map.app[0], (AddressRange { 0x1000, 0x2000, appPath }));
    ASSERT_EQ (map.plugins.size(), 2u);
    EXPECT_EQ (map.plugins[0].key, "VST3-A");
    EXPECT_EQ (map.plugins[1].ranges[0].start, 0x10800u);

    EXPECT_TRUE (moduleMapFromVar (quillmoor::testing::parseJson ("[1]")).app.empty());
    EXPECT_EQ (quillmoor::json::toString (moduleMapToVar (map), quillmoor::json::Layout::compact),
               quillmoor::json::toString (moduleMapToVar (moduleMapFromVar (moduleMapToVar (map))), quillmoor::json::Layout::compact))
        << "the map survives its own file format";
}

// Frames are tried in order and the first one inside a known range decides. With 0x9999 and
// 0x10900, the first matches nothing, so index 1 decides and both overlapping plug-ins are named
// in map order. An index of -1 means no frame decided.
TEST (PluginFaultRecord, TheFirstDecidingFrameNamesWhoseCodeCrashed)
{
    struct Case
    {
        const char* what;
        juce::String record;
        juce::var map;
        juce::String kind;
        std::int32_t frameIndex;
        std::vector<juce::String> plugins;
    };

    // Addresses 1 to 32 lie in no range, and 0x1100 at index 32 lies in the app. The expected
    // "unattributed" fixes the search limit at 32 frames, although the parser keeps 64.
    std::initializer_list<std::uint64_t> thirtyThird = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                         18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 0x1100 };

    const Case cases[] = {
        { "ours before a plug-in", recordWithFrames ({ 0x1100, 0x10100 }), mapWithPlugins (true), "ours", 0, {} },
        { "two plug-ins in map order", recordWithFrames ({ 0x9999, 0x10900 }), mapWithPlugins (true), "plugin", 1, { "/p/A.vst3", "/p/B.vst3" } },
        { "one plug-in", recordWithFrames ({ 0x11800 }), mapWithPlugins (true), "plugin", 0, { "/p/B.vst3" } },
        { "a map without plug-ins", recordWithFrames ({ 0x1100, 0x10100 }), mapWithPlugins (false), "ours", 0, {} },
        { "only the 33rd frame is known", recordWithFrames (thirtyThird), mapWithPlugins (true), "unattributed", -1, {} },
        { "no map", recordWithFrames ({ 0x1100 }), juce::var(), "unattributed", -1, {} },
        { "a malformed map", recordWithFrames ({ 0x1100 }), juce::var ("not a map"), "unattributed", -1, {} },
        { "a blank plug-in's range decides nothing", recordWithFrames ({ 0x20100 }), mapWithPlugins (true), "unattributed", -1, {} },
        { "no frame", recordWithFrames ({}), mapWithPlugins (true), "none", -1, {} },
    };

    for (const auto& c : cases)
    {
        const auto run = readFixture (c.record, c.map);
        EXPECT_EQ (verdictKindName (run.verdict.kind), c.kind) << c.what;
        EXPECT_EQ (run.crashed, c.kind != "none") << c.what;
        EXPECT_EQ (run.verdict.frameIndex, c.frameIndex) << c.what;
        // A record that does not count as a crash gives code 0, even though its text says 11.
        EXPECT_EQ (run.verdict.code, c.kind == "none" ? 0 : 11) << c.what;

        std::vector<juce::String> named;

        for (const auto& entry : run.verdict.plugins)
            named.push_back (entry.identifier);

        EXPECT_EQ (named, c.plugins) << c.what;
    }
}

TEST (PluginFaultRecord, NamedPluginsCarryNameAndFormat)
{
    const auto run = readFixture (recordWithFrames ({ 0x10100 }), mapWithPlugins (true));
    ASSERT_EQ (run.verdict.plugins.size(), 1u);
    EXPECT_EQ (run.verdict.plugins[0], (quillmoor::measurementguard::PluginEntry { "/p/A.vst3", "A", "VST3" }));
}

// The steps share one folder and build on each other: no file, an empty file, an oversized file,
// then a directory of the same name.
TEST (PluginFaultRecord, AnEmptyMissingOrOversizedRecordIsNoCrash)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    EXPECT_FALSE (readPreviousRun (folder).crashed) << "missing";

    const auto record = folder.getChildFile (faultRecordFileName);
    ASSERT_TRUE (record.create());
    EXPECT_FALSE (readPreviousRun (folder).crashed) << "empty, as a clean exit leaves it";

    // The text begins with a complete record, so it is the 1,048,576 added characters that must
    // get it refused.
    ASSERT_TRUE (record.replaceWithText (recordWithFrames ({ 0x1100 }) + juce::String::repeatedString ("#", 1 << 20)));
    EXPECT_FALSE (readPreviousRun (folder).crashed) << "oversized";

    ASSERT_TRUE (record.deleteFile() && record.createDirectory());
    EXPECT_FALSE (readPreviousRun (folder).crashed) << "a folder";

    const auto run = readPreviousRun (folder);
    EXPECT_EQ (run.verdict.kind, Verdict::none);
    EXPECT_EQ (run.verdict.frameIndex, -1);
}

// An unreadable map must not hide the crash: the record alone sets crashed, and only the
// attribution is lost.
TEST (PluginFaultRecord, ADeeplyNestedModuleMapReadsAsEmpty)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    ASSERT_TRUE (folder.getChildFile (faultRecordFileName).replaceWithText (recordWithFrames ({ 0x1100 })));
    // A parser that recursed once per bracket could run out of stack here, which would end the
    // whole test process instead of failing one check.
    ASSERT_TRUE (folder.getChildFile (moduleMapFileName)
                     .replaceWithText (R"({"app": )" + juce::String::repeatedString ("[", 100000) + "]}"));

    const auto run = readPreviousRun (folder);
    EXPECT_TRUE (run.crashed);
    EXPECT_EQ (run.verdict.kind, Verdict::unattributed);
}
