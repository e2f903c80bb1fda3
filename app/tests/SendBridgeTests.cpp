// The "sends." family and the track edits that touch sends, through the bridge of a
// headless main window.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Track.h"

#include <cmath>

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// Drives the bridge's send requests against a small headless session and compares the JSON
// answers, the pushed lists and the engine's own send objects. Each test builds its own
// SendWindow, so ids such as "s1" can be reused and push counts start afresh. A request goes in
// through call(), and its pushes collect in the inherited list that numPushes() and latest() read.
// A "sendList" push carries only a reference to a snapshot, so latest() has to be followed by
// served() to reach the list itself, which is then compared with what "sends.getAll" answers.
struct SendWindow : public quillmoor::testing::HeadlessWindow
{
    /** "Vox" (101, mono audio), "Verb" (201, a bus) and "Keys" (102, stereo audio). */
    SendWindow()
    {
        window.getEngineManager().createNewEdit();
        // The channel counts matter to the pan checks: a send from mono "Vox" has one channel pan,
        // one from stereo "Keys" has two.
        call ("tracks.create", params ({ { "type", "audio" }, { "name", "Vox" }, { "id", "101" }, { "channelCount", 1 } }));
        call ("buses.create", params ({ { "name", "Verb" }, { "busId", "201" } }));
        call ("tracks.create", params ({ { "type", "audio" }, { "name", "Keys" }, { "id", "102" }, { "channelCount", 2 } }));
    }

    int numPushes (const juce::String& event) const
    {
        // Counts from the window's construction on and nothing here resets it, so a test that
        // checks one step takes the count before that step and compares the difference.
        return static_cast<int> (std::count_if (pushes.begin(), pushes.end(), [&event] (const auto& push) { return push.first == event; }));
    }

    /** The latest push of an event (other pushes may have followed it). */
    juce::var latest (const juce::String& event) const
    {
        for (auto push = pushes.rbegin(); push != pushes.rend(); ++push)
            if (push->first == event)
                return push->second;
        // A void var when the event was never pushed; indexing into it gives void again.
        return {};
    }

    /** The value a push's snapshot reference serves. */
    juce::var served (const juce::var& reference)
    {
        const auto resource = window.getResource ("/" + reference["resourcePath"].toString());
        // The length is passed along because the resource is a block of bytes, not a terminated
        // string.
        return resource ? juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()),
                                                                     static_cast<int> (resource->data.size())))
                        : juce::var();
    }

    juce::var create (std::initializer_list<std::pair<const char*, juce::var>> extra)
    {
        auto request = params ({ { "sourceTrackId", "101" }, { "destinationTrackId", "201" } });
        // Setting a property replaces an earlier one, so extra can override the default route: {
        // "sourceTrackId", "102" } sends from "Keys" instead of "Vox".
        for (const auto& [key, value] : extra)
            request.getDynamicObject()->setProperty (key, value);
        return call ("sends.create", request);
    }

    int numSends() { return call ("sends.getAll").size(); }
};

TEST (SendBridge, CreateAnswersTheSendAndPushesTheList)
{
    SendWindow w;
    const auto reply = w.create ({ { "sendId", "s1" } });
    EXPECT_NEAR (static_cast<double> (reply["levelDb"]), 0.0, 1.0e-5);
    // The level is checked with a tolerance above, then overwritten with a plain 0 so that a tiny
    // rounding remainder can't break the exact text comparison. The const var still allows this,
    // since it only refers to the shared object.
    reply.getDynamicObject()->setProperty ("levelDb", 0);
    EXPECT_EQ (compact (reply), R"({"id":"s1","sourceTrackId":101,"destinationTrackId":201,"slotIndex":0,"levelDb":0,"pan":0,)"
                                R"("channelPans":[0],"bypassed":false,"preFader":false,"followMainPan":false})");

    // Exactly one also shows that building the fixture's tracks and bus pushed no send list.
    EXPECT_EQ (w.numPushes ("sendList"), 1);
    EXPECT_EQ (compact (w.served (w.latest ("sendList"))), compact (w.call ("sends.getAll")));

    // Slots may have gaps: "s1" is in slot 0, and this send goes to slot 2 with slot 1 left empty.
    EXPECT_EQ (static_cast<int> (w.create ({ { "busNumber", 2 } })["slotIndex"]), 2) << "\"busNumber\" stands in for the slot";
    EXPECT_EQ (compact (w.create ({ { "sourceTrackId", "102" }, { "channelPans", "0.5" } })["channelPans"]), "[-1,1]")
        << "pans that are not an array are none";
    EXPECT_EQ (compact (w.create ({ { "sendId", "s1" } })), R"({"error":{"code":"VALIDATION","message":"Duplicate send ID: s1"}})");
    EXPECT_EQ (compact (w.create ({ { "sourceTrackId", "404" } })),
               R"({"error":{"code":"NOT_FOUND","message":"Send source/destination track not found"}})");
}

