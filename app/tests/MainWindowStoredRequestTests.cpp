// Requests too large for the bridge, written as files and named in "bridge.dispatchResource"
// or "session.hydrate", through the main window's bridge.
#include "app/tests/HeadlessWindow.h"

#include "foundation/Folders.h"
#include "services/tests/FileServiceTestSupport.h"

using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::HeadlessWindow;
using quillmoor::testing::compact;
using quillmoor::testing::params;

namespace
{
// The tests place files here by hand, so this must be the same folder from which the window
// accepts stored requests.
juce::File requestFolder()
{
    return folders::productDataFolder().getChildFile ("BridgeRequests");
}

// Joins code and message with one space, as in "VALIDATION Invalid ...". A reply without an error
// gives just that space, so a call that unexpectedly succeeds fails the comparison.
juce::String errorOf (const juce::var& reply)
{
    return reply["error"]["code"].toString() + " " + reply["error"]["message"].toString();
}

/** Writes a stored request through the page's own command; returns its file. */
juce::String store (HeadlessWindow& w, const juce::String& contents)
{
    // The digest is computed from the same contents, so the write is a valid one. If the command
    // fails, the reply has no resourceFile and the result is an empty string.
    return w.call ("bridge.writeRequestResource", params ({ { "contents", contents }, { "sha256", sha256Of (contents) } }))["resourceFile"].toString();
}

// Gives back whatever the bridge answers: the stored command's own result, or an error. The source
// and origin stay empty for the main page; the side window test fills them in.
juce::var dispatch (HeadlessWindow& w, const juce::String& file, const juce::String& source = {}, bridge::Origin origin = {})
{
    return w.call ("bridge.dispatchResource", params ({ { "resourceFile", file } }), source, origin);
}
} // namespace

TEST (MainWindowStoredRequests, AStoredRequestIsAnsweredAsIfItCameInlineAndItsFileGoes)
{
    HeadlessWindow w;
    // The first literal stops right after the opening quote of k's value. Then come 102,400
    // letters, and the last piece closes the string and the three objects.
    const auto file = store (w, R"({"method":"app.mirrorLocalStorage","params":{"set":{"k":")" + juce::String::repeatedString ("v", 100 * 1024) + "\"}}}");
    ASSERT_TRUE (file.isNotEmpty());

    // The reply is the bare result of the stored command, with no sign of the detour. The mirror's
    // full length below shows that nothing was cut on the way.
    EXPECT_EQ (compact (dispatch (w, file)), "true");
    EXPECT_FALSE (juce::File (file).exists());
    EXPECT_EQ (w.window.getLocalStorageMirror().values().at ("k").length(), 100 * 1024);
}

TEST (MainWindowStoredRequests, PathsOutsideTheRequestFormAreRefusedAtOnce)
{
    HeadlessWindow w;
    const auto folder = requestFolder();
    const juce::String digits = "0123456789abcdef0123456789abcdef";
    const auto invalid = "VALIDATION Invalid bridge request resource path.";
    const auto sizeError = "VALIDATION Bridge request resource size is invalid.";

    // The accepted form is request-, 32 hexadecimal digits and .json, as a full path directly in
    // the request folder. The cases break it one at a time: 31 digits, 33 digits, a g among the
    // digits, an upper-case prefix, the parent folder, a bare name. The last one shows that
    // upper-case digits and extension pass; no such file exists, so it fails at the size check
    // instead.
    const std::pair<juce::String, juce::String> cases[] = {
        { folder.getChildFile ("request-" + digits.dropLastCharacters (1) + ".json").getFullPathName(), invalid },
        { folder.getChildFile ("request-" + digits + "0.json").getFullPathName(), invalid },
        { folder.getChildFile ("request-" + digits.replaceCharacter ('a', 'g') + ".json").getFullPathName(), invalid },
        { folder.getChildFile ("REQUEST-" + digits + ".json").getFullPathName(), invalid },
        { folder.getParentDirectory().getChildFile ("request-" + digits + ".json").getFullPathName(), invalid },
        { "request-" + digits + ".json", invalid },
        { folder.getChildFile ("request-" + digits.toUpperCase() + ".JSON").getFullPathName(), sizeError },
    };

    for (const auto& [path, expected] : cases)
        EXPECT_EQ (errorOf (dispatch (w, path)), expected) << path;
}

