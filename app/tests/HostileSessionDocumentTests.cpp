// Documents the page (or anything that can write its files) might hand over that are not
// sound: refused as a whole before the open session is touched, or opened without the one
// bad row. Either way the user's work is never lost and never overwritten.
#include "app/tests/SessionOpenSupport.h"

#include "bridge/BridgeReply.h"

#include <functional>
#include <string>

namespace quillmoor::testing
{
namespace
{
std::string repeatedText (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * static_cast<size_t> (times));
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

/** {"tracks": [], "deep": [[[...]]]} nested `levels` deep, the root object included. */
std::string nestedDocument (int levels)
{
    return R"({"tracks":[],"deep":)" + repeatedText ("[", levels - 1) + repeatedText ("]", levels - 1) + "}";
}

/** `count` rows of distinct ids. */
std::string manyRows (int count)
{
    juce::StringArray rows;
    for (int i = 0; i < count; ++i)
        rows.add (R"({"id":")" + juce::String (3000 + i) + R"(","type":"audio"})");
    return (R"({"tracks":[)" + rows.joinIntoString (",") + "]}").toStdString();
}

/** One document the check refuses as a whole. */
struct RefusedDocument
{
    const char* name;
    std::function<std::string()> text;
    bool asRequestFile;
    const char* message;
};

/** One bad row beside two sound tracks; the load goes on without it. */
struct SkippedRow
{
    const char* name;
    const char* extraTracks; // JSON array of rows appended to "tracks"
    const char* inserts;     // JSON array for "inserts", or empty
    const char* reported;    // what "failureDetails" says of it
};

/** Two tracks with a region each: a mono sine at -6 dB and a stereo pad. */
juce::var soundTracks()
{
    return json::parse (R"({
      "tempo": 120,
      "tracks": [ { "id": "2001", "type": "audio", "name": "Sine", "channelCount": 1, "gainDb": -6 },
                  { "id": "2002", "type": "audio", "name": "Pad", "channelCount": 2, "channelPans": [ -1, 1 ] } ],
      "clips": [ { "clipId": "clip-sine", "file": "sine-440.wav" }, { "clipId": "clip-pad", "file": "pad-a.wav" } ],
      "regions": [ { "id": "r-1", "trackId": "2001", "clipId": "clip-sine", "startTicks": 0, "endTicks": 1920 },
                   { "id": "r-2", "trackId": "2002", "clipId": "clip-pad", "startTicks": 960, "endTicks": 4800 } ]
    })").value;
}
} // namespace

TEST_F (SessionOpen, ADocumentThatIsNoSessionIsRefusedAndTheOpenSessionStays)
{
    const auto openSession = fixture ("open-session.qms");
    ASSERT_EQ (compact (open (PageDriver::readDocument (openSession))), R"({"success":true,"hydrationGeneration":1})");
    const auto heard = render ("before");
    const auto before = sessionTexts(); // after the render: it leaves the lanes' values where it ended

    const RefusedDocument cases[] = {
        { "tracks not an array", [] { return std::string (R"({"tracks":"x"})"); }, false, "Session document: tracks must be an array." },
        { "tempo not a number", [] { return std::string (R"({"tempo":"fast","tracks":[]})"); }, false,
          "Session document: tempo must be a number." },
        { "401 rows", [] { return manyRows (401); }, false, "Session document: 401 tracks and buses; a session holds at most 400." },
        { "200 levels in a file", [] { return nestedDocument (200); }, true, "Session document is nested deeper than 128 levels." },
        { "150 levels inline", [] { return nestedDocument (150); }, false, "Session document is nested deeper than 128 levels." },
        // 34 MB of values in a key nothing reads: the count is the limit, not the size.
        { "17,000,000 zeros", [] { return R"({"tracks":[],"unread":[0)" + repeatedText (",0", 16999999) + "]}"; }, true,
          "Session document holds more than 16777216 values." },
    };

    for (const auto& c : cases)
    {
        w->pushes.clear();
        const auto text = c.text();
        juce::var reply;

        if (c.asRequestFile)
        {
            // Written where the page writes its requests (a large one straight to disk: the
            // page's chunked write ends in the same file).
            const auto file = hydrationFolder().getChildFile (requestFileName());
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size())) << c.name;
            reply = w->call ("session.hydrate", params ({ { "resourceFile", file.getFullPathName() } }));
            EXPECT_FALSE (file.exists()) << c.name << ": a request file is deleted once read";
        }
        else
        {
            reply = w->call ("session.hydrate", json::parse (text).value);
        }

        EXPECT_EQ (compact (reply), compact (bridge::bridgeError ("VALIDATION", c.message))) << c.name;
        EXPECT_EQ (sessionTexts().joinIntoString ("\n"), before.joinIntoString ("\n")) << c.name;
        EXPECT_EQ (countPushes ("hydrationProgress"), 0) << c.name;
    }

    EXPECT_TRUE (render ("after").hasIdenticalContentTo (heard)) << largestDifference (render ("after-again"), heard);

    const auto next = w->call ("session.hydrate", soundTracks());
    EXPECT_EQ (next["hydrationGeneration"], juce::var (2)) << "a refused document takes no generation: " << compact (next);
}

