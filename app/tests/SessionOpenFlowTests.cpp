// Opening a session the way the page does it, end to end: the request file, the hydrate
// reply and its progress, the page's own restore, the finalize, and what the Edit then
// sounds like against a numpy mix worked out from the document.
#include "app/tests/SessionOpenSupport.h"

#include "audioengine/model/Track.h"
#include "services/FileWriting.h"

#include <filesystem>
#include <functional>

namespace quillmoor::testing
{
namespace
{
const char* const listEvents[] = { "trackList", "regionListV2", "sendList", "markerList" };

/** The document with its regions in timeline order, as a user would have made them. */
juce::var withRegionsInTimelineOrder (const juce::var& document)
{
    // A var copy would share the same array, so the document goes through text to get one of its
    // own; sorting it then leaves the caller's region order as it was.
    auto sorted = json::parse (json::toString (document, json::Layout::compact)).value;
    if (auto* regions = sorted["regions"].getArray())
        std::stable_sort (regions->begin(), regions->end(), [] (const juce::var& a, const juce::var& b)
                          { return static_cast<double> (a["startTicks"]) < static_cast<double> (b["startTicks"]); });
    return sorted;
}
} // namespace

// The steps follow the page's order, and each is checked before the next: request file, hydrate,
// the page's own restore into a held graph, finalize, then the transport values and the rendered
// sound. Counts are taken relative to marks set on the way, so a rebuild or a push is pinned to
// the step that caused it.
TEST_F (SessionOpen, ThePageOpensTheSessionAndItSoundsAsWritten)
{
    const auto document = PageDriver::readDocument (fixture ("open-session.qms"));
    ASSERT_TRUE (document.isObject());
    auto driver = page (document);

    const auto path = driver.writeRequestFile();
    ASSERT_TRUE (path.isNotEmpty());
    EXPECT_EQ (juce::File (path).getParentDirectory(), hydrationFolder());

    w->pushes.clear();
    EXPECT_EQ (compact (driver.hydrateFromFile (path)), R"({"success":true,"hydrationGeneration":1})");
    EXPECT_FALSE (juce::File (path).exists()) << "a request file is read once and deleted";

    // Six rows (the bus written as a track row, the master among them), no "buses", no
    // "inserts": only these phases report.
    EXPECT_EQ (progress().joinIntoString ("\n"), juce::StringArray ({ "Preparing audio engine 0/1 g1", "Preparing audio engine 1/1 g1",
                                                                      "Restoring tracks 0/6 g1", "Restoring tracks 1/6 g1",
                                                                      "Restoring tracks 2/6 g1", "Restoring tracks 3/6 g1",
                                                                      "Restoring tracks 4/6 g1", "Restoring tracks 5/6 g1",
                                                                      "Restoring tracks 6/6 g1", "Restoring transport 0/1 g1",
                                                                      "Restoring transport 1/1 g1" })
                                                     .joinIntoString ("\n"));

    // The page's own part: regions, clips, sends and markers go into the held graph.
    const auto rebuildsAtReply = graphRebuilds();
    // Instruments go in after the reply, when the tracks exist, and before the finalize, so the
    // one rebuild it makes already includes them.
    addTestInstruments (document);
    EXPECT_EQ (driver.restorePageState().joinIntoString ("\n"), "");
    // Gives a push or rebuild posted during the restore time to arrive; checking at once could
    // miss it.
    drainMessageLoop (100);
    EXPECT_EQ (graphRebuilds(), rebuildsAtReply) << "no graph is built while the session loads";
    for (const auto* event : listEvents)
        EXPECT_EQ (countPushes (event), 0) << event << " went out before the load was finalized";

    // Marks where the finalize's pushes begin, so the counts and the loop below look only at those
    // from here on.
    const auto beforeFinalize = w->pushes.size();
    EXPECT_EQ (compact (driver.finalize()), R"({"success":true,"pending":false,"pluginsComplete":0,"pluginsTotal":0})");
    EXPECT_EQ (graphRebuilds(), rebuildsAtReply + 1) << "the finalize builds the graph once";
    drainMessageLoop (100);

    for (const auto* event : listEvents)
        EXPECT_EQ (countPushes (event, beforeFinalize), 1) << event;
    for (auto i = beforeFinalize; i < w->pushes.size(); ++i)
    {
        if (w->pushes[i].first == "regionListV2")
        {
            EXPECT_TRUE (servedText (w->pushes[i].second).contains (R"("full":[)")) << "the first region push after a load is a full list";
        }
    }

    const auto transport = w->call ("transport.getState");
    EXPECT_EQ (transport["tempoBpm"], juce::var (90));
    EXPECT_EQ (compact (transport["timeSignature"]), R"({"numerator":3,"denominator":4})");
    EXPECT_EQ (transport["metronomeEnabled"], juce::var (true));
    EXPECT_EQ (transport["countInEnabled"], juce::var (true));
    // At 90 beats a minute a beat lasts 666.67 ms, and 960 ticks make a beat: 1440 ticks are 1.5
    // beats or 1000 ms, and 4320 are 4.5 beats or 3000 ms.
    EXPECT_EQ (compact (transport["loop"]), R"({"start":{"ticks":1440,"millis":1000},"end":{"ticks":4320,"millis":3000}})");
    EXPECT_EQ (transport["position"]["ticks"], juce::var (2880));

    // The sine enters at sample 48000, the notes at theirs; the muted noise is absent.
    juce::String where;
    // The reference is worked out from the document and not by the engine, so small numeric
    // differences are allowed. `where` is handed to the comparison to be filled in, and is printed
    // on failure.
    EXPECT_LT (largestDifferenceFromSession (render ("hydrated"), fixture ("open-session.qms"), media, &where), 1.0e-4) << where;
}

// Builds one session along two paths, by a load and by single commands, and compares list texts
// and sound. A value that the load drops or reads differently from the command for it shows as a
// difference, even where a fixed expectation does not mention it.
TEST_F (SessionOpen, BuildingTheSameSessionByHandGivesTheSameListsAndSound)
{
    const auto document = PageDriver::readDocument (fixture ("open-session.qms"));
    EXPECT_EQ (compact (open (document)), R"({"success":true,"hydrationGeneration":1})");
    // Texts and sound must be taken now: replaceWindow() below puts another window in the place of
    // the one that holds the loaded session.
    const auto hydratedTexts = sessionTexts();
    const auto hydrated = render ("hydrated");

    // A fresh window, the same session made with the ordinary commands, regions in
    // timeline order so that the crossfade meets its left partner as it is made.
    replaceWindow();
    // No document is loaded in this window, so it is given an Edit of its own before the commands
    // have to act on one.
    engine().createNewEdit();
    const auto call = [this] (const juce::String& method, const juce::var& params)
    {
        // A void answer or one with an error fails with the method, its parameters and the reply,
        // so a broken build step is reported where it happens and not just as a difference in the
        // final lists.
        const auto result = w->call (method, params);
        EXPECT_FALSE (result.isVoid() || result.hasProperty ("error")) << method << " " << compact (params) << " -> " << compact (result);
    };

    call ("transport.setTempo", params ({ { "bpm", document["tempo"] } }));
    // Counts the created tracks only; the master row skips the increment, so the others get 0, 1,
    // 2 and so on wherever the master stands in the document.
    int index = 0;
    for (const auto& row : *document["tracks"].getArray())
    {
        const auto id = row["id"];
        if (row["type"].toString() == "master")
        {
            call ("tracks.setGain", params ({ { "trackId", id }, { "gainDb", row["gainDb"] } }));
            continue;
        }

        call ("tracks.create", params ({ { "type", row["type"] }, { "name", row["name"] }, { "color", row.getProperty ("color", "") },
                                          { "channelCount", row["channelCount"] }, { "id", id }, { "index", index++ } }));
        // Only what the row states is sent. A missing member leaves the new track's default in
        // place, which is then compared with what the load made of the same gap.
        if (row.hasProperty ("gainDb"))
            call ("tracks.setGain", params ({ { "trackId", id }, { "gainDb", row["gainDb"] } }));
        if (row.hasProperty ("pan"))
            call ("tracks.setPan", params ({ { "trackId", id }, { "pan", row["pan"] } }));
        if (row.hasProperty ("muted"))
            call ("tracks.setMute", params ({ { "trackId", id }, { "muted", row["muted"] } }));
        if (const auto* lanes = row["automationLanes"].getArray())
            for (const auto& lane : *lanes)
                call ("automation.setLane", params ({ { "lane", lane } }));
    }

    // Routes once every track they name exists.
    for (const auto& row : *document["tracks"].getArray())
        if (row.hasProperty ("outputRouting"))
            call ("tracks.setOutputRouting", params ({ { "trackId", row["id"] }, { "routing", row["outputRouting"] } }));

    call ("transport.setTimeSignature", document["timeSignature"]);
    call ("transport.setMetronome", params ({ { "enabled", document["metronomeEnabled"] } }));
    call ("transport.setCountIn", params ({ { "enabled", document["countInEnabled"] } }));
    call ("transport.setLoop", document["loopRange"]);
    call ("transport.seek", params ({ { "ticks", document["playheadTicks"] } }));

    addTestInstruments (document);
    // The same restore helper as in a page load, but here no load is open while the regions are
    // made. That is why they come in timeline order.
    EXPECT_EQ (page (withRegionsInTimelineOrder (document)).restorePageState().joinIntoString ("\n"), "");

    const auto byHandTexts = sessionTexts();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (byHandTexts[i], hydratedTexts[i]);
    // Both sides come from the engine, so the limit is a hundred times tighter than the 1.0e-4
    // allowed against the numpy mix.
    EXPECT_LT (largestDifference (render ("by-hand"), hydrated), 1.0e-6);
}

// Four saved inserts: two are created, one stays inactive in its slot, and one is lost. The test
// follows them through the reply, the progress, the diagnostics and the read-back list, and the
// file's digest shows at the end that opening it wrote nothing to it.
TEST_F (SessionOpen, SavedInsertsComeBackInTheirSlotsAndAMissingPlugInKeepsItsPlace)
{
    const auto file = fixture ("saved-inserts.qms");
    const auto digest = services::filewriting::sha256OfFile (file);
    const auto document = PageDriver::readDocument (file);

    auto& diagnostics = w->hydrationDiagnostics;
    const auto itemsBefore = diagnostics.items.size();
    const auto reply = open (document);

    // Only the insert that names no saved description and no scanned plug-in is lost.
    EXPECT_EQ (compact (reply), R"({"success":false,"hydrationGeneration":1,"failures":1,"failureDetails":)"
                                R"("insert ins-4 (VST3-Gone-1): \"VST3-Gone-1\" isn't installed, or wasn't found by the last plug-in scan"})");

