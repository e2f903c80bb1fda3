/*
 * Checks how data reaches the page: a store keeps JSON texts under generated paths, and a channel
 * wraps an event and its data in an envelope and hands it to a script evaluator. List events go
 * through both, so their text is stored first and the script carries a reference to it. The
 * evaluator here just records scripts, which lets a test tell a sent push from a dropped one by
 * counting them.
 */
#include "bridge/BridgeSnapshotStore.h"
#include "bridge/PushChannel.h"

#include "BridgeHarness.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace quillmoor::bridge;
using quillmoor::bridge::testing::object;

TEST (BridgeSnapshotStore, PathsSequencesAndByteSizes)
{
    BridgeSnapshotStore store;
    // The accented letter takes two bytes in UTF-8, so the text has 4 + 2 = 6 bytes but 5
    // characters.
    const auto first = store.store (juce::String::fromUTF8 ("[\"\xc3\xa9\"]"));
    const auto second = store.store ("[]");

    const std::regex pathForm ("quillmoor/bridge-snapshots/snapshot-1-[0-9a-f]{32}\\.json");
    EXPECT_TRUE (std::regex_match (first["resourcePath"].toString().toStdString(), pathForm)) << first["resourcePath"].toString();
    EXPECT_EQ (static_cast<int> (first["sequence"]), 1);
    EXPECT_EQ (static_cast<int> (first["byteSize"]), 6) << "byte size counts UTF-8 bytes";
    EXPECT_EQ (static_cast<int> (second["sequence"]), 2);

    const auto path = first["resourcePath"].toString();
    EXPECT_EQ (store.find (path), juce::String::fromUTF8 ("[\"\xc3\xa9\"]"));
    EXPECT_EQ (store.find (path), store.find (path)) << "reading does not consume";

    store.clear();
    EXPECT_FALSE (store.find (path).has_value());
    EXPECT_EQ (static_cast<int> (store.store ("{}")["sequence"]), 3) << "the sequence never restarts";
    EXPECT_EQ (store.storedBytes(), 2);
}

TEST (BridgeSnapshotStore, EvictsTheOldestByCountAndBytes)
{
    BridgeSnapshotStore byCount;
    juce::StringArray paths;
    for (int i = 0; i < 129; ++i)
        paths.add (byCount.store ("[" + juce::String (i) + "]")["resourcePath"].toString());

    EXPECT_FALSE (byCount.find (paths[0]).has_value());
    for (int i = 1; i < 129; ++i)
        EXPECT_TRUE (byCount.find (paths[i]).has_value()) << i;
    EXPECT_EQ (byCount.size(), 128);

    // Limits of 128 texts and 100 bytes. Storing 300 bytes evicts the 10 already there, yet the
    // new text stays. Two more bytes then push it out, which leaves a total of 2.
    BridgeSnapshotStore byBytes (128, 100);
    const auto small = byBytes.store ("0123456789")["resourcePath"].toString();
    const auto huge = byBytes.store (juce::String::repeatedString ("x", 300))["resourcePath"].toString();
    EXPECT_FALSE (byBytes.find (small).has_value());
    EXPECT_TRUE (byBytes.find (huge).has_value()) << "a text over the limit is still stored, alone";
    byBytes.store ("[]");
    EXPECT_FALSE (byBytes.find (huge).has_value());
    EXPECT_EQ (byBytes.storedBytes(), 2);
}

TEST (BridgeSnapshotStore, ConcurrentStoresGetDistinctSequences)
{
    // Room for 1000 texts, so none of the 400 is evicted and the byte total must come to 400 * 7 =
    // 2800. The threads write to separate vectors and share just the store.
    BridgeSnapshotStore store (1000);
    std::vector<int> sequences[2];
    auto producer = [&] (int slot)
    {
        for (int i = 0; i < 200; ++i)
            sequences[slot].push_back (static_cast<int> (store.store ("[1,2,3]")["sequence"]));
    };

    std::thread a (producer, 0), b (producer, 1);
    a.join();
    b.join();

    std::set<int> all (sequences[0].begin(), sequences[0].end());
    all.insert (sequences[1].begin(), sequences[1].end());
    EXPECT_EQ (all.size(), 400u);
    EXPECT_EQ (store.storedBytes(), 400 * 7);
}

namespace
{
// The channel is built from snapshots and asks for teardown through this, so both are declared
// before it and the fixture must not be moved.
struct PushFixture
{
    BridgeSnapshotStore snapshots;
    bool teardown = false;
    PushChannel channel { snapshots, [this] { return teardown; } };
    juce::StringArray scripts;

