/*
 * Reads the standard library's system and steady clocks in whole milliseconds, and shares one
 * instance through Clock::system.
 */
#include "foundation/Clock.h"

#include <chrono>

namespace quillmoor
{
namespace
{
class SystemClock final : public Clock
{
public:
    std::int64_t wallMillis() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    }

    std::int64_t steadyMillis() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }
};
} // namespace

Clock& Clock::system()
{
    // Built on the first call, which C++ makes thread-safe for local statics.
    static SystemClock clock;
    return clock;
}
} // namespace quillmoor
