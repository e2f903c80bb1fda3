/*
 * Drives the file operations against real folders, links and devices and compares their JSON
 * answers, mostly as compact text, so property order and error wording count as part of the
 * contract. Each test makes its own manager and then checks the disk as well as the answer,
 * because a refusal must leave everything in place. The deletion tests depend on state outside the
 * manager: the home and product folders it protects, and the session list file in the support
 * folder, which they rewrite between calls.
 */
#include "services/FileSystemManager.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "services/tests/FileServiceTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmoor;
using namespace quillmoor::services;
using namespace quillmoor::services::testing;

namespace
{
juce::String compact (const juce::var& v)
{
    return json::toString (v, json::Layout::compact);
}

// The home folder as JUCE resolves it, which is also what "~" has to expand to in the delete
// guard's messages.
juce::File home()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

void makeLink (const juce::File& link, const juce::File& target)
{
    // Creates `link`, pointing at `target`. A failed assertion here only leaves this helper; the
    // calling test carries on without the link.
    ASSERT_TRUE (target.createSymbolicLink (link, true)) << link.getFullPathName();
}
} // namespace

TEST (FileSystemManager, CreatesAndAnswersItsThreeFolders)
{
    FileSystemManager files;
    EXPECT_EQ (files.appDataDir(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro"));
    EXPECT_EQ (files.appSupportDir(), folders::productDataFolder());
    EXPECT_EQ (files.sessionsDir(), files.appDataDir().getChildFile ("Sessions"));
    EXPECT_TRUE (files.appDataDir().isDirectory() && files.appSupportDir().isDirectory() && files.sessionsDir().isDirectory());
    // The two similar names differ in kind: getSessionsDir() is the JSON answer, sessionsDir() the
    // folder itself.
    EXPECT_EQ (files.getSessionsDir()["path"].toString(), files.sessionsDir().getFullPathName());
    // The folders must resolve inside the test home, or the tests below would create and delete
    // things in the real one.
    EXPECT_TRUE (files.sessionsDir().isAChildOf (quillmoor::testing::testHome()));
}

TEST (FileSystemManager, DeleteGuardRefusesWhatItProtects)
{
    FileSystemManager files;
    const auto tmp = quillmoor::testing::makeTempFolder();
    const auto homeText = home().getFullPathName();
    const auto parentText = home().getParentDirectory().getFullPathName();
    makeLink (tmp.getChildFile ("link-to-home"), home());

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    struct Case
    {
        juce::String path, error;
    };

    // The guard judges the folder a path leads to, not its spelling: "~", "." and ".." are
    // resolved, and Documents reached through the link is protected too, though the message then
    // quotes the path through the link. A parent of a protected folder is refused with a different
    // message that names the folder inside it; the app data folder falls under this because it
    // holds Sessions. A relative or empty path is refused before any of that matters.
    const Case cases[] = {
        { "/", "Refusing to delete the filesystem root \"/\"." },
        { "~", "Refusing to delete the protected folder \"" + homeText + "\"." },
        { parentText, "Refusing to delete \"" + parentText + "\": it contains the protected folder \"" + homeText + "\"." },
        { "Documents", "Refusing to delete \"Documents\": not an absolute path." },
        { "", "Refusing to delete \"\": not an absolute path." },
        { homeText + "/./Documents/../Documents", "Refusing to delete the protected folder \"" + documents.getFullPathName() + "\"." },
        { tmp.getChildFile ("link-to-home/Documents").getFullPathName(),
          "Refusing to delete the protected folder \"" + tmp.getChildFile ("link-to-home/Documents").getFullPathName() + "\"." },
        { files.appSupportDir().getFullPathName(), "Refusing to delete the protected folder \"" + files.appSupportDir().getFullPathName() + "\"." },
        { files.appDataDir().getFullPathName(),
          "Refusing to delete \"" + files.appDataDir().getFullPathName() + "\": it contains the protected folder \"" + files.sessionsDir().getFullPathName() + "\"." },
    };

    // Documents has to exist here, or the check after the loop could not show that the refusals
    // left it alone.
    documents.createDirectory();
    for (const auto& c : cases)
    {
        const auto answer = files.deleteFileOrDir (c.path);
        // The expected error goes through JSON::toString because it contains quotes, and the whole
        // object through `compact`, so both sides are formatted by the same code.
        EXPECT_EQ (compact (answer), compact (juce::JSON::parse ("{\"success\":false,\"refused\":true,\"error\":" + juce::JSON::toString (c.error) + "}")))
            << c.path;
    }

    EXPECT_TRUE (documents.isDirectory());
}

TEST (FileSystemManager, SessionsOfTheSessionListAreRefusedButFilesInsideThemGo)
{
    FileSystemManager files;
    const auto session = files.sessionsDir().getChildFile ("Song");
    const auto project = files.sessionsDir().getChildFile ("Other/other.qms");
    ASSERT_TRUE (session.getChildFile ("take.wav").create().wasOk());
    ASSERT_TRUE (project.create().wasOk());

    // Three kinds of entry: one with only a folder path, one that is no object at all, and one
    // with only a project path. The odd one in the middle must not stop the third from being
    // protected.
    files.appSupportDir().getChildFile ("sessions-index.json")
        .replaceWithText ("[{\"id\":1,\"folderPath\":\"" + session.getFullPathName() + "\"},\"odd\",{\"projectPath\":\"" + project.getFullPathName() + "\"}]");

    EXPECT_EQ (files.deleteFileOrDir (session.getFullPathName())["error"].toString(),
               "Refusing to delete \"" + session.getFullPathName() + "\": it holds \"" + session.getFullPathName() + "\", a session in Quillmoor's session list.");
    // A listed project file protects itself and also the folder around it, since deleting that
    // folder would take the project along.
    EXPECT_TRUE (files.deleteFileOrDir (project.getFullPathName())["refused"]);
    EXPECT_TRUE (files.deleteFileOrDir (project.getParentDirectory().getFullPathName())["refused"]);

    // Protection covers the session folder as a whole, not its contents.
    EXPECT_EQ (compact (files.deleteFileOrDir (session.getChildFile ("take.wav").getFullPathName())), R"({"success":true})");
    EXPECT_FALSE (session.getChildFile ("take.wav").exists());
    // Deleting something that does not exist counts as success, so callers need not check first.
    EXPECT_EQ (compact (files.deleteFileOrDir (session.getChildFile ("never").getFullPathName())), R"({"success":true})");

    // A malformed list protects nothing more and is not an error.
    files.appSupportDir().getChildFile ("sessions-index.json").replaceWithText ("[[[[");
    EXPECT_EQ (compact (files.deleteFileOrDir (session.getFullPathName())), R"({"success":true})");
}

TEST (FileSystemManager, DeletingAFolderRemovesLinksInsideItAsLinks)
{
    FileSystemManager files;
    const auto tmp = quillmoor::testing::makeTempFolder();
    const auto kept = tmp.getChildFile ("kept");
    ASSERT_TRUE (kept.createDirectory().wasOk());
    ASSERT_TRUE (kept.getChildFile ("keep.txt").replaceWithText ("x"));
    const auto doomed = tmp.getChildFile ("doomed");
    ASSERT_TRUE (doomed.createDirectory().wasOk());
    // If deletion followed this link, it would empty `kept`, which lies outside the doomed folder.
    makeLink (doomed.getChildFile ("link"), kept);

    EXPECT_EQ (compact (files.deleteFileOrDir (doomed.getFullPathName())), R"({"success":true})");
    EXPECT_FALSE (doomed.exists());
    EXPECT_TRUE (kept.getChildFile ("keep.txt").existsAsFile());
}

TEST (FileSystemManager, PlainReadsAndWrites)
{
    FileSystemManager files;
    const auto tmp = quillmoor::testing::makeTempFolder();
    const auto file = tmp.getChildFile ("a/b/c.txt");

    // Writing creates the missing folders a/b and turns line ends into CRLF: "a\nb" is stored as
    // 61 0d 0a 62. The second write shows that an existing CRLF is not doubled, while the bare \n
    // after y still gains its 0d.
    EXPECT_EQ (compact (files.writeFile (file.getFullPathName(), "a\nb")), R"({"success":true})");
    EXPECT_EQ (runTool ({ "xxd", "-p", file.getFullPathName() }).trim(), "610d0a62");
    EXPECT_EQ (compact (files.writeFile (file.getFullPathName(), "x\r\ny\n")), R"({"success":true})");
    EXPECT_EQ (runTool ({ "xxd", "-p", file.getFullPathName() }).trim(), "780d0a790d0a");

    file.replaceWithText ("abc");
    EXPECT_EQ (compact (files.readFile (file.getFullPathName())), R"({"success":true,"contents":"abc"})");
    // Reading answers in the encoding of JUCE's MemoryBlock, with the byte count (3) before the
    // dot. Writing takes standard base64 instead, so this very string is among the refused inputs
    // below.
    EXPECT_EQ (compact (files.readFileBase64 (file.getFullPathName())), R"({"success":true,"base64":"3.gI1X","size":3})");
    EXPECT_EQ (compact (files.readFile (tmp.getFullPathName())), "{\"success\":false,\"error\":\"File not found: " + tmp.getFullPathName() + "\"}");
    // This path is a regular file that can be opened, but reading from its start fails, so it
    // reaches the read error instead of "File not found".
    EXPECT_EQ (compact (files.readFile ("/proc/self/mem")), R"({"success":false,"error":"Failed to read file: /proc/self/mem"})");

    const auto target = tmp.getChildFile ("bytes.bin");
    target.replaceWithText ("old");
    // The second string has padding in the middle. Bad input must be detected before the target is
    // touched, so the old contents are compared after each attempt.
    for (const auto* bad : { "3.gI1X", "YQ==YWJj" })
    {
        EXPECT_EQ (compact (files.writeFileBase64 (target.getFullPathName(), bad)), R"({"success":false,"error":"Invalid base64 data"})");
        EXPECT_EQ (target.loadFileAsString(), "old");
    }

    EXPECT_EQ (compact (files.writeFileBase64 (target.getFullPathName(), "YWJj")),
               "{\"success\":true,\"path\":\"" + target.getFullPathName() + "\",\"size\":3}");
    EXPECT_EQ (sha256sum (target), sha256Of (juce::String ("abc")));
    EXPECT_EQ (namesIn (tmp).joinIntoString (","), "a,bytes.bin") << "no temporary file is left";
}

TEST (FileSystemManager, SourcesThatAreNoRegularFileOrTooLargeOrNoTextAreRefusedAtOnce)
{
    FileSystemManager files;
    const auto tmp = quillmoor::testing::makeTempFolder();
    const auto fifo = tmp.getChildFile ("pipe.json");
    // Opening a FIFO for reading normally blocks until a writer appears, and this one never gets a
    // writer: a manager that opened it first would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zeroLink = tmp.getChildFile ("zero.qms");
    // The link is named like a project file but leads to an endless device, so the type check has
    // to look at the link's target.
    makeLink (zeroLink, juce::File ("/dev/zero"));

    // Sparse: 5 GiB on paper, nothing on the disk; refused by its size before a byte is read.
    const auto huge = tmp.getChildFile ("huge.qms");
    {
        // Opening the stream creates the empty file, and the block closes it again before the size
        // is changed.
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
    }
    ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), 5LL * 1024 * 1024 * 1024 + 42), 0);

    const auto nul = tmp.getChildFile ("nul.txt");
    // The length is passed explicitly because the data has a zero byte in the middle.
    nul.replaceWithData ("ab\0cd", 5);
    const auto latin1 = tmp.getChildFile ("latin1.txt");
    // In UTF-8, e9 starts a three-byte sequence; here nothing follows it, so the text is invalid.
    latin1.replaceWithData ("caf\xe9", 4);

    const struct
    {
        juce::File file;
        const char* readError;   // "fs.readFile"
        const char* copyError;   // "fs.copyFile" as source
    } cases[] = {
        { fifo, "Not a regular file: ", "Not a regular file: " },
        { zeroLink, "Not a regular file: ", "Not a regular file: " },
        { juce::File ("/dev/urandom"), "Not a regular file: ", "Not a regular file: " },
        { huge, "File is larger than 268435456 bytes: ", "" },
        { nul, "File is not text: ", "" },
        { latin1, "File is not text: ", "" },
    };

    for (const auto& c : cases)
    {
        const auto path = c.file.getFullPathName();
        EXPECT_EQ (files.readFile (path)["error"].toString(), c.readError + path) << path;

        const auto copy = tmp.getChildFile ("copies").getChildFile (c.file.getFileName());
        // An empty copyError means the file is a valid source for copying, so only readFile is
        // expected to refuse it. For the others, copying, renaming and reading as base64 must all
        // refuse with the same reason.
        if (juce::String (c.copyError).isNotEmpty())
        {
            EXPECT_EQ (files.copyFile (path, copy.getFullPathName())["error"].toString(), c.copyError + path) << path;
            EXPECT_EQ (files.renameFile (path, copy.getFullPathName() + ".moved")["error"].toString(), c.copyError + path) << path;
            EXPECT_EQ (files.readFileBase64 (path)["error"].toString(), c.readError + path) << path;
        }
    }

    // A successful copy creates missing parent folders, as the next test shows with "deep". That
    // this one is absent proves the source is checked before anything is made at the destination.
    EXPECT_FALSE (tmp.getChildFile ("copies").exists()) << "nothing is left behind: " << namesIn (tmp.getChildFile ("copies")).joinIntoString (",");
    EXPECT_EQ (files.readFileBase64 (nul.getFullPathName())["base64"].toString(), juce::MemoryBlock ("ab\0cd", 5).toBase64Encoding())
        << "bytes that are not text still read as bytes";

    // A UTF-8 byte-order mark is not part of the text.
    const auto marked = tmp.getChildFile ("marked.txt");
    marked.replaceWithData ("\xEF\xBB\xBFok", 5);
    EXPECT_EQ (compact (files.readFile (marked.getFullPathName())), R"({"success":true,"contents":"ok"})");
}

