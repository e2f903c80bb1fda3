#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor
{
/** The application's record of the project to open: the one named on the command line
    or in an open request, and whether the page has asked for it yet. Owned by the
    application object; the main window holds a pointer to it. Message thread only. */
struct ProjectOpenState
{
    juce::String pendingProjectPath;
    juce::String launchProjectPath;
    bool startupPathRequested = false;
};
} // namespace quillmoor
