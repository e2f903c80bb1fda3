/*
 * Tests sample content from disk to the audio side: folder names and retired ids, the store's
 * states and notifications, the way folders are refused or shaped into records, the decode budget,
 * and the hand-over that frees replaced records. Store tests write folders below a private root,
 * call acquire() and let settle() run the message loop until the store is idle, since loads finish
 * on worker threads and are announced as messages. The hand-over tests need no store; they follow
 * the process-wide count of live records to see when one is really freed.
 */
#include "plugins/instruments/InstrumentFolder.h"
#include "plugins/instruments/SampleHandOver.h"
#include "plugins/tests/instruments/SampleContentTestSupport.h"

#include "engine/AudioFormats.h"

#include <sys/stat.h>

#include <cstring>
#include <future>

#include <thread>

namespace quillmoor::plugintests
{
namespace
{
using instruments::ContentStatus;
using instruments::SampleInstrumentStore;
using State = ContentStatus::State;

/** Counts the notifications of each id. */
struct CountingListener final : SampleInstrumentStore::Listener
{
    // Has no lock, so it counts on the notifications arriving on the same thread that reads it.
    // Reading an id that was never announced adds it with a count of 0.
    std::map<juce::String, int> calls;
    void sampleInstrumentContentChanged (const juce::String& id) override { ++calls[id]; }
};

/** A store of the test's own over a private content root. */
struct StoreFixture : ::testing::Test
{
    // The order matters on destruction: the store goes before the folders it reads from.
    TestContent content { "store" };
    SampleInstrumentStore store;
    CountingListener listener;

    StoreFixture()
    {
        store.setContentRoot (content.root);
        store.addListener (&listener);
    }

    // The listener is declared after the store and so is destroyed before it. It has to be
    // unregistered here, or the store would be left with a pointer to a dead object.
    ~StoreFixture() override { store.removeListener (&listener); }

    // Waits for the whole store, not just for `id`, which only picks the status to return. The
    // drain afterwards delivers messages still queued, so that states and listener counts are
    // final.
    ContentStatus settle (const juce::String& id)
    {
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! store.isBusy(); }, testing::hangLimitMs));
        testing::drainMessageLoop();
        return store.status (id);
    }

    void writeDescription (const juce::String& id, const juce::String& text)
    {
        content.folderOf (id).createDirectory();
        EXPECT_TRUE (content.folderOf (id).getChildFile ("instrument.json").replaceWithText (text));
    }
};

using SampleInstrumentStoreStates = StoreFixture;
using SampleInstrumentStoreLoading = StoreFixture;

/** Holds both of the store's workers in downloads that wait until release() (or the end of
    the holder), so that a load queued meanwhile is seen before it runs, however loaded the
    machine is. */
struct HeldWorkers
{
    // Each of the two installs takes one worker into the downloader, where it waits on the gate. A
    // load acquired after that has to stay queued.
    explicit HeldWorkers (SampleInstrumentStore& store)
    {
        // The future is shared because both workers wait on it. The downloader never looks at its
        // arguments, so nothing is fetched, and once released it reports a failure, so the held
        // installs bring no content.
        store.setDownloader ([gate = released.get_future().share()] (const juce::String&, const juce::File&, auto)
        {
            gate.wait();
            return json::object ({ { "success", false }, { "error", "held" } });
        });

        const auto definition = json::parse (juce::String (R"({"zones": [{"url": "https://127.0.0.1/held.wav", "note": 60}]})")).value;
        // An empty string means that the install was accepted.
        for (const auto* id : { "held-1", "held-2" })
            EXPECT_EQ (store.install (id, definition), "");
    }

    // A test may leave early on a failed assertion. The holder is a local of the test and goes
    // before the fixture's store, so the workers are let go before the store is torn down.
    ~HeldWorkers() { release(); }

    void release()
    {
        // A promise may be fulfilled only once, and release() runs again from the destructor after
        // a test has called it; the exchange lets only the first call through.
        if (std::exchange (holding, false))
            released.set_value();
    }

    std::promise<void> released;
    bool holding = true;
};

// One mono zone of silence. The buffer is cleared because setSize() does not do so by itself, and
// the threaded test expects the samples it reads to add up to exactly 0.0.
std::shared_ptr<instruments::SampleInstrumentData> recordOf (int frames)
{
    auto record = std::make_shared<instruments::SampleInstrumentData>();
    record->zones.emplace_back();
    record->zones.back().buffer.setSize (1, frames);
    record->zones.back().buffer.clear();
    return record;
}

/** A WAV whose header claims another sample rate. */
void claimRate (const juce::File& wav, juce::uint32 rate)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    // Searches for the chunk after the 12 bytes of the RIFF header instead of assuming its place.
    // The bound keeps the four bytes written below inside the data.
    for (size_t i = 12; i + 16 < bytes.getSize(); ++i)
        if (std::memcmp (data + i, "fmt ", 4) == 0)
        {
            // The rate lies 12 bytes after the start of the chunk's name: 4 for the name, 4 for
            // the size, 2 for the format and 2 for the channel count. It is stored low byte first,
            // so 0x80000000 becomes 00 00 00 80.
            for (int b = 0; b < 4; ++b)
                data[i + 12 + static_cast<size_t> (b)] = static_cast<char> ((rate >> (8 * b)) & 0xff);
            ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
            return;
        }
    FAIL() << "no fmt chunk";
}
} // namespace

