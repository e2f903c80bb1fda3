// The file, dialog and request-resource commands through the main window's bridge, on a
// window without a display.
#include "app/tests/HeadlessWindow.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "render/TemporaryRenders.h"
#include "services/tests/FileServiceTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::HeadlessWindow;
using quillmoor::testing::compact;
using quillmoor::testing::params;

TEST (MainWindowFileCommands, FoldersAndPlainOperations)
{
    HeadlessWindow w;
    // Two different places are involved: the app data and sessions folders lie under the user's
    // documents, while app support is the product data folder.
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro");
    EXPECT_EQ (w.call ("fs.getAppDataDir")["path"].toString(), documents.getFullPathName());
    EXPECT_EQ (w.call ("fs.getSessionsDir")["path"].toString(), documents.getChildFile ("Sessions").getFullPathName());
    EXPECT_EQ (w.call ("fs.getAppSupportDir")["path"].toString(), folders::productDataFolder().getFullPathName());
    // The folders must exist on disk by now, and not merely be named in the replies.
    EXPECT_TRUE (documents.getChildFile ("Sessions").isDirectory() && folders::productDataFolder().isDirectory());

    const auto file = quillmoor::testing::makeTempFolder().getChildFile ("abc.txt");
    file.replaceWithText ("abc");
    EXPECT_EQ (compact (w.call ("fs.readFile", params ({ { "path", file.getFullPathName() } }))), R"({"success":true,"contents":"abc"})");
    // This is the text form of JUCE's MemoryBlock, with the byte count before the dot, and not
    // standard base64. A reader has to decode it with the matching JUCE call.
    EXPECT_EQ (compact (w.call ("fs.readFileBase64", params ({ { "path", file.getFullPathName() } }))), R"({"success":true,"base64":"3.gI1X","size":3})");
    EXPECT_EQ (w.call ("fs.listDir", params ({ { "path", file.getParentDirectory().getFullPathName() } }))[0]["name"].toString(), "abc.txt");
    EXPECT_EQ (w.call ("fs.deleteFile", params ({ { "path", "/" } }))["error"].toString(), "Refusing to delete the filesystem root \"/\".");
    // An unknown method gives a plain text result, while a known one that fails gives an object
    // with an "error" property.
    EXPECT_EQ (w.call ("fs.nope").toString(), "error: unknown fs method: fs.nope");
    // Called without parameters, so there is no target at all. The check of the write target
    // refuses that before anything could be fetched.
    EXPECT_EQ (w.call ("fs.downloadFile")["error"].toString(), "Atomic write target is outside Quillmoor data directories");

    // When both payloads are given, base64 wins. Since it cannot be decoded, the whole write fails
    // rather than falling back to "contents".
    const auto atomic = w.call ("fs.writeFileAtomic", params ({ { "path", documents.getChildFile ("x.json").getFullPathName() },
                                                                { "base64", "@@" }, { "contents", "ignored" } }));
    EXPECT_EQ (atomic.toString(), "error: invalid base64 payload for fs.writeFileAtomic");
}

