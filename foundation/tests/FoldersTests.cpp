/*
 * Checks where the per-user folders lie, that the temporary one is private, and how containment
 * treats links. The expected paths are built from HOME and XDG_CACHE_HOME, so both have to be set
 * before the tests run. The environment belongs to the whole process, which is why a test that
 * changes a variable has to put it back.
 */
#include "foundation/Folders.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor;

TEST (Folders, FollowTheXdgVariables)
{
    // The expected paths are the XDG default places under HOME, so the cases hold only while the
    // XDG variables are unset or name those same places.
    const juce::String home (std::getenv ("HOME"));
    struct Case
    {
        juce::File folder;
        juce::String expected;
    };
    const Case cases[] = {
        { folders::productDataFolder(), home + "/.local/share/Quillmoor Pro" },
        { folders::settingsFolder(), home + "/.config/Quillmoor Pro" },
        { folders::logsFolder(), home + "/.local/state/Quillmoor Pro" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.folder.getFullPathName(), c.expected);

    // A relative XDG value is ignored, as the XDG rules say.
    ::setenv ("XDG_DATA_HOME", "relative/path", 1);
    // The variable is set back to an absolute path after this check, or the relative value would
    // stay for the tests that follow.
    EXPECT_EQ (folders::productDataFolder().getFullPathName(), home + "/.local/share/Quillmoor Pro");
    ::setenv ("XDG_DATA_HOME", (home + "/.local/share").toRawUTF8(), 1);
}

TEST (Folders, TemporaryFolderIsPrivate)
{
    const auto folder = folders::temporaryFolder();
    ASSERT_TRUE (folder.isDirectory());
    // The rule: inside the user's cache folder (wherever that lies), never the shared /tmp.
    EXPECT_EQ (folder, juce::File (std::getenv ("XDG_CACHE_HOME")).getChildFile ("Quillmoor Pro/tmp"));
    EXPECT_TRUE (folders::isInside (folder, juce::File (std::getenv ("XDG_CACHE_HOME"))));
    EXPECT_NE (folder.getParentDirectory(), juce::File ("/tmp"));

    struct stat info {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits: all for the
    // owner, none for group and others.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // A loosened mode is tightened again.
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    // This call is what repairs the mode, so it has to come between the chmod and the second stat.
    ASSERT_EQ (folders::temporaryFolder(), folder);
    ::stat (folder.getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (Folders, TemporaryFolderRefusesASymbolicLinkInItsPlace)
{
    const auto cache = juce::File (juce::String (std::getenv ("XDG_CACHE_HOME"))).getChildFile ("Quillmoor Pro");
    // A real folder left by an earlier call would stop the link from being made, as
    // createSymbolicLink replaces an existing link but not a folder. The parent is created next in
    // case this test runs first.
    cache.getChildFile ("tmp").deleteRecursively();
    cache.createDirectory();
    const auto elsewhere = quillmoor::testing::makeTempFolder ("elsewhere");
    ASSERT_TRUE (elsewhere.createSymbolicLink (cache.getChildFile ("tmp"), true));
    // An empty File is how the refusal shows: the link's target is a usable folder, yet it is not
    // returned.
    EXPECT_EQ (folders::temporaryFolder(), juce::File());
}

TEST (Folders, ContainmentResolvesLinksAndIsCaseSensitive)
{
    const auto root = quillmoor::testing::makeTempFolder ("contain");
    const auto allowed = root.getChildFile ("Allowed");
    const auto outside = root.getChildFile ("Outside");
    allowed.createDirectory();
    outside.createDirectory();
    outside.getChildFile ("secret.json").replaceWithText ("{}");
    allowed.getChildFile ("a.json").replaceWithText ("{}");
    // createSymbolicLink is called on the target, and its argument is the link to be made.
    ASSERT_TRUE (outside.getChildFile ("secret.json").createSymbolicLink (allowed.getChildFile ("link.json"), true));
    ASSERT_TRUE (outside.createSymbolicLink (allowed.getChildFile ("linkdir"), true));
    ASSERT_TRUE (allowed.createSymbolicLink (root.getChildFile ("AllowedAlias"), true));
    // Dangling links: a write through them would create their target.
    ASSERT_TRUE (outside.getChildFile ("new.json").createSymbolicLink (allowed.getChildFile ("dangling.json"), true));
    // The plain system call stores the relative text as it stands. It is resolved from the link's
    // own folder, Allowed, and so leads to Outside/gone, which does not exist.
    ASSERT_EQ (::symlink ("../Outside/gone", allowed.getChildFile ("relative").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (allowed.getChildFile ("not-yet/new.json").createSymbolicLink (allowed.getChildFile ("staysIn.json"), true));
    // loopA dangles until the next line makes loopB point back at it. From then on neither
    // resolves to a real path, and a check that followed them without a bound would not end.
    ASSERT_TRUE (allowed.getChildFile ("loopB").createSymbolicLink (allowed.getChildFile ("loopA"), true));
    ASSERT_TRUE (allowed.getChildFile ("loopA").createSymbolicLink (allowed.getChildFile ("loopB"), true));

    struct Case
    {
        juce::File file;
        bool inside;
    };
    // The folder counts as inside itself, and a file that does not exist yet is judged by where it
    // would be created. AllowedX shares the leading characters of Allowed but is another folder,
    // so comparing path text alone would get it wrong.
    const Case cases[] = {
        { allowed.getChildFile ("a.json"), true },
        { allowed, true },
        { allowed.getChildFile ("not-yet/new.json"), true },
        { allowed.getChildFile ("link.json"), false },
        { allowed.getChildFile ("linkdir/secret.json"), false },
        { root.getChildFile ("AllowedAlias/a.json"), true },
        { root.getChildFile ("allowed/a.json"), false },
        { root.getChildFile ("AllowedX/a.json"), false },
        { allowed.getChildFile ("../Outside/secret.json"), false },
        { allowed.getChildFile ("dangling.json"), false },
        { allowed.getChildFile ("relative/deeper/new.json"), false },
        { allowed.getChildFile ("staysIn.json"), true },
        { allowed.getChildFile ("loopA/new.json"), false },
        { juce::File(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (folders::isInside (c.file, allowed), c.inside) << c.file.getFullPathName();
}