//==============================================================================
TEST (SampleInstrumentStoreNames, FolderNamesAndRetiredIds)
{
    // Other characters become one underscore each, so "../up" turns into "___up" and cannot climb
    // out of the root. The u umlaut is two bytes in UTF-8 but one character, hence a single
    // underscore. Names are cut to 96 characters, and an empty id still gets a folder name.
    const std::pair<juce::String, juce::String> folders[] = {
        { "grand-piano", "grand-piano" },
        { "drum-kit:rx11-classic", "drum-kit_rx11-classic" },
        { "", "instrument" },
        { "../up", "___up" },
        { juce::String::repeatedString ("a", 200), juce::String::repeatedString ("a", 96) },
        { juce::String (juce::CharPointer_UTF8 ("fl\xc3\xbcgel horn")), "fl_gel_horn" },
    };
    for (const auto& [id, folder] : folders)
        EXPECT_EQ (SampleInstrumentStore::safeFolderName (id), folder) << id;
    EXPECT_EQ (SampleInstrumentStore::safeFolderName ("a:b"), SampleInstrumentStore::safeFolderName ("a_b")) << "they share a folder";

    // Several retired ids may lead to the same instrument. The match is case-sensitive, so
    // "Alto-Sax" comes back unchanged, as do ids that are not retired.
    const std::pair<const char*, const char*> ids[] = {
        { "strings-ensemble", "string-ensemble" }, { "synth-pad", "string-ensemble" }, { "alto-sax", "saxophone-alto" },
        { "nylon-guitar", "acoustic-guitar" }, { "Alto-Sax", "Alto-Sax" }, { "", "" }, { "grand-piano", "grand-piano" },
    };
    for (const auto& [id, canonical] : ids)
        EXPECT_EQ (instruments::canonicalSamplerInstrumentId (id), canonical) << id;

    EXPECT_TRUE (SampleInstrumentStore::defaultContentRoot().getFullPathName().endsWith ("Quillmoor Pro/Content/Instruments"));
}

TEST_F (SampleInstrumentStoreStates, LoadsOnceAndKeepsMissingAndFailedUntilAnInstall)
{
    content.writeInstrument ("piano", { { 60, 44100.0, 1, 0.1, 261.63, 0.5f } });
    // This description parses but lists no zones, which makes it a failure. An id without any
    // folder, like "gone" below, is only missing.
    writeDescription ("broken", R"({"zones": []})");

    // Asking for a status or a record starts no load, and neither does acquiring an empty id: the
    // state stays unknown.
    EXPECT_EQ (store.status ("never").state, State::unknown);
    EXPECT_EQ (store.get ("never"), nullptr);
    store.acquire ("");
    EXPECT_EQ (store.status ("").state, State::unknown);

    // Without the held workers the load could finish before the next lines look at it, and
    // "checking" would be seen only by luck.
    HeldWorkers held (store);
    store.acquire ("piano");
    EXPECT_EQ (store.status ("piano").state, State::checking);
    EXPECT_EQ (listener.calls["piano"], 1) << "announced at once on the message thread";
    store.acquire ("piano");
    EXPECT_EQ (listener.calls["piano"], 1) << "a second acquire starts nothing";

    held.release();
    const auto ready = settle ("piano");
    EXPECT_EQ (ready.state, State::ready);
    EXPECT_EQ (ready.progress, 1.0);
    ASSERT_NE (store.get ("piano"), nullptr);
    EXPECT_EQ (store.get ("piano")->id, "piano");
    // One call for "checking" and one for "ready"; the second acquire added none.
    EXPECT_EQ (listener.calls["piano"], 2);

    struct Case
    {
        const char* id;
        State state;
        const char* error;
    };
    for (const auto& c : { Case { "gone", State::missing, "" }, Case { "broken", State::failed, "The downloaded instrument is incomplete" } })
    {
        store.acquire (c.id);
        const auto status = settle (c.id);
        EXPECT_EQ (status.state, c.state) << c.id;
        EXPECT_EQ (status.error, juce::String (c.error)) << c.id;
        EXPECT_EQ (status.progress, 0.0) << c.id;
        EXPECT_EQ (store.get (c.id), nullptr) << c.id;

        // A started load would announce "checking" at once, as it did for the piano, so comparing
        // the count right after acquire() is enough and needs no wait.
        const auto calls = listener.calls[c.id];
        store.acquire (c.id);
        EXPECT_EQ (listener.calls[c.id], calls) << c.id << ": nothing starts again";
    }
}

