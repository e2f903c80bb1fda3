/*
 * Finds which processors a plug-in binary is built for by reading its PE, ELF or Mach-O headers,
 * and uses that to explain a failed scan. Architecture names are plain strings shared between the
 * functions: the prefixes given to unknown processors are parsed again when deciding whether code
 * is 32-bit. Short or unrecognised headers give an empty result, which means "not known" and
 * leaves the original failure reason standing. For a bundle, the executable is located first,
 * through its Info.plist or by the bundle's name.
 */
#include "pluginscan/PluginBinaryArchitecture.h"

#include "foundation/UntrustedFile.h"

#include <sys/stat.h>

namespace quillmoor::pluginscan
{
namespace
{
/** At most this many bytes of an Info.plist are read. */
constexpr size_t maxInfoPlistBytes = 1 << 20;

std::uint32_t bigEndian32 (const std::uint8_t* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

// The bytes CF FA ED FE give 0xFEEDFACF.
std::uint32_t littleEndian32 (const std::uint8_t* p)
{
    return (std::uint32_t (p[3]) << 24) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[1]) << 8) | p[0];
}

std::uint16_t littleEndian16 (const std::uint8_t* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
std::uint16_t bigEndian16 (const std::uint8_t* p) { return static_cast<std::uint16_t> ((p[0] << 8) | p[1]); }

/** Reads exactly `size` bytes at `offset`; false when the file holds fewer. */
bool readAt (juce::InputStream& in, std::int64_t offset, std::uint8_t* out, int size)
{
    return in.setPosition (offset) && in.read (out, size) == size;
}

// A machine without a name of its own is labelled by the optional header's magic: machine 0x200
// with 0x20B gives "pe64-200". With any other magic the result is empty, and the caller goes on to
// try the next file type.
juce::String peMachineName (std::uint16_t machine, std::uint16_t magic)
{
    switch (machine)
    {
        case 0x14C:  return "i386";
        case 0x8664: return "x86_64";
        case 0x1C0:
        case 0x1C2:
        case 0x1C4:  return "arm";
        case 0xAA64: return "arm64";
        case 0xA641: return "arm64ec";
        default:     break;
    }

    const auto hex = juce::String::toHexString (static_cast<int> (machine));

    if (magic == 0x10B)
        return "pe32-" + hex;

    if (magic == 0x20B)
        return "pe64-" + hex;

    return {};
}

juce::String peArchitecture (juce::InputStream& in)
{
    std::uint8_t dos[64];

    if (! readAt (in, 0, dos, sizeof (dos)) || dos[0] != 'M' || dos[1] != 'Z')
        return {};

    // Bytes 60 to 63 of the DOS header hold the offset of the PE header. It must lie past the 64
    // bytes just read and no further than 16 MiB into the file.
    const auto headerOffset = littleEndian32 (dos + 60);

    if (headerOffset < 64 || headerOffset > 0x1000000)
        return {};

    // Four signature bytes, the 20-byte file header and the two-byte magic of the optional header:
    // the machine is at 4 and the magic at 24.
    std::uint8_t header[26];

    if (! readAt (in, headerOffset, header, sizeof (header)) || header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        return {};

    return peMachineName (littleEndian16 (header + 4), littleEndian16 (header + 24));
}

juce::String elfArchitecture (juce::InputStream& in)
{
    std::uint8_t header[20];

    if (! readAt (in, 0, header, sizeof (header)) || header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return {};

    const auto elfClass = header[4];

    // Only 1 (32-bit) and 2 (64-bit) pass, which the prefix chosen in the default case below
    // relies on.
    if (elfClass != 1 && elfClass != 2)
        return {};

    // Byte 5 gives the file's byte order: 2 is big-endian, and any other value is read as
    // little-endian.
    const auto machine = header[5] == 2 ? bigEndian16 (header + 18) : littleEndian16 (header + 18);

    switch (machine)
    {
        case 3:   return "i386";
        case 62:  return "x86_64";
        case 40:  return "arm";
        case 183: return "arm64";
        default:  return (elfClass == 1 ? "elf32-" : "elf64-") + juce::String (machine);
    }
}

/** Regular files only: opening a FIFO or device that sits in a plug-in folder could block. */
bool isFile (const juce::File& file)
{
    // stat follows links, so a link to a regular file passes.
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** An Info.plist as XML. Property lists carry a document type line naming Apple's DTD; it
    is dropped before parsing. One with an internal subset (entity definitions) is refused
    by the parser like any other. */
std::unique_ptr<juce::XmlElement> readInfoPlist (const juce::File& file)
{
    const auto read = untrusted::readFile (file, maxInfoPlistBytes);

    if (! read.ok())
        return nullptr;

    std::string text = read.bytes;

    if (const auto doctype = text.find ("<!DOCTYPE"); doctype != std::string::npos)
    {
        const auto end = text.find ('>', doctype);

        // Without a "[" the search gives npos, which is greater than any position, so the line is
        // removed. With an internal subset the "[" comes before the first ">", and the text stays
        // whole for the parser to refuse.
        if (end != std::string::npos && text.find ('[', doctype) > end)
            text.erase (doctype, end + 1 - doctype);
    }

    juce::String error;
    return untrusted::parseXml (text, untrusted::defaultMaxXmlDepth, error);
}
} // namespace

juce::String failureReasonName (FailureReason reason)
{
    switch (reason)
    {
        case FailureReason::crashed: return "crashed";
        case FailureReason::noTypes: return "no_types";
        // Shares the default, so a value outside the enum also reads as a timeout.
        case FailureReason::timeout:
        default:                     return "timeout";
    }
}

juce::String cpuTypeName (std::uint32_t cpuType)
{
    switch (cpuType)
    {
        case 7:         return "i386";
        case 12:        return "arm";
        case 0x1000007: return "x86_64";
        case 0x100000C: return "arm64";
        case 0x200000C: return "arm64_32";
        // The decimal number is kept in the name, as in "cpu18", so the 32-bit test can examine
        // its bits later.
        default:        return "cpu" + juce::String (static_cast<juce::uint64> (cpuType));
    }
}

juce::StringArray machOArchitectures (const juce::File& file)
{
    if (! isFile (file))
        return {};

    juce::FileInputStream in (file);
    std::uint8_t header[8];

    if (! in.openedOk() || ! readAt (in, 0, header, sizeof (header)))
        return {};

    // Read big-endian first; a match means the rest of the header is big-endian too. A
    // little-endian file matches only in the second reading below, and its CPU type is then read
    // the same way.
    const auto magic = bigEndian32 (header);

    if (magic == 0xFEEDFACE || magic == 0xFEEDFACF)
        return { cpuTypeName (bigEndian32 (header + 4)) };

    if (magic == 0xCAFEBABE || magic == 0xCAFEBABF)
    {
        const auto count = bigEndian32 (header + 4);

        // Java class files begin with 0xCAFEBABE as well. Their version number sits where the
        // count is, and a major version such as 52 exceeds 16 and is refused.
        if (count < 1 || count > 16)
            return {};

        // Records follow the 8-byte header, so with 20-byte records the second starts at 28. The
        // buffer below fits the larger size.
        const int recordSize = magic == 0xCAFEBABE ? 20 : 32;
        juce::StringArray names;

        for (std::uint32_t i = 0; i < count; ++i)
        {
            std::uint8_t record[32];

            // A truncated table gives no names at all, not a partial list that might miss the
            // host's processor.
            if (! readAt (in, 8 + static_cast<std::int64_t> (i) * recordSize, record, recordSize))
                return {};

            // Only the CPU type is read, not the subtype, so two slices of one type are listed
            // once.
            names.addIfNotAlreadyThere (cpuTypeName (bigEndian32 (record)));
        }

        return names;
    }

    const auto littleMagic = littleEndian32 (header);

    if (littleMagic == 0xFEEDFACE || littleMagic == 0xFEEDFACF)
        return { cpuTypeName (littleEndian32 (header + 4)) };

    return {};
}

juce::StringArray binaryArchitectures (const juce::File& file)
{
    if (! isFile (file))
        return {};

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    // The order is free to change only because each reader checks its own signature and seeks from
    // the start, leaving no state in the shared stream.
    if (auto pe = peArchitecture (in); pe.isNotEmpty())
        return { pe };

    if (auto elf = elfArchitecture (in); elf.isNotEmpty())
        return { elf };

    return machOArchitectures (file);
}

bool holdsOnly32BitCode (const juce::StringArray& architectures)
{
    // Nothing known is not the same as 32-bit.
    if (architectures.isEmpty())
        return false;

    for (const auto& name : architectures)
    {
        if (name == "i386" || name == "arm" || name.startsWith ("pe32-") || name.startsWith ("elf32-"))
            continue;

        if (name.startsWith ("cpu"))
        {
            const auto digits = name.substring (3);

            // These two bits mark the 64-bit and 64_32 variants of a CPU type. 18 has neither, so
            // "cpu18" counts as 32-bit; "cpu16777234" is 18 with the 64-bit bit set and does not.
            if (digits.isNotEmpty() && digits.containsOnly ("0123456789")
                && (static_cast<std::uint64_t> (digits.getLargeIntValue()) & 0x3000000) == 0)
                continue;
        }

        // One other name, such as "arm64" or "arm64_32", settles the answer for the whole list.
        return false;
    }

    return true;
}

juce::File vst3BundleExecutable (const juce::File& bundle)
{
    const auto contents = bundle.getChildFile ("Contents");
    const auto macOS = contents.getChildFile ("MacOS");
    const auto plist = readInfoPlist (contents.getChildFile ("Info.plist"));

    if (plist != nullptr)
    {
        const juce::XmlElement* dict = nullptr;

        for (auto* child : plist->getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase ("dict"))
            {
                dict = child;
                break;
            }
        }

        // Keys and values are siblings in a property list, so the value is the element right after
        // its key.
        for (auto* key = dict != nullptr ? dict->getFirstChildElement() : nullptr; key != nullptr; key = key->getNextElement())
        {
            if (! key->getTagName().equalsIgnoreCase ("key") || key->getAllSubText() != "CFBundleExecutable")
                continue;

            const auto* value = key->getNextElement();

            if (value == nullptr || ! value->getTagName().equalsIgnoreCase ("string"))
                break;

            const auto candidate = macOS.getChildFile (value->getAllSubText().trim());

            if (candidate.existsAsFile())
                return candidate;

            break;
        }
    }

    // Reached when the property list is missing, unusable or names no existing file. This path is
    // not checked for existence, but the architecture reader returns an empty list for a missing
    // file.
    return macOS.getChildFile (bundle.getFileNameWithoutExtension());
}

juce::String blockedReasonCode (const juce::String& format, const juce::String& file, FailureReason reason)
{
    if (reason == FailureReason::noTypes && (format == "VST3" || format == "VST"))
    {
        // A path that does not start with "/" becomes an empty File, which yields no architectures
        // and so keeps the plain reason.
        const juce::File path (file.startsWithChar ('/') ? juce::File (file) : juce::File());
        const auto binary = path.isDirectory() ? vst3BundleExecutable (path) : path;
        const auto architectures = machOArchitectures (binary);

        // A binary that includes the host's processor failed for some other reason. On an arm64
        // host, x86_64 alone gives "intel_only", while x86_64 with arm64 stays "no_types".
        if (! architectures.isEmpty() && ! architectures.contains (hostArchitecture))
        {
            if (juce::String (hostArchitecture) == "arm64" && (architectures.contains ("x86_64") || architectures.contains ("i386")))
                return "intel_only";

            if (juce::String (hostArchitecture) == "x86_64" && architectures.contains ("arm64"))
                return "apple_silicon_only";
        }
    }

    return failureReasonName (reason);
}

juce::String describeReasonCodeForUser (const juce::String& code)
{
    if (code == "intel_only")         return "built for Intel Macs only";
    if (code == "apple_silicon_only") return "built for Apple silicon Macs only";
    if (code == "32_bit")             return "32-bit plug-in";
    // The wording names the processor the host does not have, so it depends on the running build.
    if (code == "other_processor")
        return juce::String (hostArchitecture) == "arm64" ? "built for x64 processors only" : "built for ARM processors only";
    if (code == "timeout")            return "scan timed out";
    if (code == "crashed")            return "crashed the scan";
    if (code == "no_types")           return "no usable plug-in found";
    // An unknown code gives empty text.
    return {};
}
} // namespace quillmoor::pluginscan
