// GoogleTest entry point for every test executable of the project.
//
// Each test process gets a fresh HOME with its own XDG folders, so that no test reads or
// writes the real home, and the process's main thread becomes the framework's message
// thread.
#include "testing/IsolatedHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>

int main (int argc, char** argv)
{
    const auto home = quillmoor::testing::makeIsolatedHome();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    if (std::getenv ("QUILLMOOR_KEEP_TEST_HOME") == nullptr)
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    return result;
}