TEST (SendBridge, SettersAnswerTheSendOrNotFound)
{
    SendWindow w;
    w.create ({ { "sendId", "s1" } });

    // A negative index is answered with slot 0, not with an error.
    EXPECT_EQ (static_cast<int> (w.call ("sends.move", params ({ { "sendId", "s1" }, { "newSlotIndex", -3 } }))["slotIndex"]), 0);
    EXPECT_NEAR (static_cast<double> (w.call ("sends.setLevel", params ({ { "sendId", "s1" }, { "levelDb", -6 } }))["levelDb"]), -6.0, 1.0e-5);
    EXPECT_TRUE (static_cast<bool> (w.call ("sends.setBypass", params ({ { "sendId", "s1" }, { "bypassed", true } }))["bypassed"]));
    EXPECT_TRUE (static_cast<bool> (w.call ("sends.setPreFader", params ({ { "sendId", "s1" }, { "preFader", true } }))["preFader"]));
    EXPECT_EQ (compact (w.call ("sends.setPan", params ({ { "sendId", "s1" }, { "pan", 0.5 } }))["channelPans"]), "[0.5]");
    // Pans are limited to the range -1 to 1, so -2 comes back as -1.
    EXPECT_EQ (compact (w.call ("sends.setChannelPans", params ({ { "sendId", "s1" }, { "channelPans", juce::Array<juce::var> { -2 } } }))["channelPans"]),
               "[-1]");
    EXPECT_TRUE (static_cast<bool> (w.call ("sends.setFollowMainPan", params ({ { "sendId", "s1" }, { "followMainPan", true } }))["followMainPan"]));
    EXPECT_EQ (compact (w.served (w.latest ("sendList"))), compact (w.call ("sends.getAll")));

    // These requests leave out the new value as well, so the unknown id has to be reported ahead
    // of the missing value.
    for (const auto* method : { "sends.setLevel", "sends.setBypass", "sends.setPan", "sends.setChannelPans", "sends.setPreFader",
                                "sends.setFollowMainPan", "sends.move" })
        EXPECT_EQ (compact (w.call (method, params ({ { "sendId", "nope" } }))), R"({"error":{"code":"NOT_FOUND","message":"Send not found"}})")
            << method;

    EXPECT_EQ (compact (w.call ("sends.transfer", params ({ { "sendId", "s1" }, { "newSourceTrackId", "404" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Send or target track not found"}})");
    EXPECT_EQ (w.call ("sends.frob").toString(), "error: unknown sends method: sends.frob");
}

TEST (SendBridge, ATransferOntoAFullTrackKeepsTheSendWhereItWas)
{
    SendWindow w;
    // A level other than the default, so that a send rebuilt with default settings would show up
    // in the comparison below.
    w.create ({ { "sendId", "s1" }, { "levelDb", -9 } });
    auto& keys = *w.window.getEngineManager().findTrackById ("102");
    // Fills the track to whatever limit the plugin list itself reports. The assertion also ends
    // the loop: if an insert failed while room remained, it would otherwise spin forever.
    while (keys.pluginList.canInsertPlugin())
        ASSERT_NE (keys.pluginList.insertPlugin (juce::ValueTree::fromXml (R"(<PLUGIN type="UTILITY"/>)"), -1), nullptr);

    const auto before = compact (w.call ("sends.getAll"));
    EXPECT_EQ (compact (w.call ("sends.transfer", params ({ { "sendId", "s1" }, { "newSourceTrackId", "102" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Send or target track not found"}})");
    EXPECT_EQ (compact (w.call ("sends.getAll")), before);
}

TEST (SendBridge, DeletingASendOrItsDestinationPushesTheListOnce)
{
    SendWindow w;
    w.create ({ { "sendId", "s1" } });
    w.create ({ { "sendId", "s2" }, { "sourceTrackId", "102" } });

    auto pushesBefore = w.numPushes ("sendList");
    EXPECT_EQ (compact (w.call ("sends.delete", params ({ { "sendId", "nope" } }))),
               R"({"error":{"code":"NOT_FOUND","message":"Send not found"}})");
    EXPECT_EQ (w.numPushes ("sendList"), pushesBefore);

    EXPECT_EQ (compact (w.call ("sends.delete", params ({ { "sendId", "s2" } }))), R"({"success":true,"sendId":"s2"})");
    EXPECT_EQ (w.numPushes ("sendList"), pushesBefore + 1);
    EXPECT_EQ (w.numSends(), 1);

    // The destination goes, as a track and as a bus; its sends go with it.
    for (const auto* method : { "tracks.delete", "buses.delete" })
    {
        // A fresh window for each method, because the first round deletes bus 201.
        SendWindow d;
        d.create ({ { "sendId", "a" } });
        d.create ({ { "sendId", "b" }, { "sourceTrackId", "102" } });
        pushesBefore = d.numPushes ("sendList");

        d.call (method, params ({ { "trackId", "201" } }));
        EXPECT_EQ (d.numSends(), 0) << method;
        // Two sends go, from two different tracks, yet the list is pushed once and not once per
        // send.
        EXPECT_EQ (d.numPushes ("sendList"), pushesBefore + 1) << method;
        EXPECT_EQ (compact (d.served (d.latest ("sendList"))), "[]") << method;
    }
}

TEST (SendBridge, PanDepthAndTrackPansReachTheSends)
{
    SendWindow w;
    w.create ({ { "sendId", "own" } });
    w.create ({ { "sendId", "follows" }, { "followMainPan", true } });
    auto& engine = w.window.getEngineManager();
    auto* own = dynamic_cast<audioengine::AuxSendPlugin*> (w.window.getSendManager().findSendById ("own"));
    auto* follows = dynamic_cast<audioengine::AuxSendPlugin*> (w.window.getSendManager().findSendById ("follows"));

    w.call ("mix.setPanDepth", params ({ { "depthDb", -6 } }));
    // The pan depth reaches both sends, whether or not they follow the track's pan.
    EXPECT_FLOAT_EQ (own->getPanDepthDb(), -6.0f);
    EXPECT_FLOAT_EQ (follows->getPanDepthDb(), -6.0f);

    // Taken after the pan depth change, so that only pushes caused by the track pan are counted.
    const auto pushesBefore = w.numPushes ("sendList");
    w.call ("tracks.setPan", params ({ { "trackId", "101" }, { "pan", -1 } }));
    EXPECT_FLOAT_EQ (follows->panLParam->getCurrentValue(), -1.0f);
    EXPECT_FLOAT_EQ (own->panLParam->getCurrentValue(), 0.0f);
    EXPECT_EQ (w.numPushes ("sendList"), pushesBefore + 1) << "the following send's pan changed";
    EXPECT_EQ (engine.getPanDepth(), -6.0);
}
} // namespace

TEST (SendBridge, AHandedBackSendLevelIsPushedAndKept)
{
    SendWindow w;
    w.create ({ { "sendId", "s1" } });

    auto lane = params ({ { "id", "L1" }, { "trackId", "101" } });
    lane.getDynamicObject()->setProperty ("target", params ({ { "type", "SEND" }, { "sendId", "s1" }, { "parameterId", "level" } }));
    lane.getDynamicObject()->setProperty ("points", quillmoor::testing::parseJson (R"([{"position":{"millis":0},"value":-12},)"
                                                                                    R"({"position":{"millis":4000},"value":0}])"));
    w.call ("automation.setLane", params ({ { "lane", lane } }));
    // 3840 ticks are four beats of 960, and at 0.5 s a beat that is halfway between the lane's
    // points at 0 and 4000 ms.
    w.call ("transport.seek", params ({ { "ticks", 3840 } }));   // 2 s at 120 bpm

    // The automation follow-up pushes the send the lane moved: at 2 s the level lane reads
    // 20 ln 0.5736939 + 6 dB (the fader law's positions of -12 and 0 dB, halfway).
    w.call ("tracks.setAutomationMode", params ({ { "trackId", "101" }, { "automationMode", "touch" } }));
    // The law places a level at exp ((dB - 6) / 20): -12 dB at 0.40657 and 0 dB at 0.74082, with
    // their mean at 0.57369. That reads back as about -5.11 dB, where a straight line in decibels
    // would give -6, well outside the tolerance.
    const auto curveValue = 20.0 * std::log (0.5736939) + 6.0;
    EXPECT_NEAR (static_cast<double> (w.served (w.latest ("sendList"))[0]["levelDb"]), curveValue, 0.01);

    // "off" hands that value back: the send keeps it wherever the transport goes.
    w.call ("tracks.setAutomationMode", params ({ { "trackId", "101" }, { "automationMode", "off" } }));
    // The lane reads -12 dB at the start, so a send still driven by it would leave the handed-back
    // level here.
    w.call ("transport.seek", params ({ { "ticks", 0 } }));
    EXPECT_NEAR (static_cast<double> (w.call ("sends.getAll")[0]["levelDb"]), curveValue, 0.01);
    EXPECT_NEAR (static_cast<double> (w.served (w.latest ("sendList"))[0]["levelDb"]), curveValue, 0.01);
}
