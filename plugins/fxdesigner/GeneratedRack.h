#pragma once

#include "plugins/fxdesigner/DspBlocks.h"

#include <memory>
#include <vector>

namespace quillmoor
{
/** The running form of an effect chain: its blocks run side by side on the same input,
    each a series of modules, and their outputs are summed, each scaled by its own share.
    When every block is bypassed the untouched input passes instead. Parameter, bypass,
    volume and pan changes reach the running rack live; every switch and level change is
    ramped over 20 ms, and a bypassed part keeps running so that echoes and tails return
    with it. Compressor, limiter and gate modules report gain reduction and peaks.

    A rack is built for one sample rate, block size and channel count and never prepared
    again. Threads: build, updateParameters and the takes on the message thread; process,
    setTempo and setTransport on the audio thread, which never allocate (up to 31
    channels), lock or wait. They meet only through atomics. */
class GeneratedRack
{
public:
    struct ModuleGainReductionReading
    {
        juce::String blockId;
        int moduleIndex = 0;
        float gainReductionDb = 0.0f;
    };

    struct ModuleLevelsReading
    {
        juce::String blockId;
        int moduleIndex = 0;
        float inputPeak = 0.0f, outputPeak = 0.0f;
    };

    /** Message thread: a prepared rack for the definitions, or null with the factory's
        error when a module cannot be made. */
    static std::shared_ptr<GeneratedRack> build (const std::vector<GeneratedBlockDefinition>& definitions, double sampleRate,
                                                 int blockSize, int channels, juce::String& error);

    ~GeneratedRack();

    /** Audio thread: processes the buffer in place. A rack without blocks, or a buffer with
        more channels or samples than the rack was built for, leaves the buffer as it is. */
    void process (juce::AudioBuffer<float>& buffer, bool measureGainReduction, bool measureLevels) noexcept;

    /** Message thread: applies the definitions to the running rack when its structure is
        unchanged (same blocks by id, same module types in the same places) and returns
        true; otherwise changes nothing and returns false: a new rack is needed. */
    bool updateParameters (const std::vector<GeneratedBlockDefinition>& definitions);

    /** Audio thread, before process: hands the tempo and the song position to every
        module. */
    void setTempo (double bpm) noexcept;
    void setTransport (const TransportClock&) noexcept;

    /** Message thread: appends the readings recorded since the last take and resets them. */
    void takeModuleGainReduction (std::vector<ModuleGainReductionReading>& readings);
    void takeModuleLevels (std::vector<ModuleLevelsReading>& readings);

    /** What the rack was built for. */
    int getNumChannels() const noexcept { return numChannels; }
    int getBlockSize() const noexcept { return blockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const std::vector<GeneratedBlockDefinition>& getDefinitions() const noexcept { return definitions; }

private:
    struct RuntimeBlock;
    struct ModuleGainReductionSlot;

    GeneratedRack() = default;

    std::vector<GeneratedBlockDefinition> definitions;          // message thread
    std::vector<std::unique_ptr<RuntimeBlock>> blocks;
    std::vector<std::unique_ptr<ModuleGainReductionSlot>> gainReductionSlots;
    juce::AudioBuffer<float> dryInput, scratch;                 // audio thread
    LinearRamp passThroughShare;                                // audio thread
    double sampleRate = 44100.0;
    int blockSize = 1, numChannels = 1;

    void processBlock (RuntimeBlock&, juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& dry, bool measureGainReduction,
                       bool measureLevels) noexcept;

    JUCE_DECLARE_NON_COPYABLE (GeneratedRack)
};
} // namespace quillmoor
