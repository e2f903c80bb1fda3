// The "inserts." rows and the session rows around saved plug-in states, through the
// headless main window as the page sends them.
#include "app/tests/HeadlessWindow.h"

#include "inserts/PluginStateSidecars.h"

#include <regex>

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// A headless window with a fresh edit and one stereo audio track, "1001", which the tests put
// their inserts on.
struct InsertWindow : public quillmoor::testing::HeadlessWindow
{
    InsertWindow()
    {
        // The edit must exist before the track is created in it.
        window.getEngineManager().createNewEdit();
        call ("tracks.create", params ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
        // Drops what the setup pushed, so a test sees the events of its own requests.
        pushes.clear();
    }

    /** The events pushed since the last look, by name. */
    juce::StringArray events()
    {
        // Names stay in order of arrival, repeats included. Reading them removes nothing: the list
        // grows until a test clears the pushes.
        juce::StringArray names;
        for (const auto& [name, data] : pushes)
            names.add (name);
        return names;
    }

    // The data of the first push with this name, or void if there is none. A test that expects a
    // second event of the same name must clear the pushes first, or it reads the old one.
    juce::var pushed (const juce::String& event)
    {
        for (const auto& [name, data] : pushes)
            if (name == event)
                return data;
        return {};
    }
};

TEST (InsertBridge, ACreationAnswersAtOnceAndReportsItsOutcomeOnce)
{
    InsertWindow w;
    const auto reply = w.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" } }));
    EXPECT_TRUE (static_cast<bool> (reply["loading"]));
    EXPECT_EQ (reply["pluginType"].toString(), "UTILITY");
    const auto id = reply["insertId"].toString();
    // The request named no insert, so the id is made by the program; later tests pass their own
    // "insertId" and get it back unchanged.
    EXPECT_TRUE (std::regex_match (id.toStdString(), std::regex ("^ins-[0-9]+-[0-9a-f]{1,8}$"))) << id;

    // Before the next turn of the message loop the creation waits; after it, it is done.
    EXPECT_EQ (compact (w.window.getInsertCreations().status (params ({ { "insertId", id } }))), "{\"insertId\":\"" + id + "\",\"status\":\"queued\"}");
    // Waits for the list because it is pushed last: once it is there, the outcome event has
    // arrived too and the order of both can be compared.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.events().contains ("insertList"); }));
    EXPECT_EQ (w.events(), (juce::StringArray { "insertCreationSucceeded", "insertList" }));
    EXPECT_EQ (compact (w.pushed ("insertCreationSucceeded")), "{\"insertId\":\"" + id + "\",\"status\":\"created\"}");
    // A creation is forgotten once its outcome is reported, so a later query finds "none" rather
    // than "created".
    EXPECT_EQ (w.call ("inserts.getCreateStatus", params ({ { "insertId", id } }))["status"].toString(), "none");

    const auto all = w.call ("inserts.getAll");
    ASSERT_EQ (all.size(), 1);
    // The track id went in as the text "1001" and comes back as a number. The whole text is
    // compared, so a new field or another field order fails here.
    EXPECT_EQ (compact (all[0]), "{\"id\":\"" + id + R"(","trackId":1001,"pluginType":"UTILITY","bypassed":false,"slotIndex":0,"isExternal":false,)"
                                      R"("pluginName":"Utility","parameters":{"gain":0,"pan":0,"phaseInvertL":0,"phaseInvertR":0,"width":100,"mono":0},)"
                                      R"("supportsKeyInput":false})");
}

