/*
 * Tests the files that hold external plug-in state beside a project, each named after the SHA-256
 * of its content. A reference in the session carries version, digest, path and size, and it is
 * checked for shape before any file is touched. Writing, reading and copying then work on real
 * temporary folders, with Python confirming the digest. Reading and copying both verify the
 * content again, so a file changed on disk is refused even though its name still fits. The last
 * tests cover partial copies and failed writes.
 */
#include "inserts/PluginStateSidecars.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::plugin_state
{
namespace
{
// Leaves out the terminating zero, so the size and the digest cover the visible characters only.
juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// Builds a reference by hand so that single fields can be wrong. An empty version or a void size
// leaves that property out, which is different from a wrong value.
juce::var reference (const juce::String& version, const juce::String& digest, const juce::String& path, const juce::var& size)
{
    auto object = new juce::DynamicObject();
    if (version.isNotEmpty())
        object->setProperty ("version", version.getIntValue());
    object->setProperty ("sha256", digest);
    object->setProperty ("path", path);
    if (! size.isVoid())
        object->setProperty ("size", size);
    return object;
}

const juce::String digest ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"); // SHA-256 of nothing
} // namespace

TEST (PluginStateSidecars, AReferenceNamesOnlyAFileOfThePluginStateFolder)
{
    // The one path that fits this digest. It is relative, in lower case and uses forward slashes.
    const auto sidecar = "plugin-state/sha256-" + digest + ".qms-plugin-state";

    struct Case
    {
        juce::var value;
        bool valid;
        const char* why;
    };

    // The digest field may be in upper case, but the path may not: it names a real file, and on a
    // file system that tells case apart another spelling would be another file. The size is 0 in
    // the good rows because the digest is that of no bytes.
    const Case cases[] = {
        { makeReference ({}), true, "made from bytes" },
        { reference ("1", digest.toUpperCase(), sidecar, 0), true, "an upper-case digest, the path in lower case" },
        { reference ("1", digest, "plugin-state/sha256-" + digest.toUpperCase() + ".qms-plugin-state", 0), false, "the path must be lower case" },
        { reference ("1", digest, "plugin-state/../sha256-" + digest + ".qms-plugin-state", 0), false, "a step out" },
        { reference ("1", digest, "/plugin-state/sha256-" + digest + ".qms-plugin-state", 0), false, "an absolute path" },
        { reference ("2", digest, sidecar, 0), false, "another version" },
        { reference ("", digest, sidecar, 0), false, "no version" },
        { reference ("1", digest, sidecar, {}), false, "no size" },
        { reference ("1", digest, sidecar, -1), false, "a negative size" },
        { reference ("1", digest.dropLastCharacters (1), sidecar, 0), false, "a short digest" },
        { reference ("1", digest.replaceCharacter ('e', 'g'), sidecar.replaceCharacter ('e', 'g'), 0), false, "not hexadecimal" },
        { juce::var ("plugin-state/x"), false, "not an object" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (checkReference (c.value).has_value(), c.valid) << c.why;
}

TEST (PluginStateSidecars, EqualStatesShareOneFileAndAChangedFileIsRefused)
{
    const auto project = testing::makeTempFolder ("project");
    const auto state = bytesOf ("state of a plug-in");
    juce::String error;

    ASSERT_TRUE (writeSidecar (state, project, error)) << error;
    // The second write finds the file already there. Equal bytes give an equal digest and so the
    // same name, which is why one file is expected below.
    ASSERT_TRUE (writeSidecar (state, project, error)) << error;
    const auto files = project.getChildFile ("plugin-state").findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 1);

    const auto ref = makeReference (state);
    EXPECT_EQ (files[0].getFileName(), ref["path"].toString().fromLastOccurrenceOf ("/", false, false));
    // Hashes the file on disk outside the program, so an error shared by the writer and
    // makeReference can't hide.
    const auto python = testing::runPython ({ "-c", "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                                              files[0].getFullPathName() });
    ASSERT_TRUE (python.succeeded()) << python.errors;
    EXPECT_EQ (ref["sha256"].toString(), python.output.trim());
    ASSERT_TRUE (readVerifiedSidecar (project, ref).has_value());
    EXPECT_EQ (*readVerifiedSidecar (project, ref), state);

    // The same size, other bytes: the read-ahead and the copy both refuse it.
    files[0].replaceWithText ("STATE OF A PLUG-IN");
    // Both texts are 18 bytes long, so a check of the size would let the change through; only the
    // hash reveals it.
    EXPECT_FALSE (readVerifiedSidecar (project, ref).has_value());
    EXPECT_FALSE (copySidecars (project, testing::makeTempFolder ("copy"), juce::Array<juce::var> { ref }, error));
    EXPECT_EQ (error, "External plugin state sidecar failed hash verification: " + ref["path"].toString());

    // A sidecar that is not a regular file is never opened (a FIFO would block).
    files[0].deleteFile();
    // The FIFO takes the very path that the reference names, so a test for mere existence would
    // accept it. Nothing writes to it, and opening it for reading would hang the test.
    ASSERT_EQ (::mkfifo (files[0].getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readVerifiedSidecar (project, ref).has_value());
    // The copy reports a FIFO as missing, not as failed verification, because it is turned away
    // before any content is read.
    EXPECT_FALSE (copySidecars (project, testing::makeTempFolder ("copy"), juce::Array<juce::var> { ref }, error));
    EXPECT_TRUE (error.startsWith ("External plugin state sidecar is missing: "));
}

TEST (PluginStateSidecars, ACopyStopsAtTheFirstBadReference)
{
    const auto source = testing::makeTempFolder ("source"), destination = testing::makeTempFolder ("destination");
    const auto first = bytesOf ("first"), second = bytesOf ("second");
    juce::String error;
    ASSERT_TRUE (writeSidecar (first, source, error) && writeSidecar (second, source, error));

    // A value that isn't an array counts as an empty list, so a session without references copies
    // successfully.
    EXPECT_TRUE (copySidecars (source, destination, "not a list", error)) << "nothing to copy";
    EXPECT_TRUE (copySidecars (source, destination, juce::Array<juce::var>(), error));
    EXPECT_FALSE (copySidecars (source, juce::File(), juce::Array<juce::var> { makeReference (first) }, error));
    EXPECT_EQ (error, "External plugin state copy requires source and destination roots.");

    // The bad entry stands between two good ones, to show that the list is worked through in order
    // and left at the failure.
    const juce::Array<juce::var> references { makeReference (first), "junk", makeReference (second) };
    EXPECT_FALSE (copySidecars (source, destination, references, error));
    EXPECT_EQ (error, "Invalid external plugin state reference.");
    // A failed copy is not rolled back. The caller has to expect files in the destination even
    // when the result is false.
    EXPECT_TRUE (readVerifiedSidecar (destination, references[0]).has_value()) << "copied before the failure";
    EXPECT_FALSE (readVerifiedSidecar (destination, references[2]).has_value());

    // The reference is well formed and its digest is right, but no such file was written, so this
    // fails on the file and not on the shape.
    const juce::Array<juce::var> missing { makeReference (bytesOf ("never written")) };
    EXPECT_FALSE (copySidecars (source, destination, missing, error));
    EXPECT_TRUE (error.startsWith ("External plugin state sidecar is missing: plugin-state/sha256-"));
}

TEST (PluginStateSidecars, AFolderThatCannotBeWrittenSaysSoAndKeepsNothingHalfWritten)
{
    const auto project = testing::makeTempFolder ("unwritable");
    const auto folder = project.getChildFile ("plugin-state");
    const auto bytes = bytesOf ("x");
    // Worked out from the bytes before anything is written, so that the test can block exactly
    // this path.
    const auto target = project.getChildFile (makeReference (bytes).getProperty ("path", {}).toString());
    juce::String error;

    ASSERT_TRUE (folder.replaceWithText ("a file where the folder belongs"));
    // A plain file holds the folder's name, so the folder can't be created and the write ends
    // before any sidecar is begun.
    EXPECT_FALSE (writeSidecar (bytes, project, error));
    EXPECT_EQ (error, "Could not create external plugin state directory.");

    // A folder with content where the file belongs cannot be replaced.
    ASSERT_TRUE (folder.deleteFile() && target.getChildFile ("inside").create());
    // The folder itself is writable now, so the write gets as far as putting the finished file in
    // place. The target is a directory with something in it, and that step fails.
    EXPECT_FALSE (writeSidecar (bytes, project, error));
    EXPECT_EQ (error, "Could not atomically write external plugin state sidecar.");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 0) << "no half-written file is left";

    ASSERT_TRUE (target.deleteRecursively());
    error.clear();
    // With the obstacle gone the same call succeeds, so the earlier failures left nothing behind
    // that blocks a retry.
    EXPECT_TRUE (writeSidecar (bytes, project, error)) << error;
    EXPECT_TRUE (readVerifiedSidecar (project, makeReference (bytes)).has_value());
}
} // namespace quillmoor::plugin_state