TEST (MainWindowFileCommands, PlainWritesGoOnlyWhereThePageMayWrite)
{
    HeadlessWindow w;
    const auto data = juce::File (w.call ("fs.getAppDataDir")["path"].toString()).getChildFile ("writes");
    // A temporary folder that is not among the places the page may write to; nothing may appear in
    // it until a subfolder is registered at the end.
    const auto outside = quillmoor::testing::makeTempFolder ("outside");
    const auto source = data.getChildFile ("source.txt");
    ASSERT_TRUE (data.createDirectory() && source.replaceWithText ("abc"));
    // JUCE creates the link at the path given as the argument, pointing at the object it is called
    // on. So data/linked looks like a folder inside the data folder but leads out of it.
    ASSERT_TRUE (outside.createSymbolicLink (data.getChildFile ("linked"), true));
    // This link points at a file that does not exist. Writing through it would create that file
    // outside, so a check that follows only existing targets would miss it.
    ASSERT_TRUE (outside.getChildFile ("dangling.txt").createSymbolicLink (data.getChildFile ("dangling.txt"), true));

    // Each method with a target outside, through a link out, and inside; the last is allowed.
    const struct
    {
        const char* method;
        const char* targetName; // the parameter that names what is written
        juce::var extra;
    } methods[] = {
        { "fs.writeFile", "path", params ({ { "contents", "x" } }) },
        { "fs.writeFileBase64", "path", params ({ { "base64", "YWJj" } }) },
        { "fs.copyFile", "destPath", params ({ { "sourcePath", source.getFullPathName() } }) },
        { "fs.copyFileIfDifferent", "destPath", params ({ { "sourcePath", source.getFullPathName() } }) },
        { "fs.ensureDir", "path", {} },
        { "fs.renameFile", "destPath", params ({ { "sourcePath", source.getFullPathName() } }) },
    };

    for (const auto& m : methods)
    {
        const auto call = [&] (const juce::String& target)
        {
            // The parameters are cloned for each call, so setting the target does not change the
            // table row that the next call uses.
            auto p = m.extra.isObject() ? m.extra.getDynamicObject()->clone() : new juce::DynamicObject();
            p->setProperty (m.targetName, target);
            return w.call (m.method, juce::var (p.get()));
        };

        // Four ways out: a direct path, a path through the linked folder, the dangling link, and a
        // climb with forty "/.." steps. Surplus steps at the root stay at the root, so the climb
        // works from any depth below forty and then descends into the outside folder. The error
        // repeats the target exactly as it was sent, not in resolved form.
        for (const auto& target : { outside.getChildFile ("out.txt").getFullPathName(), data.getChildFile ("linked/out.txt").getFullPathName(),
                                    data.getChildFile ("dangling.txt").getFullPathName(), data.getFullPathName() + juce::String::repeatedString ("/..", 40) + outside.getFullPathName() + "/dots.txt" })
            EXPECT_EQ (compact (call (target)), R"({"success":false,"error":"Write target is outside Quillmoor data directories: )" + target + R"("})")
                << m.method;

        // The name comes from the method, so "fs.writeFile" gives "writeFile.out". Each method
        // thus has a target of its own and cannot pass on the file of an earlier one.
        const auto inside = data.getChildFile (juce::String (m.method).fromFirstOccurrenceOf (".", false, false) + ".out");
        EXPECT_TRUE (static_cast<bool> (call (inside.getFullPathName())["success"])) << m.method;
        EXPECT_TRUE (inside.exists()) << m.method;
    }

    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing was written outside";
    // The source is gone only if the allowed rename really moved it, and the refused renames
    // before it must have left it alone.
    EXPECT_FALSE (source.exists()) << "the rename inside went through";

    // A folder the user picked may be made itself, and written into.
    const auto picked = outside.getChildFile ("picked");
    // The folder is registered before it exists. Its parent is still not allowed, so ensureDir
    // must accept the registered root itself as a target, not only paths below it.
    w.window.getFileSystemManager().registerAllowedWriteRoot (picked.getFullPathName());
    EXPECT_TRUE (static_cast<bool> (w.call ("fs.ensureDir", params ({ { "path", picked.getFullPathName() } }))["success"]));
    EXPECT_TRUE (static_cast<bool> (w.call ("fs.writeFile", params ({ { "path", picked.getChildFile ("a.txt").getFullPathName() }, { "contents", "a" } }))["success"]));
}

TEST (MainWindowFileCommands, ChosenFolderAcceptsAtomicWrites)
{
    HeadlessWindow w;
    const auto outside = quillmoor::testing::makeTempFolder ("picked");
    const auto target = outside.getChildFile ("doc.json");
    // The same request is sent before and after the pick, so the chosen folder is the only thing
    // that can change the outcome.
    const auto write = [&]
    {
        return w.call ("fs.writeFileAtomic", params ({ { "path", target.getFullPathName() }, { "contents", "{}" }, { "sha256", sha256Of (juce::String ("{}")) } }));
    };

    EXPECT_EQ (write()["error"].toString(), "Atomic write target is outside Quillmoor data directories");
    // The command returns at once with "started"; the choice itself comes later as a
    // directoryChosen push.
    EXPECT_EQ (compact (w.call ("fs.chooseDirectory", params ({ { "startPath", outside.getFullPathName() } }))), R"({"started":true})");
    ASSERT_TRUE (w.dialogs.lastRequest.has_value());
    EXPECT_EQ (w.dialogs.lastRequest->title, "Choose a folder");
    EXPECT_EQ (w.dialogs.lastRequest->start, outside);

    // Answering the dialog does two things: it pushes the path to the page and it allows writes
    // below that folder, which the repeated write then shows.
    w.dialogs.answer ({ outside });
    EXPECT_EQ (compact (w.lastPush ("directoryChosen")), "{\"path\":\"" + outside.getFullPathName() + "\"}");
    EXPECT_TRUE (write()["success"]);
    EXPECT_EQ (target.loadFileAsString(), "{}");

    // A cancelled dialog is pushed too, with a flag instead of a path, so a waiting page learns
    // that nothing will come.
    w.call ("fs.chooseDirectory");
    w.dialogs.cancel();
    EXPECT_EQ (compact (w.lastPush ("directoryChosen")), R"({"cancelled":true})");
}