TEST (InsertBridge, RefusalsArriveAsFailureEventsAndAReplacedSessionCancels)
{
    InsertWindow w;
    w.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "NOPE" }, { "insertId", "ins-n" } }));
    // An unknown plug-in type is not refused in the reply to the request; the failure comes later
    // as an event.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.events().contains ("insertCreationFailed"); }));
    EXPECT_EQ (compact (w.pushed ("insertCreationFailed")),
               R"({"insertId":"ins-n","status":"failed","pluginType":"NOPE","message":"\"NOPE\" isn't installed, or wasn't found by the last plug-in scan.",)"
               R"("failureKind":"missing","pluginName":null,"requestedPluginId":null,"attempts":null})");

    // Without this the wait below would end at once on the failure of "ins-n", and its data would
    // be compared instead.
    w.pushes.clear();
    w.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" }, { "insertId", "ins-c" } }));
    // Sent before the message loop is run for the creation, so the reset finds it still queued. It
    // ends as cancelled, under the same event name as a failure, and no insert reaches the new
    // session.
    w.call ("session.reset");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.events().contains ("insertCreationFailed"); }));
    EXPECT_EQ (compact (w.pushed ("insertCreationFailed")),
               R"({"insertId":"ins-c","status":"cancelled","pluginType":"UTILITY","message":"Insert creation was cancelled because the session changed.","cancelled":true})");
    EXPECT_EQ (w.call ("inserts.getAll").size(), 0);
}

