// QM Test Effect: the one audio processor the tests host as a VST3 and as an LV2 plug-in.
//
// Buses: stereo main in and out, and a stereo "Sidechain" input that is on by default.
// Parameters, in this order:
//   Gain      -60..+12 dB, default 0: output = main x 10^(gain / 20)
//   Key Mix   0..1, default 0: adds side-chain x mix
//   Latency   off/on: delays the output by exactly 64 samples and reports it
//   Crash     off/on: the next block writes through a null pointer
// State: the parameters as XML.
// Editor: 420 x 220, filled with RGB 46 125 50, one horizontal slider attached to Gain (its
// drags are announced as gestures). With QM_TEST_EFFECT_EDITOR_CRASH=1 in the environment,
// making the editor writes through a null pointer; with QM_TEST_EFFECT_CRASH_AT_RATE=<rate>,
// processing a block at that sample rate does (an offline render at another rate than the
// device's crashes while playback does not).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
// Also the length of the delay line, which is what makes the delay exactly this long.
constexpr int latencyInSamples = 64;

// The pointer itself is volatile, so the compiler must load it at run time and cannot reason from
// its being null.
int* volatile nowhere = nullptr;
} // namespace

// Kept out of line and exported under its plain C name, so the crash has a frame of its own that a
// stack trace can name.
extern "C" __attribute__ ((noinline, visibility ("default"))) void quillmoorTestEffectWriteThroughNull()
{
    *nowhere = 42;
}

/** The plug-in's own editor: a green field with the gain slider. */
class QMTestEffectEditor final : public juce::AudioProcessorEditor
{
public:
    QMTestEffectEditor (juce::AudioProcessor& processor, juce::RangedAudioParameter& gain)
        : juce::AudioProcessorEditor (processor), attachment (gain, slider)
    {
        // Read each time an editor is made, unlike the crash rate, which the processor reads once
        // when it is constructed.
        if (juce::SystemStats::getEnvironmentVariable ("QM_TEST_EFFECT_EDITOR_CRASH", {}) == "1")
            quillmoorTestEffectWriteThroughNull();

        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setTitle ("Gain");
        addAndMakeVisible (slider);
        // Setting the size calls resized(), which places the slider: 380 x 40 at (20, 20) for this
        // width.
        setSize (420, 220);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (46, 125, 50)); }
    void resized() override { slider.setBounds (20, 20, getWidth() - 40, 40); }

private:
    // Declared before the attachment, which refers to it: the slider is made first and destroyed
    // last.
    juce::Slider slider;
    juce::SliderParameterAttachment attachment;
};

