#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmoor::telemetry
{
/** The index of one single-producer single-consumer sample ring: the audio thread moves
    the write position, the telemetry hub the read position. One slot always stays free. */
struct TelemetryFifo
{
    static constexpr std::int32_t capacity = 32768;

    std::atomic<std::int32_t> readPosition { 0 };
    std::atomic<std::int32_t> writePosition { 0 };

    /** Samples written and not yet read. */
    std::int32_t ready() const noexcept
    {
        const auto waiting = writePosition.load (std::memory_order_acquire) - readPosition.load (std::memory_order_acquire);
        return waiting < 0 ? waiting + capacity : waiting;
    }

    std::int32_t freeSpace() const noexcept { return capacity - 1 - ready(); }

    /** Reader side: drops everything waiting. */
    void discardReady() noexcept
    {
        const auto read = readPosition.load (std::memory_order_relaxed);
        readPosition.store ((read + ready()) % capacity, std::memory_order_release);
    }
};

/** The samples a built-in plug-in records for the telemetry hub: left and right after
    processing (one index for both), and the mono average before processing. Allocated
    once, zero-filled, and kept as long as the plug-in lives. */
struct TelemetryRings
{
    TelemetryFifo postFifo;
    TelemetryFifo preFifo;
    std::array<float, TelemetryFifo::capacity> postLeft {};
    std::array<float, TelemetryFifo::capacity> postRight {};
    std::array<float, TelemetryFifo::capacity> preMono {};
};
} // namespace quillmoor::telemetry
