/*
 * Checks how a file is revealed when no file manager answers on the session bus, with a fake
 * xdg-open recording what it was called with, and how a path becomes a file URI.
 */
#include "services/FileManagerReveal.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quillmoor;

TEST (FileManagerReveal, WithoutAFileManagerTheFolderGoesToTheOpenerAsOneArgument)
{
    const auto home = quillmoor::testing::testHome();
    const auto bin = quillmoor::testing::makeTempFolder ("bin");
    const auto log = home.getChildFile ("opener.log");
    const auto shim = bin.getChildFile ("xdg-open");
    // Writes the argument count and then each argument on a line of its own, so a path split at
    // its spaces would log a count above 1.
    shim.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + log.getFullPathName() + "'\n", false, false, "\n");
    shim.setExecutePermission (true);

    ::setenv ("PATH", (bin.getFullPathName() + ":" + juce::String (std::getenv ("PATH"))).toRawUTF8(), 1);
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.getChildFile ("no-bus").getFullPathName()).toRawUTF8(), 1);

    // A shell that evaluated this path would run the touch and leave qm-pwned in the home folder,
    // which the last check looks for.
    const auto folder = home.getChildFile ("$(touch " + home.getFullPathName() + "/qm-pwned)");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto file = folder.getChildFile ("take 1.wav");
    file.replaceWithText ("x");

    services::FileManagerReveal().reveal (file);

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return log.loadFileAsString().endsWithChar ('\n'); }, 10000));
    EXPECT_EQ (log.loadFileAsString(), "1\n" + folder.getFullPathName() + "\n");
    EXPECT_FALSE (home.getChildFile ("qm-pwned").exists());
}

TEST (FileManagerReveal, FileUrisEscapeEverythingButPlainCharacters)
{
    EXPECT_EQ (services::FileManagerReveal::fileUri (juce::File (juce::String::fromUTF8 ("/home/u/a b/$(x)'\xc3\xa9.wav"))),
               "file:///home/u/a%20b/%24%28x%29%27%C3%A9.wav");
}
