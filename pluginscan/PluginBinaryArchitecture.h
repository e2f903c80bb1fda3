#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Which processors a plug-in binary is built for, read from its first bytes, and the short
    reason codes (with their texts for the user) of plug-ins that cannot be used.

    Pure: the functions read files but keep nothing. Any thread. An empty architecture list
    means nothing is known (missing, unreadable, too short or of no known kind). */
namespace quillmoor::pluginscan
{
/** The architecture of this program's own code. */
inline constexpr const char* hostArchitecture = "x86_64";

/** Why a scanned file gave no plug-in. The values are stored. */
enum class FailureReason : std::int32_t
{
    timeout = 0,
    crashed = 1,
    noTypes = 2
};

/** "timeout", "crashed", "no_types". */
juce::String failureReasonName (FailureReason reason);

/** Architectures of a Mach-O file, thin or universal, in slice order without repeats. */
juce::StringArray machOArchitectures (const juce::File& file);

/** One Mach-O cpu type as a name: "i386", "arm", "x86_64", "arm64", "arm64_32" or "cpu<N>". */
juce::String cpuTypeName (std::uint32_t cpuType);

/** Architectures of a PE, ELF or Mach-O file, tried in that order. */
juce::StringArray binaryArchitectures (const juce::File& file);

/** True when every name is of 32-bit code; false for an empty list. */
bool holdsOnly32BitCode (const juce::StringArray& architectures);

/** The executable of a bundle: the one its Contents/Info.plist names in Contents/MacOS,
    otherwise Contents/MacOS/<bundle name without extension> (existence not checked). */
juce::File vst3BundleExecutable (const juce::File& bundle);

/** The reason code of a failed file: "apple_silicon_only" or "intel_only" for a VST3 or
    VST binary that holds only another processor's code and gave no plug-in, otherwise the
    reason's name. */
juce::String blockedReasonCode (const juce::String& format, const juce::String& file, FailureReason reason);

/** The text the user sees for a reason code; empty for an unknown code (exact match). */
juce::String describeReasonCodeForUser (const juce::String& code);
} // namespace quillmoor::pluginscan
