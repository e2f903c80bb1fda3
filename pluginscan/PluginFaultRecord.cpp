/*
 * Turns what a crash left on disk into a verdict on whose code crashed. readPreviousRun parses the
 * fault record first and stops with default results unless it is valid; only then does it load the
 * module map and let attribute compare the record's frames with the map's address ranges. The same
 * map format is written by moduleMapToVar and read by moduleMapFromVar, with addresses carried as
 * hexadecimal text in both directions. The functions share no state and hand their results back by
 * value, so a bad field costs at most its own entry or the result being built.
 */
#include "pluginscan/PluginFaultRecord.h"

#include "pluginscan/EvidenceFiles.h"

#include <limits>

namespace quillmoor::pluginfault
{
namespace
{
/** The C library's atoll without its undefined overflow: blanks, an optional sign, then
    digits up to the first other character; 0 when there are none. Saturates. */
std::int64_t parseDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    // The sign is noted before it is stepped over, and only one is accepted: "-+5" gives 0 because
    // the "+" ends the digits before they begin.
    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::uint64_t magnitude = 0;
    constexpr auto limit = static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max());

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (limit + 1, magnitude * 10 + static_cast<std::uint64_t> (*p - '0'));

    // The magnitude limit + 1 belongs to the smallest 64-bit value, which has no positive
    // counterpart to negate, so that value is returned directly.
    if (negative)
        return magnitude > limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t> (magnitude);

    return static_cast<std::int64_t> (std::min (magnitude, limit));
}

bool isInAny (const std::vector<AddressRange>& ranges, std::uint64_t address)
{
    for (const auto& range : ranges)
        if (range.contains (address))
            return true;

    return false;
}

// Keeps attribute from naming a plug-in twice when the map holds several entries with the same
// identifier.
bool namesIdentifier (const std::vector<measurementguard::PluginEntry>& entries, const juce::String& identifier)
{
    for (const auto& entry : entries)
        if (entry.identifier == identifier)
            return true;

    return false;
}

PluginModules pluginFromVar (const juce::var& value)
{
    // The values are positional and must follow the member order of PluginModules. Four of them
    // are strings, so a swapped pair would still compile.
    return { pluginevidence::textOf (value.getProperty ("identifier", {})),
             pluginevidence::textOf (value.getProperty ("key", {})),
             pluginevidence::textOf (value.getProperty ("name", {})),
             pluginevidence::textOf (value.getProperty ("format", {})),
             rangesFromVar (value.getProperty ("ranges", {})) };
}
} // namespace

juce::String verdictKindName (std::int32_t kind)
{
    switch (kind)
    {
        case Verdict::plugin:       return "plugin";
        case Verdict::ours:         return "ours";
        case Verdict::unattributed: return "unattributed";
        default:                    return "none";
    }
}

std::uint64_t parseHex (const juce::String& text)
{
    auto digits = text.trim();

    // The prefix goes only after trimming, so " 0x1F " is read as 1F. A bare "0x" leaves no digits
    // and counts as 0.
    if (digits.startsWithIgnoreCase ("0x"))
        digits = digits.substring (2);

    if (digits.isEmpty())
        return 0;

    std::uint64_t value = 0;

    for (auto p = digits.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue (*p);

        // Tested before the shift, which would push out the top four bits if one of them were set.
        // Sixteen significant digits fit and a seventeenth gives 0, while leading zeros cost
        // nothing.
        if (digit < 0 || value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            return 0;

        value = (value << 4) | static_cast<std::uint64_t> (digit);
    }

    return value;
}

juce::String hexText (std::uint64_t value)
{
    // The cast keeps the bit pattern, so an address with its top bit set comes out as sixteen
    // digits and parseHex restores it exactly.
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (value));
}

FaultRecord parseFaultRecord (const juce::String& text)
{
    FaultRecord record;
    juce::StringArray lines;
    lines.addLines (text);

    // The header has to open the very first line; even a blank line before it leaves the record
    // invalid and without frames.
    if (lines.isEmpty() || ! lines[0].startsWith (faultRecordHeaderWord))
        return record;

    for (const auto& line : lines)
    {
        // A line without "=" becomes the key as a whole, with an empty value. The header line
        // passes through here too and matches none of the keys below.
        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

        // A later "kind" or "code" replaces an earlier one, while frames collect in file order.
        // Any other key yields address 0 in the last branch and is dropped there, just like a
        // frame that cannot be parsed.
        if (key == "kind")
            record.kind = value;
        else if (key == "code")
            record.code = parseDecimal (value);
        else if (const auto address = key == "frame" ? parseHex (value) : 0;
                 address != 0 && record.frames.size() < maxRecordFrames)
            record.frames.push_back (address);
    }

    // The code is not required: a record without one is still valid and keeps code 0.
    record.valid = record.kind.isNotEmpty() && ! record.frames.empty();
    return record;
}

