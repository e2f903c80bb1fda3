/*
 * Checks how effect-chain JSON becomes block definitions, how those are written back, and how long
 * their sound rings on. Small helpers build JSON texts, which go through parseChain; a refused
 * text must give one exact message, while an accepted one is checked for defaults, clamped
 * numbers, trimmed texts and unique ids. The writer tests feed parsed blocks to chainToJson and
 * parse its text again. The tail tests skip the parser: they build definitions in memory and
 * compare the estimated seconds with figures worked out by hand.
 */
#include "foundation/Json.h"
#include "plugins/fxdesigner/BlockSchema.h"
#include "plugins/fxdesigner/ChainTail.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmoor
{
namespace
{
/** A chain of one block holding the given modules text. */
juce::String oneBlock (const juce::String& modules)
{
    // The modules text goes in unescaped, so a caller can pass several elements joined by commas,
    // or a wrong one such as a bare string. The fixed id keeps fresh ids out of these cases.
    return "[{\"id\": \"b\", \"modules\": [" + modules + "]}]";
}

/** `count` copies of `element`, separated by commas. */
juce::String repeated (const juce::String& element, int count)
{
    juce::StringArray parts;

    // A count of zero gives an empty string, and no comma follows the last copy, so the result can
    // be put straight between brackets.
    for (int i = 0; i < count; ++i)
        parts.add (element);

    return parts.joinIntoString (",");
}

// Gives the single module of a one-block chain, or an empty definition for any other shape, so
// that a wrong shape fails the caller's comparison instead of indexing past the end. The reference
// points into `result`: when a temporary is passed, copy the module in the same statement, as the
// callers using `const auto` do.
const ModuleDefinition& onlyModule (const ChainResult& result)
{
    // Static because a reference to it is returned and must stay valid after the call.
    static const ModuleDefinition none;
    return result.ok && result.blocks.size() == 1 && result.blocks[0].modules.size() == 1 ? result.blocks[0].modules[0] : none;
}

// Reports a refusal along with its text but still returns the result, because GoogleTest's fatal
// ASSERT macros work only in functions returning void. A test that needs a certain number of
// blocks has to assert that itself before indexing.
ChainResult parseOk (const juce::String& text)
{
    auto result = parseChain (text);
    EXPECT_TRUE (result.ok) << result.error << " for " << text;
    EXPECT_TRUE (result.error.isEmpty());
    return result;
}

// Tests the form alone, 32 lower-case hex digits. That two fresh ids differ has to be compared
// separately.
bool isFreshId (const juce::String& id)
{
    return id.length() == 32 && id.containsOnly ("0123456789abcdef");
}

//==============================================================================
struct RefusalCase
{
    // Names the case in failure messages and, stripped to letters and digits, in the test's own
    // name, so two cases must still differ after the stripping.
    const char* what;
    juce::String text;
    // The whole message, compared exactly; changing the parser's wording means changing it here
    // too.
    const char* error;
};

// Holds no state; it exists to tie the test body below to the table of cases.
class ChainRefusals : public ::testing::TestWithParam<RefusalCase>
{
};

// Several texts hold more than one problem, which makes the order of the parser's checks part of
// what is tested. With volumeDb as text and modules as 3, the volume must be named; with a blank
// type and params of 5, the type must be.
TEST_P (ChainRefusals, GiveTheFirstProblemInReadingOrder)
{
    const auto result = parseChain (GetParam().text);
    EXPECT_FALSE (result.ok) << GetParam().what;
    EXPECT_EQ (result.error, juce::String (GetParam().error)) << GetParam().what;
}

// A number where a block object belongs. Seventeen of these must be refused for their count and
// not for their kind, which shows that the count is checked before any block is read.
const juce::String brokenBlock = "7";
const juce::String gainModule = "{\"type\": \"gain\", \"params\": {}}";
const juce::String delayModule = "{\"type\": \"delay\", \"params\": {}}";

// Limits are tried one step past what is allowed: 17 blocks, nine modules, 33 levels, and 8 + 8 +
// 1 = 17 delays, the last typed with spaces to show that types are trimmed before counting. The
// 70000 zeros take only about 140 KB, so their refusal comes from the number of values and not
// from the text's length. The 100000 brackets are never closed, yet nesting must be the problem
// reported. The lambda drops spaces and punctuation because GoogleTest does not accept them in
// test names.
INSTANTIATE_TEST_SUITE_P (
    Texts, ChainRefusals,
    ::testing::Values (
        // The outer shape.
        RefusalCase { "an object without chain", "{\"blocks\": []}", "Chain must be a JSON array of blocks" },
        RefusalCase { "a chain property of null", "{\"chain\": null}", "Chain must be a JSON array of blocks" },
        RefusalCase { "not JSON", "[{\"id\": ", "Chain must be a JSON array of blocks" },
        RefusalCase { "a number", "42", "Chain must be a JSON array of blocks" },
        RefusalCase { "17 broken blocks", "[" + repeated (brokenBlock, 17) + "]", "Chain contains too many blocks" },
        RefusalCase { "a block that is no object", "[[]]", "Each block must be an object" },

        // Block properties, in reading order.
        RefusalCase { "volume as text", "[{\"volumeDb\": \"loud\", \"modules\": 3}]", "Block property 'volumeDb' must be numeric" },
        RefusalCase { "pan as null", "[{\"pan\": null, \"modules\": []}]", "Block property 'pan' must be numeric" },
        RefusalCase { "no modules", "[{\"name\": \"x\"}]", "Block modules must be an array" },
        RefusalCase { "modules as an object", "[{\"modules\": {}}]", "Block modules must be an array" },
        RefusalCase { "empty modules", "[{\"modules\": []}]", "Block must contain at least one module" },
        RefusalCase { "nine modules", oneBlock (repeated (gainModule, 9)), "Block contains too many modules" },
        RefusalCase { "a module that is no object", oneBlock (gainModule + ", \"gain\""), "Each module must be an object" },

        // Modules, in reading order.
        RefusalCase { "no type", oneBlock ("{\"params\": {}}"), "Module type is required" },
        RefusalCase { "a blank type", oneBlock ("{\"type\": \"  \", \"params\": 5}"), "Module type is required" },
        RefusalCase { "no params", oneBlock ("{\"type\": \"gain\"}"), "Module 'gain' params must be an object" },
        RefusalCase { "params as an array", oneBlock ("{\"type\": \"Gain\", \"params\": []}"), "Module 'Gain' params must be an object" },
        RefusalCase { "type names are case-sensitive", oneBlock ("{\"type\": \"Gain\", \"params\": {}}"), "Unknown module type 'Gain'" },
        RefusalCase { "an unknown parameter", oneBlock ("{\"type\": \"gain\", \"params\": {\"mix\": 1, \"drive\": 2}}"),
                      "Unknown parameter 'drive'" },
        RefusalCase { "tempo sync on a type without it", oneBlock ("{\"type\": \"reverb\", \"params\": {\"tempoSync\": 1}}"),
                      "Unknown parameter 'tempoSync'" },
        RefusalCase { "the shelf alias outside the eq", oneBlock ("{\"type\": \"gain\", \"params\": {\"highShelfDb\": 1}}"),
                      "Unknown parameter 'highShelfDb'" },
        RefusalCase { "a numeric text", oneBlock ("{\"type\": \"delay\", \"params\": {\"timeMs\": 9000, \"feedback\": \"0.5\"}}"),
                      "Parameter 'feedback' must be numeric" },
        RefusalCase { "a null parameter", oneBlock ("{\"type\": \"gain\", \"params\": {\"gainDb\": null}}"),
                      "Parameter 'gainDb' must be numeric" },
        RefusalCase { "a note value as text", oneBlock ("{\"type\": \"chorus\", \"params\": {\"noteValue\": \"1/4\"}}"),
                      "Parameter 'noteValue' must be numeric" },
        RefusalCase { "a number too large for a double", oneBlock ("{\"type\": \"gain\", \"params\": {\"gainDb\": 1e999}}"),
                      "Chain must be a JSON array of blocks" },

        // Bounds on what a text may cost.
        RefusalCase { "a text over a mebibyte", "[" + juce::String::repeatedString (" ", 2 * 1024 * 1024) + "]",
                      "Chain text is too large" },
        RefusalCase { "33 levels of nesting", juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33),
                      "Chain is nested too deeply" },
        RefusalCase { "100000 levels of nesting", juce::String::repeatedString ("[", 100000), "Chain is nested too deeply" },
        RefusalCase { "deep nesting inside a description",
                      "[{\"description\": " + juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40)
                          + ", \"modules\": [" + gainModule + "]}]",
                      "Chain is nested too deeply" },
        RefusalCase { "more values than a chain holds", "[[" + repeated ("0", 70000) + "]]", "Chain text is too large" },
        RefusalCase { "17 delays over three blocks",
                      "[{\"modules\": [" + repeated (delayModule, 8) + "]}, {\"modules\": [" + repeated (delayModule, 8)
                          + "]}, {\"modules\": [{\"type\": \" delay \", \"params\": {}}]}]",
                      "Chain contains too many delay modules" }),
    [] (const auto& info) { return juce::String (info.param.what).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString(); });