    // Each insert is announced, then counted as done.
    juce::StringArray pluginProgress, items;
    for (const auto& line : progress())
        if (line.startsWith ("Restoring plug-ins"))
            pluginProgress.add (line);
    // Four inserts give nine lines: 0/4 at the start, then two each, so 1 + 2 x 4. The lost one is
    // counted as done too, which brings the pass to 4/4.
    EXPECT_EQ (pluginProgress.joinIntoString (", "), "Restoring plug-ins 0/4 g1, Restoring plug-ins 0/4 g1, Restoring plug-ins 1/4 g1, "
                                                     "Restoring plug-ins 1/4 g1, Restoring plug-ins 2/4 g1, Restoring plug-ins 2/4 g1, "
                                                     "Restoring plug-ins 3/4 g1, Restoring plug-ins 3/4 g1, Restoring plug-ins 4/4 g1");
    // An item's name carries a saved id after a space; it is cut off there so that only type and
    // outcome are compared.
    for (auto i = itemsBefore; i < diagnostics.items.size(); ++i)
        items.add (diagnostics.items[i].name.upToFirstOccurrenceOf (" ", false, false) + " " + diagnostics.items[i].status);
    EXPECT_EQ (items.joinIntoString (", "), "UTILITY created, VST3-Plate inactive, UTILITY created, VST3-Gone-1 failed");