std::vector<AddressRange> rangesFromVar (const juce::var& value)
{
    std::vector<AddressRange> ranges;

    if (const auto* array = value.getArray())
    {
        for (const auto& item : *array)
        {
            AddressRange range { parseHex (pluginevidence::textOf (item.getProperty ("start", {}))),
                                 parseHex (pluginevidence::textOf (item.getProperty ("end", {}))),
                                 pluginevidence::textOf (item.getProperty ("path", {})) };

            // An end that cannot be parsed reads as 0, so the test fails and the range is left
            // out. An empty or reversed range could not contain an address anyway.
            if (range.start < range.end)
                ranges.push_back (std::move (range));
        }
    }

    return ranges;
}

juce::var rangesToVar (const std::vector<AddressRange>& ranges)
{
    juce::Array<juce::var> array;

    for (const auto& range : ranges)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("start", hexText (range.start));
        object->setProperty ("end", hexText (range.end));
        object->setProperty ("path", range.path);
        // The var takes shared ownership of the new object, so nothing here has to delete it.
        array.add (juce::var (object));
    }

    return array;
}

ModuleMap moduleMapFromVar (const juce::var& value)
{
    ModuleMap map;

    if (! value.isObject())
        return map;

    map.app = rangesFromVar (value.getProperty ("app", {}));

    if (const auto* plugins = value.getProperty ("plugins", {}).getArray())
    {
        for (const auto& item : *plugins)
        {
            auto plugin = pluginFromVar (item);

            // Both conditions matter to attribute: it tells plug-ins apart by identifier, and an
            // entry without ranges could not match a frame.
            if (plugin.identifier.trim().isNotEmpty() && ! plugin.ranges.empty())
                map.plugins.push_back (std::move (plugin));
        }
    }

    return map;
}

juce::var moduleMapToVar (const ModuleMap& map)
{
    juce::Array<juce::var> plugins;

    for (const auto& plugin : map.plugins)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("identifier", plugin.identifier);
        object->setProperty ("key", plugin.key);
        object->setProperty ("name", plugin.name);
        object->setProperty ("format", plugin.format);
        object->setProperty ("ranges", rangesToVar (plugin.ranges));
        plugins.add (juce::var (object));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("version", 1);
    object->setProperty ("app", rangesToVar (map.app));
    object->setProperty ("plugins", plugins);
    return juce::var (object);
}

// Walks the frames from the innermost outwards and stops at the first one in a known range. With
// plug-in A at 0x1000-0x2000, the application at 0x2000-0x3000 and frames 0x9000, 0x1500, 0x2500,
// frame 0 matches nothing, frame 1 decides for A, and frame 2 is not examined. The kind starts as
// unattributed even for an empty record, so callers test `valid` first, as readPreviousRun does.
Verdict attribute (const FaultRecord& record, const ModuleMap& map)
{
    Verdict verdict;
    verdict.code = record.code;
    verdict.kind = Verdict::unattributed;

    const auto examined = std::min (record.frames.size(), static_cast<size_t> (maxAttributedFrames));

    for (size_t j = 0; j < examined; ++j)
    {
        const auto address = record.frames[j];

        // Plug-in code is tested before ours for the same frame: a plug-in's image may sit
        // inside a range we also know, and naming the plug-in is what protects the user.
        for (const auto& plugin : map.plugins)
            if (isInAny (plugin.ranges, address) && ! namesIdentifier (verdict.plugins, plugin.identifier))
                verdict.plugins.push_back ({ plugin.identifier, plugin.name, plugin.format });

        // The function returns on the first frame with a hit, so the list names only plug-ins
        // whose ranges share that one address.
        if (! verdict.plugins.empty())
        {
            verdict.kind = Verdict::plugin;
            // Counts kept frames, not lines of the file: after a dropped "frame=0x0", the next
            // frame has index 0.
            verdict.frameIndex = static_cast<std::int32_t> (j);
            return verdict;
        }

        if (isInAny (map.app, address))
        {
            verdict.kind = Verdict::ours;
            verdict.frameIndex = static_cast<std::int32_t> (j);
            return verdict;
        }
    }

    return verdict;
}

PreviousRun readPreviousRun (const juce::File& folder)
{
    PreviousRun run;
    const auto text = pluginevidence::readText (folder.getChildFile (faultRecordFileName), pluginevidence::maxFaultRecordBytes);

    if (! text.has_value() || text->empty())
        return run;

    run.record = parseFaultRecord (juce::String::fromUTF8 (text->data(), static_cast<int> (text->size())));
    run.crashed = run.record.valid;

    // Without a valid record the module map is not even opened, and the verdict keeps its default
    // kind, none.
    if (! run.crashed)
        return run;

    run.modules = moduleMapFromVar (pluginevidence::readJson (folder.getChildFile (moduleMapFileName),
                                                              pluginevidence::maxModuleMapBytes));
    run.verdict = attribute (run.record, run.modules);
    return run;
}
} // namespace quillmoor::pluginfault