TEST_F (SampleInstrumentStoreStates, ClosingRefusesNewLoadsAndEndsItsThreads)
{
    EXPECT_FALSE (store.isBusy());
    store.beginShutdown();
    // The second call checks that closing twice does no harm.
    store.beginShutdown();
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! store.isBusy(); }, testing::hangLimitMs));

    // A store that is closing answers straight away, with a final state and a single notification,
    // so nobody is left waiting for a load that will not run.
    store.acquire ("late");
    EXPECT_EQ (store.status ("late").state, State::missing);
    EXPECT_EQ (listener.calls["late"], 1);
}

TEST_F (SampleInstrumentStoreStates, QuittingWhileALoadRunsEndsWithinTheWait)
{
    // 100 stereo zones of 24000 frames come to 4.8 million samples, work enough that the shutdown
    // is likely to arrive while the load is under way.
    std::vector<ZoneSpec> zones;
    for (int i = 0; i < 100; ++i)
        zones.push_back ({ 20 + i, 48000.0, 2, 0.5, 200.0 + i, 0.5f });
    content.writeInstrument ("big", zones);

    store.acquire ("big");
    store.beginShutdown();
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! store.isBusy(); }, testing::hangLimitMs));
    testing::drainMessageLoop();

    // How far the load got depends on timing, so three outcomes are accepted: the result was never
    // delivered, the load finished first, or it was broken off with the closing message. What the
    // test insists on is that the store stops being busy.
    const auto status = store.status ("big");
    EXPECT_TRUE (status.state == State::checking || status.state == State::ready
                 || (status.state == State::failed && status.error == "Quillmoor is closing"))
        << ContentStatus::nameOf (status.state) << " " << status.error;
}

