/*
 * Runs an effect chain described in text: the text is parsed into definitions, which either update
 * the running rack or build a new one that is handed to the render thread. applyChainJson is the
 * one way in for a chain, and prepareToPlay feeds the saved text back through it. processBlock
 * claims the newest rack, gives it tempo and transport, runs it and leaves it again. The timer
 * frees racks that were still in use when they were replaced. Tail and repeat-gap queries work
 * from the stored definitions, so they need no rack.
 */
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"

#include "audioengine/model/Edit.h"
#include "diagnostics/ProgramLog.h"
#include "plugins/fxdesigner/ChainTail.h"

#include <mutex>

namespace quillmoor
{
namespace
{
const juce::Identifier chainJsonId { "chainJson" };
} // namespace

QuillmoorFxDesigner::QuillmoorFxDesigner (const audioengine::PluginCreationInfo& info) : QuillmoorPlugin (info)
{
    addStringParam (chainJsonId.toString(), "[]");
}

QuillmoorFxDesigner::~QuillmoorFxDesigner()
{
    // The timer stops first so that no collection is due once the racks are gone. Render calls
    // must have ended by now, because clear() drops even a claimed rack.
    stopTimer();
    handoff.clear();
}

//==============================================================================
bool QuillmoorFxDesigner::applyChainJson (const juce::String& json, juce::String& error, bool forceRebuild)
{
    auto parsed = parseChain (json);
    if (! parsed.ok)
    {
        error = parsed.error;
        return false;
    }

    // A forced rebuild acts as if no rack were running, so the live update is skipped.
    // prepareToPlay needs this because a rack is built for one sample rate and block size.
    const auto running = forceRebuild ? nullptr : handoff.getCurrent();
    const bool takenLive = running != nullptr && running->updateParameters (parsed.blocks);

    if (! takenLive)
    {
        auto rack = GeneratedRack::build (parsed.blocks, preparedSampleRate, preparedBlockSize, preparedChannels, error);
        if (rack == nullptr)
            return false;

        // Restarts the count when it already runs: the newest replaced rack waits 50 ms.
        if (handoff.publish (std::move (rack)))
            startTimer (collectIntervalMs);
    }

    // Made before the move below hands the blocks away. The lock covers just the move, not the
    // text work or the state write.
    const auto text = chainToJson (parsed.blocks);
    {
        const std::scoped_lock hold (designerLock);
        storedBlocks = std::move (parsed.blocks);
    }
    state.setProperty (chainJsonId, text, nullptr);
    return true;
}

juce::String QuillmoorFxDesigner::getChainJson() const
{
    const std::scoped_lock hold (designerLock);
    return chainToJson (storedBlocks);
}

void QuillmoorFxDesigner::withStoredBlocks (const std::function<void (const std::vector<GeneratedBlockDefinition>&)>& fn) const
{
    const std::scoped_lock hold (designerLock);
    fn (storedBlocks);
}

juce::String QuillmoorFxDesigner::getChatJson() const
{
    const std::scoped_lock hold (designerLock);
    return chatJson;
}

bool QuillmoorFxDesigner::setChatJson (juce::String json)
{
    if (const auto bytes = json.getNumBytesAsUTF8(); bytes > maximumChatBytes)
    {
        logLine ("[FX Designer] chat of " + insertIdForLog() + " not stored: " + juce::String (static_cast<juce::int64> (bytes)) + " bytes");
        return false;
    }

    const std::scoped_lock hold (designerLock);
    // After the swap json holds the old text, which is then freed after the lock is released.
    std::swap (chatJson, json);
    return true;
}

//==============================================================================
double QuillmoorFxDesigner::slowestTempoBpm() const
{
    double slowest = 0.0;
    const auto& tempos = edit.tempoSequence;

    // Zero stands for nothing found yet, and entries at or below zero are skipped: 120, 0, 90
    // gives 90.
    for (int i = 0; i < tempos.getNumTempos(); ++i)
        if (const auto bpm = tempos.getTempo (i)->getBpm(); bpm > 0.0 && (slowest == 0.0 || bpm < slowest))
            slowest = bpm;

    return slowest;
}

double QuillmoorFxDesigner::getTailLength() const
{
    // The slowest tempo gives the longest synced delays, hence the longest tail. It is read before
    // the lock is taken, which keeps the lock to the estimate.
    const auto bpm = slowestTempoBpm();
    const std::scoped_lock hold (designerLock);
    return std::min (estimateChainTailSeconds (storedBlocks, bpm), maximumTailSeconds);
}

double QuillmoorFxDesigner::getLongestRepeatGapSeconds() const
{
    const auto bpm = slowestTempoBpm();
    const std::scoped_lock hold (designerLock);
    return longestChainDelaySeconds (storedBlocks, bpm);
}

void QuillmoorFxDesigner::takeModuleGainReduction (std::vector<ModuleGainReduction>& readings)
{
    const auto rack = handoff.getCurrent();
    if (rack == nullptr)
        return;

    std::vector<GeneratedRack::ModuleGainReductionReading> taken;
    rack->takeModuleGainReduction (taken);
    for (const auto& r : taken)
        readings.push_back ({ r.blockId, r.moduleIndex, r.gainReductionDb });
}

void QuillmoorFxDesigner::takeModuleLevels (std::vector<ModuleLevels>& readings)
{
    const auto rack = handoff.getCurrent();
    if (rack == nullptr)
        return;

    std::vector<GeneratedRack::ModuleLevelsReading> taken;
    rack->takeModuleLevels (taken);
    for (const auto& r : taken)
        readings.push_back ({ r.blockId, r.moduleIndex, r.inputPeak, r.outputPeak });
}

//==============================================================================
void QuillmoorFxDesigner::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Stored first, because applyChainJson builds the rack from these three members.
    preparedSampleRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
    preparedChannels = 2;

