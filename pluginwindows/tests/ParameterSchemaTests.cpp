/*
 * Checks the pages that buildParameterSchemaPage makes of a plug-in's parameters: which parameters
 * appear, how each is described, how paging and searching narrow the list, and what the revision
 * digest covers. A stub processor supplies the plug-in's view of its parameters, and an engine
 * plug-in supplies the automatable parameter with the same position as its id. The fixture joins
 * the two by passing a lookup by id, so both sides must keep the same count and order. The last
 * test needs a Python interpreter, which computes the digest a second time from the saved page.
 */
#include "pluginwindows/ParameterSchema.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Plugin.h"
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/StubAudioProcessor.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::pluginwindows
{
namespace
{
/** A hosted plug-in of plain parameters without ids (as the hosts report them): a gain in
    dB with texts of its own, a switch, a choice of three, a group of two, and one that is
    not automatable. */
class SchemaProcessor final : public quillmoor::testing::StubAudioProcessor
{
public:
    // Holds one parameter whose nature is set by its constructor arguments. A step count of 0
    // means continuous; the switch and the choice give 2 and 3.
    struct Plain final : juce::AudioProcessorParameter
    {
        Plain (juce::String n, int s, bool b, bool automatable, juce::String u = {}) : name (n), steps (s), boolean (b), canAutomate (automatable), unit (u) {}
        float getValue() const override { return value; }
        void setValue (float v) override { value = v; }
        float getDefaultValue() const override { return 0.5f; }
        juce::String getName (int maxLength) const override { return name.substring (0, maxLength); }
        juce::String getLabel() const override { return unit; }
        float getValueForText (const juce::String&) const override { return 0.0f; }
        bool isDiscrete() const override { return steps > 0; }
        // Without steps of its own the parameter falls back to JUCE's default count, so the 0
        // stored here never reaches a caller.
        int getNumSteps() const override { return steps > 0 ? steps : AudioProcessorParameter::getNumSteps(); }
        bool isBoolean() const override { return boolean; }
        bool isAutomatable() const override { return canAutomate; }
        juce::String getText (float v, int) const override
        {
            // Twice the normalized value is taken as the gain, so 0.5 is a gain of 1 and reads
            // "0.0 dB".
            if (name == "Gain")
                return juce::String (juce::Decibels::gainToDecibels (v * 2.0f), 1) + " dB";
            // Rounding twice the value picks the label: 0 gives "Soft", 0.5 gives "Hard" and 1
            // gives "Brick".
            if (name == "Mode")
                return juce::StringArray { "Soft", "Hard", "Brick" }[juce::roundToInt (v * 2.0f)];
            return {}; // the schema's own texts apply
        }

        juce::String name;
        int steps;
        bool boolean, canAutomate;
        juce::String unit;
        // The tests rely on this start value: it makes the gain read "0.0 dB", the switch "On" and
        // the frequency "0.5 Hz".
        float value = 0.5f;
    };

    // The order here sets the positions that the tests use as ids: Gain 0, Bypass 1, Mode 2,
    // Hidden 3, then the grouped Frequency 4 and Q 5. A parameter inserted in between would shift
    // the later ids. The processor takes ownership of the raw pointers.
    SchemaProcessor()
    {
        addParameter (new Plain ("Gain", 0, false, true));
        addParameter (new Plain ("Bypass", 2, true, true));
        addParameter (new Plain ("Mode", 3, false, true));
        addParameter (new Plain ("Hidden", 0, false, false));
        auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("band", "Band 1", "|");
        group->addChild (std::make_unique<Plain> ("Frequency", 0, false, true, "Hz"));
        group->addChild (std::make_unique<Plain> ("Q", 0, false, true));
        addParameterGroup (std::move (group));
    }

    const juce::String getName() const override { return "Schema"; }
};

/** The engine's side: one automatable parameter per id, ranging 0..1. */
class EngineSide final : public audioengine::Plugin
{
public:
    explicit EngineSide (const audioengine::PluginCreationInfo& info, int count) : Plugin (info)
    {
        // The ids are the decimal positions "0", "1" and so on, which is what ties an engine
        // parameter to the processor's parameter at that position.
        for (int i = 0; i < count; ++i)
            addParam (juce::String (i), "Param " + juce::String (i), { 0.0f, 1.0f });
    }

    juce::String getName() const override { return "Engine side"; }
    juce::String getPluginType() override { return "schemaTest"; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}
};

// Member order matters: the edit is built from the engine and the plug-in from the edit, and
// destruction runs the other way round.
struct SchemaFixture : ::testing::Test
{
    std::unique_ptr<audioengine::Engine> engine = std::make_unique<audioengine::Engine> (
        std::make_unique<audioengine::PropertyStorage> ("Quillmoor Schema Tests"), std::make_unique<audioengine::UIBehaviour>(),
        std::make_unique<audioengine::EngineBehaviour>());
    std::unique_ptr<audioengine::Edit> edit = audioengine::createEmptyEdit (*engine, {});
    SchemaProcessor processor;
    // Six matches the processor's parameter count, Hidden included. Id "3" therefore exists on the
    // engine side, and its absence from the page comes from the processor calling it not
    // automatable.
    audioengine::Plugin::Ptr side = new EngineSide ({ *edit, juce::ValueTree ("PLUGIN"), true }, 6);

    // Builds a page for the given request. The request is taken by value because the insert id is
    // overwritten here, so an insert id set by a test has no effect.
    juce::var page (SchemaRequest request)
    {
        request.insertId = "ins-1";
        juce::PluginDescription description;
        description.name = "Schema";
        description.pluginFormatName = "VST3";
        return buildParameterSchemaPage (processor, description, [this] (const juce::String& id) { return side->getAutomatableParameterByID (id).get(); },
                                         request);
    }

    /** The first page of the entries matching `query`. */
    juce::var search (const juce::String& query)
    {
        SchemaRequest request;
        request.query = query;
        return page (request);
    }
};

// Collects the entry ids in page order. The page must hold a "parameters" array, even an empty
// one, since the pointer is used unchecked.
juce::StringArray idsOf (const juce::var& page)
{
    juce::StringArray ids;
    for (const auto& entry : *page["parameters"].getArray())
        ids.add (entry["id"].toString());
    return ids;
}
} // namespace

TEST_F (SchemaFixture, EveryAutomatableParameterIsDescribedUnderItsPosition)
{
    const auto schema = page ({});
    EXPECT_EQ (idsOf (schema), (juce::StringArray { "0", "1", "2", "4", "5" })) << "the hidden one is left out, nothing renumbered";
    EXPECT_EQ (static_cast<int> (schema["total"]), 5);

    const auto& gain = schema["parameters"][0];
    EXPECT_EQ (gain["kind"].toString(), "continuous");
    // The plug-in's own text is used as it stands.
    EXPECT_EQ (gain["displayValue"].toString(), "0.0 dB");
    EXPECT_TRUE (static_cast<bool> (gain["acceptsDisplayText"]));

    const auto& bypass = schema["parameters"][1];
    EXPECT_EQ (bypass["kind"].toString(), "boolean");
    // Bypass returns no text of its own, so the labels Off and On come from the schema. The
    // compact text also pins the order of the keys.
    EXPECT_EQ (json::toString (bypass["choices"], json::Layout::compact), R"([{"label":"Off","value":0,"normalizedValue":0},{"label":"On","value":1,"normalizedValue":1}])");
    EXPECT_EQ (bypass["displayValue"].toString(), "On") << "0.5 and above is on";

    const auto& mode = schema["parameters"][2];
    EXPECT_EQ (mode["kind"].toString(), "choice");
    EXPECT_EQ (static_cast<int> (mode["stepCount"]), 3);
    EXPECT_EQ (mode["choices"][2]["label"].toString(), "Brick");

    // Slot 3 of the page holds id "4", because Hidden takes no slot. List index and id differ from
    // here on.
    const auto& frequency = schema["parameters"][3];
    EXPECT_EQ (frequency["group"].toString(), "Band 1");
    EXPECT_EQ (frequency["unit"].toString(), "Hz");
    // With an empty text from the plug-in, the schema writes the number followed by the unit.
    EXPECT_EQ (frequency["displayValue"].toString(), "0.5 Hz");
}

TEST_F (SchemaFixture, PagesFiltersAndTheRevisionOfTheLayout)
{
    const auto all = page ({});
    const auto revision = all["schemaRevision"].toString();
    // A SHA-256 digest written in hexadecimal has 64 digits.
    EXPECT_EQ (revision.length(), 64);

    SchemaRequest paged;
    paged.offset = -3;
    paged.limit = 2;
    // The last two values are offset and limit. Skipping "0" and "1" and taking two gives "2" and
    // "4", so the offset counts listed entries and not parameter positions.
    const auto second = page ({ {}, {}, {}, 2, 2 });
    EXPECT_EQ (idsOf (second), (juce::StringArray { "2", "4" }));
    // A negative offset is raised to 0.
    EXPECT_EQ (static_cast<int> (page (paged)["offset"]), 0);
    // Limits above 500 are cut to 500, while a negative one gives 100.
    EXPECT_EQ (static_cast<int> (page ({ {}, {}, {}, 0, 501 })["limit"]), 500);
    EXPECT_EQ (static_cast<int> (page ({ {}, {}, {}, 0, -5 })["limit"]), 100);
    // An offset past the five entries gives an empty array, not a missing one.
    EXPECT_EQ (idsOf (page ({ {}, {}, {}, 9, 0 })).size(), 0);

    // "brick" is found in a choice label of Mode and "hz" in the unit of Frequency, both without
    // regard to case.
    EXPECT_EQ (idsOf (search ("brick, hz")), (juce::StringArray { "2", "4" })) << "any word, in any text of the entry";
    EXPECT_EQ (idsOf (search ("name")).size(), 5) << "key names are searched too";
    // A query of separators alone holds no word and matches nothing, whereas an empty query lists
    // everything.
    EXPECT_EQ (idsOf (search (", | /")).size(), 0);
    EXPECT_EQ (search ("brick")["schemaRevision"].toString(), revision) << "the search does not change the layout";

    // Moves the gain from 0.5 to 0.9, which changes its display value but not its layout.
    processor.getParameters()[0]->setValue (0.9f);
    EXPECT_EQ (page ({})["schemaRevision"].toString(), revision) << "values are not part of it";
    // Unlike a query, a list in the third field changes the revision. The blank and the repeated
    // "1" are there to show that such a list is accepted.
    EXPECT_NE (page ({ {}, {}, { "1", "", "1" } })["schemaRevision"].toString(), revision);

    // The digest is the SHA-256 of the layout lines, as another program computes it.
    const auto file = testing::makeTempFolder ("schema").getChildFile ("page.json");
    // The default page already holds all five entries, so the script sees the whole layout.
    file.replaceWithText (json::toString (all, json::Layout::multiLine));
    // The script joins each entry's fields with 0x1f; the empty last field leaves a separator
    // after the step count. Each choice then starts with 0x1e and the entry ends with 0x1d.
    // Missing texts count as empty and a missing step count as 0, and numbers have nine decimals,
    // so any change of these rules in the C++ code alters the digest and fails here.
    const auto python = testing::runPython ({ "-c", R"(
import hashlib, json, sys
page = json.load(open(sys.argv[1]))
def nine(x): return "%.9f" % x
text = ""
for p in page["parameters"]:
    steps = p.get("stepCount", 0)
    text += "\x1f".join([p["id"], str(p["index"]), p["name"], p.get("shortName", ""), p.get("group", ""), p["kind"], p.get("unit", ""),
                         nine(p["min"]), nine(p["max"]), str(steps), ""])
    for c in p.get("choices", []):
        text += "\x1e" + c["label"] + "=" + nine(c["normalizedValue"])
    text += "\x1d"
print(hashlib.sha256(text.encode()).hexdigest())
)", file.getFullPathName() });
    // Stops at a failed script, whose output would say nothing about the digest.
    ASSERT_TRUE (python.succeeded()) << python.errors;
    EXPECT_EQ (python.output.trim(), revision);
}

TEST (SchemaNumbers, NumbersInTextsAreCompact)
{
    // Whole numbers lose their decimal point, long fractions are shortened, and a tiny negative
    // number keeps its sign as "-0". Infinity and NaN become "0", so the text stays a number.
    const std::pair<double, const char*> cases[] = { { 2.0, "2" }, { 0.25, "0.25" }, { 1234.5678901, "1234.56789" }, { -0.0000001, "-0" },
                                                     { std::numeric_limits<double>::infinity(), "0" }, { std::nan (""), "0" } };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatParameterValueSafely (value), text) << value;
}
} // namespace quillmoor::pluginwindows
