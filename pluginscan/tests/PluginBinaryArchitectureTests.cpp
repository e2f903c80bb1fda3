/*
 * Checks which processor architectures are read from a binary's header, when a list of them counts
 * as 32-bit only, and which reason for a blocked plug-in follows from that. Most inputs are tiny
 * headers assembled in memory by the builder functions and written to a temporary folder. System
 * tools judge the well-formed fixtures and the real binaries first, so an error in a fixture shows
 * up separately from an error in the code under test. The remaining tests cover reason codes,
 * their user texts and the choice of a bundle's executable.
 */
#include "pluginscan/PluginBinaryArchitecture.h"

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor::pluginscan;

namespace
{
/** Little fixture binaries, built byte by byte. */
struct Bytes
{
    juce::MemoryBlock data;

    // The writers return the object so that a header can be written as one chain in file order.
    // be32 (0xCAFEBABE) appends CA FE BA BE, while le32 would append BE BA FE CA.
    Bytes& be32 (std::uint32_t v) { return byte (v >> 24).byte (v >> 16).byte (v >> 8).byte (v); }
    Bytes& le32 (std::uint32_t v) { return byte (v).byte (v >> 8).byte (v >> 16).byte (v >> 24); }
    Bytes& le16 (std::uint32_t v) { return byte (v).byte (v >> 8); }
    Bytes& be16 (std::uint32_t v) { return byte (v >> 8).byte (v); }
    // The terminating zero is not appended, so a signature that needs zero bytes must add them
    // with zeros.
    Bytes& text (const char* s) { data.append (s, std::strlen (s)); return *this; }
    // The test uses the value before the decrement, so zeros (0) appends nothing even though the
    // unsigned counter then wraps.
    Bytes& zeros (size_t n) { while (n-- > 0) byte (0); return *this; }

    Bytes& byte (std::uint32_t v)
    {
        // Only the low eight bits are kept, which lets the writers above pass shifted values
        // without masking them.
        const auto b = static_cast<char> (v & 0xff);
        data.append (&b, 1);
        return *this;
    }
};

// The claimed count is separate from the entries really written, so a header can promise more than
// the file holds. Each entry is five 32-bit words: two entries give 8 + 2 * 20 = 48 bytes. No code
// follows the table, so the answer has to come from the table alone.
Bytes universal (std::initializer_list<std::uint32_t> cpuTypes, std::uint32_t claimedCount)
{
    Bytes b;
    b.be32 (0xCAFEBABE).be32 (claimedCount);

    for (auto cpu : cpuTypes)
        b.be32 (cpu).be32 (0).be32 (4096).be32 (16).be32 (12);

    return b;
}

Bytes thinLittleEndian (std::uint32_t cpu, std::uint32_t subtype)
{
    Bytes b;
    // Four words and 16 zero bytes make 32 bytes, the full length of a 64-bit Mach-O header.
    b.le32 (0xFEEDFACF).le32 (cpu).le32 (subtype).le32 (6).zeros (16);
    return b;
}

Bytes thinBigEndian (std::uint32_t magic, std::uint32_t cpu)
{
    Bytes b;
    // A 64-bit Mach-O header is 32 bytes long and a 32-bit one 28, hence the different padding
    // after the four words.
    b.be32 (magic).be32 (cpu).be32 (0).be32 (6).zeros (magic == 0xFEEDFACF ? 16 : 12);
    return b;
}

Bytes portableExecutable (std::uint32_t machine, std::uint32_t magic)
{
    Bytes b;
    // The offset of the PE signature is stored at byte 60, which is 2 + 58. It holds 64, the
    // position right after itself, where the next line puts the signature.
    b.text ("MZ").zeros (58).le32 (64);
    b.text ("PE").zeros (2).le16 (machine).le16 (1).zeros (12).le16 (224).le16 (0x2102);
    // The magic and 222 zero bytes fill the 224 bytes that the header above announces for the
    // optional header.
    b.le16 (magic).zeros (222);
    return b;
}

Bytes elf (int elfClass, bool bigEndian, std::uint32_t machine)
{
    Bytes b;
    // The identification is 16 bytes: 4 of signature, 3 single bytes and 9 of padding. Its sixth
    // byte states the byte order, so it must agree with the order used for the fields below.
    b.byte (0x7F).text ("ELF").byte (static_cast<std::uint32_t> (elfClass)).byte (bigEndian ? 2 : 1).byte (1).zeros (9);

    if (bigEndian)
        b.be16 (3).be16 (machine).be32 (1);
    else
        b.le16 (3).le16 (machine).le32 (1);

    // The total is 16 + 8 + 44 = 68 bytes, enough for the 52-byte header of the 32-bit class and
    // the 64-byte header of the 64-bit class.
    return b.zeros (44);
}

juce::String run (std::vector<std::string> args)
{
    return quillmoor::testing::runToEnd (quillmoor::testing::toArguments (args)).output;
}

juce::File writeFixture (const juce::String& name, const Bytes& bytes)
{
    const auto file = quillmoor::testing::makeTempFolder().getChildFile (name);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE (file.replaceWithData (bytes.data.getData(), bytes.data.getSize()));
    return file;
}
} // namespace