//==============================================================================
TEST_F (SampleInstrumentStoreLoading, HostileFoldersFailWithTheirMessageAndNothingElse)
{
    // A good WAV outside the content root. Several cases copy it or link to it, so that their
    // failure comes from the folder and not from the audio.
    const auto outside = testing::makeTempFolder ("outside");
    const auto wavOutside = outside.getChildFile ("zone.wav");
    ASSERT_TRUE (writeWav (wavOutside, zoneAudio ({ 60, 44100.0, 1, 0.1 }), 44100.0));
    const auto oneZone = R"({"zones": [{"note": 60, "file": "zone.wav"}]})";

    // `make` receives a path where nothing exists yet and builds the whole case there, so it can
    // also put a link in the folder's place.
    struct Case
    {
        const char* id;
        std::function<void (const juce::File& folder)> make;
        State state;
        juce::String error;
    };

    const juce::String incomplete = "The downloaded instrument is incomplete";
    const std::vector<Case> cases {
        { "no-description", [] (const juce::File& f) { f.createDirectory(); }, State::missing, {} },
        { "description-folder", [] (const juce::File& f) { f.getChildFile ("instrument.json").createDirectory(); }, State::missing, {} },
        { "unparseable", [] (const juce::File& f) { f.createDirectory(); f.getChildFile ("instrument.json").replaceWithText ("{zones"); },
          State::failed, incomplete },
        { "huge-description",
          [] (const juce::File& f)
          {
              // The padding alone is 2 << 20 = 2097152 characters, 2 MiB.
              f.createDirectory();
              f.getChildFile ("instrument.json").replaceWithText (R"({"zones": [], "pad": ")" + juce::String::repeatedString ("x", 2 << 20) + "\"}");
          },
          State::failed, incomplete },
        { "ten-thousand-zones",
          [&] (const juce::File& f)
          {
              // Every entry names the same short, readable file, so no single zone is at fault; it
              // is the list as a whole that is refused.
              f.createDirectory();
              wavOutside.copyFileTo (f.getChildFile ("zone.wav"));
              juce::StringArray zones;
              for (int i = 0; i < 10000; ++i)
                  zones.add (R"({"note": 60, "file": "zone.wav"})");
              f.getChildFile ("instrument.json").replaceWithText ("{\"zones\": [" + zones.joinIntoString (",") + "]}");
          },
          State::failed, incomplete },
        { "parent-zone",
          [&] (const juce::File& f)
          {
              // A name that leads to the parent folder instead of a file.
              f.createDirectory();
              f.getChildFile ("instrument.json").replaceWithText (R"({"zones": [{"note": 60, "file": ".."}]})");
          },
          State::failed, incomplete },
        { "folder-part",
          [&] (const juce::File& f)
          {
              f.getChildFile ("sub").createDirectory();
              wavOutside.copyFileTo (f.getChildFile ("sub/zone.wav"));
              // The raw literal keeps both backslashes and JSON reads them as one, so the zone's
              // name is sub\zone.wav. A zone has to be a plain file name, even though a real file
              // lies in the sub-folder.
              f.getChildFile ("instrument.json").replaceWithText (R"({"zones": [{"note": 60, "file": "sub\\zone.wav"}]})");
          },
          State::failed, incomplete },
        { "linked-zone",
          [&] (const juce::File& f)
          {
              f.createDirectory();
              // The link leads to a readable WAV, so following it would load the zone; it is
              // refused for being a link out of the folder.
              wavOutside.createSymbolicLink (f.getChildFile ("zone.wav"), true);
              f.getChildFile ("instrument.json").replaceWithText (oneZone);
          },
          State::failed, incomplete },
        { "linked-folder",
          [&] (const juce::File& f)
          {
              // Here the instrument's folder itself is the link. Its target holds a valid
              // description and a valid zone, so only the link can be the reason for the failure.
              outside.getChildFile ("instrument.json").replaceWithText (oneZone);
              outside.createSymbolicLink (f, true);
          },
          State::failed, incomplete },
        { "fifo-zone",
          [&] (const juce::File& f)
          {
              // Opening a FIFO for reading blocks until someone writes to it, and nobody does
              // here. The store has to notice the file's kind before it opens it, or the worker
              // would hang and settle() would run into its limit.
              f.createDirectory();
              ::mkfifo (f.getChildFile ("zone.wav").getFullPathName().toRawUTF8(), 0600);
              f.getChildFile ("instrument.json").replaceWithText (oneZone);
          },
          State::failed, incomplete },
        { "missing-zone",
          [&] (const juce::File& f)
          {
              // The description exists and only the zone is absent, so the state is failed;
              // missing is for a folder without a description file.
              f.createDirectory();
              f.getChildFile ("instrument.json").replaceWithText (oneZone);
          },
          State::failed, incomplete },
        { "absurd-rate",
          [&] (const juce::File& f)
          {
              f.createDirectory();
              wavOutside.copyFileTo (f.getChildFile ("zone.wav"));
              // The samples are intact but the header claims 2147483648 Hz. This case gets as far
              // as reading the file, so the error names it.
              claimRate (f.getChildFile ("zone.wav"), 0x80000000u);
              f.getChildFile ("instrument.json").replaceWithText (oneZone);
          },
          State::failed, "This sample could not be read (zone.wav)" },
        { "not-audio",
          [&] (const juce::File& f)
          {
              f.createDirectory();
              f.getChildFile ("zone.wav").replaceWithText ("<html>Not found</html>");
              f.getChildFile ("instrument.json").replaceWithText (oneZone);
          },
          State::failed, "This sample could not be read (zone.wav)" },
    };

    // One store serves all cases, so a folder that failed must not get in the way of the next. No
    // case may leave a record behind, not even a partial one.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        c.make (content.folderOf (c.id));
        store.acquire (c.id);
        const auto status = settle (c.id);
        EXPECT_EQ (status.state, c.state) << ContentStatus::nameOf (status.state);
        EXPECT_EQ (status.error, c.error);
        EXPECT_EQ (store.get (c.id), nullptr);
    }
}