TEST (MainWindowFileCommands, ChosenProjectIsServedAndItsFolderWritable)
{
    HeadlessWindow w;
    const auto folder = quillmoor::testing::makeTempFolder ("project");
    const auto project = folder.getChildFile ("song.qms");
    project.replaceWithText ("{\"name\":\"song\"}");

    w.call ("fs.chooseProjectFile");
    EXPECT_EQ (w.dialogs.lastRequest->patterns, "*.qms");
    // Without a start path in the request the dialog opens in the user's documents folder.
    EXPECT_EQ (w.dialogs.lastRequest->start, juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    w.dialogs.answer ({ project });
    EXPECT_EQ (compact (w.lastPush ("projectPathChosen")), "{\"path\":\"" + project.getFullPathName() + "\"}");

    // The full path is escaped into a single part of the resource address, so the provider has to
    // unescape it before it looks for the file.
    const auto served = w.window.getResource ("/quillmoor/localjson/" + juce::URL::addEscapeChars (project.getFullPathName(), false));
    ASSERT_TRUE (served.has_value());
    // Only the project file was picked, yet it is now a permitted target for atomic writes, which
    // saving the project in place needs.
    EXPECT_TRUE (w.window.getFileSystemManager().isAllowedAtomicWriteTarget (folder.getChildFile ("song.qms")));
}

TEST (MainWindowFileCommands, SaveDialogWritesTheDataAndReportsItsDigest)
{
    HeadlessWindow w;
    const auto data = randomBytes (6000, 9);

    const auto started = w.call ("fs.saveFileDialog", params ({ { "saveRequestId", "s1" }, { "base64", juce::Base64::toBase64 (data.getData(), data.getSize()) } }));
    EXPECT_EQ (compact (started), R"({"started":true,"saveRequestId":"s1"})");
    // The request names no file, so the dialog proposes export.wav on the desktop.
    EXPECT_EQ (w.dialogs.lastRequest->start, juce::File::getSpecialLocation (juce::File::userDesktopDirectory).getChildFile ("export.wav"));
    EXPECT_EQ (w.dialogs.lastRequest->mode, services::FileDialogRequest::Mode::saveFile);

    const auto target = quillmoor::testing::makeTempFolder().getChildFile ("out.wav");
    // The target already has content, so matching digests also prove that the old text was
    // replaced and not kept in part.
    target.replaceWithText ("old");
    w.dialogs.answer ({ target });
    const auto saved = w.lastPush ("fileSaved");
    EXPECT_TRUE (saved["success"]);
    EXPECT_EQ (saved["saveRequestId"].toString(), "s1");
    // Two comparisons close the chain: the reported digest matches the file on disk, and the file
    // matches the bytes that were sent.
    EXPECT_EQ (saved["sha256"].toString(), sha256sum (target));
    EXPECT_EQ (sha256sum (target), sha256Of (data));

    // This request has neither data nor a source path, and that does not matter because it is
    // cancelled. The push still carries the id, which lets the page match it to its request.
    w.call ("fs.saveFileDialog", params ({ { "saveRequestId", "s2" } }));
    w.dialogs.cancel();
    EXPECT_EQ (compact (w.lastPush ("fileSaved")), R"({"cancelled":true,"saveRequestId":"s2"})");
}

TEST (MainWindowFileCommands, ATemporaryRenderBeingSavedIsDeletedOnlyAfterTheSave)
{
    HeadlessWindow w;
    const auto folder = temprender::directory();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto render = temprender::mixRenderFile (folder, 1234);
    render.replaceWithText ("render");
    const auto renderPath = render.getFullPathName();

    // An open save dialog with a source path marks that file as in use, from now until the dialog
    // is answered or cancelled.
    w.call ("fs.saveFileDialog", params ({ { "saveRequestId", "r" }, { "sourcePath", renderPath } }));
    // The deletion reports success although nothing was deleted yet: "deferred" means it is
    // remembered until the save has finished. Deleting at once would leave the dialog without its
    // source.
    EXPECT_EQ (compact (w.call ("bounce.deleteRender", params ({ { "filePath", renderPath } }))), R"({"success":true,"deleted":false,"deferred":true})");
    EXPECT_TRUE (render.existsAsFile());

    const auto copy = quillmoor::testing::makeTempFolder().getChildFile ("kept.wav");
    // The answer copies the render first and only then runs the remembered deletion; the other
    // order would lose the audio.
    w.dialogs.answer ({ copy });
    EXPECT_TRUE (w.lastPush ("fileSaved")["success"]);
    EXPECT_EQ (copy.loadFileAsString(), "render");
    EXPECT_FALSE (render.exists()) << "the deferred deletion ran after the copy";

    // A page path that is not a render is refused, also while a save dialog marks it, so
    // no later retry can ever delete it.
    const auto userFile = quillmoor::testing::makeTempFolder().getChildFile ("mine.wav");
    userFile.replaceWithText ("mine");
    w.call ("fs.saveFileDialog", params ({ { "saveRequestId", "u" }, { "sourcePath", userFile.getFullPathName() } }));
    EXPECT_EQ (w.call ("bounce.deleteRender", params ({ { "filePath", userFile.getFullPathName() } }))["error"]["message"].toString(),
               "Not a Quillmoor temporary render: " + userFile.getFullPathName());
    w.dialogs.cancel();
    w.lastPush ("fileSaved");
    EXPECT_TRUE (userFile.existsAsFile());
    // The refused path must not be waiting in the list of pending deletions either, or a later
    // retry would remove the user's file.
    EXPECT_TRUE (temprender::pendingDeletes().paths().isEmpty());
}

TEST (MainWindowFileCommands, RevealNeverGoesThroughAShell)
{
    HeadlessWindow w;
    const auto home = quillmoor::testing::testHome();
    // The path reads as a shell command that would create qm-pwned in the home folder if a shell
    // ever expanded it. The slashes in the home path make it several nested folders, which
    // createDirectory makes together.
    const auto odd = home.getChildFile ("$(touch " + home.getFullPathName() + "/qm-pwned)");
    odd.createDirectory();
    const auto file = odd.getChildFile ("a b.wav");
    file.replaceWithText ("x");

    EXPECT_TRUE (w.call ("fs.revealInFinder", params ({ { "path", file.getFullPathName() } })).isVoid());
    ASSERT_EQ (w.shownItems.size(), 1);
    // The file is handed over as a file URI, with the space in its name written as %20.
    EXPECT_TRUE (w.shownItems[0].startsWith ("file://") && w.shownItems[0].endsWith ("/a%20b.wav")) << w.shownItems[0];
    // The folder list gets the plain path of the file's parent, with the odd characters untouched.
    EXPECT_EQ (w.openedFolders, juce::StringArray (odd.getFullPathName()));
    // The file would exist if any step had passed the path through a shell.
    EXPECT_FALSE (home.getChildFile ("qm-pwned").exists());
}

TEST (MainWindowFileCommands, StoredRequestFilesAreWrittenThroughTheRequestResourceCommands)
{
    HeadlessWindow w;
    // 102400 characters make the request long enough to need many chunks in the second half of the
    // test.
    const auto text = juce::String::repeatedString ("x", 100 * 1024);
    const auto contents = json::toString (json::object ({ { "method", "app.mirrorLocalStorage" }, { "params", json::object ({ { "set", json::object ({ { "k", text } }) } }) } }),
                                          json::Layout::compact);
    const juce::String pattern = folders::productDataFolder().getChildFile ("BridgeRequests").getFullPathName() + "/request-";

    const auto written = w.call ("bridge.writeRequestResource", params ({ { "contents", contents }, { "sha256", sha256Of (contents) } }));
    const auto file = written["resourceFile"].toString();
    // After "request-" come 32 characters and the five of ".json", which makes 37.
    EXPECT_TRUE (file.startsWith (pattern) && file.endsWith (".json") && file.length() == pattern.length() + 37) << file;
    EXPECT_EQ (juce::File (file).loadFileAsString(), contents);

    // Chunk offsets and the expected size count UTF-8 bytes, so the text is converted once and
    // sliced as bytes.
    const auto utf8 = contents.toStdString();
    const auto begun = w.call ("bridge.beginRequestResource", params ({ { "expectedBytes", static_cast<juce::int64> (utf8.size()) }, { "sha256", sha256Of (contents) } }));
    const auto id = begun["writeId"].toString();
    // At 8192 bytes a chunk, the x's alone fill 12.5 chunks. With the short JSON around them that
    // makes thirteen calls, the last one shorter than the rest.
    for (size_t offset = 0; offset < utf8.size(); offset += 8192)
    {
        const auto size = std::min<size_t> (8192, utf8.size() - offset);
        // The first chunk goes through the fs method and the others through the bridge method. All
        // must succeed, so both names have to work on the same open write.
        const auto method = offset == 0 ? "fs.appendAtomicWriteChunk" : "bridge.appendRequestResourceChunk";
        ASSERT_TRUE (w.call (method, params ({ { "writeId", id }, { "offset", static_cast<juce::int64> (offset) },
                                               { "base64", juce::Base64::toBase64 (utf8.data() + offset, size) } }))["success"]);
    }

    const auto committed = w.call ("bridge.commitRequestResource", params ({ { "writeId", id } }));
    // Committing must end at the path announced when the write began, because the page may already
    // hold it.
    EXPECT_EQ (committed["path"].toString(), begun["resourceFile"].toString());
    EXPECT_EQ (juce::File (begun["resourceFile"].toString()).loadFileAsString(), contents);
    // The commit used up the id, so there is nothing left to abort and the answer is a plain
    // false.
    EXPECT_EQ (compact (w.call ("bridge.abortRequestResource", params ({ { "writeId", id } }))), R"({"success":false})");
}

TEST (MainWindowFileCommands, AQuickCommandIsAnsweredWhileALargeWriteRunsOnItsLane)
{
    HeadlessWindow w;
    const auto target = w.window.getFileSystemManager().appDataDir().getChildFile ("large.json");
    // 128 << 20 is 134217728 characters, one byte each in UTF-8. The size keeps the write busy
    // long enough for the second request to overtake it.
    const juce::String contents = juce::String::repeatedString ("q", 128 << 20);
    const auto text = json::toString (json::object ({ { "method", "fs.writeFileAtomic" }, { "id", "write" },
                                                      { "params", json::object ({ { "path", target.getFullPathName() }, { "contents", contents },
                                                                                  { "sha256", sha256Of (contents) } }) } }),
                                      json::Layout::compact);

    juce::StringArray order;
    // Both requests go in directly, since w.call would wait for the write before the quick one
    // could be sent. The list has no lock, so both replies must arrive on the thread that runs the
    // message loop.
    w.window.handleBridgeMessage ({ juce::var (text) }, [&] (const juce::var& reply) { order.add (juce::JSON::parse (reply.toString())["id"].toString()); }, {}, {});
    w.window.handleBridgeMessage ({ juce::var (R"({"method":"getCapabilities","id":"quick"})") },
                                  [&] (const juce::var& reply) { order.add (juce::JSON::parse (reply.toString())["id"].toString()); }, {}, {});

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return order.size() == 2; }, quillmoor::testing::hangLimitMs));
    // The write was sent first but answers last. If it ran on the message thread, the order would
    // be the other way round.
    EXPECT_EQ (order.joinIntoString (","), "quick,write");
    EXPECT_EQ (target.getSize(), juce::int64 { 128 } << 20);
}

