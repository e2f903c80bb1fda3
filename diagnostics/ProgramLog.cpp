#include "diagnostics/ProgramLog.h"

#include "diagnostics/BreadcrumbSink.h"

#include <iostream>

namespace quillmoor
{
void logLine (const juce::String& line)
{
    std::cout << line << std::endl;

    // The framework's logger when one is installed, standard error otherwise.
    juce::Logger::writeToLog (line);

    if (auto sink = breadcrumbSinkSlot().load())
        sink (line);
}
} // namespace quillmoor