TEST_F (SampleInstrumentStoreLoading, ZonesAreSortedCutToTwoChannelsAndSixtySecondsAndNormalised)
{
    const auto folder = content.folderOf ("shaped");
    folder.createDirectory();
    // The files are listed out of note order, and two share note 48, so the result shows both the
    // sorting and that equal notes keep their listed order: b, d, c, a.
    const std::pair<const char*, ZoneSpec> files[] = {
        { "a.wav", { 72, 44100.0, 1, 0.1, 440.0, 0.5f } },    { "b.wav", { 48, 44100.0, 4, 0.1, 220.0, 0.25f } },
        { "c.wav", { 60, 22050.0, 2, 0.1, 330.0, 0.25f } },   { "d.wav", { 48, 8000.0, 1, 90.0, 50.0, 0.25f } },
    };
    for (const auto& [name, spec] : files)
        ASSERT_TRUE (writeWav (folder.getChildFile (name), zoneAudio (spec), spec.rate));
    // The revision is written as a number and must come back as text. The entry for c.wav leaves
    // out its note.
    folder.getChildFile ("instrument.json")
        .replaceWithText (R"({"revision": 7, "defaultADSR": 3, "zones": [{"note": 72, "file": "a.wav"}, {"note": 48, "file": "b.wav"},
                             {"file": "c.wav"}, {"note": 48, "file": "d.wav"}]})");

    store.acquire ("shaped");
    ASSERT_EQ (settle ("shaped").state, State::ready);
    const auto data = store.get ("shaped");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->revision, "7");
    EXPECT_FALSE (data->hasDefaultADSR) << "a number is no envelope";
    ASSERT_EQ (data->zones.size(), 4u);

    const auto& z = data->zones;
    EXPECT_EQ (z[0].note, 48);
    EXPECT_EQ (z[0].buffer.getNumChannels(), 2) << "four channels: the first two";
    EXPECT_EQ (z[1].note, 48);
    // The file has 720000 frames, of which 480000 are kept.
    EXPECT_EQ (z[1].buffer.getNumSamples(), 60 * 8000) << "90 s: the first 60";
    EXPECT_EQ (z[1].sampleRate, 8000.0);
    EXPECT_EQ (z[2].note, 60) << "no note: 60";
    EXPECT_EQ (z[2].buffer.getNumChannels(), 2);
    EXPECT_EQ (z[3].note, 72);
    EXPECT_EQ (z[3].buffer.getNumChannels(), 1);
    // One gain serves the whole instrument, the inverse of its highest peak: 1 / 0.5 = 2. The
    // tolerance is there because the sampled sine need not hit its exact peak.
    EXPECT_NEAR (data->gain, 2.0f, 1.0e-3f) << "the loudest zone peaks near 0.5";
}

TEST (SampleInstrumentStoreDecoding, ADecodeThatWouldPassTheBudgetIsRefused)
{
    const auto folder = testing::makeTempFolder ("decode");
    const auto file = folder.getChildFile ("zone.wav");
    ASSERT_TRUE (writeWav (file, zoneAudio ({ 60, 44100.0, 2, 0.1 }), 44100.0));

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);
    // The budget counts samples over all channels: 0.1 s in stereo is 2 * 4410 = 8820. One less is
    // refused and marked as too large; exactly 8820 fits, so the limit is inclusive.
    const auto refused = instruments::folder::decodeZone (formats, file, 60, 2 * 4410 - 1);
    EXPECT_FALSE (refused.ok);
    EXPECT_TRUE (refused.tooLarge);
    const auto fits = instruments::folder::decodeZone (formats, file, 60, 2 * 4410);
    EXPECT_TRUE (fits.ok);
    EXPECT_EQ (fits.zone.buffer.getNumSamples(), 4410);
}