//==============================================================================
TEST (ChainReader, ReadsABareArrayOrTheChainPropertyOfAnObject)
{
    // An empty chain is valid, unlike a block with an empty modules list, and blanks around or
    // inside the brackets do not matter.
    for (const auto* text : { "[]", "{\"chain\": []}", "  [ ]  " })
    {
        const auto result = parseOk (text);
        EXPECT_TRUE (result.blocks.empty()) << text;
    }

    // The largest accepted chain, one block below the refused 17.
    EXPECT_TRUE (parseOk ("[" + repeated ("{\"modules\": [" + gainModule + "]}", 16) + "]").blocks.size() == 16);
    // Two blocks with the full eight modules each, which also reaches the limit of 16 delays for
    // the whole chain.
    EXPECT_TRUE (parseOk ("[{\"modules\": [" + repeated (delayModule, 8) + "]}, {\"modules\": [" + repeated (delayModule, 8) + "]}]")
                     .ok)
        << "16 delays in all are allowed";
}

TEST (ChainReader, FillsDefaultsAndFallbacksAndTrimsTheType)
{
    const auto result = parseOk ("[{\"modules\": [{\"type\": \" gain \", \"params\": {}}]}]");
    ASSERT_EQ (result.blocks.size(), 1u);

    const auto& block = result.blocks[0];
    // The text gives no id, so one must have been made up.
    EXPECT_TRUE (isFreshId (block.id)) << block.id;
    EXPECT_EQ (block.name, "Generated FX Block");
    EXPECT_EQ (block.description, "AI generated effect chain.");
    EXPECT_EQ (block.volumeDb, 0.0);
    EXPECT_EQ (block.pan, 0.0);
    EXPECT_FALSE (block.bypassed);

    const auto& module = onlyModule (result);
    EXPECT_EQ (module.type, "gain");
    EXPECT_EQ (module.name, "gain") << "the name falls back to the trimmed type";
    EXPECT_EQ (module.description, "Generated DSP module.");
    // Compares the whole map, so a parameter missing or added fails as well as a wrong default.
    EXPECT_EQ (module.params, (std::map<juce::String, double> { { "gainDb", 0.0 }, { "mix", 1.0 } }));

    // Parses a second time, since a fixed fallback id would pass the check of its form above.
    EXPECT_NE (parseOk ("[{\"modules\": [" + gainModule + "]}]").blocks[0].id, block.id) << "a new id on every parse";
}

