/*
 * Builds effect racks and runs them on the audio thread as parallel blocks summed into one output.
 * The build step allocates and prepares everything up front, so processing works in views of
 * existing memory. Each buffer is copied to a dry store and cleared; every block then runs its
 * modules on its own copy of the dry signal and adds the result, scaled by a ramped share. Live
 * changes arrive through atomics that are read once per block and buffer and turned into ramp
 * targets. Peaks and gain reduction travel back through slots that the audio thread raises and the
 * message thread empties.
 */
#include "plugins/fxdesigner/GeneratedRack.h"

#include "plugins/fxdesigner/DspBlockFactory.h"

#include <cmath>

namespace quillmoor
{
namespace generatedrack
{
/** Raises an atomic reading to `value` when that is greater. */
void raiseToMaximum (std::atomic<float>& reading, float value) noexcept
{
    // A failed exchange reloads current, so the test runs again on the fresh value. If a take
    // resets the reading to -1 in between, the value still lands in the new period.
    auto current = reading.load();
    while (value > current && ! reading.compare_exchange_weak (current, value))
    {
    }
}

// Only modules of these types get a slot in build; the others carry slot index -1 and are not
// measured.
bool measuresGainReduction (const juce::String& type)
{
    return type == "compressor" || type == "limiter" || type == "gate";
}

/** out += in x share on every channel, the share advancing per sample while it ramps. */
void addShare (juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, LinearRamp& share) noexcept
{
    const int channels = out.getNumChannels();
    const int samples = out.getNumSamples();

    // A settled share needs no per-sample work: the whole buffer is added with one gain, and a
    // share of 0 adds nothing.
    if (! share.isSmoothing())
    {
        if (const auto value = share.getCurrentValue(); value != 0.0f)
            for (int c = 0; c < channels; ++c)
                out.addFrom (c, 0, in, c, 0, samples, value);
        return;
    }

    // The ramp must advance even with no channels to write, or it would lag behind the buffers
    // that have passed.
    if (channels == 0)
    {
        share.skip (samples);
        return;
    }

    // Samples form the outer loop so that the ramp advances once per sample and every channel gets
    // the same share.
    for (int i = 0; i < samples; ++i)
    {
        const auto value = share.getNextValue();
        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, out.getSample (c, i) + in.getSample (c, i) * value);
    }
}

// The size comes from dest, so source must have at least as many channels and samples.
void copyInto (juce::AudioBuffer<float>& dest, const juce::AudioBuffer<float>& source) noexcept
{
    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.copyFrom (c, 0, source, c, 0, dest.getNumSamples());
}

void startRamp (LinearRamp& ramp, double sampleRate, float value) noexcept
{
    // Sets the ramp length, 960 samples at 48 kHz, and then the value without a ramp. Later target
    // changes glide from there.
    ramp.reset (sampleRate, dspblocks::rampSeconds);
    ramp.setCurrentAndTargetValue (value);
}
} // namespace generatedrack

/** Per compressor, limiter or gate module: what it recorded since the last take (-1:
    nothing). Raised by the audio thread, exchanged by the message thread. */
struct GeneratedRack::ModuleGainReductionSlot
{
    // Both fields are set in build and left alone afterwards, so they need no atomics.
    juce::String blockId;
    int moduleIndex = 0;
    // Travels the other way from the readings: the message thread writes it and the audio thread
    // adds it to the measured reduction.
    std::atomic<float> makeupGainDb { 0.0f };
    // -1 can stand for "nothing" because recorded values are 0 or more, so the first one always
    // replaces it.
    std::atomic<float> gainReductionDb { -1.0f };
    std::atomic<float> inputPeak { -1.0f };
    std::atomic<float> outputPeak { -1.0f };
};

/** One block as it runs: its modules in series, the live values the message thread
    writes, and the ramps and stages of the audio thread. */
struct GeneratedRack::RuntimeBlock
{
    struct LiveBlockParameters
    {
        std::atomic<float> volumeDb { 0.0f };
        std::atomic<float> pan { 0.0f };
        std::atomic<bool> bypassed { false };
    };

    // The values last applied; updateParameters compares new definitions against them to find what
    // changed.
    GeneratedBlockDefinition definition;                     // message thread
    LiveBlockParameters live;                                // written by the message thread
    // The values last handed to volume and panner, so their setters run only after a change.
    float appliedVolumeDb = 0.0f, appliedPan = 0.0f;         // audio thread
    std::vector<std::unique_ptr<DspBlock>> modules;
    // One entry per module, in step with modules, moduleBypass and bypassMix: an index into
    // gainReductionSlots, or -1.
    std::vector<int> slotIndex;
    // Atomics cannot be moved, so each sits behind a pointer that lets the vector grow.
    std::vector<std::unique_ptr<std::atomic<bool>>> moduleBypass; // written by the message thread
    std::vector<LinearRamp> bypassMix;                       // audio thread: 1 bypassed, 0 active
    LinearRamp share;                                        // audio thread
    juce::AudioBuffer<float> buffer;
    juce::dsp::Panner<float> panner;
    juce::dsp::Gain<float> volume;
};

