// What the insert manager reads of and writes to a hosted processor, with processors of the
// test's own handed out by the engine's instance-creation hook: display texts, note names,
// the refresh that only Audio Units need, and a copy whose processor cannot be made.
#include "inserts/tests/InsertTestSupport.h"

#include <testing/StubAudioProcessor.h>

#include "audioengine/plugins/ExternalPlugin.h"

namespace quillmoor::insertstests
{
namespace
{
/** A switch that reads every text as 0, as JUCE 7.0.5's LV2 host reads a toggle's "On". */
struct DeafSwitch final : juce::AudioParameterBool
{
    DeafSwitch() : juce::AudioParameterBool (juce::ParameterID { "highpass", 1 }, "Highpass", false) {}
    float getValueForText (const juce::String&) const override { return 0.0f; }
};

/** A level that reads texts it does not know far outside 0..1, as VST3 plug-ins may. */
struct WildLevel final : juce::AudioParameterFloat
{
    WildLevel() : juce::AudioParameterFloat (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.5f) {}
    float getValueForText (const juce::String& text) const override { return text == "loud" ? 40.0f : -20.0f; }
};

/** A processor of a made-up format that names some notes. Its state is the level's value,
    except that restoring it sets the level to `restoreTo` when that is set. */
class HookedProcessor final : public quillmoor::testing::StubProcessorOf<juce::AudioPluginInstance>, public audioengine::NoteNameSource
{
public:
    explicit HookedProcessor (juce::String formatName)
        : StubProcessorOf (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo())),
          format (std::move (formatName))
    {
        // Through the processor: a plug-in instance keeps this call for hosted parameters.
        static_cast<juce::AudioProcessor&> (*this).addParameter (highpass = new DeafSwitch());
        static_cast<juce::AudioProcessor&> (*this).addParameter (level = new WildLevel());
    }

    std::optional<juce::String> getNameForMidiNoteNumber (int note, int) override
    {
        switch (note)
        {
            case 36: return juce::String ("  Kick\t1  ");
            case 37: return juce::String (" \t\n\x01 ");
            case 38: return juce::String::repeatedString ("s", 100);
            case 39: return juce::String::repeatedString ("t", 63) + " tail";
            default: return std::nullopt;
        }
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Hooked";
        d.pluginFormatName = format;
        d.category = "Drum|Kit\xe2\x80\x94";
        d.isInstrument = true;
    }

    const juce::String getName() const override { return "Hooked"; }
    bool acceptsMidi() const override { return true; }

    void getStateInformation (juce::MemoryBlock& block) override { block.append (&stateByte, 1); }
    void setStateInformation (const void*, int) override
    {
        if (restoreTo)
            *level = *restoreTo;
    }

    std::optional<float> restoreTo;
    char stateByte = 1;

private:
    juce::String format;
    juce::AudioParameterBool* highpass = nullptr;
    juce::AudioParameterFloat* level = nullptr;
};

struct HostedProcessor : InsertFixture
{
    void SetUp() override
    {
        InsertFixture::SetUp();
        addTrack ("1001", "Drums");
        auto& plugins = engine->getEngine().getPluginManager();
        previous = std::exchange (plugins.instanceCreationHook,
                                  [this] (const juce::PluginDescription& d, double, int, juce::String& error) -> std::unique_ptr<juce::AudioPluginInstance>
                                  {
                                      if (d.fileOrIdentifier.endsWith ("broken"))
                                      {
                                          error = "Plugin was located, but could not be opened";
                                          return {};
                                      }
                                      // A file named for a unit makes a processor that says it is an Audio Unit.
                                      auto made = std::make_unique<HookedProcessor> (d.fileOrIdentifier.contains ("Unit") ? "AudioUnit" : d.pluginFormatName);
                                      last = made.get();
                                      return made;
                                  });
    }

    void TearDown() override
    {
        // The pedal's clear waits on the test's clock: the next test's scanner would find it.
        inserts->clearInstantiationPedal();
        engine->getEngine().getPluginManager().instanceCreationHook = previous;
    }

    /** A hosted insert of a listed copy in that format; its id. */
    juce::String hosted (const juce::String& format, const juce::String& file = "urn:hooked")
    {
        const auto d = scanned (format, "Hooked", file, 77, "Tests");
        publish ({ d });
        const auto made = create ("1001", d.createIdentifierString());
        EXPECT_TRUE (made["isExternal"]) << compact (made);
        return made["id"].toString();
    }