TEST (InsertBridge, EditsAnswerTheInsertOrTheirRefusal)
{
    InsertWindow w;
    w.call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" }, { "insertId", "u" } }));
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.events().contains ("insertList"); }));

    EXPECT_TRUE (static_cast<bool> (w.call ("inserts.setBypass", params ({ { "insertId", "u" }, { "bypassed", true } }))["bypassed"]));
    // "type" is a field of the insert, not one of its parameters such as "gain" or "width", so it
    // can't be set this way.
    EXPECT_EQ (compact (w.call ("inserts.setParameter", params ({ { "insertId", "u" }, { "paramId", "type" }, { "value", 1 } }))),
               R"({"error":{"code":"VALIDATION","message":"Insert or parameter not found"}})");
    // Slots count from 0, so 20 is the first number past the end.
    EXPECT_EQ (compact (w.call ("inserts.move", params ({ { "insertId", "u" }, { "newSlotIndex", 20 } }))),
               R"({"error":{"code":"VALIDATION","message":"Insert slot must be between 0 and 19."}})");
    EXPECT_EQ (compact (w.call ("inserts.transfer", params ({ { "insertId", "u" }, { "newTrackId", "4242" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Insert or target track not found"}})");
    // The ids are trimmed, blanks dropped and repeats merged: " u ", "u" and "" leave one "u" and
    // so one answer. It reports failure because a built-in insert is not an external one.
    EXPECT_EQ (compact (w.call ("inserts.refreshProcessors", params ({ { "insertIds", juce::Array<juce::var> { " u ", "u", "" } } }))),
               R"([{"insertId":"u","success":false,"error":"External insert not found"}])");
    EXPECT_EQ (compact (w.call ("inserts.getParameterSchema", params ({ { "insertId", "u" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Loaded external insert not found"}})");
    EXPECT_EQ (compact (w.call ("inserts.openEditor", params ({ { "insertId", "u" } }))), R"({"opened":false})") << "no display: no window";

    // The creation already pushed an "insertList"; clearing it makes the check below depend on the
    // deletion alone.
    w.pushes.clear();
    EXPECT_EQ (compact (w.call ("inserts.delete", params ({ { "insertId", "u" } }))), R"({"success":true,"insertId":"u"})");
    EXPECT_TRUE (w.events().contains ("insertList"));
    // Deleting twice is an error, not a silent success.
    EXPECT_EQ (compact (w.call ("inserts.delete", params ({ { "insertId", "u" } }))), R"({"error":{"code":"NOT_FOUND","message":"Insert not found"}})");
}

TEST (InsertBridge, TheCatalogIsOneResourceRebuiltOnlyWhenItsSourcesChanged)
{
    InsertWindow w;
    // Uses answer, not call: call would follow "resourcePath" and return the catalog itself,
    // hiding the revision and total checked here.
    const auto first = w.answer ("inserts.getAvailablePluginsPage");
    EXPECT_EQ (compact (first), R"({"revision":1,"resourcePath":"quillmoor/plugin-catalog/available-1.json","total":28})");
    // The reply's path has no leading slash, while the resource lookup takes one.
    const auto served = w.window.getResource ("/quillmoor/plugin-catalog/available-1.json");
    ASSERT_TRUE (served.has_value());
    EXPECT_EQ (served->mimeType, "application/json");
    const auto catalog = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size())));
    // The position depends on the catalog's order: a new entry before this one shifts the index,
    // and any new entry changes the total above.
    EXPECT_EQ (compact (catalog[14]), R"({"type":"UTILITY","name":"Utility","category":"Utility","isBuiltIn":true,"isExternal":false,"isInstrument":false})");

    // Asking again without a change keeps the revision, so the same resource goes on being served.
    EXPECT_EQ (static_cast<int> (w.answer ("inserts.getAvailablePluginsPage")["revision"]), 1);
    EXPECT_TRUE (static_cast<bool> (w.answer ("inserts.getAvailablePlugins")["deprecated"]));

    // A new publication of the scanned list, even of the same length, is a new catalog.
    w.window.getPluginCatalogPublisher().invalidate();
    // The rebuild happens at the next request after the invalidation and takes the next number.
    EXPECT_EQ (static_cast<int> (w.answer ("inserts.getAvailablePluginsPage")["revision"]), 2);
    // The file name carries the revision, and the earlier one is no longer served once its
    // successor exists.
    EXPECT_FALSE (w.window.getResource ("/quillmoor/plugin-catalog/available-1.json").has_value());
}

TEST (InsertBridge, TheProjectPathMustLieWhereTheProgramMayWrite)
{
    InsertWindow w;
    const auto home = quillmoor::testing::testHome();
    const auto sessions = w.window.getFileSystemManager().sessionsDir();
    const auto inside = sessions.getChildFile ("s1/s1.qms");
    // Creates the folder s1 only; the session file itself does not exist and need not for the path
    // to be accepted.
    ASSERT_TRUE (inside.getParentDirectory().createDirectory());

    EXPECT_EQ (compact (w.call ("session.setProjectPath", params ({ { "path", inside.getFullPathName() } }))), R"({"legacyStateRefs":{}})");
    // Accepting a path also creates the audio folder beside the session file.
    EXPECT_TRUE (inside.getSiblingFile ("audio-files").isDirectory());
    EXPECT_EQ (w.window.getInsertManager().getProjectFile(), inside);

    // Under the test's home folder but outside the writable ones, so being in the home folder is
    // not enough.
    const auto secret = home.getChildFile (".ssh/s2.qms").getFullPathName();
    EXPECT_EQ (compact (w.call ("session.setProjectPath", params ({ { "path", secret } }))),
               "{\"error\":{\"code\":\"IO\",\"message\":\"The session project path is outside the folders Quillmoor may write to: " + secret + "\"}}");
    // The path is checked before any folder is created, so a refusal leaves nothing on disk.
    EXPECT_FALSE (home.getChildFile (".ssh").exists());
    EXPECT_EQ (w.window.getInsertManager().getProjectFile(), inside) << "nothing changed";

    // A well-formed reference, and a source root accepted above, leave the destination as the
    // reason for the refusal.
    const auto reference = quillmoor::plugin_state::makeReference (juce::MemoryBlock ("x", 1));
    EXPECT_EQ (compact (w.call ("session.copyExternalPluginStateSidecars",
                                params ({ { "sourceRoot", inside.getParentDirectory().getFullPathName() }, { "destinationRoot", home.getChildFile (".ssh").getFullPathName() },
                                          { "references", juce::Array<juce::var> { reference } } }))),
               "{\"error\":{\"code\":\"IO\",\"message\":\"External plugin state copy destination is outside the folders Quillmoor may write to: "
                   + home.getChildFile (".ssh").getFullPathName() + "\"}}");
    EXPECT_FALSE (home.getChildFile (".ssh").exists());
    EXPECT_TRUE (w.call ("session.copyExternalPluginStateSidecars").isVoid()) << "no references: nothing to copy";

    // Without external plug-ins a save needs no sidecar: the plain list comes back.
    EXPECT_EQ (w.call ("inserts.getAll", params ({ { "includeExternalState", true } })).size(), 0);
    // No load is waiting for a paint here, so the token releases nothing, and that is an ordinary
    // answer rather than an error.
    EXPECT_EQ (compact (w.call ("session.hydrateProgressPainted", params ({ { "token", 0 } }))), R"({"released":false})");
}
} // namespace
