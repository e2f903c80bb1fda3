#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>

/** Takes the call stack of another thread of this process without its help, and names the
    addresses. On Linux the target thread is interrupted by a signal whose handler, running
    on that thread, copies its frame-pointer chain into a buffer set aside in advance; the
    naming (dladdr, demangling, the ELF build ids of dl_iterate_phdr) runs afterwards on the
    capturing thread. */
namespace quillmoor::stackcapture
{
constexpr int maxFrames = 128;

/** A thread whose stack can be taken. */
class Target
{
public:
    virtual ~Target() = default;
};

/** The calling thread as a target. */
std::shared_ptr<Target> targetForCurrentThread();

struct RawStack
{
    const char* status = "no_target"; ///< "ok", "no_target", "self", "suspend_failed", "context_failed"
    int count = 0;
    std::array<std::uint64_t, maxFrames> addresses {};
    double stoppedUs = -1.0;
};

/** One capture of the target's stack. Never throws; a failure is a status. */
RawStack capture (const std::shared_ptr<Target>& target);

/** The frame-pointer walk of one register set, reading only memory in [sp, stackTop).
    Every address is masked to its low 47 bits. */
int walkFramePointers (std::uint64_t ip, std::uint64_t fp, std::uint64_t sp, std::uint64_t stackTop,
                       std::uint64_t* addresses, int capacity) noexcept;

struct Module
{
    juce::String name, buildId, debugFile;
};

struct Frame
{
    std::uint64_t address = 0;
    juce::String module;
    std::uint64_t moduleOffset = 0;
    juce::String symbol;
    std::uint64_t symbolOffset = 0;
};

/** Names addresses; one per sampling thread, which it never leaves. */
class FrameResolver
{
public:
    /** The frame of the address at `position` of a capture (0 = innermost). */
    Frame resolve (std::uint64_t address, int position);

    const std::map<juce::String, Module>& modulesByName() const noexcept { return modules; }

private:
    std::map<std::uint64_t, Module> byBase;
    std::map<juce::String, Module> modules;
};

/** A module's build id: 16 bytes as 8-4-4-4-12 upper-case hexadecimal digits, any other
    length as one run of them; empty for none. */
juce::String buildIdText (const std::uint8_t* bytes, size_t size);

/** "module!symbol", "module+0x1f40" or "?0x1234". */
juce::String frameKey (const Frame& frame);

/** "module+0x1f40 (symbol+0x2a)", "module+0x1f40" or "?0x1234". */
juce::String frameText (const Frame& frame);
} // namespace quillmoor::stackcapture