    float valueOf (const juce::String& insertId, const juce::String& paramId)
    {
        return inserts->findPluginById (insertId)->getAutomatableParameterByID (paramId)->getCurrentValue();
    }

    audioengine::PluginManager::InstanceCreationHook previous;
    HookedProcessor* last = nullptr;
};
} // namespace

TEST_F (HostedProcessor, DisplayTextsAreReadByThePlugInAndASwitchByItsOwnStepTexts)
{
    const auto id = hosted ("LV2");

    struct Case
    {
        const char* paramId;
        juce::var value;
        float expected;
    };
    const Case cases[] = {
        { "highpass", " on ", 1.0f }, // the step whose text is "On", though the plug-in reads it as 0
        { "highpass", "OFF", 0.0f },
        { "highpass", true, 1.0f },
        { "level", "loud", 1.0f },  // read as 40: clamped
        { "level", "quiet", 0.0f }, // read as -20: clamped
        { "level", 0.25, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.paramId) + " " + c.value.toString());
        EXPECT_TRUE (inserts->setInsertParameter (id, c.paramId, c.value).isObject());
        EXPECT_FLOAT_EQ (valueOf (id, c.paramId), c.expected);
    }

    EXPECT_TRUE (inserts->setInsertParameter (id, "look", "dark").isVoid()) << "an id the plug-in lacks is not kept";
}

TEST_F (HostedProcessor, NoteNamesAreCleanedAndCut)
{
    const auto id = hosted ("VST3", "/v/Hooked.vst3");
    const auto names = inserts->getInsertNoteNames (id);

    EXPECT_EQ (names["category"].toString(), "Dynamics");
    EXPECT_TRUE (static_cast<bool> (names["isInstrument"])) << "the live description says so";
    EXPECT_EQ (compact (names["notes"]), R"([{"note":36,"name":"Kick 1"},{"note":38,"name":")" + juce::String::repeatedString ("s", 64)
                                             + R"("},{"note":39,"name":")" + juce::String::repeatedString ("t", 63) + R"("}])");

    EXPECT_TRUE (inserts->getInsertNoteNames ("nope").isVoid());
    EXPECT_TRUE (inserts->getInsertNoteNames (create ("1001", "UTILITY")["id"].toString()).isVoid());
}

TEST_F (HostedProcessor, OnlyAnAudioUnitsProcessorIsRefreshedAndItsParametersAreCheckedAfterwards)
{
    const auto vst3 = hosted ("VST3", "/v/Hooked.vst3");
    const auto unit = hosted ("VST3", "/v/HookedUnit.vst3");
    auto* unitProcessor = last;
    const auto utility = create ("1001", "UTILITY")["id"].toString();

    const auto refresh = [this] (const juce::StringArray& ids)
    {
        juce::Array<juce::var> list;
        for (const auto& id : ids)
            list.add (id);
        return compact (inserts->refreshExternalPluginProcessors (list));
    };
    const auto failed = [] (const juce::String& id, const juce::String& error)
    { return R"({"insertId":")" + id + R"(","success":false,"error":")" + error + "\"}"; };

    EXPECT_EQ (refresh ({ unit, " " + unit, vst3, utility, "nope" }),
               "[{\"insertId\":\"" + unit + "\",\"success\":true}," + failed (vst3, "Processor refresh is only required for Audio Units") + ","
                   + failed (utility, "External insert not found") + "," + failed ("nope", "External insert not found") + "]");

    unitProcessor->restoreTo = 0.9f;
    EXPECT_EQ (refresh ({ unit }), "[" + failed (unit, "Parameter readback changed during state restore") + "]");
    EXPECT_FALSE (unitProcessor->isSuspended()) << "processing resumes";
}

TEST_F (HostedProcessor, ACopyWhoseProcessorCannotBeMadeIsTriedNoFurther)
{
    const auto broken = scanned ("VST3", "Hooked", "/v/broken", 78, "Tests");
    publish ({ broken });

    const auto answer = create ("1001", broken.createIdentifierString());
    EXPECT_EQ (answer["creationError"].toString(), "Could not load Hooked. Tried VST3: Plugin was located, but could not be opened") << compact (answer);
    EXPECT_EQ (slotsOf ("1001"), "");
    EXPECT_TRUE (inserts->getFailedExternalPluginIds().contains (broken.createIdentifierString()));
}
} // namespace quillmoor::insertstests