// Defined here because the owning pointers need the complete RuntimeBlock and
// ModuleGainReductionSlot types, which the header only declares.
GeneratedRack::~GeneratedRack() = default;

std::shared_ptr<GeneratedRack> GeneratedRack::build (const std::vector<GeneratedBlockDefinition>& definitions, double sampleRate,
                                                     int blockSize, int channels, juce::String& error)
{
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<GeneratedRack> rack (new GeneratedRack());
    rack->definitions = definitions;
    rack->sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    rack->blockSize = std::max (1, blockSize);
    rack->numChannels = std::max (1, channels);

    const juce::dsp::ProcessSpec spec { rack->sampleRate, static_cast<juce::uint32> (rack->blockSize),
                                        static_cast<juce::uint32> (rack->numChannels) };
    rack->dryInput.setSize (rack->numChannels, rack->blockSize);
    rack->scratch.setSize (rack->numChannels, rack->blockSize);

    // std::all_of is true for an empty list, hence the separate test. Starting at the settled
    // value keeps a fully bypassed rack from fading in.
    const bool allBypassed = ! definitions.empty()
                          && std::all_of (definitions.begin(), definitions.end(), [] (const auto& d) { return d.bypassed; });
    generatedrack::startRamp (rack->passThroughShare, rack->sampleRate, allBypassed ? 1.0f : 0.0f);

    for (const auto& definition : definitions)
    {
        auto block = std::make_unique<RuntimeBlock>();
        block->definition = definition;
        block->buffer.setSize (rack->numChannels, rack->blockSize);

        block->panner.setRule (juce::dsp::PannerRule::balanced);
        // Set before prepare, whose reset makes the panner start at this position instead of
        // gliding to it.
        block->panner.setPan (static_cast<float> (definition.pan));
        block->panner.prepare (spec);

        block->volume.prepare (spec);
        block->volume.setRampDurationSeconds (dspblocks::rampSeconds);
        block->volume.setGainLinear (dspblocks::gainFromDb (definition.volumeDb));
        // Jumps to the gain just set; without it the first buffers would ramp towards it.
        block->volume.reset();

        block->live.volumeDb = static_cast<float> (definition.volumeDb);
        block->live.pan = static_cast<float> (definition.pan);
        block->live.bypassed = definition.bypassed;
        block->appliedVolumeDb = static_cast<float> (definition.volumeDb);
        block->appliedPan = static_cast<float> (definition.pan);
        generatedrack::startRamp (block->share, rack->sampleRate, definition.bypassed ? 0.0f : 1.0f);

        for (size_t k = 0; k < definition.modules.size(); ++k)
        {
            const auto& module = definition.modules[k];
            auto dsp = createDspBlock (module, error);
            // Dropping the shared pointer frees the partly built rack, so the caller gets a
            // complete rack or none.
            if (dsp == nullptr)
                return nullptr;

            dsp->prepare (spec);
            block->modules.push_back (std::move (dsp));

            if (generatedrack::measuresGainReduction (module.type))
            {
                auto slot = std::make_unique<ModuleGainReductionSlot>();
                slot->blockId = definition.id;
                slot->moduleIndex = static_cast<int> (k);
                slot->makeupGainDb = module.type == "compressor" ? static_cast<float> (module.getParam ("makeupGainDb", 0.0)) : 0.0f;
                block->slotIndex.push_back (static_cast<int> (rack->gainReductionSlots.size()));
                rack->gainReductionSlots.push_back (std::move (slot));
            }
            else
            {
                // Keeps slotIndex aligned with modules for types without a slot.
                block->slotIndex.push_back (-1);
            }

            block->moduleBypass.push_back (std::make_unique<std::atomic<bool>> (module.bypassed));
            block->bypassMix.emplace_back();
            generatedrack::startRamp (block->bypassMix.back(), rack->sampleRate, module.bypassed ? 1.0f : 0.0f);
        }

        rack->blocks.push_back (std::move (block));
    }

    return rack;
}