    auto saved = getStringParamValue (chainJsonId.toString());
    if (saved.isEmpty())
        saved = "[]";

    // A saved chain the reader refuses is left out: the previous rack (none on a fresh
    // load) stays and audio passes through. Said once per refusal, not at every prepare.
    if (juce::String error; ! applyChainJson (saved, error, true))
    {
        if (error != lastRefusedSavedChain)
            logLine ("[FX Designer] saved chain of " + insertIdForLog() + " not used: " + error);
        lastRefusedSavedChain = error;
        return;
    }

    // Forgetting the text lets the same refusal be logged again after a chain that worked.
    lastRefusedSavedChain = {};
}

TransportClock QuillmoorFxDesigner::transportAtBlockStart() const noexcept
{
    const auto tempo = tempoAtBlockStart();
    const auto bpm = tempo.bpm > 0.0 ? tempo.bpm : 120.0;

    TransportClock clock;
    clock.beatsPerSample = bpm / (60.0 * currentSampleRate);
    clock.playing = isTransportRunning();

    if (clock.playing)
    {
        // With one constant tempo the time is rounded to a whole sample and scaled: 1 s at 48000
        // Hz and 120 bpm is 48000 / 24000 = 2 beats. With tempo changes one factor cannot convert
        // time to beats, so the position that came with the tempo is used.
        const auto t = getBlockTimeRange().getStart().inSeconds();
        clock.beatPosition = tempo.hasTempoChanges ? tempo.beats
                                                   : static_cast<double> (std::llround (t * currentSampleRate)) * clock.beatsPerSample;
    }

    return clock;
}

void QuillmoorFxDesigner::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    auto* rack = handoff.claim();
    if (rack == nullptr)
        return;

    // Releases on both returns below. Without it the rack would stay marked as in use between
    // blocks, and a replaced one could not be collected then.
    struct Release
    {
        RealtimeHandoff<GeneratedRack>& handoff;
        ~Release() { handoff.release(); }
    } const releaseOnExit { handoff };

    rack->setTempo (blockTempoBpm());
    rack->setTransport (transportAtBlockStart());

    const auto kinds = telemetryKinds.load (std::memory_order_relaxed);
    const bool gainReduction = (kinds & gainReductionKind) != 0;
    const bool levels = (kinds & levelsKind) != 0;

    if (numSamples == buffer.getNumSamples())
    {
        rack->process (buffer, gainReduction, levels);
        return;
    }

    // Shares the buffer's samples, cut to numSamples, so the rack leaves the rest untouched.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), std::max (0, numSamples));
    rack->process (view, gainReduction, levels);
}

void QuillmoorFxDesigner::timerCallback()
{
    if (handoff.collect())
        stopTimer();
}

juce::String QuillmoorFxDesigner::insertIdForLog() const
{
    // The insert layer names every insert by this property; a plug-in outside a slot by its item id.
    const auto id = state.getProperty ("qmAppInsertId").toString();
    return id.isNotEmpty() ? id : itemID.toString();
}
} // namespace quillmoor