    // Each insert as the page reads it back: slot, bypass, settings, and why one is inactive.
    juce::StringArray restored;
    const auto all = w->call ("inserts.getAll");
    ASSERT_TRUE (all.isArray()) << compact (all);
    for (const auto& insert : *all.getArray())
        restored.add (insert["id"].toString() + " track " + insert["trackId"].toString() + " slot " + insert["slotIndex"].toString()
                      + (static_cast<bool> (insert["bypassed"]) ? " bypassed" : "") + " " + compact (insert["parameters"])
                      + (insert["unavailable"].isObject() ? " unavailable " + insert["unavailable"]["reason"].toString() : juce::String()));
    // Slot 3 right after slot 0 on track 1001 shows that the gap is kept and inserts are not moved
    // up. ins-2 has its saved parameters and bypass although its plug-in is not installed, and
    // ins-4 is missing because it was lost.
    EXPECT_EQ (restored.joinIntoString ("\n"),
               "ins-1 track 1001 slot 0 {\"gain\":-2.5,\"pan\":0,\"phaseInvertL\":0,\"phaseInvertR\":0,\"width\":50,\"mono\":0}\n"
               "ins-2 track 1001 slot 3 bypassed {\"mix\":0.25} unavailable not_installed\n"
               "ins-3 track 999 slot 0 bypassed {\"gain\":0,\"pan\":-40,\"phaseInvertL\":0,\"phaseInvertR\":0,\"width\":100,\"mono\":0}");