//==============================================================================
void GeneratedRack::process (juce::AudioBuffer<float>& buffer, bool measureGainReduction, bool measureLevels) noexcept
{
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    // Returning here also leaves modules and ramps where they were, since nothing runs for this
    // buffer.
    if (blocks.empty() || channels > numChannels || samples > blockSize)
        return;

    // The output is summed into buffer itself, so the input has to be saved before the clear.
    auto dry = dspblocks::viewOf (dryInput, channels, samples);
    generatedrack::copyInto (dry, buffer);
    buffer.clear();

    bool everyBlockBypassed = true;

    for (auto& block : blocks)
    {
        processBlock (*block, buffer, dry, measureGainReduction, measureLevels);
        everyBlockBypassed = everyBlockBypassed && block->live.bypassed.load (std::memory_order_relaxed);
    }

    // When the last active block is bypassed, its share falls while this one rises over the same
    // length: at a quarter of the way, 0.75 of the block plus 0.25 of the dry input.
    passThroughShare.setTargetValue (everyBlockBypassed ? 1.0f : 0.0f);
    generatedrack::addShare (buffer, dry, passThroughShare);
}

void GeneratedRack::processBlock (RuntimeBlock& block, juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& dry,
                                  bool measureGainReduction, bool measureLevels) noexcept
{
    const int channels = out.getNumChannels();
    const int samples = out.getNumSamples();
    auto work = dspblocks::viewOf (block.buffer, channels, samples);
    // All blocks share scratch. That works because they run one after another and it holds only
    // the current module's input.
    auto input = dspblocks::viewOf (scratch, channels, samples);
    generatedrack::copyInto (work, dry);

    const auto volumeDb = block.live.volumeDb.load (std::memory_order_relaxed);
    const auto pan = block.live.pan.load (std::memory_order_relaxed);
    const auto blockBypassed = block.live.bypassed.load (std::memory_order_relaxed);

    for (size_t k = 0; k < block.modules.size(); ++k)
    {
        const bool moduleBypassed = block.moduleBypass[k]->load (std::memory_order_relaxed);
        auto& bypass = block.bypassMix[k];
        // Setting an unchanged target does not restart the ramp, so this can run on every buffer.
        // It must come before isSmoothing, or a new switch would be missed for this buffer.
        bypass.setTargetValue (moduleBypassed ? 1.0f : 0.0f);

        const bool ramping = bypass.isSmoothing();
        // process overwrites work, so the input is kept whenever the mix below will need it. A
        // settled active module skips the copy.
        if (ramping || bypass.getCurrentValue() != 0.0f)
            generatedrack::copyInto (input, work);

        const auto slot = block.slotIndex[k];
        // Bypassed modules and blocks record nothing, although they still run.
        const bool measuring = (measureGainReduction || measureLevels) && ! moduleBypassed && ! blockBypassed && slot >= 0;
        const auto inputPeak = measuring ? work.getMagnitude (0, samples) : 0.0f;

        // A bypassed module still runs, so its echoes, tails and sweeps carry on.
        block.modules[k]->process (work);

        if (ramping)
        {
            // m is the input's part: at 0.25 the result is 0.75 processed plus 0.25 input.
            for (int i = 0; i < samples; ++i)
            {
                const auto m = bypass.getNextValue();
                for (int c = 0; c < channels; ++c)
                    work.setSample (c, i, work.getSample (c, i) * (1.0f - m) + input.getSample (c, i) * m);
            }
        }
        else if (bypass.getCurrentValue() == 1.0f)
        {
            generatedrack::copyInto (work, input);
        }

        if (! measuring)
            continue;

        auto& reading = *gainReductionSlots[static_cast<size_t> (slot)];
        // Taken after the bypass mix, so while a module is being switched back in, the peak
        // includes some unprocessed input.
        const auto outputPeak = work.getMagnitude (0, samples);

        if (measureLevels)
        {
            generatedrack::raiseToMaximum (reading.inputPeak, inputPeak);
            generatedrack::raiseToMaximum (reading.outputPeak, outputPeak);
        }

        if (measureGainReduction)
        {
            float gr = 0.0f;
            // Near-silent input gives no usable ratio and counts as 0 dB.
            if (inputPeak > 1.0e-6f)
            {
                // Peaks of 0.8 in and 0.4 out give 6.02 dB; with 3 dB of makeup gain added back,
                // the reading is 9.02 dB. A silent output takes logRatio 6, which is 120 dB, the
                // cap that also holds after makeup.
                const auto logRatio = outputPeak > 0.0f ? std::log10 (inputPeak / outputPeak) : 6.0f;
                gr = std::min (20.0f * logRatio + reading.makeupGainDb.load (std::memory_order_relaxed), 120.0f);
            }
            // An output louder than input and makeup explain would be negative and is recorded as
            // 0, which still counts as a reading.
            generatedrack::raiseToMaximum (reading.gainReductionDb, std::max (gr, 0.0f));
        }
    }

    if (volumeDb != block.appliedVolumeDb)
    {
        block.volume.setGainLinear (dspblocks::gainFromDb (volumeDb));
        block.appliedVolumeDb = volumeDb;
    }

    if (pan != block.appliedPan)
    {
        block.panner.setPan (pan);
        block.appliedPan = pan;
    }

    juce::dsp::AudioBlock<float> audio (work);
    const juce::dsp::ProcessContextReplacing<float> context (audio);
    // The panner works on a stereo output, so other channel counts keep only the volume.
    if (channels == 2)
        block.panner.process (context);
    block.volume.process (context);

    // Applied last, so a bypassed block has already run in full and only its contribution fades.
    block.share.setTargetValue (blockBypassed ? 0.0f : 1.0f);
    generatedrack::addShare (out, work, block.share);
}

