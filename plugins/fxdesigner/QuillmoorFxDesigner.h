#pragma once

#include "diagnostics/RecursivePriorityMutex.h"
#include "plugins/QuillmoorPlugin.h"
#include "plugins/RepeatGaps.h"
#include "plugins/fxdesigner/BlockSchema.h"
#include "plugins/fxdesigner/GeneratedRack.h"
#include "plugins/fxdesigner/RealtimeHandoff.h"

#include <functional>

namespace quillmoor
{
/** The FX Designer: runs an effect chain that the page describes in JSON (blocks side by
    side, each a series of modules).

    It keeps the chain three ways: the JSON text in its saved state ("chainJson"), the
    parsed definitions (storedBlocks, for reading back, the tail and offline rendering)
    and a running GeneratedRack that the audio thread processes. A new chain is taken live
    by the running rack when only parameters, bypass switches, volumes or pans changed;
    otherwise a new rack is built here and handed over without a lock, and the replaced
    one is freed by a 50 ms timer once the audio thread has left it. The chat history of
    the page lives beside the chain, in memory only.

    Threads: everything but processBlock runs on the message thread. processBlock never
    allocates, frees, locks or waits. designerLock guards storedBlocks and the chat; the
    handoff has its own lock; the two are never held together. */
class QuillmoorFxDesigner final : public QuillmoorPlugin,
                                  public RepeatGaps,
                                  private juce::Timer
{
public:
    static constexpr const char* xmlTypeName = "QUILLMOOR_FX_DESIGNER";
    /** The longest tail reported, however long the chain rings. */
    static constexpr double maximumTailSeconds = 120.0;
    /** The largest chat text kept. */
    static constexpr size_t maximumChatBytes = 4 * 1024 * 1024;
    /** How often replaced racks are looked at until all are freed. */
    static constexpr int collectIntervalMs = 50;

    explicit QuillmoorFxDesigner (const audioengine::PluginCreationInfo&);
    ~QuillmoorFxDesigner() override;

    juce::String getName() const override { return "FX Designer"; }
    juce::String getPluginType() override { return xmlTypeName; }

    //==============================================================================
    // The chain (message thread)

    /** Reads the chain and applies it: live when the running rack can take it (unless
        forceRebuild), otherwise through a new rack. On success the definitions and the
        "chainJson" state take the normalised chain and true is returned; otherwise
        `error` holds the reader's (or the factory's) text and nothing changes. */
    bool applyChainJson (const juce::String& json, juce::String& error, bool forceRebuild);

    /** The stored chain as JSON: a bare array, "[]" before any chain. */
    juce::String getChainJson() const;

    /** Calls fn with the stored definitions while holding designerLock (for other code
        that reads them, such as the render's repeat-gap rule). */
    void withStoredBlocks (const std::function<void (const std::vector<GeneratedBlockDefinition>&)>& fn) const;

    //==============================================================================
    // The page's chat history (message thread; in memory only)

    /** The chat as JSON text ("[]" at first). */
    juce::String getChatJson() const;
    /** Replaces the chat text. Texts over maximumChatBytes are refused (false, the previous
        chat kept, one log line). */
    bool setChatJson (juce::String json);

    //==============================================================================
    // The engine's side

    /** Message thread: the chain's tail at the song's slowest tempo, at most two minutes. */
    double getTailLength() const override;
    /** Message thread: the longest audible delay of the chain at the slowest tempo. */
    double getLongestRepeatGapSeconds() const override;

    /** Message thread: the readings of the running rack's compressors, limiters and gates
        since the last take; nothing without a rack. */
    void takeModuleGainReduction (std::vector<ModuleGainReduction>&) override;
    void takeModuleLevels (std::vector<ModuleLevels>&) override;

    /** Message thread: rebuilds the saved chain for the new rate and block size. A saved
        chain the reader refuses is left out (logged once); audio then passes unchanged. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    /** Render thread: runs the newest rack on the buffer; without one the buffer passes. */
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** Message thread: frees replaced racks the audio thread has left; stops the timer once
        none is left. Called by the timer every 50 ms while racks wait. */
    void timerCallback() override;

    //==============================================================================
    // For checks

    /** The running rack (null before the first chain). Message thread. */
    std::shared_ptr<GeneratedRack> getCurrentRack() const { return handoff.getCurrent(); }
    /** Replaced racks not yet freed. Message thread. */
    size_t getNumRetiredRacks() const { return handoff.getNumRetired(); }
    /** Whether the collection timer runs. */
    bool isCollectingRetiredRacks() const { return isTimerRunning(); }

private:
    mutable RecursivePriorityMutex designerLock;
    std::vector<GeneratedBlockDefinition> storedBlocks;   // under designerLock
    juce::String chatJson { "[]" };                        // under designerLock
    RealtimeHandoff<GeneratedRack> handoff;

    double preparedSampleRate = 44100.0;
    int preparedBlockSize = 512;
    int preparedChannels = 2;
    juce::String lastRefusedSavedChain;                    // message thread

    /** The slowest positive tempo of the song, 0 when there is none. Message thread. */
    double slowestTempoBpm() const;
    /** Render thread: where the song stands at the block start. */
    TransportClock transportAtBlockStart() const noexcept;
    juce::String insertIdForLog() const;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorFxDesigner)
};
} // namespace quillmoor