    EXPECT_EQ (services::filewriting::sha256OfFile (file), digest) << "nothing native writes the session document";
}

TEST_F (SessionOpen, TheHarnessProgramOpensAFixtureAsThePageWould)
{
    const auto finished = runToEnd ({ testProgram ("qm_app_harness").getFullPathName(), "--page-driver",
                                      fixture ("open-session.qms").getFullPathName(), media.getFullPathName() });
    EXPECT_TRUE (finished.succeeded()) << finished.output << finished.errors;

    // The open flow as the page runs it, in order.
    const auto answers = juce::StringArray::fromLines (finished.output);
    juce::StringArray methods;
    // Takes the word after "answer " and keeps only its first appearance, so repeated calls of a
    // method count once and the list gives the order in which methods were first used.
    for (const auto& line : answers)
        if (line.startsWith ("answer "))
            methods.addIfNotAlreadyThere (line.fromFirstOccurrenceOf ("answer ", false, false).upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (methods.joinIntoString (" "), "fs.getAppSupportDir fs.beginAtomicWrite fs.appendAtomicWriteChunk fs.commitAtomicWrite "
                                             "session.hydrate clips.import regions.create regions.createMidi sends.create sends.setBypass markers.add "
                                             "tracks.setAutomationTrim mix.setPanDepth session.hydrateFinalize");
    EXPECT_TRUE (finished.output.contains (R"(answer session.hydrate {"success":true,"hydrationGeneration":1})")) << finished.output;
    EXPECT_TRUE (finished.output.contains (R"(push trackList )")) << finished.output;
}

/** One request file and what its "session.hydrate" answers. */
struct RequestFileCase
{
    const char* name;
    /** Makes what the case needs and answers the path the request names. */
    std::function<juce::String (SessionOpen&)> place;
    const char* reply;
    // Whether something is left at the path after the request: false for a file that was read, was
    // refused for its size or did not exist, true for a path that was itself refused.
    bool fileLeft;
};

// The cases fall in two groups. A real file directly in the hydration folder is used up whatever
// it holds; a path that only resembles one is refused, and what it names must still be there.
TEST_F (SessionOpen, RequestFilesAreReadOnceAndAnythingElseIsRefusedSafely)
{
    const auto small = json::toString (json::object ({ { "tempo", 100 } }), json::Layout::compact);
    const auto inside = [] (SessionOpen& t, const juce::String& text)
    {
        const auto file = t.hydrationFolder().getChildFile (requestFileName());
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file.getFullPathName();
    };

    // The target of a planted link, outside every folder of the program.
    const auto outside = makeTempFolder ("outside").getChildFile ("private.json");
    outside.replaceWithText (small);
    const auto outsideDigest = services::filewriting::sha256OfFile (outside);

    const RequestFileCase cases[] = {
        // What the page writes; the file is gone once read.
        { "a session document", [&] (SessionOpen& t) { return inside (t, small); }, R"({"success":true,"hydrationGeneration":1})", false },
        { "an empty file", [&] (SessionOpen& t) { return inside (t, {}); },
          R"({"error":{"code":"VALIDATION","message":"Hydration resource size is invalid."}})", false },
        { "an array", [&] (SessionOpen& t) { return inside (t, "[]"); },
          R"({"error":{"code":"VALIDATION","message":"Hydration resource is not a JSON object."}})", false },
        { "no such file", [] (SessionOpen& t) { return t.hydrationFolder().getChildFile (requestFileName()).getFullPathName(); },
          R"({"error":{"code":"IO","message":"Hydration resource not found."}})", false },
        // More than the page's atomic writes can make (a sparse file: only its size counts).
        { "300 MiB", [&] (SessionOpen& t)
          {
              const auto file = inside (t, small);
              std::filesystem::resize_file (file.toStdString(), 300u * 1024u * 1024u);
              return file;
          },
          R"({"error":{"code":"VALIDATION","message":"Hydration resource size is invalid."}})", false },
        // Paths that leave the Hydration folder: refused before any file is touched.
        { "a planted link", [&] (SessionOpen& t)
          {
              const auto link = t.hydrationFolder().getChildFile (requestFileName());
              link.getParentDirectory().createDirectory();
              outside.createSymbolicLink (link, true);
              return link.getFullPathName();
          },
          R"({"error":{"code":"VALIDATION","message":"Invalid hydration resource path."}})", true },
        { "a way out through ..", [&] (SessionOpen& t)
          {
              // A real file with an acceptable document stands at the end of the path, so the
              // refusal is due to the route and not to a missing or bad file.
              const auto real = t.hydrationFolder().getSiblingFile ("BridgeRequests").getChildFile (requestFileName());
              real.getParentDirectory().createDirectory();
              real.replaceWithText (small);
              return t.hydrationFolder().getFullPathName() + "/../BridgeRequests/" + real.getFileName();
          },
          R"({"error":{"code":"VALIDATION","message":"Invalid hydration resource path."}})", true },
        { "a folder named in other letter case", [&] (SessionOpen& t)
          {
              // The sibling folder is made as well, so on a file system that tells letter case
              // apart the request names an existing file in a different folder.
              const auto file = t.hydrationFolder().getSiblingFile ("hydration").getChildFile (requestFileName());
              file.getParentDirectory().createDirectory();
              file.replaceWithText (small);
              return file.getFullPathName();
          },
          R"({"error":{"code":"VALIDATION","message":"Invalid hydration resource path."}})", true },
    };

    for (const auto& c : cases)
    {
        const auto path = c.place (*this);
        const juce::File file (path);
        EXPECT_EQ (compact (w->call ("session.hydrate", params ({ { "resourceFile", path } }))), c.reply) << c.name;
        // existsAsFile() follows a link to its target, so the link itself is asked for too.
        EXPECT_EQ (file.existsAsFile() || file.isSymbolicLink(), c.fileLeft) << c.name;
        // Clears what a refused case left behind. For the planted link this removes the link and
        // not its target, which the checks after the loop confirm.
        file.deleteFile();
    }

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (services::filewriting::sha256OfFile (outside), outsideDigest) << "the link's target was neither read into nor changed";

    // The same path twice: the second finds nothing.
    const auto once = inside (*this, small);
    EXPECT_EQ (w->call ("session.hydrate", params ({ { "resourceFile", once } }))["success"], juce::var (true));
    EXPECT_EQ (compact (w->call ("session.hydrate", params ({ { "resourceFile", once } }))),
               R"({"error":{"code":"IO","message":"Hydration resource not found."}})");
}
} // namespace quillmoor::testing
