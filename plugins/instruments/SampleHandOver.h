#pragma once

#include "plugins/instruments/SampleInstrumentData.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace quillmoor::instruments
{
/** Hands loaded sample records from the message thread to the audio thread without a lock,
    for a sample player with `NumSlots` slots (four layers, or one kit).

    The message thread publishes a slot's record with an atomic exchange and keeps the
    reference; a record it replaces waits in the retired list. The audio thread, at the
    start of a block, names the record it stops using in `audioDraining` before it names
    the new one in `audioActive`, and only uses a published record after it has named it
    and seen it still published. A retired record is therefore always named by an in-use
    pointer while the audio thread may read it, and the message thread releases it only
    when none names it: the audio thread never takes or drops a reference, and never
    frees. The release runs every 250 ms while anything waits. */
template <int NumSlots>
class SampleHandOver
{
public:
    SampleHandOver() = default;
    ~SampleHandOver() { shutDown(); }

    //==============================================================================
    // Message thread

    /** Publishes `data` (null allowed) in a slot and retires the record it replaces. */
    void swapIn (int slot, SampleDataPtr data)
    {
        const auto s = static_cast<size_t> (slot);
        publishedData[s].exchange (data.get(), std::memory_order_release);

        if (slotData[s] != nullptr)
            retiredData.push_back (std::move (slotData[s]));

        slotData[s] = std::move (data);
        reclaimRetired();
    }

    /** The record the slot plays (the one last published), or null. */
    const SampleDataPtr& current (int slot) const noexcept { return slotData[static_cast<size_t> (slot)]; }

    /** Drops the retired records that no in-use pointer names, keeping the order of the
        rest; runs the timer while any remain. */
    void reclaimRetired()
    {
        std::array<const SampleInstrumentData*, 2 * NumSlots> inUse {};
        for (size_t s = 0; s < static_cast<size_t> (NumSlots); ++s)
        {
            inUse[2 * s] = audioActiveData[s].load (std::memory_order_acquire);
            inUse[2 * s + 1] = audioDrainingData[s].load (std::memory_order_acquire);
        }

        const auto named = [&inUse] (const SampleDataPtr& record)
        { return std::find (inUse.begin(), inUse.end(), record.get()) != inUse.end(); };
        retiredData.erase (std::remove_if (retiredData.begin(), retiredData.end(), [&] (const SampleDataPtr& r) { return ! named (r); }),
                           retiredData.end());

        if (retiredData.empty())
            reclaimTimer.stopTimer();
        else if (! reclaimTimer.isTimerRunning())
            reclaimTimer.startTimer (reclaimIntervalMs);
    }

    /** Before the owner goes: stops the timer, unpublishes every slot and drops the
        retired records. The engine has taken the owner out of its graph by then. */
    void shutDown()
    {
        reclaimTimer.stopTimer();
        for (auto& p : publishedData)
            p.exchange (nullptr, std::memory_order_release);
        retiredData.clear();
    }

    size_t retiredCount() const noexcept { return retiredData.size(); }
    bool isReclaimScheduled() const noexcept { return reclaimTimer.isTimerRunning(); }

    //==============================================================================
    // Audio thread

    /** Whether the slot's published record differs from the one new notes use. */
    bool hasNewRecord (int slot) const noexcept
    {
        return publishedData[static_cast<size_t> (slot)].load (std::memory_order_acquire) != activeData[static_cast<size_t> (slot)];
    }

    const SampleInstrumentData* active (int slot) const noexcept { return activeData[static_cast<size_t> (slot)]; }
    const SampleInstrumentData* draining (int slot) const noexcept { return drainingData[static_cast<size_t> (slot)]; }

    /** Names the record whose voices fade out (null: none), before the new one is taken. */
    void setDraining (int slot, const SampleInstrumentData* record) noexcept
    {
        const auto s = static_cast<size_t> (slot);
        drainingData[s] = record;
        audioDrainingData[s].exchange (record);
    }

    /** Takes the published record for new notes: announces it, then reads the publication
        again until it stands still, so a record retired in between is never used. */
    void takePublished (int slot) noexcept
    {
        const auto s = static_cast<size_t> (slot);
        const SampleInstrumentData* record = nullptr;
        do
        {
            record = publishedData[s].load (std::memory_order_acquire);
            audioActiveData[s].exchange (record);
        } while (publishedData[s].load (std::memory_order_acquire) != record);

        activeData[s] = record;
    }

private:
    static constexpr int reclaimIntervalMs = 250;

    struct ReclaimTimer final : juce::Timer
    {
        explicit ReclaimTimer (SampleHandOver& o) : owner (o) {}
        void timerCallback() override { owner.reclaimRetired(); }
        SampleHandOver& owner;
    };

    // Message thread.
    std::array<SampleDataPtr, NumSlots> slotData {};
    std::vector<SampleDataPtr> retiredData;
    ReclaimTimer reclaimTimer { *this };

    // Shared.
    std::array<std::atomic<const SampleInstrumentData*>, NumSlots> publishedData {};
    std::array<std::atomic<const SampleInstrumentData*>, NumSlots> audioActiveData {};
    std::array<std::atomic<const SampleInstrumentData*>, NumSlots> audioDrainingData {};

    // Audio thread.
    std::array<const SampleInstrumentData*, NumSlots> activeData {};
    std::array<const SampleInstrumentData*, NumSlots> drainingData {};

    JUCE_DECLARE_NON_COPYABLE (SampleHandOver)
};
} // namespace quillmoor::instruments