TEST (PluginBinaryArchitecture, RealBinariesOfThisMachineAreX86_64)
{
    const auto crashBinary = quillmoor::testing::testPluginBundle ("Crash").getChildFile ("Contents/x86_64-linux/Crash.so");

    for (const juce::String& path : { juce::String ("/bin/ls"), crashBinary.getFullPathName() })
    {
        // readelf confirms independently that the file is x86-64, so this test needs a machine of
        // that kind.
        EXPECT_TRUE (run ({ "/usr/bin/readelf", "-h", path.toStdString() }).contains ("Advanced Micro Devices X86-64")) << path;
        EXPECT_EQ (binaryArchitectures (juce::File (path)), juce::StringArray ("x86_64")) << path;
    }
}

TEST (PluginBinaryArchitecture, FixturesReadAsTheToolsOfTheSystemSeeThem)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* fileSays;   // what `file` reports, so that a wrong fixture cannot pass
        juce::StringArray architectures;
        bool only32Bit;
    };

    // Known processors get a name, and others get one built from their number: 0x1000012 becomes
    // cpu16777234 in decimal, while the PE machine 0x1F0 stays hexadecimal as pe32-1f0. A
    // processor listed twice is reported once. A universal header that claims 17 or 2 entries but
    // holds fewer gives an empty list, not a partial one.
    const Case cases[] = {
        { "universal", universal ({ 0x1000007, 0x100000C }, 2), "Mach-O universal binary with 2 architectures", { "x86_64", "arm64" }, false },
        { "universal-twice", universal ({ 0x1000007, 0x1000007 }, 2), "Mach-O universal binary with 2 architectures", { "x86_64" }, false },
        { "universal-17", universal ({ 0x1000007, 0x100000C }, 17), "Mach-O universal binary with 17 architectures", {}, false },
        { "universal-short", universal ({ 0x1000007 }, 2), "Mach-O universal binary with 2 architectures", {}, false },
        { "arm64e", thinLittleEndian (0x100000C, 2), "Mach-O 64-bit arm64e", { "arm64" }, false },
        { "ppc", thinBigEndian (0xFEEDFACE, 18), "Mach-O ppc", { "cpu18" }, true },
        { "ppc64", thinBigEndian (0xFEEDFACF, 0x1000012), "Mach-O ppc64", { "cpu16777234" }, false },
        { "pe-i386", portableExecutable (0x14C, 0x10B), "PE32 executable (DLL) (Control Panel Item) Intel 80386", { "i386" }, true },
        { "pe-1f0", portableExecutable (0x1F0, 0x10B), "PE32 executable (DLL) (Control Panel Item) PowerPC", { "pe32-1f0" }, true },
        { "pe-arm64", portableExecutable (0xAA64, 0x20B), "PE32+ executable", { "arm64" }, false },
        { "elf64-be-21", elf (2, true, 21), "ELF 64-bit MSB shared object, 64-bit PowerPC", { "elf64-21" }, false },
        { "elf32-i386", elf (1, false, 3), "ELF 32-bit LSB shared object, Intel 80386", { "i386" }, true },
    };

    for (const auto& c : cases)
    {
        const auto file = writeFixture (c.name, c.bytes);
        // Only the start is compared, since the tool may add further details after it.
        EXPECT_TRUE (run ({ "/usr/bin/file", "-b", file.getFullPathName().toStdString() }).startsWith (c.fileSays)) << c.name;
        EXPECT_EQ (binaryArchitectures (file), c.architectures) << c.name;
        EXPECT_EQ (holdsOnly32BitCode (binaryArchitectures (file)), c.only32Bit) << c.name;
    }
}