TEST (MainWindowStoredRequests, EmptyAndOversizedFilesAreRefusedAndDeleted)
{
    HeadlessWindow w;
    const auto empty = requestFolder().getChildFile ("request-00000000000000000000000000000000.json");
    const auto sparse = requestFolder().getChildFile ("request-11111111111111111111111111111111.json");
    requestFolder().createDirectory();
    empty.create();
    // 268,435,457 bytes is 256 MiB plus one. Truncate sets the length without writing data, so the
    // file takes up almost no disk space.
    runTool ({ "truncate", "-s", "268435457", sparse.getFullPathName() });

    for (const auto& file : { empty, sparse })
    {
        // The file is looked for right after the reply, so it has to be deleted by the time the
        // answer is delivered, not at some later point.
        EXPECT_EQ (errorOf (dispatch (w, file.getFullPathName())), "VALIDATION Bridge request resource size is invalid.");
        EXPECT_FALSE (file.exists());
    }

    // A folder with a request's name is answered the same way but never deleted.
    const auto folderNamedLikeARequest = requestFolder().getChildFile ("request-22222222222222222222222222222222.json");
    // Creating the file also creates its parent, which makes the folder with the request's name.
    // If the refusal deleted that folder, this file would go with it.
    folderNamedLikeARequest.getChildFile ("keep").create();
    EXPECT_EQ (errorOf (dispatch (w, folderNamedLikeARequest.getFullPathName())), "VALIDATION Bridge request resource size is invalid.");
    EXPECT_TRUE (folderNamedLikeARequest.getChildFile ("keep").existsAsFile());
}

TEST (MainWindowStoredRequests, OnlyAllowedMethodsMayArriveStored)
{
    HeadlessWindow w;
    const auto notAllowed = "UNSUPPORTED Bridge resource method is not allowed.";

    // The first two name methods that may not come from a file, among them the dispatch itself, so
    // a stored request cannot lead to another. The array and the cut-off text name no method at
    // all and get the same answer. Storing them succeeds, since the contents are judged only on
    // dispatch, and the file is used up even by a refusal.
    for (const auto* contents : { R"({"method":"session.hydrate","params":{}})", R"({"method":"bridge.dispatchResource"})", "[1,2]", "{\"method\":" })
    {
        const auto file = store (w, contents);
        EXPECT_EQ (errorOf (dispatch (w, file)), notAllowed) << contents;
        EXPECT_FALSE (juce::File (file).exists()) << contents;
    }
}

TEST (MainWindowStoredRequests, ASideWindowsStoredRequestPassesItsGate)
{
    HeadlessWindow w;
    juce::Component toolWindow;
    // Source and origin together present the call as coming from a MIDI tool window instead of the
    // main page.
    const juce::String source = "#midi-tool-window:eventList";

    const auto mirror = store (w, R"({"method":"app.mirrorLocalStorage","params":{"set":{"k":"v"}}})");
    EXPECT_EQ (errorOf (dispatch (w, mirror, source, &toolWindow)), "UNSUPPORTED This command is not available from a MIDI tool window.");

    // This method is open to a tool window, so the error changes: it now comes from the check of
    // the track, which shows that the gate looked at the stored method and let it through.
    const auto request = store (w, R"({"method":"midiToolWindow.request","params":{"trackId":"t9"}})");
    EXPECT_EQ (errorOf (dispatch (w, request, source, &toolWindow)), "VALIDATION trackId must name the MIDI editor window's own track");
}

TEST (MainWindowStoredRequests, HydrationResources)
{
    HeadlessWindow w;
    const auto hydration = folders::productDataFolder().getChildFile ("Hydration");
    // For example, name ('b') is hydrate-, 36 times b, and .json. Each case uses its own letter,
    // so no file can stand in for another.
    const auto name = [] (char c) { return "hydrate-" + juce::String::repeatedString (juce::String::charToString (c), 36) + ".json"; };

    // The router hands the document on: a file's checked by then, an inline one not yet.
    std::vector<juce::var> hydrated;
    std::vector<bool> checked;
    // Stands in for the real hydration. Only a request that passes the checks before it gets here,
    // so the length of the list also tells that the refused ones were stopped earlier.
    w.window.getAsyncRouter().setSessionHydrate ([&] (jobs::AsyncRouter::HydrationDocument request, jobs::AsyncRouter::Reply reply)
    {
        hydrated.push_back (request.document);
        checked.push_back (request.verdict.has_value());
        reply (json::object ({ { "hydrating", true } }));
    });

    hydration.createDirectory();
    const auto array = hydration.getChildFile (name ('b'));
    array.replaceWithText ("[]");
    // An empty array is valid JSON, but a document has to be an object. The file is deleted
    // although it was refused.
    EXPECT_EQ (errorOf (w.call ("session.hydrate", params ({ { "resourceFile", array.getFullPathName() } }))),
               "VALIDATION Hydration resource is not a JSON object.");
    EXPECT_FALSE (array.exists());

    // The name is well formed and only the file is missing, which is an IO error here; a stored
    // request in the same position gets the size error.
    EXPECT_EQ (errorOf (w.call ("session.hydrate", params ({ { "resourceFile", hydration.getChildFile (name ('c')).getFullPathName() } }))),
               "IO Hydration resource not found.");
    // An empty resourceFile still counts as naming a file. It is refused as a bad path and not
    // taken for an inline document.
    EXPECT_EQ (errorOf (w.call ("session.hydrate", params ({ { "resourceFile", "" } }))), "VALIDATION Invalid hydration resource path.");

    const auto empty = hydration.getChildFile (name ('d'));
    empty.create();
    EXPECT_EQ (errorOf (w.call ("session.hydrate", params ({ { "resourceFile", empty.getFullPathName() } }))),
               "VALIDATION Hydration resource size is invalid.");
    EXPECT_FALSE (empty.exists());

    const auto document = hydration.getChildFile (name ('e'));
    document.replaceWithText (R"({"tracks":[]})");
    EXPECT_EQ (compact (w.call ("session.hydrate", params ({ { "resourceFile", document.getFullPathName() } }))), R"({"hydrating":true})");
    EXPECT_FALSE (document.exists());

    // Without resourceFile the params themselves are the document, and they reach the handler
    // unchanged.
    EXPECT_EQ (compact (w.call ("session.hydrate", params ({ { "tracks", "inline" } }))), R"({"hydrating":true})");
    ASSERT_EQ (hydrated.size(), 2u);
    EXPECT_EQ (compact (hydrated[0]), R"({"tracks":[]})");
    EXPECT_EQ (compact (hydrated[1]), R"({"tracks":"inline"})");
    EXPECT_EQ (checked, (std::vector<bool> { true, false }));
}