TEST (FileSystemManager, CopyRenameAndExistence)
{
    FileSystemManager files;
    const auto tmp = quillmoor::testing::makeTempFolder();
    const auto a = tmp.getChildFile ("a.txt"), b = tmp.getChildFile ("b.txt");
    a.replaceWithText ("alpha");
    b.replaceWithText ("beta");

    // Renaming never replaces an existing file: it answers with `exists`, and both files keep
    // their contents.
    const auto renamed = files.renameFile (a.getFullPathName(), b.getFullPathName());
    EXPECT_EQ (compact (renamed), "{\"success\":false,\"exists\":true,\"error\":\"A file already exists at: " + b.getFullPathName() + "\"}");
    EXPECT_EQ (a.loadFileAsString() + b.loadFileAsString(), "alphabeta");

    // A folder is not accepted as the source, although it exists.
    EXPECT_EQ (files.renameFile (tmp.getFullPathName(), b.getFullPathName())["error"].toString(), "Source file not found: " + tmp.getFullPathName());

    const auto copied = files.copyFile (a.getFullPathName(), tmp.getChildFile ("deep/c.txt").getFullPathName());
    EXPECT_TRUE (copied["success"]);
    EXPECT_EQ (static_cast<int> (copied["size"]), 5);
    EXPECT_EQ (tmp.getChildFile ("deep/c.txt").loadFileAsString(), "alpha");

    // The copy already holds "alpha", so nothing is written. The next call brings "beta", which
    // replaces it; that is why the listing further down reports 4 bytes and not 5.
    EXPECT_FALSE (files.copyFileIfDifferent (a.getFullPathName(), tmp.getChildFile ("deep/c.txt").getFullPathName())["copied"]);
    EXPECT_TRUE (files.copyFileIfDifferent (b.getFullPathName(), tmp.getChildFile ("deep/c.txt").getFullPathName())["copied"]);
    EXPECT_EQ (tmp.getChildFile ("deep/c.txt").loadFileAsString(), "beta");

    // `size` is present only for a regular file; a folder or a missing path has no such property.
    EXPECT_EQ (compact (files.fileExists (a.getFullPathName())), R"({"exists":true,"isFile":true,"isDirectory":false,"size":5})");
    EXPECT_EQ (compact (files.fileExists (tmp.getFullPathName())), R"({"exists":true,"isFile":false,"isDirectory":true})");
    EXPECT_EQ (compact (files.fileExists ("")), R"({"exists":false,"isFile":false,"isDirectory":false})");

    const auto listing = files.listDir (tmp.getChildFile ("deep").getFullPathName());
    ASSERT_EQ (listing.size(), 1);
    EXPECT_EQ (listing[0]["name"].toString(), "c.txt");
    EXPECT_EQ (static_cast<int> (listing[0]["size"]), 4);
    // Listing something that is not a folder gives an empty list, not an error object.
    EXPECT_EQ (compact (files.listDir (a.getFullPathName())), "[]");

    EXPECT_EQ (compact (files.ensureDir (tmp.getChildFile ("x/y").getFullPathName())),
               "{\"success\":true,\"path\":\"" + tmp.getChildFile ("x/y").getFullPathName() + "\"}");
}