TEST_F (SessionOpen, ABadRowIsLeftOutAndReportedWhileTheRestOpens)
{
    const auto base = soundTracks();
    EXPECT_EQ (open (base)["success"], juce::var (true));
    const auto alone = render ("alone", 3.0);

    const SkippedRow cases[] = {
        // Values a setter would refuse.
        { "a gain that is text", R"([{"id":"2003","type":"audio","gainDb":"loud"}])", "", R"(tracks[2].gainDb "loud" is not a number; value not applied.)" },
        { "an automation mode of none of the six", R"([{"id":"2003","type":"audio","automationMode":"auto"}])", "",
          R"(tracks[2].automationMode "auto" is not an automation mode; mode left at read.)" },
        { "a master lane on the pan",
          R"([{"id":"999","type":"master","automationLanes":[{"id":"lane-m","trackId":"999",
              "target":{"type":"TRACK","parameterId":"pan"},"points":[{"position":{"ticks":0},"value":0.5}]}]}])",
          "",
          R"(tracks[2].automationLanes[0].target.parameterId "pan" is not volume, the master's only track control; lane skipped.)" },
        // A row that would land on another row's track.
        { "an id used twice", R"([{"id":"2001","type":"audio","channelCount":2,"gainDb":-40,"muted":true}])", "",
          "tracks[2].id 2001 is used twice; row skipped." },
        // Routes that lead nowhere or round in a circle.
        { "an output to an unknown id", R"([{"id":"2003","type":"audio","outputRouting":{"type":"track","targetId":"77"}}])", "",
          "tracks[2].outputRouting.targetId names 77, which is not a track of this document; output left at the default." },
        { "A to B to A by outputs",
          R"([{"id":"2003","type":"audio","name":"A","outputRouting":{"type":"track","targetId":"2004"}},
              {"id":"2004","type":"audio","name":"B","outputRouting":{"type":"track","targetId":"2003"}}])",
          "", "the routing feeds back on itself: A → B → A; the route from B to A was not made." },
        { "a circle through a routed input",
          R"([{"id":"2003","type":"audio","name":"A","outputRouting":{"type":"track","targetId":"2004"},
               "inputRouting":{"type":"track","sourceId":"2004"}},
              {"id":"2004","type":"audio","name":"B"}])",
          "", "the routing feeds back on itself: B → A → B; the route from A to B was not made." },
        { "a circle through an insert's key input",
          R"([{"id":"2003","type":"audio","name":"A","outputRouting":{"type":"track","targetId":"2004"}},
              {"id":"2004","type":"audio","name":"B"}])",
          R"([{"id":"ins-key","trackId":"2003","pluginType":"COMPRESSOR","keyInput":{"kind":"track","trackId":"2004"}}])",
          "the routing feeds back on itself: A → B → A; the route from B to A was not made." },
        // Saved inserts that point outside the session or at no track.
        { "a plug-in state reference that climbs out", "[]",
          R"([{"id":"ins-ref","trackId":"2001","pluginType":"EQ","externalStateRef":{"version":1,"size":3,
              "sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","path":"../x"}}])",
          "inserts[0].externalStateRef is not a valid plug-in state reference; state not restored." },
        { "an insert on an unknown track", "[]", R"([{"id":"ins-lost","trackId":"4242","pluginType":"EQ"}])",
          "inserts[0].trackId names 4242, which is not a track of this document; insert skipped." },
    };

    for (const auto& c : cases)
    {
        auto document = json::parse (json::toString (base, json::Layout::compact)).value;
        const auto extraRows = json::parse (c.extraTracks).value;
        ASSERT_TRUE (extraRows.isArray()) << c.name;
        document["tracks"].getArray()->addArray (*extraRows.getArray());
        if (juce::String (c.inserts).isNotEmpty())
            document.getDynamicObject()->setProperty ("inserts", json::parse (c.inserts).value);

        const auto reply = open (document);
        EXPECT_EQ (reply["success"], juce::var (false)) << c.name << ": " << compact (reply);
        // Each entry stands in the reply without its closing full stop.
        const auto reported = juce::String::fromUTF8 (c.reported).trimCharactersAtEnd (".");
        EXPECT_TRUE (reply["failureDetails"].toString().contains (reported)) << c.name << ": " << compact (reply);
        EXPECT_FALSE (reply["failureDetails"].toString().contains (".;")) << c.name;

        const auto heard = render (juce::String ("with ") + c.name, 3.0);
        EXPECT_TRUE (heard.hasIdenticalContentTo (alone)) << c.name << ": differs by " << largestDifference (heard, alone);
    }
}
} // namespace quillmoor::testing
