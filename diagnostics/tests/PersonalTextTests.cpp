// The scrub of the user's home folder and login name from texts that leave the computer.
#include "diagnostics/PersonalText.h"

#include "diagnostics/ReportQueueFiles.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace dx = quillmoor::diagnostics;
namespace qt = quillmoor::testing;

// A home folder counts only where a path starts and where the name ends there, so
// "/home/qmcanaryuser2" stays. A login name counts only as a whole path component: in
// "/mnt/home/qmcanaryuser/a" the home folder is not at a path start, yet the component still
// becomes <user>.
TEST (PersonalText, HomeFoldersBecomeATildeAndLoginNamesAPlaceholder)
{
    // Two different home paths for one user; both must turn into the same tilde.
    const dx::PersonalNames names { "/home/qmcanaryuser", "/data/users/qmcanaryuser", "qmcanaryuser" };

    const std::pair<const char*, const char*> cases[] = {
        { "/home/qmcanaryuser/Music/a.qms", "~/Music/a.qms" },
        { "opened '/home/qmcanaryuser/x' and \"/data/users/qmcanaryuser/y\"", "opened '~/x' and \"~/y\"" },
        { "path=/home/qmcanaryuser", "path=~" },
        { "file:///home/qmcanaryuser/a.wav", "file://~/a.wav" },
        { "/home/qmcanaryuser2/a", "/home/qmcanaryuser2/a" },           // another folder
        { "/mnt/home/qmcanaryuser/a", "/mnt/home/<user>/a" },           // not at a path start
        { "/media/qmcanaryuser/disk/x.wav", "/media/<user>/disk/x.wav" },
        { "/srv/qmcanaryuser", "/srv/<user>" },
        { "/srv/qmcanaryuser.old/x", "/srv/qmcanaryuser.old/x" },       // not a whole component
        { "qmcanaryuser played a note", "qmcanaryuser played a note" }, // not a path component
        { "no paths at all", "no paths at all" },
        { "", "" },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (dx::scrubPersonalText (std::string (text), names), expected) << text;

    // Without a home folder or login name there is nothing to take out.
    EXPECT_EQ (dx::scrubPersonalText (std::string ("/home/qmcanaryuser/x"), dx::PersonalNames {}), "/home/qmcanaryuser/x");
}

TEST (PersonalText, ValuesAreCopiedWithEveryTextScrubbed)
{
    // The empty second path must match nothing, rather than every position in a text.
    const dx::PersonalNames names { "/home/qm", "", "qm" };
    const auto original = quillmoor::json::parse (R"({"a": "/home/qm/x", "list": ["/media/qm/y", 3, true], "/home/qm": {"b": "/home/qm"}})").value;

    // The scrub reaches into nested lists and objects but changes text values only: 3, true and
    // even the key "/home/qm" come through as they were.
    const auto scrubbed = dx::scrubPersonalValues (original, names);
    // Both sides are compared as written JSON, because two juce::var objects are equal only when
    // they share the same object, not when their contents match.
    EXPECT_EQ (quillmoor::json::write (scrubbed, quillmoor::json::Layout::singleLine),
               quillmoor::json::write (quillmoor::json::parse (R"({"a": "~/x", "list": ["/media/<user>/y", 3, true], "/home/qm": {"b": "~"}})").value,
                                       quillmoor::json::Layout::singleLine));
    // Copies of a juce::var share their object, so a scrub in place would show up here.
    EXPECT_EQ (original["a"], juce::var ("/home/qm/x")) << "the original stays as it was";
}

TEST (PersonalText, QueuedReportsCarryNoHomeFolder)
{
    // Uses the real names of whoever runs the tests, so the expected texts are built from them at
    // run time.
    const auto& names = dx::PersonalNames::ofThisUser();

    if (names.homeAsGiven.empty())
        GTEST_SKIP() << "no home folder to look for";

    const auto queue = qt::makeTempFolder ("Queue");
    const juce::String home (names.homeAsGiven);
    // Puts the home folder both in a top-level text and inside the nested details, since either
    // could carry it out.
    const auto report = quillmoor::json::parse (R"({"reportId": "r1", "incidentType": "user_report", "sessionLogTail": ")" + home
                                                + R"(/Music/song.qms opened", "details": {"path": ")" + home + R"(/a.wav"}})").value;

    ASSERT_TRUE (dx::writeQueuedReport (queue, report, false, 1'800'000'000'000));
    // The temporary queue holds just the one report. Reading the file back proves that the text
    // was scrubbed before it reached the disk.
    const auto text = queue.findChildFiles (juce::File::findFiles, false, "*.json")[0].loadFileAsString();
    EXPECT_FALSE (text.contains (home + "/"));
    EXPECT_TRUE (text.contains ("~/Music/song.qms opened"));
    EXPECT_TRUE (text.contains ("~/a.wav"));
}