//==============================================================================
TEST (InstrumentSamplerHandOver, AReplacedRecordIsFreedOnlyOnceTheAudioSideLetsGo)
{
    // The counter covers the whole process, so the checks below compare with its value at the
    // start and not with zero.
    const auto before = instruments::SampleInstrumentData::liveRecords.load();
    {
        instruments::SampleHandOver<1> handOver;
        handOver.swapIn (0, recordOf (16));
        EXPECT_TRUE (handOver.hasNewRecord (0));
        // The audio side's step at a block start: name what it still drains, here nothing, then
        // take the new record.
        handOver.setDraining (0, nullptr);
        handOver.takePublished (0);
        const auto* first = handOver.active (0);

        handOver.swapIn (0, recordOf (16));
        EXPECT_EQ (handOver.retiredCount(), 1u) << "the audio side still names the first";
        EXPECT_TRUE (handOver.isReclaimScheduled());

        // The audio side drains the first while the second takes over.
        handOver.setDraining (0, first);
        handOver.takePublished (0);
        handOver.reclaimRetired();
        EXPECT_EQ (handOver.retiredCount(), 1u);
        // Two records live: the one being drained and the one now active.
        EXPECT_EQ (instruments::SampleInstrumentData::liveRecords.load(), before + 2);

        handOver.setDraining (0, nullptr);
        handOver.reclaimRetired();
        EXPECT_EQ (handOver.retiredCount(), 0u);
        EXPECT_FALSE (handOver.isReclaimScheduled());
        EXPECT_EQ (instruments::SampleInstrumentData::liveRecords.load(), before + 1);

        // Two swaps between blocks: the audio side only ever sees the last.
        handOver.swapIn (0, recordOf (16));
        handOver.swapIn (0, recordOf (16));
        const auto* last = handOver.current (0).get();
        handOver.setDraining (0, nullptr);
        handOver.takePublished (0);
        EXPECT_EQ (handOver.active (0), last);
        handOver.reclaimRetired();
        EXPECT_EQ (instruments::SampleInstrumentData::liveRecords.load(), before + 1) << "the unseen one and the old one are gone";
    }
    // Leaving the scope destroys the hand-over, which must free the record still published in it.
    EXPECT_EQ (instruments::SampleInstrumentData::liveRecords.load(), before);
}

TEST (InstrumentSamplerHandOver, SwappingEveryBlockWhileAnotherThreadRendersStaysSound)
{
    // Thirty seconds of 512-sample blocks at 48 kHz on a render thread, each block reading
    // every sample of the records it names, while this thread publishes a fresh record and
    // reclaims after every block. Run under the sanitizers, a use after free shows here.
    constexpr int blocks = 30 * 48000 / 512;
    const auto before = instruments::SampleInstrumentData::liveRecords.load();
    {
        instruments::SampleHandOver<4> handOver;
        std::atomic<int> rendered { 0 }, swapped { 0 };
        std::atomic<bool> stop { false };
        // A plain double will do, since only the render thread writes it and this thread reads it
        // after the join.
        double sum = 0.0;

        std::thread render ([&]
        {
            for (int b = 0; b < blocks && ! stop.load(); ++b)
            {
                // At most one block ahead of the swaps, so that one lands in every block.
                while (swapped.load() < b - 1)
                    std::this_thread::yield();

                for (int s = 0; s < 4; ++s)
                {
                    if (handOver.hasNewRecord (s))
                    {
                        // In every third block the replaced record is kept as draining and read
                        // on; in the others it is dropped at once, so both ways of letting go
                        // occur.
                        handOver.setDraining (s, b % 3 == 0 ? handOver.active (s) : nullptr);
                        handOver.takePublished (s);
                    }
                    // Reads through each record the audio side still names, which is where one
                    // freed too early would be touched. The remainder keeps the index in range:
                    // block 600 reads sample 88 of 512.
                    for (const auto* record : { handOver.active (s), handOver.draining (s) })
                        if (record != nullptr)
                            for (const auto& zone : record->zones)
                                sum += zone.buffer.getSample (0, b % zone.buffer.getNumSamples());
                    // A record put into draining in block 3 is let go in block 4, after that block
                    // has read it once more.
                    if (b % 3 == 1)
                        handOver.setDraining (s, nullptr);
                }
                rendered.store (b + 1);
            }
        });

        int seen = 0;
        while (rendered.load() < blocks)
        {
            // Swaps only after a further block has finished, and yields meanwhile instead of
            // publishing several records for the same block.
            if (rendered.load() == seen)
            {
                std::this_thread::yield();
                continue;
            }
            seen = rendered.load();
            handOver.swapIn (seen % 4, recordOf (512));
            handOver.reclaimRetired();
            // Stored last, because this is what lets the renderer go on: by then the new record is
            // published and the reclaim has run.
            swapped.store (seen);
        }

        // From here on this thread may act for the audio side and clear its draining slots, since
        // the renderer no longer touches them.
        render.join();
        // All records are silent, so any other sum would mean that memory was read which no longer
        // held a record.
        EXPECT_EQ (sum, 0.0);
        for (int s = 0; s < 4; ++s)
            handOver.setDraining (s, nullptr);
        handOver.reclaimRetired();
        // The renderer may have stopped before taking the last record of a slot. Its active one is
        // then already retired but still named, at most one for each of the four slots.
        EXPECT_LE (handOver.retiredCount(), 4u);
    }
    EXPECT_EQ (instruments::SampleInstrumentData::liveRecords.load(), before);
}
} // namespace quillmoor::plugintests
