#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace quillmoor
{
/** The seven-band equaliser: a high-pass (or low notch), a low shelf or bell, three bells, a
    high shelf or bell and a low-pass (or high notch), then a polarity switch. A band is
    designed again only when its settings changed; the pass bands at 18 and 24 dB/oct run a
    second stage. Every stage is a second-order section from construction (a first-order
    design has b2 = a2 = 0), so the filters never change order on the render thread.
    Frequencies, gains and Qs glide over 20 ms, a moving band designed again at every sample,
    so that automating them never zips; switches, types and slopes change at the block
    start. */
class QuillmoorEQ final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "EQ";
    static constexpr int numBands = 7;

    explicit QuillmoorEQ (const audioengine::PluginCreationInfo&);
    ~QuillmoorEQ() override;

    juce::String getName() const override { return "EQ"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

private:
    using Filter = juce::dsp::IIR::Filter<double>;
    using FilterCoefficients = juce::dsp::IIR::Coefficients<double>;

    /** One section on both channels, each channel's filter sharing the one set of
        coefficients, second order from construction on. Render thread, but for prepare. */
    struct Stage
    {
        FilterCoefficients::Ptr coefficients = new FilterCoefficients (1.0, 0.0, 0.0, 1.0, 0.0, 0.0);
        std::array<Filter, 2> channels { Filter (coefficients), Filter (coefficients) };

        void prepare (double sampleRate, int maximumBlockSize);
        void reset() noexcept;
        /** The block's channels (at most two) in place. */
        void process (juce::dsp::AudioBlock<double>) noexcept;
        double processSample (size_t channel, double x) noexcept { return channels[channel].processSample (x); }
    };
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** What a band was last designed with. */
    struct Design
    {
        bool valid = false;
        float frequency = 0.0f, q = 0.0f, gain = 0.0f;
        bool shelf = false, notch = false;
        int slope = -1;

        bool operator== (const Design&) const = default;
    };

    struct EqBand
    {
        audioengine::AutomatableParameter* enabled = nullptr;
        audioengine::AutomatableParameter* frequency = nullptr;
        audioengine::AutomatableParameter* gain = nullptr;
        audioengine::AutomatableParameter* q = nullptr;
        audioengine::AutomatableParameter* type = nullptr;
        audioengine::AutomatableParameter* slope = nullptr;
        audioengine::AutomatableParameter* notchQ = nullptr;
        /** The continuous controls as the filters are designed with them. */
        Smoothed frequencyNow, gainNow, qNow, notchQNow;
        Design last;
        bool extraStageActive = false;
    };

    std::array<Stage, numBands> mainStages;
    /** The second stages of band 0 and band 6. */
    std::array<Stage, 2> extraStages;
    std::array<EqBand, numBands> bands;
    audioengine::AutomatableParameter* phaseInvert = nullptr;
    /** The block in double precision while the sections run. */
    juce::AudioBuffer<double> precise;

    void setGlideTargets (bool snap) noexcept;
    static bool isGliding (const EqBand&) noexcept;
    static void advanceGlide (EqBand&, int numSamples) noexcept;
    void updateFilters() noexcept;
    void designBand (int band) noexcept;
    void runBand (int band, juce::dsp::AudioBlock<double>) noexcept;
    void runBandSample (int band, juce::dsp::AudioBlock<double>, size_t sample) noexcept;
    void designPassBand (int band, const Design&) noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorEQ)
};
} // namespace quillmoor