TEST (MainWindowStoredRequests, TheReadRunsOnTheLocalLaneRegisteredUnderIt)
{
    HeadlessWindow w;
    const auto file = store (w, R"({"method":"app.mirrorLocalStorage","params":{"set":{"k":"v"}}})");

    // The job is queued, not run, before the router returns: the registry shows its lane.
    const auto text = json::toString (json::object ({ { "method", "bridge.dispatchResource" }, { "id", "held" },
                                                      { "params", params ({ { "resourceFile", file } }) } }), json::Layout::compact);
    // The message is handed over directly because the registry has to be looked at before the
    // message loop runs again, while the job is still registered.
    w.window.handleBridgeMessage ({ juce::var (text) }, [&w] (const juce::var& v) { w.replies.push_back (v); }, {}, {});

    // The entry is removed when the job is over, so the pointer may be used only before the waits
    // below.
    const auto* entry = w.window.getInFlightRegistry().find ("held");
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->lane, "localIo");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! w.replies.empty(); }));
    // Awaited separately from the reply, so the test does not depend on which of the two happens
    // first.
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.window.getInFlightRegistry().isEmpty(); }));
}

TEST (MainWindowStoredRequests, AWritePassLaneTooLargeToGoInlineArrivesStored)
{
    HeadlessWindow w;
    // The lane below names track 101, so an edit with that track must exist before the request is
    // sent.
    w.window.getEngineManager().createNewEdit();
    w.call ("tracks.create", params ({ { "type", "audio" }, { "name", "Vox" }, { "id", "101" } }));

    // A long pass: more points than fit the inline budget, the hand's value beside them.
    juce::StringArray points;
    // Points lie 20 ms apart, and the value steps through twelve levels from -6 down to -11.5.
    // Point 13, for example, is at 260 ms with -6.5.
    for (int i = 0; i < 1000; ++i)
        points.add (R"({"position":{"millis":)" + juce::String (i * 20) + R"(},"value":)" + juce::String (-6.0 - (i % 12) * 0.5) + "}");
    const auto lane = R"({"id":"L1","trackId":"101","target":{"type":"TRACK","parameterId":"volume","valueKind":"continuous"},"bypassed":false,"points":[)"
                      + points.joinIntoString (",") + "]}";
    const auto request = R"({"method":"automation.setLaneDuringWrite","params":{"previewValue":-3,"lane":)" + lane + "}}";
    // Guards the premise: at 36 bytes or more for each point, the 1000 points come to well over
    // 16,384 bytes. With far fewer points the test would still pass but prove nothing about size.
    ASSERT_GT (request.getNumBytesAsUTF8(), 16384u);

    EXPECT_EQ (compact (dispatch (w, store (w, request))), R"({"applied":true})");
    // Reads the lane back through another command, so the check covers what was kept and not just
    // the answer; all 1000 points must have survived.
    const auto lanes = w.call ("automation.getLanes", params ({ { "trackId", "101" } }));
    ASSERT_EQ (lanes.size(), 1);
    EXPECT_EQ (lanes[0]["points"].size(), 1000);
}