TEST (MainWindowFileCommands, PickedMidiFilesAreServedUntilTheNextPick)
{
    HeadlessWindow w;
    const auto folder = quillmoor::testing::makeTempFolder ("midi");
    const auto song = folder.getChildFile ("song.mid");
    song.replaceWithText ("MThd");
    // Asks the window itself whether the song can be fetched, so it shows the state at the moment
    // of each call.
    const auto served = [&w, &song] { return w.window.getResource ("/quillmoor/selected-midi/" + juce::URL::addEscapeChars (song.getFullPathName(), false)).has_value(); };

    const auto text = json::toString (json::object ({ { "method", "fs.chooseMidiFiles" }, { "id", "pick" } }), json::Layout::compact);
    // Sent without w.call, because the reply comes only once the dialog is answered, and that
    // happens further down in this same test.
    w.window.handleBridgeMessage ({ juce::var (text) }, [&w] (const juce::var& v) { w.replies.push_back (v); }, {}, {});
    ASSERT_TRUE (w.dialogs.isOpen());
    EXPECT_TRUE (w.window.getInFlightRegistry().find ("pick") != nullptr) << "the dialog's request waits in flight";

    w.dialogs.answer ({ song });
    ASSERT_EQ (w.replies.size(), 1u);
    // Unlike the folder and project dialogs, this one gives its outcome as the reply to the
    // request and not as a push. The size is the four bytes of "MThd".
    EXPECT_EQ (compact (juce::JSON::parse (w.replies[0].toString())["result"]),
               "{\"files\":[{\"path\":\"" + song.getFullPathName() + "\",\"name\":\"song.mid\",\"sizeBytes\":4}]}");
    EXPECT_TRUE (served());

    w.window.handleBridgeMessage ({ juce::var (text) }, [&w] (const juce::var& v) { w.replies.push_back (v); }, {}, {});
    w.dialogs.cancel();
    ASSERT_EQ (w.replies.size(), 2u);
    EXPECT_EQ (compact (juce::JSON::parse (w.replies[1].toString())["result"]), R"({"files":[],"cancelled":true})");
    EXPECT_FALSE (served()) << "a cancelled pick empties the list";
}
