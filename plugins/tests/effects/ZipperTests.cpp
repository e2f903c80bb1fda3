#include "plugins/QuillmoorUtility.h"
#include "plugins/tests/RenderThread.h"
#include "plugins/tests/effects/AllEffects.h"
#include "plugins/tests/effects/EffectTestSupport.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor::plugintests
{
namespace
{
using ZipperNoise = EditFixture;

constexpr double zipperRate = 48000.0;
constexpr int sweepSamples = 2 * 48000;
/** -6 dBFS. */
constexpr float toneAmplitude = 0.5011872f;
/** Where each still render sits in a control's range. */
constexpr float stillPositions[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

/** One voice of a chorus: the input plus itself delayed by a time that either jumps at every
    block, as an unsmoothed control does, or glides over 50 ms. */
template <bool Glides>
class DelayTimeProbe final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = Glides ? "testGlidingDelay" : "testSteppedDelay";

    explicit DelayTimeProbe (const audioengine::PluginCreationInfo& info)
        : QuillmoorPlugin (info), delay (addFloatParam ("delay", "Delay", 5.0f, 50.0f, 20.0f, 0.1f))
    {
    }

    juce::String getName() const override { return "Delay Time Probe"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override
    {
        line.setMaximumDelayInSamples (static_cast<int> (std::ceil (sampleRate * 0.06)));
        line.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
        delayMs.reset (Glides ? static_cast<int> (std::floor (sampleRate * 0.05)) : 0);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        if (firstBlockPending)
            delayMs.setCurrentAndTargetValue (delay->getCurrentValue());
        else
            delayMs.setTargetValue (delay->getCurrentValue());

        const auto samplesPerMs = static_cast<float> (currentSampleRate / 1000.0);
        const int channels = std::min (buffer.getNumChannels(), 2);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto d = delayMs.getNextValue() * samplesPerMs;
            for (int c = 0; c < channels; ++c)
            {
                const auto x = buffer.getSample (c, i);
                line.pushSample (c, x);
                buffer.setSample (c, i, 0.5f * x + 0.5f * line.popSample (c, d));
            }
        }
    }

private:
    audioengine::AutomatableParameter* const delay;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> delayMs;
};

/** What a control is moved under. */
struct ToneSetting
{
    ParamList params;
    /** A 6 kHz tone at -6 dBFS in the side-chain key, for a de-esser's detector. */
    bool sibilantKey = false;
};

/** Settings under which moving `id` is heard: every EQ band on and lifted by 12 dB (but the
    gain being moved), a notch's Q moved with its band set to the notch; an expander and a
    gate whose threshold lies above the tone; a wideband de-esser keyed by a sibilant. */
ToneSetting settingFor (const juce::String& type, const juce::String& id)
{
    ToneSetting setting;
    auto& params = setting.params;

    if (type == QuillmoorEQ::xmlTypeName)
    {
        for (const auto* band : { "band0Enabled", "band1Enabled", "band2Enabled", "band3Enabled", "band4Enabled", "band5Enabled", "band6Enabled" })
            params.push_back ({ band, 1.0f });
        for (const auto* gain : { "band1Gain", "band2Gain", "band3Gain", "band4Gain", "band5Gain" })
            if (id != gain)
                params.push_back ({ gain, 12.0f });
        if (id == "band0NotchQ")
            params.push_back ({ "band0Type", 1.0f });
        if (id == "band6NotchQ")
            params.push_back ({ "band6Type", 1.0f });
    }
    else if ((type == QuillmoorExpander::xmlTypeName || type == QuillmoorGate::xmlTypeName) && id != "threshold")
    {
        params.push_back ({ "threshold", 0.0f });
    }
    else if (type == QuillmoorDeEsser::xmlTypeName && (id == "threshold" || id == "reduction"))
    {
        params = { { "mode", 1.0f }, { "externalKey", 1.0f } };
        setting.sibilantKey = true;
    }
    return setting;
}

/** A 100 Hz tone for 2 s, -6 dBFS on the left and -12 dBFS on the right (so that the side
    signal is heard too), through a fresh plug-in in blocks of `blockSize`, with the control
    `id` at `from` and, when `to` differs, moved at every block start (as automation is
    taken) so that it reaches `to` in the last block. */
juce::AudioBuffer<float> renderTone (EditFixture& fixture, const PluginFactory& factory, const ToneSetting& setting, const juce::String& id,
                                     float from, float to, int blockSize)
{
    static const auto input = []
    {
        auto audio = sine (4, sweepSamples, zipperRate, 100.0, toneAmplitude);
        audio.applyGain (1, 0, sweepSamples, 0.5f);
        const auto key = sine (1, sweepSamples, zipperRate, 6000.0, toneAmplitude);
        for (int c = 2; c < 4; ++c)
            audio.copyFrom (c, 0, key, 0, 0, sweepSamples);
        return audio;
    }();

    juce::AudioBuffer<float> audio (setting.sibilantKey ? 4 : 2, sweepSamples);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        audio.copyFrom (c, 0, input, c, 0, sweepSamples);

    auto plugin = factory (fixture);
    setParams (*plugin, setting.params);
    auto parameter = plugin->getAutomatableParameterByID (id);
    EXPECT_NE (parameter, nullptr) << id;
    if (parameter == nullptr)
        return audio;

    parameter->setParameter (from, juce::sendNotification);
    EditFixture::prepare (*plugin, zipperRate, blockSize);

    const auto lastStart = static_cast<float> (sweepSamples - blockSize);
    processInBlocks (*plugin, audio, blockSize,
                     [&] (int start)
                     {
                         if (from != to)
                             parameter->setParameter (from + (to - from) * std::min (1.0f, static_cast<float> (start) / lastStart),
                                                      juce::sendNotification);
                     });
    audio.setSize (2, sweepSamples, true);
    return audio;
}

/** The block sizes every sweep runs at. */
constexpr int sweepBlockSizes[] = { 512, 128 };

/** Adds the renders one control is judged by: a sweep over its whole range at each block
    size, and still renders across the range. */
void addSweep (ReferenceRun& run, EditFixture& fixture, const PluginFactory& factory, const juce::String& name,
               const ToneSetting& setting, const juce::String& id)
{
    auto probe = factory (fixture);
    auto parameter = probe->getAutomatableParameterByID (id);
    ASSERT_NE (parameter, nullptr) << name;
    const auto range = parameter->getValueRange();

    juce::NamedValueSet fields;
    fields.set ("rate", zipperRate);
    for (const auto blockSize : sweepBlockSizes)
        run.addOutput (name + " sweep" + juce::String (blockSize),
                       renderTone (fixture, factory, setting, id, range.start, range.end, blockSize), fields);
    for (const auto position : stillPositions)
    {
        const auto value = range.start + position * (range.end - range.start);
        run.addOutput (name + " still" + juce::String (position), renderTone (fixture, factory, setting, id, value, value, 512), fields);
    }
}

/** How one control's sweeps measured, in dB of mean square. */
struct SweepFigures
{
    double loudestStill = -300.0;
    std::vector<std::pair<double, double>> highsAndLevel; // per block size: above 4 kHz, whole output

    /** Zipper noise is what a sweep adds above 4 kHz past 60 dB below the output and past
        3 dB over the loudest still setting (distortion makes highs of its own). */
    double limitAt (size_t blockSizeIndex) const { return std::max (highsAndLevel[blockSizeIndex].second - 60.0, loudestStill + 3.0); }

    bool zips() const
    {
        for (size_t b = 0; b < highsAndLevel.size(); ++b)
            if (highsAndLevel[b].first > limitAt (b))
                return true;
        return false;
    }

    juce::String describe() const
    {
        juce::String text;
        for (size_t b = 0; b < highsAndLevel.size(); ++b)
            text << sweepBlockSizes[b] << ": " << juce::String (highsAndLevel[b].first, 1) << " dB (limit " << juce::String (limitAt (b), 1)
                 << ") ";
        return text << "still " << juce::String (loudestStill, 1) << " dB";
    }
};

SweepFigures figuresOf (const std::map<juce::String, double>& measured, const juce::String& name)
{
    const auto read = [&] (const juce::String& key)
    {
        const auto found = measured.find (key);
        EXPECT_NE (found, measured.end()) << key;
        return found != measured.end() ? found->second : 0.0;
    };

    SweepFigures figures;
    for (const auto position : stillPositions)
        figures.loudestStill = std::max (figures.loudestStill, read (name + " still" + juce::String (position) + "|highs"));
    for (const auto blockSize : sweepBlockSizes)
    {
        const auto sweep = name + " sweep" + juce::String (blockSize);
        figures.highsAndLevel.push_back ({ read (sweep + "|highs"), read (sweep + "|rms") });
    }
    return figures;
}

/** The continuous controls of every built-in type, by type, as the page describes them. */
std::map<juce::String, juce::StringArray> continuousControls()
{
    const auto table = testing::parseJson (testing::sourceFolder().getChildFile ("webui/src/effects/builtinParameters.json").loadFileAsString());
    std::map<juce::String, juce::StringArray> controls;
    if (auto* types = table.getDynamicObject())
        for (const auto& type : types->getProperties())
            if (const auto* parameters = type.value["parameters"].getArray())
                for (const auto& parameter : *parameters)
                    if (parameter["kind"].toString() == "continuous")
                        controls[type.name.toString()].add (parameter["id"].toString());
    return controls;
}
} // namespace

TEST_F (ZipperNoise, TheMeasureHearsADelayTimeThatJumpsEveryBlockAndNotOneThatGlides)
{
    ReferenceRun run ("zipper.py", "zipper-probe");
    addSweep (run, *this, factoryFor<DelayTimeProbe<false>>(), "stepped", {}, "delay");
    addSweep (run, *this, factoryFor<DelayTimeProbe<true>>(), "gliding", {}, "delay");
    const auto measured = run.run();

    const auto stepped = figuresOf (measured, "stepped"), gliding = figuresOf (measured, "gliding");
    for (size_t b = 0; b < std::size (sweepBlockSizes); ++b)
        EXPECT_GT (stepped.highsAndLevel[b].first, stepped.limitAt (b)) << sweepBlockSizes[b] << ": " << stepped.describe();
    EXPECT_FALSE (gliding.zips()) << gliding.describe();
}

TEST_F (ZipperNoise, EveryContinuousControlOfEveryBuiltInEffectMovesWithoutZipperNoise)
{
    // A control swept over its whole range in 2 s at two block sizes, each type's renders
    // measured in one run. Switches and choices change at block starts by design.
    const auto controls = continuousControls();
    auto types = builtInEffects();
    types.push_back ({ "utility", factoryFor<QuillmoorUtility>() });

    for (const auto& [label, factory] : types)
    {
        const auto type = factory (*this)->getPluginType();
        const auto found = controls.find (type);
        ASSERT_NE (found, controls.end()) << type << " is not described";

        ReferenceRun run ("zipper.py", "zipper");
        for (const auto& id : found->second)
            addSweep (run, *this, factory, type + " " + id, settingFor (type, id), id);
        const auto measured = run.run();

        for (const auto& id : found->second)
        {
            const auto figures = figuresOf (measured, type + " " + id);
            RecordProperty ((type + "." + id).toStdString(), figures.describe().toStdString());
            EXPECT_FALSE (figures.zips()) << label << " " << id << ": " << figures.describe();
        }
    }
}

TEST_F (ZipperNoise, ChorusAndVibratoDoNotClickWhenTheirModulationJumpsOrTheirLinesWrap)
{
    // A 100 Hz tone whose loudest 10 ms above 4 kHz must stay 60 dB below the output: a jump
    // of the read position is a click there. The stepped probe shows the measure hears one.
    struct Case
    {
        const char* name;
        PluginFactory factory;
        ParamList before, after;
        double seconds;
        bool clicks;
    };

    const auto chorus = factoryFor<QuillmoorChorus>(), vibrato = factoryFor<QuillmoorVibrato>();
    const Case cases[] = {
        { "stepped probe delay jump", factoryFor<DelayTimeProbe<false>>(), { { "delay", 5.0f } }, { { "delay", 50.0f } }, 1.0, true },
        { "gliding probe delay jump", factoryFor<DelayTimeProbe<true>>(), { { "delay", 5.0f } }, { { "delay", 50.0f } }, 1.0, false },
        { "chorus depth up", chorus, { { "depth", 0.0f } }, { { "depth", 100.0f } }, 1.0, false },
        { "chorus rate up", chorus, { { "rate", 0.1f }, { "depth", 100.0f } }, { { "rate", 5.0f } }, 1.0, false },
        { "chorus delay up", chorus, { { "delay", 5.0f } }, { { "delay", 50.0f } }, 1.0, false },
        { "chorus everything down", chorus, { { "delay", 50.0f }, { "depth", 100.0f }, { "rate", 5.0f }, { "mix", 0.0f }, { "voices", 3.0f } },
          { { "delay", 5.0f }, { "depth", 0.0f }, { "rate", 0.1f }, { "mix", 100.0f } }, 1.0, false },
        // Longer than a chorus line holds, at its widest reach: every voice's line wraps twice.
        { "chorus lines wrap", chorus, { { "delay", 50.0f }, { "depth", 100.0f }, { "rate", 5.0f }, { "voices", 3.0f }, { "mix", 100.0f } }, {}, 9.0,
          false },
        { "vibrato depth up", vibrato, { { "depth", 0.0f } }, { { "depth", 100.0f } }, 1.0, false },
        { "vibrato rate up", vibrato, { { "rate", 0.1f }, { "depth", 100.0f } }, { { "rate", 15.0f } }, 1.0, false },
        { "vibrato mix and depth down", vibrato, { { "depth", 100.0f }, { "rate", 15.0f }, { "mix", 50.0f } },
          { { "depth", 0.0f }, { "mix", 0.0f } }, 1.0, false },
        { "vibrato line wraps", vibrato, { { "depth", 100.0f }, { "rate", 15.0f }, { "waveform", 1.0f } }, {}, 2.0, false },
    };

    constexpr int blockSize = 512;
    constexpr int jumpAt = 40 * blockSize;
    ReferenceRun run ("zipper.py", "clicks");
    juce::NamedValueSet fields;
    fields.set ("rate", zipperRate);

    for (const auto& c : cases)
    {
        auto plugin = c.factory (*this);
        setParams (*plugin, c.before);
        EditFixture::prepare (*plugin, zipperRate, blockSize);
        auto audio = sine (2, static_cast<int> (c.seconds * zipperRate), zipperRate, 100.0, toneAmplitude);
        processInBlocks (*plugin, audio, blockSize,
                         [&] (int start)
                         {
                             if (start == jumpAt)
                                 setParams (*plugin, c.after);
                         });
        run.addOutput (c.name, audio, fields);
    }

    const auto measured = run.run();
    for (const auto& c : cases)
    {
        const auto loudest = measured.at (juce::String (c.name) + "|window"), level = measured.at (juce::String (c.name) + "|rms");
        RecordProperty (c.name, (juce::String (loudest, 1) + " / " + juce::String (level, 1)).toStdString());
        EXPECT_EQ (loudest > level - 60.0, c.clicks) << c.name << ": loudest 10 ms above 4 kHz " << loudest << " dB, output " << level << " dB";
    }
}
} // namespace quillmoor::plugintests