    PushFixture()
    {
        channel.setScriptEvaluator ([this] (const juce::String& script) { scripts.add (script); });
    }

    /** The envelope of the last script, parsed. */
    juce::var lastEnvelope() const
    {
        // With no script recorded, the index is -1 and JUCE returns an empty string, so the check
        // below fails instead of reading out of range. The cut then drops the call's head and the
        // closing ");".
        const auto script = scripts[scripts.size() - 1];
        const juce::String head = "if(window.__quillmoor_push__) window.__quillmoor_push__(";
        EXPECT_TRUE (script.startsWith (head) && script.endsWith (");"));
        return juce::JSON::parse (script.substring (head.length(), script.length() - 2));
    }
};

/** Data whose single-line envelope for `event` has exactly `bytes` bytes. */
juce::var dataForEnvelopeOf (const juce::String& event, size_t bytes, const char* unit = "x")
{
    // The envelope around empty data is measured first and the rest is filled up: for "status" it
    // takes 31 bytes, so 16384 needs 16353 times "x". A longer unit hits the size exactly only if
    // it divides the rest evenly.
    const auto overhead = ("{\"event\": \"" + event + "\", \"data\": \"\"}").getNumBytesAsUTF8();
    const auto unitBytes = strlen (unit);
    return juce::String::repeatedString (juce::String::fromUTF8 (unit), static_cast<int> ((bytes - overhead) / unitBytes));
}
} // namespace

TEST (PushChannel, ListEventsTravelAsSnapshotReferences)
{
    PushFixture f;
    const auto list = juce::JSON::parse (R"([{"id": "t-1"}, {"id": "t-2"}])");
    f.channel.push ("trackList", list);

    const auto envelope = f.lastEnvelope();
    EXPECT_EQ (envelope["event"].toString(), "trackList");
    const auto path = envelope["data"]["resourcePath"].toString();
    EXPECT_TRUE (path.startsWith ("quillmoor/bridge-snapshots/snapshot-"));
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (*f.snapshots.find (path))), juce::JSON::toString (list));

    // Already a reference (or anything with "resourcePath"): sent as it is, nothing stored.
    const auto reference = object ({ { "resourcePath", "elsewhere" }, { "extra", 1 } });
    f.channel.push ("regionListV2", reference);
    EXPECT_EQ (f.lastEnvelope()["data"]["resourcePath"].toString(), "elsewhere");
    EXPECT_EQ (f.snapshots.size(), 1);

    f.channel.push ("TrackList", list);
    EXPECT_TRUE (f.lastEnvelope()["data"].isArray()) << "event names compare case-sensitively";
}

TEST (PushChannel, EnvelopesOverTheBudgetAreDropped)
{
    struct Case
    {
        const char* what;
        juce::var data;
        bool sent;
    };

    // The last row has fewer than 16384 characters but 16400 bytes of data, so it shows that the
    // budget counts bytes.
    const Case cases[] = {
        { "exactly 16384 bytes", dataForEnvelopeOf ("status", 16384), true },
        { "16385 bytes", dataForEnvelopeOf ("status", 16385), false },
        { "8200 two-byte characters", juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 8200), false },
    };

    for (const auto& c : cases)
    {
        PushFixture f;
        f.channel.push ("status", c.data);
        EXPECT_EQ (f.scripts.size() == 1, c.sent) << c.what;
    }
}

TEST (PushChannel, NothingIsSentOnceTheTeardownStarted)
{
    PushFixture f;
    f.teardown = true;
    f.channel.push ("transportState", object ({ { "playing", true } }));
    // A list event would normally be stored before it is sent, so the teardown check has to come
    // before the store as well.
    f.channel.push ("trackList", juce::var (juce::Array<juce::var>()));
    EXPECT_TRUE (f.scripts.isEmpty());
    EXPECT_EQ (f.snapshots.size(), 0);
}

TEST (PushChannel, DataCannotBreakOutOfTheScript)
{
    PushFixture f;
    // The text closes a string and a call and ends in a backslash. It comes back unchanged only if
    // both quotes and backslashes are escaped; a bare final backslash would swallow the closing
    // quote.
    f.channel.push ("status", juce::String ("\"); alert(1); (\"\\"));
    EXPECT_EQ (f.lastEnvelope()["data"].toString(), "\"); alert(1); (\"\\");
}