// Out-of-range numbers are pulled to the nearest limit and not refused: a timeMs of 9000 becomes
// 5000, a feedback of 2 becomes 0.85. Rounding applies to tempoSync and noteValue, so 6.5 becomes
// 7 and 0.4 becomes 0, while a filter's mode of 1.6 stays as it is. Booleans count as 1 and 0. For
// an eq, highShelfDb sets highGainDb unless highGainDb is given too: 4 and -3 together store -3.
TEST (ChainReader, ClampsNumbersAndRoundsTheTempoSyncPair)
{
    struct Case
    {
        // One module's JSON, which may set more parameters than the one checked.
        juce::String module;
        const char* param;
        double expected;
    };

    const Case cases[] {
        { "{\"type\": \"delay\", \"params\": {\"timeMs\": 9000, \"feedback\": 0.5}}", "timeMs", 5000.0 },
        { "{\"type\": \"delay\", \"params\": {\"feedback\": 0.5}}", "feedback", 0.5 },
        { "{\"type\": \"delay\", \"params\": {\"feedback\": 2}}", "feedback", 0.85 },
        { "{\"type\": \"delay\", \"params\": {\"tempoSync\": true, \"noteValue\": 6.5}}", "tempoSync", 1.0 },
        { "{\"type\": \"delay\", \"params\": {\"tempoSync\": true, \"noteValue\": 6.5}}", "noteValue", 7.0 },
        { "{\"type\": \"chorus\", \"params\": {\"tempoSync\": 0.4}}", "tempoSync", 0.0 },
        { "{\"type\": \"phaser\", \"params\": {\"noteValue\": 99}}", "noteValue", 15.0 },
        { "{\"type\": \"flanger\", \"params\": {\"noteValue\": false}}", "noteValue", 0.0 },
        { "{\"type\": \"filter\", \"params\": {\"mode\": 1.6}}", "mode", 1.6 },
        { "{\"type\": \"compressor\", \"params\": {\"ratio\": 50}}", "ratio", 20.0 },
        { "{\"type\": \"gate\", \"params\": {\"attackMs\": -1}}", "attackMs", 0.01 },
        { "{\"type\": \"eq\", \"params\": {\"highShelfDb\": 4}}", "highGainDb", 4.0 },
        { "{\"type\": \"eq\", \"params\": {\"highShelfDb\": 4, \"highGainDb\": -3}}", "highGainDb", -3.0 },
        // The per-type defaults of the modulation modules.
        { "{\"type\": \"flanger\", \"params\": {}}", "rateHz", 0.5 },
        { "{\"type\": \"flanger\", \"params\": {}}", "feedback", 0.15 },
        { "{\"type\": \"phaser\", \"params\": {}}", "rateHz", 0.6 },
        { "{\"type\": \"chorus\", \"params\": {}}", "rateHz", 0.8 },
        { "{\"type\": \"chorus\", \"params\": {}}", "feedback", 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto result = parseOk (oneBlock (c.module));
        // -999 equals none of the expected values, so a case cannot pass by getting this argument
        // back. The comparison is exact, as clamping and rounding must land on the very number.
        EXPECT_EQ (onlyModule (result).getParam (c.param, -999.0), c.expected) << c.module << " " << c.param;
    }

    // `auto` without a reference copies the module, which has to outlive the temporary result it
    // comes from.
    const auto eq = onlyModule (parseOk (oneBlock ("{\"type\": \"eq\", \"params\": {\"highShelfDb\": 4}}")));
    EXPECT_EQ (eq.params.count ("highShelfDb"), 0u) << "the alias is never stored";
    EXPECT_EQ (eq.params.size(), 8u);

    const auto delay = onlyModule (parseOk (oneBlock (delayModule)));
    // The text sets no parameters, so the five are all defaults: timeMs, feedback, mix, tempoSync
    // and noteValue.
    EXPECT_EQ (delay.params.size(), 5u) << "delays always store the tempo-sync pair";

    // Block values are clamped like module parameters: -100 dB rises to -60, and a pan of 3 falls
    // to 1.
    const auto block = parseOk ("[{\"volumeDb\": -100, \"pan\": 3, \"modules\": [" + gainModule + "]}]").blocks[0];
    EXPECT_EQ (block.volumeDb, -60.0);
    EXPECT_EQ (block.pan, 1.0);
}

TEST (ChainReader, CleansTextsAndReadsOnlyJsonTrueAsBypassed)
{
    const auto longName = juce::String::repeatedString ("n", 200);
    // 158 letters, two spaces and eight more characters make 168. A cut at 160 leaves the two
    // spaces at the end, and they must go before the dots are added.
    const auto spacedAtTheCut = juce::String::repeatedString ("s", 158) + "  tail end";

    // Mixes types on purpose: a number as id, a blank description, 1 as the block's bypass and an
    // array as the module's description. None of these is refused; each is turned into text or
    // replaced by a default, and 1 does not count as true.
    const auto result = parseOk ("[{\"id\": 12, \"name\": \"" + longName + "\", \"description\": \"  \", \"bypassed\": 1, "
                                 "\"modules\": [{\"type\": \"pan\", \"name\": \"" + spacedAtTheCut + "\", \"description\": [1, true], "
                                 "\"bypassed\": true, \"params\": {}}]}]");
    const auto& block = result.blocks[0];
    EXPECT_EQ (block.id, "12") << "any value is read as its text";
    EXPECT_EQ (block.name, juce::String::repeatedString ("n", 160) + "...");
    EXPECT_EQ (block.description, "AI generated effect chain.");
    EXPECT_FALSE (block.bypassed) << "only true bypasses";

    const auto& module = onlyModule (result);
    EXPECT_EQ (module.name, juce::String::repeatedString ("s", 158) + "...") << "the cut text is trimmed again";
    // The array comes back as compact JSON, without the space after the comma in the source.
    EXPECT_EQ (module.description, "[1,true]");
    EXPECT_TRUE (module.bypassed);
}

TEST (ChainReader, GivesRepeatedBlockIdsFreshOnes)
{
    const auto block = "{\"id\": \"a\", \"modules\": [" + gainModule + "]}";
    // The middle id has spaces around it and must still count as a repeat, so ids are compared
    // after trimming.
    const auto result = parseOk ("[" + block + ", {\"id\": \" a \", \"modules\": [" + gainModule + "]}, " + block + "]");
    ASSERT_EQ (result.blocks.size(), 3u);
    EXPECT_EQ (result.blocks[0].id, "a") << "the first keeps its id";
    EXPECT_TRUE (isFreshId (result.blocks[1].id));
    EXPECT_TRUE (isFreshId (result.blocks[2].id));
    // Both replacements are checked against each other, since giving each repeat the same new id
    // would only move the clash.
    EXPECT_NE (result.blocks[1].id, result.blocks[2].id);
}

//==============================================================================
TEST (ChainWriter, OmitsActiveBypassAndListsParametersInNameOrder)
{
    // The first block and its delay are active and the gain is bypassed, so both forms of the
    // bypass key can be checked. The delay sets timeMs alone; the other four parameters in the
    // output come from defaults.
    const auto result = parseOk ("[{\"id\": \"x\", \"name\": \"Echo\", \"pan\": -0.5, \"modules\": ["
                                 "{\"type\": \"delay\", \"params\": {\"timeMs\": 120.5}}, "
                                 "{\"type\": \"gain\", \"bypassed\": true, \"params\": {}}]}]");
    const auto text = chainToJson (result.blocks);

    const auto written = json::parse (text);
    ASSERT_TRUE (written.ok()) << written.error;

    const auto& block = written.value[0];
    juce::StringArray blockKeys;
    // JUCE keeps an object's properties in the order they were read, so the joined names check the
    // order in the written text as well as which keys are there. An active block has no bypassed
    // key.
    for (const auto& p : block.getDynamicObject()->getProperties())
        blockKeys.add (p.name.toString());
    EXPECT_EQ (blockKeys.joinIntoString (","), "id,name,description,volumeDb,pan,modules");

    const auto& delay = block["modules"][0];
    juce::StringArray delayKeys, paramKeys;
    for (const auto& p : delay.getDynamicObject()->getProperties())
        delayKeys.add (p.name.toString());
    for (const auto& p : delay["params"].getDynamicObject()->getProperties())
        paramKeys.add (p.name.toString());
    EXPECT_EQ (delayKeys.joinIntoString (","), "type,name,description,params");
    // Alphabetical, the same order as the map that holds the parameters.
    EXPECT_EQ (paramKeys.joinIntoString (","), "feedback,mix,noteValue,tempoSync,timeMs");

    EXPECT_TRUE (static_cast<bool> (block["modules"][1]["bypassed"]));
    // Looks at the raw text, because parsing would hide how the number and the line breaks are
    // written.
    EXPECT_TRUE (text.contains ("\"timeMs\": 120.5")) << text;
    EXPECT_TRUE (text.contains ("\r\n")) << "the multi-line form";
    EXPECT_EQ (chainToJson ({}), "[]");
}

// Values are chosen to be easily lost. The name has 161 characters and is cut to 160 plus three
// dots; reading those 163 cuts at the same place and must give the same name. A midQ of
// 0.30000000000000004 needs all 17 digits to survive. The second block's repeated id is replaced
// on the first read, and that new id must then be kept on the second.
TEST (ChainWriter, ReadingAWrittenChainBackGivesTheSameDefinitions)
{
    const juce::String texts[] {
        "[{\"id\": \"a\", \"name\": \"" + juce::String::repeatedString ("x", 158) + " yz\", \"volumeDb\": -7.25, \"pan\": 0.1,"
            "\"bypassed\": true, \"modules\": [{\"type\": \"eq\", \"params\": {\"midQ\": 0.30000000000000004, \"highShelfDb\": 3}},"
            "{\"type\": \"filter\", \"name\": \"\\u00e9t\\u00e9 \\ud83c\\udfb8\", \"params\": {\"mode\": 1.999999}},"
            "{\"type\": \"phaser\", \"params\": {\"tempoSync\": true, \"noteValue\": 12.5, \"rateHz\": 0.05}}]},"
            "{\"id\": \"a\", \"modules\": [{\"type\": \"transientShaper\", \"params\": {\"attack\": -1e-300}}]}]",
        "[{\"modules\": [{\"type\": \"reverb\", \"params\": {}}, {\"type\": \"saturator\", \"params\": {}},"
            "{\"type\": \"compressor\", \"params\": {}}, {\"type\": \"limiter\", \"params\": {}}, {\"type\": \"gate\", \"params\": {}},"
            "{\"type\": \"chorus\", \"params\": {}}, {\"type\": \"flanger\", \"params\": {}}, {\"type\": \"pan\", \"params\": {}}]}]",
        // Negative zeros are stored as zeros, which read back as the same number.
        "[{\"pan\": -0.0, \"modules\": [{\"type\": \"pan\", \"params\": {\"pan\": -0.0}}, {\"type\": \"gain\", \"params\": {\"gainDb\": -0}}]}]",
    };

    for (const auto& text : texts)
    {
        const auto first = parseOk (text);
        const auto written = chainToJson (first.blocks);
        const auto second = parseOk (written);
        EXPECT_EQ (second.blocks, first.blocks) << written;
        // Compares the texts too, since == on numbers cannot tell a negative zero from a zero.
        EXPECT_EQ (chainToJson (second.blocks), written);
    }
}

//==============================================================================
ModuleDefinition delayOf (double timeMs, double feedback, double mix, double tempoSync = 0.0, double noteValue = 2.0)
{
    ModuleDefinition module;
    module.type = "delay";
    module.params = { { "timeMs", timeMs }, { "feedback", feedback }, { "mix", mix }, { "tempoSync", tempoSync }, { "noteValue", noteValue } };
    return module;
}

// Fills in just what the tail estimates are tested on; the id, name and other fields keep their
// initial values.
GeneratedBlockDefinition blockOf (std::vector<ModuleDefinition> modules, bool bypassed = false)
{
    GeneratedBlockDefinition block;
    block.modules = std::move (modules);
    block.bypassed = bypassed;
    return block;
}

// A feedback of 0.5 needs ln 0.001 / ln 0.5 = 9.97 repeats to fall by 60 dB, rounded up to 10, so
// 2000 ms rings for 20 s. At 60 bpm a quarter note lasts 1 s and gives 10 s; with a tempo of 0
// each repeat counts as 5 s and gives 50 s. Modules in one block add up, while of several blocks
// the longest counts.
TEST (ChainTail, RepeatsDelaysUntilSixtyDecibelsDownAndTakesTheLongestBlock)
{
    // Would ring for 20 s if active, so the expected zero depends on the bypass flag.
    auto bypassedDelay = delayOf (2000, 0.5, 1);
    bypassedDelay.bypassed = true;

    ModuleDefinition reverb;
    reverb.type = "reverb";
    // With this room size the expected formula divides by the log of 0.35 * 0.28 + 0.7 = 0.798,
    // which comes to about 1.12 s.
    reverb.params = { { "roomSize", 0.35 }, { "wet", 0.2 } };

    struct Case
    {
        const char* what;
        std::vector<GeneratedBlockDefinition> blocks;
        double bpm;
        double expected;
    };

    const Case cases[] {
        { "2000 ms at feedback 0.5 repeats ten times", { blockOf ({ delayOf (2000, 0.5, 0.3) }) }, 120, 20.0 },
        { "no feedback: one repeat", { blockOf ({ delayOf (300, 0, 1) }) }, 120, 0.3 },
        { "synced 1/4 at 60 bpm", { blockOf ({ delayOf (250, 0.5, 1, 1, 2) }) }, 60, 10.0 },
        { "synced without a tempo counts 5 s a repeat", { blockOf ({ delayOf (250, 0.5, 1, 1, 2) }) }, 0, 50.0 },
        { "a block's modules add up", { blockOf ({ delayOf (1000, 0, 1), delayOf (500, 0, 1) }) }, 120, 1.5 },
        { "blocks side by side: the larger sum",
          { blockOf ({ delayOf (1000, 0, 1) }), blockOf ({ delayOf (3000, 0, 1) }) },
          120,
          3.0 },
        { "bypassed, muted and bypassed-block delays add nothing",
          { blockOf ({ bypassedDelay, delayOf (2000, 0.5, 0) }), blockOf ({ delayOf (2000, 0.5, 1) }, true) },
          120,
          0.0 },
        { "a reverb's longest comb down by 60 dB",
          { blockOf ({ reverb }) },
          120,
          -0.25328436022934503 / std::log (0.35 * 0.28 + 0.7) },
        { "a huge tail is capped", { blockOf ({ delayOf (5000, 0.9999, 1) }) }, 120, 3600.0 },
    };

    // The tolerance leaves room for rounding in the logarithms and products. In the capped case,
    // about 69000 repeats of 5 s would far exceed the 3600 s expected.
    for (const auto& c : cases)
        EXPECT_NEAR (estimateChainTailSeconds (c.blocks, c.bpm), c.expected, 1e-12) << c.what;
}

// Measures a single pass of the longest audible delay, without its repeats.
TEST (ChainTail, LongestDelayCountsOnlyAudibleDelays)
{
    auto bypassedDelay = delayOf (4000, 0, 1);
    bypassedDelay.bypassed = true;

    EXPECT_EQ (longestChainDelaySeconds ({}, 120), 0.0);
    // The longer delays are each silent for a different reason: a bypassed module, a mix of 0 and
    // a bypassed block. That leaves 700 ms, which counts once although its feedback of 0.2 would
    // make it repeat.
    EXPECT_EQ (longestChainDelaySeconds ({ blockOf ({ bypassedDelay, delayOf (3000, 0, 0), delayOf (700, 0.2, 0.1) }),
                                           blockOf ({ delayOf (4500, 0, 1) }, true) },
                                         120),
               0.7);
    // A beat at 40 bpm lasts 1.5 s, so four of them take 6 s and meet the 5 s limit.
    EXPECT_EQ (longestChainDelaySeconds ({ blockOf ({ delayOf (250, 0, 1, 1, 4) }) }, 40), 5.0) << "a synced 1/1 at 40 bpm is 6 s, clamped";
    EXPECT_EQ (longestChainDelaySeconds ({ blockOf ({ delayOf (250, 0, 1, 1, 1) }) }, 120), 0.25) << "a synced 1/8 at 120 bpm";
    // At this tempo a beat lasts 60 ns, far below the lower limit of 1 ms.
    EXPECT_EQ (longestChainDelaySeconds ({ blockOf ({ delayOf (250, 0, 1, 1, 13) }) }, 1e9), 0.001) << "clamped below too";
}
} // namespace
} // namespace quillmoor
