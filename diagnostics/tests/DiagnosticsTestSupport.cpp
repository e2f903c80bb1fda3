/*
 * Gives the diagnostics tests the paths of helper programs in the build folder, and reference
 * values obtained apart from the diagnostics code: a file's hash, a script's JSON and a figure
 * from /proc.
 */
#include "DiagnosticsTestSupport.h"

#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fstream>

namespace quillmoor::testing
{
juce::File markerHolderProgram()
{
    return quillmoor::testing::buildFolder().getChildFile ("tests/qm_diagnostics_marker_holder");
}

juce::File crashChildProgram()
{
    return quillmoor::testing::buildFolder().getChildFile ("tests/qm_diagnostics_crash_child");
}

juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes).toHexString();
}

juce::var procReference (int pid)
{
    const auto script = quillmoor::testing::sourceFolder().getChildFile ("diagnostics/tests/proc_reference.py");
    const auto reference = runPython ({ script.getFullPathName(), juce::String (pid) });
    // A failed script gives a void var, so a caller can tell it from an object with figures.
    return reference.succeeded() ? juce::JSON::parse (reference.output) : juce::var();
}

std::int64_t vmRssBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    // The figure is in kB; stoll skips the padding and stops at the unit, so "VmRSS:  2048 kB"
    // gives 2097152.
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;

    return -1;
}
} // namespace quillmoor::testing