TEST (PluginBinaryArchitecture, ShortUnknownOrMissingFilesGiveNothing)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    Bytes farOffset;
    // The offset points 32 MiB into a file of 64 bytes.
    farOffset.text ("MZ").zeros (58).le32 (0x2000000);

    // Each file breaks off or goes wrong at a different step. The seven bytes hold a whole magic
    // but only part of the processor field, the truncated PE ends at byte 66 in the middle of its
    // signature, and the ELF class is 3 where only 1 and 2 are defined.
    const std::pair<const char*, Bytes> cases[] = {
        { "empty", Bytes() },
        { "seven-bytes", Bytes().be32 (0xFEEDFACF).byte (1).byte (0).byte (0) },
        { "text", Bytes().text ("#!/bin/sh\necho hello\n") },
        { "pe-offset-out-of-range", farOffset },
        { "pe-truncated", Bytes().text ("MZ").zeros (58).le32 (64).text ("PE") },
        { "elf-bad-class", elf (3, false, 62) },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_TRUE (binaryArchitectures (writeFixture (name, bytes)).isEmpty()) << name;

    // A missing file, a folder and an empty File object are answered with an empty list as well.
    EXPECT_TRUE (binaryArchitectures (folder.getChildFile ("missing")).isEmpty());
    EXPECT_TRUE (binaryArchitectures (folder).isEmpty());
    EXPECT_TRUE (binaryArchitectures (juce::File()).isEmpty());
}

TEST (PluginBinaryArchitecture, ThirtyTwoBitNamesAndReasonTexts)
{
    // The list must be non-empty and every name in it 32-bit, so one x86_64 next to i386 is enough
    // for false. For numbered Mach-O names the number decides: 18 is 32-bit, while 16777234
    // contains the 64-bit flag 0x1000000. A name such as cpu1x, which is no number, does not
    // count.
    const std::pair<juce::StringArray, bool> names[] = {
        { {}, false },
        { { "i386", "arm" }, true },
        { { "i386", "x86_64" }, false },
        { { "cpu18" }, true },
        { { "cpu16777234" }, false },
        { { "cpu1x" }, false },
        { { "elf32-8", "pe32-1f0" }, true },
        { { "arm64ec" }, false },
    };

    for (const auto& [architectures, expected] : names)
        EXPECT_EQ (holdsOnly32BitCode (architectures), expected) << architectures.joinIntoString (",");

    // Codes are matched with their exact letter case, and an unknown or empty code gives an empty
    // text.
    const std::pair<const char*, const char*> texts[] = {
        { "intel_only", "built for Intel Macs only" },
        { "apple_silicon_only", "built for Apple silicon Macs only" },
        { "32_bit", "32-bit plug-in" },
        { "other_processor", "built for ARM processors only" },
        { "timeout", "scan timed out" },
        { "crashed", "crashed the scan" },
        { "no_types", "no usable plug-in found" },
        { "Crashed", "" },
        { "", "" },
    };

    for (const auto& [code, text] : texts)
        EXPECT_EQ (describeReasonCodeForUser (code), juce::String (text)) << code;
}

