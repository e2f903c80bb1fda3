/*
 * Exercises the app settings through real files in the settings folder: where they live, what a
 * first run sees, how separate opens relate, and what happens to a file that cannot be read. The
 * tests use the same path, so the first-run test needs it to be empty at its start, while the
 * tests that plant a file clear the path and its ".corrupt" sibling first. Reopening is the means
 * of checking what really reached the disk.
 */
#include "foundation/AppSettings.h"
#include "foundation/Folders.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor;

TEST (AppSettings, LivesInTheXdgSettingsFolder)
{
    const auto expected = folders::settingsFolder().getChildFile ("Quillmoor Pro.settings");
    EXPECT_EQ (settings::openAppSettings()->getFile(), expected);
    EXPECT_EQ (settings::appSettingsFile (juce::File ("/x/y")).getFullPathName(), "/x/y/Quillmoor Pro.settings");
    EXPECT_TRUE (expected.getFullPathName().startsWith (juce::String (std::getenv ("XDG_CONFIG_HOME"))));
}

TEST (AppSettings, FirstRunReadsDefaultsAndTheFirstWriteCreatesTheFile)
{
    // Opens the settings only to learn the path; the assertion after it also shows that opening
    // alone creates no file.
    const auto file = settings::openAppSettings()->getFile();
    ASSERT_FALSE (file.exists());

    auto first = settings::openAppSettings();
    // The second argument comes back only when the key is absent, so "ALSA" here means that
    // nothing is stored.
    EXPECT_EQ (first->getValue ("quillmoorChosenDriverType", "ALSA"), "ALSA");
    EXPECT_TRUE (first->getBoolValue ("autoLowLatencyMonitoring", true));

    EXPECT_TRUE (settings::writeValue (*first, "quillmoorChosenDriverType", "JACK"));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_NE (juce::parseXML (file), nullptr);
}

TEST (AppSettings, OpensSeeEachOthersSavedWritesAndVoidRemovesAKey)
{
    auto writer = settings::openAppSettings();
    // Opened before the writes, so it keeps the state it loaded then. Only an open made after a
    // save sees the new values.
    auto earlyReader = settings::openAppSettings();

    ASSERT_TRUE (settings::writeValue (*writer, "pluginSearchFolders", "/a\n/b"));
    ASSERT_TRUE (settings::writeValue (*writer, "autoLowLatencyMonitoring", true));

    EXPECT_EQ (settings::openAppSettings()->getValue ("pluginSearchFolders"), "/a\n/b");
    EXPECT_FALSE (earlyReader->containsKey ("pluginSearchFolders"));

    // A void value removes the key instead of storing an empty text, and the other key must
    // survive that save.
    ASSERT_TRUE (settings::writeValue (*writer, "pluginSearchFolders", juce::var()));
    auto after = settings::openAppSettings();
    EXPECT_FALSE (after->containsKey ("pluginSearchFolders"));
    EXPECT_TRUE (after->getBoolValue ("autoLowLatencyMonitoring"));

    // Keys are case-sensitive.
    EXPECT_FALSE (after->containsKey ("AutoLowLatencyMonitoring"));
}

TEST (AppSettings, ABadFileIsKeptAsideAndTheSettingsStartFromDefaults)
{
    const auto file = settings::appSettingsFile (folders::settingsFolder());
    const auto keptAside = file.getSiblingFile ("Quillmoor Pro.settings.corrupt");
    // One hundred thousand elements are opened and none is closed, so a parser that recurses per
    // element would run out of stack before it met the missing end tags.
    const auto deep = "<PROPERTIES>" + juce::String::repeatedString ("<a>", 100000);
    const auto notXml = juce::String ("\x50\x52\x4f\x50 binary settings");

    struct Case
    {
        const char* what;
        std::function<void()> make;
    };

    // Each entry plants one kind of bad file at the same path. Opening a FIFO for reading can
    // block until a writer comes, and /dev/zero never ends, so both need a check of the file's
    // type. The last holds 16,777,216 spaces plus 25 bytes of tags, just over 16 MiB.
    const Case cases[] = {
        { "nested past any stack", [&] { file.replaceWithText (deep); } },
        { "not XML", [&] { file.replaceWithText (notXml); } },
        { "a declaration", [&] { file.replaceWithText ("<!DOCTYPE p [<!ENTITY e SYSTEM \"/etc/passwd\">]><PROPERTIES>&e;</PROPERTIES>"); } },
        { "a FIFO", [&] { ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0); } },
        { "a link to /dev/zero", [&] { ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0); } },
        { "over 16 MiB", [&] { file.replaceWithText ("<PROPERTIES>" + juce::String::repeatedString (" ", 16 << 20) + "</PROPERTIES>"); } },
    };

    for (const auto& c : cases)
    {
        file.getParentDirectory().createDirectory();
        // Both paths must be empty before each case: mkfifo and symlink fail on an existing name,
        // and a copy kept from the previous case would satisfy the check below.
        file.deleteFile();
        keptAside.deleteFile();
        c.make();

        auto opened = settings::openAppSettings();
        EXPECT_EQ (opened->getValue ("quillmoorChosenDriverType", "ALSA"), "ALSA") << c.what;
        EXPECT_FALSE (file.exists()) << c.what << ": moved out of the way";
        // exists() follows a link to its target, so the second test accepts a moved link whatever
        // it points to.
        EXPECT_TRUE (keptAside.exists() || keptAside.isSymbolicLink()) << c.what << ": kept for the user";

        // The first save writes a fresh file and leaves the kept one alone.
        EXPECT_TRUE (settings::writeValue (*opened, "quillmoorChosenDriverType", "JACK")) << c.what;
        // Reads through a new open, so the value must come from the saved file and not from
        // `opened`.
        EXPECT_EQ (settings::openAppSettings()->getValue ("quillmoorChosenDriverType"), "JACK") << c.what;
        EXPECT_TRUE (keptAside.exists() || keptAside.isSymbolicLink()) << c.what;
    }
}

TEST (AppSettings, AGoodFileIsReadAsItIs)
{
    const auto file = settings::appSettingsFile (folders::settingsFolder());
    file.getParentDirectory().createDirectory();
    // Cleared first, so that the last check can only find a copy made by this read.
    file.getSiblingFile ("Quillmoor Pro.settings.corrupt").deleteFile();
    // The newline is written as a character reference because XML turns a raw line break in an
    // attribute into a space; `&amp;` must come back as a plain `&`.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                                       "  <VALUE name=\"pluginSearchFolders\" val=\"/a&#10;/b &amp; c\"/>\n</PROPERTIES>\n"));

    EXPECT_EQ (settings::openAppSettings()->getValue ("pluginSearchFolders"), "/a\n/b & c");
    EXPECT_FALSE (file.getSiblingFile ("Quillmoor Pro.settings.corrupt").exists());
}
