#pragma once

#include "pluginscan/MeasurementMarker.h"

#include <cstdint>
#include <vector>

/** The evidence a crash leaves for the next run: the fault record written by the fatal-signal
    handler ("plugin-fault-record.txt") and the module map of the code images that were
    loaded ("plugin-fault-modules.json"), and the verdict on whose code crashed.

    This header holds the pure reading side; the handler that writes the files is in
    PluginFaultHandler.h. */
namespace quillmoor::pluginfault
{
inline constexpr const char* faultRecordFileName = "plugin-fault-record.txt";
inline constexpr const char* moduleMapFileName = "plugin-fault-modules.json";

/** The first line of every fault record; readers match this prefix and ignore the version after it. */
inline constexpr const char* faultRecordHeaderWord = "quillmoor-plugin-fault";

/** At most this many frames are kept from a record, and attribution looks at the first
    `maxAttributedFrames` of them. */
inline constexpr int maxRecordFrames = 64;
inline constexpr int maxAttributedFrames = 32;

/** One run of executable code, half-open: start <= address < end. */
struct AddressRange
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    juce::String path;   ///< the code image the range belongs to

    bool contains (std::uint64_t address) const noexcept { return start <= address && address < end; }
    bool operator== (const AddressRange&) const = default;
};

/** The code of one loaded external plug-in. */
struct PluginModules
{
    juce::String identifier;   ///< bundle path or LV2 URI
    juce::String key;          ///< the plug-in description's identifier string
    juce::String name;
    juce::String format;       ///< from measurementguard::formatFromIdentifier
    std::vector<AddressRange> ranges;
};

/** The application's own code and that of every plug-in loaded so far, in the order they
    were first noted. */
struct ModuleMap
{
    std::vector<AddressRange> app;
    std::vector<PluginModules> plugins;
};

/** What a fault record file says. */
struct FaultRecord
{
    bool valid = false;                  ///< header, a non-empty kind and at least one frame
    juce::String kind;                   ///< "signal"
    std::int64_t code = 0;               ///< the signal number
    std::vector<std::uint64_t> frames;   ///< non-zero addresses, innermost first, at most 64
};

/** Whose code the crash happened in. */
struct Verdict
{
    enum Kind : std::int32_t
    {
        none = 0,          ///< no valid record
        plugin = 1,        ///< the deciding frame lies in the code of `plugins`
        ours = 2,          ///< the deciding frame lies in the application's executable
        unattributed = 3   ///< a crash, but no examined frame lies in a known range
    };

    std::int32_t kind = none;
    std::vector<measurementguard::PluginEntry> plugins;   ///< for `plugin`, in map order
    std::int32_t frameIndex = -1;                         ///< the deciding frame, or -1
    std::int64_t code = 0;
};

/** "plugin", "ours", "unattributed", and "none" for any other value. */
juce::String verdictKindName (std::int32_t kind);

/** The previous run as its two files tell it. */
struct PreviousRun
{
    bool crashed = false;   ///< equal to record.valid
    FaultRecord record;
    ModuleMap modules;
    Verdict verdict;
};

/** Reads the fault record and module map in `folder` and decides the verdict. A missing,
    empty, oversized or header-less record means no crash; a missing or malformed map means
    every crash is unattributed. Deletes nothing; any thread. */
PreviousRun readPreviousRun (const juce::File& folder);

//==============================================================================
// The pieces of readPreviousRun, for the handler's side and for tests.

/** Hexadecimal text with an optional "0x"/"0X" prefix, blanks around it allowed; 0 for
    anything else (empty, other characters, more than 64 bits). */
std::uint64_t parseHex (const juce::String& text);

/** Lower-case hexadecimal with "0x" and no leading zeros ("0x0" for zero). */
juce::String hexText (std::uint64_t value);

/** Parses the text of a fault record. */
FaultRecord parseFaultRecord (const juce::String& text);

/** Reads the module map's JSON object; anything else gives an empty map. */
ModuleMap moduleMapFromVar (const juce::var& value);

/** The module map's JSON object, keys in file order ("version" 1, "app", "plugins"). */
juce::var moduleMapToVar (const ModuleMap& map);

/** An array of {"start", "end", "path"} objects to ranges, keeping those with start < end. */
std::vector<AddressRange> rangesFromVar (const juce::var& value);

/** Ranges to an array of {"start", "end", "path"} objects. */
juce::var rangesToVar (const std::vector<AddressRange>& ranges);

/** Decides whose code holds the first deciding frame of the record. */
Verdict attribute (const FaultRecord& record, const ModuleMap& map);
} // namespace quillmoor::pluginfault