TEST (PluginBinaryArchitecture, BlockedReasonLooksAtTheBundlesMachOBinaryOnlyForNoTypes)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    const auto armBundle = folder.getChildFile ("Arm Only.vst3");
    ASSERT_TRUE (armBundle.getChildFile ("Contents/MacOS").createDirectory());
    const auto binary = thinLittleEndian (0x100000C, 0);
    // The binary has the bundle's own name because this bundle has no Info.plist to name another.
    ASSERT_TRUE (armBundle.getChildFile ("Contents/MacOS/Arm Only").replaceWithData (binary.data.getData(), binary.data.getSize()));

    const auto crash = quillmoor::testing::testPluginBundle ("Crash").getFullPathName();

    // The binary is consulted only when the scan found no types and the format is VST3 or VST. A
    // crash or timeout keeps its own code, even for a bundle built for another processor.
    EXPECT_EQ (blockedReasonCode ("VST3", armBundle.getFullPathName(), FailureReason::noTypes), "apple_silicon_only");
    EXPECT_EQ (blockedReasonCode ("VST", armBundle.getFullPathName(), FailureReason::noTypes), "apple_silicon_only");
    EXPECT_EQ (blockedReasonCode ("LV2", armBundle.getFullPathName(), FailureReason::noTypes), "no_types");
    EXPECT_EQ (blockedReasonCode ("VST3", armBundle.getFullPathName(), FailureReason::crashed), "crashed");
    EXPECT_EQ (blockedReasonCode ("VST3", crash, FailureReason::noTypes), "no_types") << "an ELF bundle never counts as foreign";
    EXPECT_EQ (blockedReasonCode ("VST3", crash, FailureReason::crashed), "crashed");
    EXPECT_EQ (blockedReasonCode ("VST3", crash, FailureReason::timeout), "timeout");
    EXPECT_EQ (blockedReasonCode ("VST3", "relative/path.vst3", FailureReason::noTypes), "no_types");
}

TEST (PluginBinaryArchitecture, TheBundleExecutableComesFromInfoPlistOrTheBundleName)
{
    const auto bundle = quillmoor::testing::makeTempFolder().getChildFile ("Thing.vst3");
    const auto macOS = bundle.getChildFile ("Contents/MacOS");
    ASSERT_TRUE (macOS.createDirectory());

    // The result is a path and no promise that the file exists: nothing has been created in the
    // MacOS folder yet.
    EXPECT_EQ (vst3BundleExecutable (bundle), macOS.getChildFile ("Thing")) << "no Info.plist";

    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    // The spaces around the name are deliberate. The value has to be trimmed before it can match
    // the file created below.
    ASSERT_TRUE (plist.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleName</key><string>x</string>
<key>CFBundleExecutable</key><string> Real Binary </string></dict></plist>)"));
    EXPECT_EQ (vst3BundleExecutable (bundle), macOS.getChildFile ("Thing")) << "the named file does not exist yet";

    ASSERT_TRUE (macOS.getChildFile ("Real Binary").create());
    EXPECT_EQ (vst3BundleExecutable (bundle), macOS.getChildFile ("Real Binary"));

    ASSERT_TRUE (plist.replaceWithText ("<plist><dict><key>CFBundleExecutable</key><integer>1</integer></dict></plist>"));
    EXPECT_EQ (vst3BundleExecutable (bundle), macOS.getChildFile ("Thing")) << "the value must be a string";

    ASSERT_TRUE (plist.replaceWithText ("bplist00\x01\x02"));
    EXPECT_EQ (vst3BundleExecutable (bundle), macOS.getChildFile ("Thing")) << "a binary property list";
}
