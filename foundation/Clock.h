#pragma once

#include <atomic>
#include <cstdint>

namespace quillmoor
{
/** Where code with timers and time-outs reads the time, so that tests can move it by
    hand instead of sleeping. */
class Clock
{
public:
    virtual ~Clock() = default;

    /** Milliseconds since the Unix epoch (wall clock; may jump). */
    virtual std::int64_t wallMillis() const = 0;

    /** Milliseconds of a monotonic clock (never jumps; arbitrary origin). */
    virtual std::int64_t steadyMillis() const = 0;

    /** The real clocks of the machine. */
    static Clock& system();
};

/** A clock that only moves when told to. Thread-safe. */
class ManualClock final : public Clock
{
public:
    explicit ManualClock (std::int64_t wallStart = 1'700'000'000'000, std::int64_t steadyStart = 1'000'000)
        : wall (wallStart), steady (steadyStart) {}

    std::int64_t wallMillis() const override { return wall.load(); }
    std::int64_t steadyMillis() const override { return steady.load(); }

    /** Moves both clocks forward. */
    void advance (std::int64_t millis)
    {
        wall += millis;
        steady += millis;
    }

    void setWallMillis (std::int64_t millis) { wall = millis; }

private:
    std::atomic<std::int64_t> wall, steady;
};
} // namespace quillmoor
