#include "DiagnosticsTestSupport.h"

#include "testing/TestSupport.h"

#include <juce_cryptography/juce_cryptography.h>

#include <fstream>

namespace quillmoor::testing
{
juce::File markerHolderProgram()
{
    return juce::File (QM_MARKER_HOLDER_PATH);
}

juce::File crashChildProgram()
{
    return juce::File (QM_CRASH_CHILD_PATH);
}

juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes).toHexString();
}

juce::var procReference (int pid)
{
    const auto script = juce::File (QUILLMOOR_SOURCE_DIR).getChildFile ("diagnostics/tests/proc_reference.py");
    const auto reference = runPython ({ script.getFullPathName(), juce::String (pid) });
    return reference.succeeded() ? juce::JSON::parse (reference.output) : juce::var();
}

std::int64_t vmRssBytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;

    return -1;
}
} // namespace quillmoor::testing