void GeneratedRack::setTempo (double bpm) noexcept
{
    for (auto& block : blocks)
        for (auto& module : block->modules)
            module->setTempo (bpm);
}

void GeneratedRack::setTransport (const TransportClock& clock) noexcept
{
    for (auto& block : blocks)
        for (auto& module : block->modules)
            module->setTransport (clock);
}

//==============================================================================
bool GeneratedRack::updateParameters (const std::vector<GeneratedBlockDefinition>& next)
{
    // This first pass only checks and the second only applies, so a refusal leaves the rack
    // untouched.
    if (next.size() != blocks.size())
        return false;

    for (size_t b = 0; b < next.size(); ++b)
    {
        const auto& running = blocks[b]->definition;
        const auto& wanted = next[b];

        if (wanted.id != running.id || wanted.modules.size() != running.modules.size())
            return false;

        for (size_t k = 0; k < wanted.modules.size(); ++k)
        {
            if (wanted.modules[k].type != running.modules[k].type)
                return false;
            // Changed parameters force a new rack only for a module that cannot take them while
            // running.
            if (wanted.modules[k].params != running.modules[k].params && ! blocks[b]->modules[k]->takesParametersLive())
                return false;
        }
    }

    for (size_t b = 0; b < next.size(); ++b)
    {
        auto& block = *blocks[b];
        const auto& wanted = next[b];

        for (size_t k = 0; k < wanted.modules.size(); ++k)
        {
            const auto& module = wanted.modules[k];
            // Stored before the parameter comparison, so a change of bypass alone still gets
            // through.
            block.moduleBypass[k]->store (module.bypassed);

            if (module.params == block.definition.modules[k].params)
                continue;

            block.modules[k]->updateParameters (module);
            // The measurement has to follow the new makeup gain, or the reported reduction would
            // be off by the difference.
            if (module.type == "compressor" && block.slotIndex[k] >= 0)
                gainReductionSlots[static_cast<size_t> (block.slotIndex[k])]->makeupGainDb =
                    static_cast<float> (module.getParam ("makeupGainDb", 0.0));
        }

        block.live.volumeDb = static_cast<float> (wanted.volumeDb);
        block.live.pan = static_cast<float> (wanted.pan);
        block.live.bypassed = wanted.bypassed;
        // Replaced only after the module loop, which still needs the old parameters for its
        // comparison.
        block.definition = wanted;
    }

    definitions = next;
    return true;
}

//==============================================================================
void GeneratedRack::takeModuleGainReduction (std::vector<ModuleGainReductionReading>& readings)
{
    // The exchange reads and resets in one step, so a peak raised meanwhile is either in this take
    // or kept for the next. A reading of 0 dB is reported; -1 is skipped.
    for (auto& slot : gainReductionSlots)
        if (const auto value = slot->gainReductionDb.exchange (-1.0f); value >= 0.0f)
            readings.push_back ({ slot->blockId, slot->moduleIndex, value });
}

void GeneratedRack::takeModuleLevels (std::vector<ModuleLevelsReading>& readings)
{
    for (auto& slot : gainReductionSlots)
    {
        // The two exchanges are separate, so a take can catch one peak without the other. The
        // entry is then still reported, with the absent peak as 0 instead of -1.
        const auto in = slot->inputPeak.exchange (-1.0f);
        const auto out = slot->outputPeak.exchange (-1.0f);
        if (in >= 0.0f || out >= 0.0f)
            readings.push_back ({ slot->blockId, slot->moduleIndex, std::max (in, 0.0f), std::max (out, 0.0f) });
    }
}
} // namespace quillmoor