// The audio path is processBlock, which reads the parameters and runs the signal through
// delayLine. The latency told to the host follows the Latency parameter from three places:
// prepareToPlay, each block and the parameter's listener.
class QMTestEffect final : public juce::AudioProcessor, private juce::AudioProcessorParameter::Listener
{
public:
    // The order of the inputs matters: the side chain is input bus 1 in isBusesLayoutSupported and
    // processBlock.
    QMTestEffect()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                              .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    {
        // addParameter hands ownership to the processor; the members only point at the parameters.
        // The IDs are also the attribute names in the saved state, so renaming one loses its value
        // in older states.
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-60.0f, 12.0f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withLabel ("dB")));
        addParameter (keyMix = new juce::AudioParameterFloat (juce::ParameterID { "keyMix", 1 }, "Key Mix",
                                                              juce::NormalisableRange<float> (0.0f, 1.0f), 0.0f));
        addParameter (latency = new juce::AudioParameterBool (juce::ParameterID { "latency", 1 }, "Latency", false));
        addParameter (crash = new juce::AudioParameterBool (juce::ParameterID { "crash", 1 }, "Crash", false));
        latency->addListener (this);
        // An unset variable gives 0, which processBlock treats as no crash rate.
        crashRate = juce::SystemStats::getEnvironmentVariable ("QM_TEST_EFFECT_CRASH_AT_RATE", {}).getDoubleValue();
    }

    ~QMTestEffect() override { latency->removeListener (this); }

    const juce::String getName() const override { return "QM Test Effect"; }

    // The main input and output must match, as processBlock works in place, and be mono or stereo,
    // as the delay line has two channels. The side chain may be off, mono or stereo, whatever the
    // main width is.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto main = layout.getMainInputChannelSet();

        if (main != layout.getMainOutputChannelSet())
            return false;

        if (main != juce::AudioChannelSet::mono() && main != juce::AudioChannelSet::stereo())
            return false;

        if (layout.inputBuses.size() > 1)
        {
            const auto key = layout.getChannelSet (true, 1);
            return key.isDisabled() || key == juce::AudioChannelSet::mono() || key == juce::AudioChannelSet::stereo();
        }

        return true;
    }

    // The sample rate is ignored because the delay is counted in samples. The line has two
    // channels even for a mono layout, and clearing it makes the first 64 delayed samples silent.
    void prepareToPlay (double, int) override
    {
        delayLine.setSize (2, latencyInSamples);
        delayLine.clear();
        writePosition = 0;
        reportLatency();
    }

    void releaseResources() override {}

    void reset() override
    {
        delayLine.clear();
        writePosition = 0;
    }

    // Works in place: main is a view of the buffer's own channels, so writing it writes the
    // output. The parameters are read once, so a change takes effect at a block's start.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (crash->get() || (crashRate > 0.0 && getSampleRate() == crashRate))
            quillmoorTestEffectWriteThroughNull();

        reportLatency();

        auto main = getBusBuffer (buffer, true, 0);
        // With the side chain missing or disabled, key has no channels and the mixing below is
        // skipped.
        const auto key = getBusCount (true) > 1 && getBus (true, 1)->isEnabled() ? getBusBuffer (buffer, true, 1)
                                                                                  : juce::AudioBuffer<float>();
        // Decibels to a factor: -20 gives 0.1, 0 gives 1 and +12 gives about 3.98.
        const auto g = static_cast<float> (std::pow (10.0, gain->get() / 20.0));
        const auto mix = keyMix->get();
        const auto delayed = latency->get();
        const auto num = buffer.getNumSamples();
        // Before prepareToPlay the delay line has no channels, so this is 0 and no sample of it is
        // touched.
        const auto channels = std::min (main.getNumChannels(), delayLine.getNumChannels());

        for (int i = 0; i < num; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                auto value = main.getSample (c, i) * g;

                // A mono side chain feeds both main channels, since the index is held at its last
                // channel; a mono main takes only the first channel of a stereo one.
                if (key.getNumChannels() > 0)
                    value += key.getSample (std::min (c, key.getNumChannels() - 1), i) * mix;

                // The slot must be read before it is written: it holds the value from 64 samples
                // ago. Sample 0 goes into slot 0 and comes out at sample 64, when the position is
                // back at 0. The line is filled even with Latency off, so switching it on plays
                // the latest real samples.
                const auto previous = delayLine.getSample (c, writePosition);
                delayLine.setSample (c, writePosition, value);
                main.setSample (c, i, delayed ? previous : value);
            }

            // Moves once per sample, after all channels, so they share a slot. It carries over
            // between blocks: 100 samples from position 0 end at 36.
            writePosition = (writePosition + 1) % latencyInSamples;
        }
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override { return new QMTestEffectEditor (*this, *gain); }
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // getValue gives the normalised 0..1 value, not the shown one: a gain of 0 dB is stored as 60
    // / 72, about 0.833.
    void getStateInformation (juce::MemoryBlock& destination) override
    {
        juce::XmlElement xml ("QMTestEffect");

        for (auto* p : getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                xml.setAttribute (withId->paramID, p->getValue());

        copyXmlToBinary (xml, destination);
    }

    // Data that is not this plug-in's XML is ignored, and a parameter without an attribute keeps
    // its value. Crash is restored like the others, so a state saved with it on makes the next
    // block crash.
    void setStateInformation (const void* data, int size) override
    {
        const auto xml = getXmlFromBinary (data, size);

        if (xml == nullptr || ! xml->hasTagName ("QMTestEffect"))
            return;

        for (auto* p : getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                if (xml->hasAttribute (withId->paramID))
                    p->setValueNotifyingHost (static_cast<float> (xml->getDoubleAttribute (withId->paramID)));
    }

private:
    // Only Latency has this listener, so the index is not looked at.
    void parameterValueChanged (int, float) override { reportLatency(); }
    void parameterGestureChanged (int, bool) override {}

    // Does nothing when the figure is already right, so its callers may repeat it freely.
    void reportLatency()
    {
        const auto wanted = latency->get() ? latencyInSamples : 0;

        if (getLatencySamples() != wanted)
            setLatencySamples (wanted);
    }

    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* keyMix = nullptr;
    juce::AudioParameterBool* latency = nullptr;
    juce::AudioParameterBool* crash = nullptr;
    double crashRate = 0.0;

    juce::AudioBuffer<float> delayLine;
    // The slot of the next sample, from 0 to 63, valid only together with the contents of
    // delayLine: both are reset together.
    int writePosition = 0;
};

// JUCE's plug-in wrappers call this function by name for each new instance and own what it
// returns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QMTestEffect();
}
