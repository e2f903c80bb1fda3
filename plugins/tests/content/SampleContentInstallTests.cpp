/*
 * Installs sampled instruments from local test servers into a temporary content folder and checks
 * the files, states and messages that result. A definition goes to the store, which fetches each
 * zone through the fixture's downloader, writes the zone files and instrument.json, and reports
 * its state through a callback. Work carries on after install returns, so tests call settle before
 * they judge the outcome. The bridge tests send the same requests as JSON commands, and the
 * failure tests check that whatever was installed before survives.
 */
#include "plugins/instruments/SampleContentBridge.h"
#include "plugins/instruments/SampleContentInstall.h"
#include "plugins/tests/instruments/SampleContentTestSupport.h"
#include "services/FileSystemManager.h"
#include "services/net/HttpRequest.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using instruments::ContentStatus;
using instruments::SampleInstrumentStore;
using State = ContentStatus::State;
using services::testing::HostileServer;
using services::testing::TestCertificates;

/** The server's https address options for a TLS HostileServer. */
juce::StringArray tls (const TestCertificates& c, juce::StringArray arguments)
{
    // Only servers given these two options speak https; the plain server in the redirect test
    // leaves them out.
    arguments.addArray ({ "--tls-cert", c.serverCertificate.getFullPathName(), "--tls-key", c.serverKey.getFullPathName() });
    return arguments;
}

/** A store of the test's own that downloads through the file service, as the main
    window's does: 256 MB a zone file, https redirects only, every status recorded. */
struct InstallFixture : ::testing::Test
{
    TestCertificates certificates = TestCertificates::make();
    TestContent content { "installed" };
    juce::File served = testing::makeTempFolder ("served");
    // Declared before the store, so it is destroyed after it: the store's downloader calls into
    // this object.
    services::FileSystemManager files;
    SampleInstrumentStore store;
    std::vector<std::pair<juce::String, ContentStatus>> statuses;

    InstallFixture()
    {
        // The test servers' certificates come from this authority, so it has to be known before
        // the first https request. The setting is static and thus not limited to this fixture.
        net::HttpRequest::setExtraCertificateAuthority (certificates.authority);
        store.setContentRoot (content.root);
        store.setDownloader ([this] (const juce::String& url, const juce::File& destination, std::function<void (juce::int64, juce::int64)> progress)
        {
            services::DownloadOptions options;
            options.progress = std::move (progress);
            // The limit applies to each file, not to the whole instrument; the 300 MiB case below
            // runs into it.
            options.byteLimit = instruments::install::maxZoneBytes;
            return files.downloadFile (url, destination.getFullPathName(), options);
        });
        // Kept in order of delivery, which the progress test relies on.
        store.setStatusCallback ([this] (const juce::String& id, const ContentStatus& status) { statuses.emplace_back (id, status); });

        // The zones differ in note, sample rate and channel count, so an install covers mixed
        // material.
        for (const auto& [name, spec] : { std::pair { "a.wav", ZoneSpec { 48, 44100.0, 1, 0.3, 130.81, 0.5f } },
                                          std::pair { "b.wav", ZoneSpec { 60, 48000.0, 2, 0.3, 261.63, 0.4f } },
                                          std::pair { "c.wav", ZoneSpec { 72, 44100.0, 1, 0.3, 523.25, 0.25f } } })
            EXPECT_TRUE (writeWav (served.getChildFile (name), zoneAudio (spec), spec.rate));
        // Downloads without an error but is not audio, so it fails only when the sample is read.
        served.getChildFile ("page.html").replaceWithText ("<html><body>Not here</body></html>");
    }

    // Waits for the whole store, not only for `id`, which just selects the status returned. The
    // loop is drained afterwards because the last notifications may still be queued when the store
    // stops being busy.
    ContentStatus settle (const juce::String& id)
    {
        EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! store.isBusy(); }, testing::hangLimitMs));
        testing::drainMessageLoop();
        return store.status (id);
    }

    // `note` is a var so that tests can pass a fraction or a string as well as a whole number, and
    // `key` allows the alternative name "sampleUrl".
    static juce::var zone (const juce::String& url, const juce::var& note, const char* key = "url")
    {
        juce::DynamicObject::Ptr z = new juce::DynamicObject();
        z->setProperty (key, url);
        z->setProperty ("note", note);
        return juce::var (z.get());
    }

    // An empty revision is left out altogether, and the store then derives one from the zone
    // addresses.
    static juce::var definition (juce::Array<juce::var> zones, const juce::String& revision = {})
    {
        juce::DynamicObject::Ptr d = new juce::DynamicObject();
        if (revision.isNotEmpty())
            d->setProperty ("revision", revision);
        d->setProperty ("zones", zones);
        return juce::var (d.get());
    }
};

using SampleContentInstall = InstallFixture;

/** The name python gives a zone file: the same 64-bit text hash, computed independently. */
juce::String pythonZoneName (int note, int index, const juce::String& token, const juce::String& extension)
{
    // Each character gives h = 101 x h + c modulo 2^64, printed as 16 hex digits. For the token
    // "a" that is 97, or 0000000000000061.
    const auto finished = testing::runPython (
        { "-c", "import sys\nh = 0\nfor c in sys.argv[1]:\n    h = (101 * h + ord(c)) % (1 << 64)\nprint('%016x' % h)", token });
    return "zone-" + juce::String (note) + "-" + juce::String (index) + "-" + finished.output.trim() + "." + extension;
}
} // namespace

TEST (SampleContentNames, ZoneFileNamesAndExtensions)
{
    // Query and fragment are cut off first, so the dot in "?x.y" does not count, and case is
    // ignored. An address with no extension, or with one that is not accepted such as m4a, falls
    // back to wav.
    const std::pair<const char*, const char*> extensions[] = {
        { "https://h/x/a.WAV?sig=1#top", "wav" }, { "https://h/x/a.flac", "flac" }, { "https://h/x/a.m4a", "wav" },
        { "https://h/x/a.aiff", "aiff" },         { "https://h/x/", "wav" },        { "https://h/x/a.Mp3?x.y", "mp3" },
    };
    for (const auto& [url, extension] : extensions)
        EXPECT_EQ (instruments::install::extensionOf (url), extension) << url;

    // The hash covers only the token, here the address without its query, so "?v=2" leaves the
    // name unchanged.
    EXPECT_EQ (instruments::install::zoneFileName (64, 2, "https://h/piano/c4.ogg", "https://h/piano/c4.ogg?v=2"),
               pythonZoneName (64, 2, "https://h/piano/c4.ogg", "ogg"));
    EXPECT_EQ (instruments::install::textHash ("a"), 97u);
    // 101 x 97 + 98 = 9895.
    EXPECT_EQ (instruments::install::textHash ("ab"), 101u * 97u + 98u);
}

TEST_F (SampleContentInstall, TheBridgeAnswersAsThePageExpects)
{
    // Dereferences the answer directly, so it is meant for known methods only; the unknown one at
    // the end of the test is called without it.
    const auto call = [this] (const char* method, const juce::String& params)
    { return json::toString (*instruments::dispatchSampleContentBridgeCommand (store, method, juce::JSON::parse (params)), json::Layout::compact); };

    // A retired id is answered under the name the page sent, with its replacement's state.
    content.writeInstrument ("saxophone-alto", { { 60, 44100.0, 1, 0.1, 261.63, 0.5f } });
    // Asking for a status also starts the check of that instrument, which is why the first answer
    // may still be "checking".
    const auto first = juce::JSON::parse (call ("instruments.contentStatus", R"({"ids": ["alto-sax"]})"));
    ASSERT_EQ (first.size(), 1);
    EXPECT_EQ (first[0]["id"].toString(), "alto-sax");
    EXPECT_TRUE (first[0]["state"].toString() == "checking" || first[0]["state"].toString() == "ready") << "the load may already be over";
    settle ("saxophone-alto");
    EXPECT_EQ (store.status ("saxophone-alto").state, State::ready);
    // The empty id gets no entry in the answer, so two ids give one result.
    EXPECT_EQ (call ("instruments.contentStatus", R"({"ids": ["alto-sax", ""]})"), R"([{"id":"alto-sax","state":"ready","progress":1}])");
    EXPECT_EQ (call ("instruments.contentStatus", "{}"), "[]");

    juce::StringArray many;
    // 70 ids are sent and 64 are answered, so i63 is the last one looked up and i64 the first one
    // left alone.
    for (int i = 0; i < 70; ++i)
        many.add ("\"i" + juce::String (i) + "\"");
    EXPECT_EQ (juce::JSON::parse (call ("instruments.contentStatus", "{\"ids\": [" + many.joinIntoString (",") + "]}")).size(), 64);
    EXPECT_EQ (store.status ("i63").state != State::unknown, true);
    EXPECT_EQ (store.status ("i64").state, State::unknown) << "only the answered ids are asked for";
    // Lets the checks of all 64 ids finish, not just that of i0, before the test goes on.
    settle ("i0");

    // The connection mark shows only on what is missing or failed, under either name.
    EXPECT_EQ (call ("instruments.setContentNeedsConnection", R"({"id": "nylon-guitar", "needsConnection": true})"), "{}");
    // Nothing was written for this instrument, so its check ends as missing. The mark was set
    // under the retired name before the check, and it must show under both names afterwards.
    store.acquire ("acoustic-guitar");
    settle ("acoustic-guitar");
    EXPECT_EQ (call ("instruments.contentStatus", R"({"ids": ["nylon-guitar", "acoustic-guitar"]})"),
               R"([{"id":"nylon-guitar","state":"missing","progress":0,"needsConnection":true},{"id":"acoustic-guitar","state":"missing","progress":0,"needsConnection":true}])");
    // The mark is accepted for an instrument that is ready, but its answer does not show it.
    call ("instruments.setContentNeedsConnection", R"({"id": "saxophone-alto", "needsConnection": true})");
    EXPECT_EQ (call ("instruments.contentStatus", R"({"ids": ["saxophone-alto"]})"), R"([{"id":"saxophone-alto","state":"ready","progress":1}])");
    // Leaving out needsConnection counts as false and clears the mark.
    call ("instruments.setContentNeedsConnection", R"({"id": "acoustic-guitar"})");
    EXPECT_EQ (call ("instruments.contentStatus", R"({"ids": ["acoustic-guitar"]})"), R"([{"id":"acoustic-guitar","state":"missing","progress":0}])");

    // An unknown method gives no value at all, which is different from an empty answer.
    EXPECT_FALSE (instruments::dispatchSampleContentBridgeCommand (store, "instruments.somethingElse", {}).has_value());
}

TEST_F (SampleContentInstall, ThreeZonesArriveWithRisingProgressAndAnExactDescription)
{
    HostileServer server (tls (certificates, { "--mode", "dir", "--dir", served.getFullPathName() }));
    ASSERT_TRUE (server.started());

    // Leftovers of a killed install and of an older revision: swept once this one is saved.
    const auto folder = content.folderOf ("piano");
    folder.createDirectory();
    // One leftover looks like a partial download and the other like a finished zone that the new
    // description does not name. Both have to go.
    folder.getChildFile ("zone-60-0-00000000deadbeef.wav.part-5a5a").replaceWithText ("half");
    folder.getChildFile ("zone-1-9-0000000000000000.wav").replaceWithText ("old");

    juce::DynamicObject::Ptr adsr = new juce::DynamicObject();
    adsr->setProperty ("attack", 20);
    // The three zones vary the input: a plain address, one with a query under the other key, and a
    // fractional note that is cut down to 72.
    auto wanted = definition ({ zone (server.url ("/a.wav"), 48), zone (server.url ("/b.wav?token=1"), 60, "sampleUrl"), zone (server.url ("/c.wav"), 72.9) });
    wanted.getDynamicObject()->setProperty ("defaultADSR", juce::var (adsr.get()));

    EXPECT_EQ (store.install ("piano", wanted), "");
    ASSERT_FALSE (statuses.empty());
    // No message loop has run since the install call, so this status must have been reported from
    // within it.
    EXPECT_EQ (statuses.back().second.state, State::downloading) << "announced at once";

    const auto final = settle ("piano");
    ASSERT_EQ (final.state, State::ready) << final.error;
    double last = 0.0;
    // Progress is compared only between downloading steps that differ. `last` starts at 0, so the
    // first step above 0 must also be large enough.
    for (const auto& [id, status] : statuses)
    {
        EXPECT_EQ (id, "piano");
        // A notification reports the status when it is delivered, so one may repeat.
        if (status.state != State::downloading || status.progress == 0.0 || status.progress == last)
            continue;
        EXPECT_GE (status.progress - last, 0.019) << "progress steps are visible";
        last = status.progress;
    }
    // The downloads fill the bar up to 0.95; a busy message thread may deliver the last of
    // those steps only once the install has already finished.
    EXPECT_GT (last, 0.0);
    // The small margin only absorbs rounding in double.
    EXPECT_LE (last, 0.95 + 1.0e-9);
    EXPECT_EQ (statuses.back().second.state, State::ready);
    EXPECT_EQ (statuses.back().second.progress, 1.0);

    // With no revision given, it is the hash of the addresses without their queries, joined by
    // "|". Unlike the hash in a zone name, this hex text is not padded to 16 digits.
    const auto revision = juce::String::toHexString (static_cast<juce::int64> (instruments::install::textHash (
        server.url ("/a.wav") + "|" + server.url ("/b.wav") + "|" + server.url ("/c.wav"))));
    // Note and position in the list are both part of the name. The second token has no "?token=1",
    // so a changed query alone would keep the same file name.
    const juce::String names[] = { pythonZoneName (48, 0, server.url ("/a.wav"), "wav"), pythonZoneName (60, 1, server.url ("/b.wav"), "wav"),
                                   pythonZoneName (72, 2, server.url ("/c.wav"), "wav") };
    // The whole folder is compared, so this also proves that both leftovers are gone.
    EXPECT_EQ (services::testing::namesIn (folder), juce::StringArray (juce::String ("instrument.json"), names[0], names[1], names[2]));

    // The file is compared character by character, so key order, indentation and CRLF line ends
    // are all fixed. The notes appear as whole numbers and the files by bare name.
    const auto expected = "{\r\n  \"version\": 1,\r\n  \"id\": \"piano\",\r\n  \"revision\": \"" + revision
                          + "\",\r\n  \"defaultADSR\": {\r\n    \"attack\": 20\r\n  },\r\n  \"zones\": [\r\n    {\r\n      \"note\": 48,\r\n      \"file\": \""
                          + names[0] + "\"\r\n    },\r\n    {\r\n      \"note\": 60,\r\n      \"file\": \"" + names[1]
                          + "\"\r\n    },\r\n    {\r\n      \"note\": 72,\r\n      \"file\": \"" + names[2] + "\"\r\n    }\r\n  ]\r\n}";
    EXPECT_EQ (folder.getChildFile ("instrument.json").loadFileAsString(), expected);

    const auto data = store.get ("piano");
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->revision, revision);
    EXPECT_TRUE (data->hasDefaultADSR);
    EXPECT_EQ (data->attack, 20.0f);

    // The same revision again: accepted, nothing queued, nothing announced.
    const auto announced = statuses.size();
    // Counted before the repeated call, so any extra notification or request would show as a
    // difference.
    const auto requests = server.requests().size();
    EXPECT_EQ (store.install ("piano", wanted), "");
    EXPECT_FALSE (store.isBusy());
    EXPECT_EQ (statuses.size(), announced);
    EXPECT_EQ (server.requests().size(), requests);
}

TEST_F (SampleContentInstall, RefusedDefinitionsChangeNothing)
{
    juce::Array<juce::var> tooMany;
    // A list of 129 zones is refused with the same message as an empty one.
    for (int i = 0; i < 129; ++i)
        tooMany.add (zone ("https://127.0.0.1:1/a.wav", 60));

    struct Case
    {
        juce::String id;
        juce::var definition;
        juce::String error;
    };
    // The addresses are never contacted: each definition is turned down before a download starts.
    // Plain http is refused, a note given as the text "60" is not converted, and 128 and -1 lie
    // just outside the range 0 to 127.
    const std::vector<Case> cases {
        { "", definition ({ zone ("https://127.0.0.1:1/a.wav", 60) }), "No instrument id" },
        { "x", juce::var(), "The instrument has no samples to download" },
        { "x", definition ({}), "The instrument has no samples to download" },
        { "x", definition (tooMany), "The instrument has no samples to download" },
        { "x", definition ({ zone ("http://127.0.0.1:1/a.wav", 60) }), "The instrument's sample address is not usable" },
        { "x", definition ({ zone ("https://127.0.0.1:1/a.wav", "60") }), "The instrument's sample address is not usable" },
        { "x", definition ({ zone ("https://127.0.0.1:1/a.wav", 128) }), "The instrument's sample note is out of range" },
        { "x", definition ({ zone ("https://127.0.0.1:1/a.wav", -1) }), "The instrument's sample note is out of range" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (store.install (c.id, c.definition), c.error);
        // A refusal is returned to the caller and leaves no failed state behind, unlike an install
        // that fails while it downloads.
        EXPECT_EQ (store.status (c.id).state, State::unknown);
    }
    EXPECT_TRUE (statuses.empty());
    EXPECT_EQ (services::testing::namesIn (content.root), juce::StringArray());

    // Through the bridge command, with its answer shape.
    EXPECT_EQ (json::toString (*instruments::dispatchSampleContentBridgeCommand (store, "instruments.installContent", juce::var()), json::Layout::compact),
               R"({"started":false,"error":"No instrument id"})");
}

TEST_F (SampleContentInstall, AFailedInstallKeepsTheInstrumentThatWasThere)
{
    HostileServer good (tls (certificates, { "--mode", "dir", "--dir", served.getFullPathName() }));
    ASSERT_TRUE (good.started());
    // Revision "1" is the state that each failed update below must leave in place.
    ASSERT_EQ (store.install ("keep", definition ({ zone (good.url ("/a.wav"), 48) }, "1")), "");
    ASSERT_EQ (settle ("keep").state, State::ready);
    const auto folder = content.folderOf ("keep");
    // The file names and the description are noted now and compared after each failure.
    const auto before = services::testing::namesIn (folder);
    const auto description = folder.getChildFile ("instrument.json").loadFileAsString();

    HostileServer cut (tls (certificates, { "--mode", "truncate", "--length", "200000" }));
    // 300 << 20 is 314572800 bytes, more than a single zone may have.
    HostileServer huge (tls (certificates, { "--mode", "zeros", "--length", juce::String (300 << 20) }));
    // Serves the same good file over http, so the redirect case can fail only because of the
    // change of scheme, not because of the content.
    HostileServer plain ({ "--mode", "dir", "--dir", served.getFullPathName() });
    HostileServer downgrade (tls (certificates, { "--mode", "redirect", "--location", plain.url ("/a.wav") }));

    struct Case
    {
        const char* name;
        juce::String url;
        juce::String errorStart;
    };
    // Only the start of each message is compared, since the rest varies with the file's hash or
    // the network error. "zone-60-1-" is note 60 at position 1, the second zone.
    const Case cases[] = {
        { "an HTML page", good.url ("/page.html"), "This sample could not be read (zone-60-1-" },
        { "a cut connection", cut.url ("/a.wav"), "The download failed: " },
        { "a 300 MiB file", huge.url ("/a.wav"), "The download failed: The file is larger than the download limit" },
        { "a redirect to http", downgrade.url ("/a.wav"), "The download failed: " },
    };

    // Each attempt needs a new number: a revision that is already installed is accepted without
    // doing any work, and nothing would fail.
    int revision = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first zone is already there; the second one fails.
        const auto next = definition ({ zone (good.url ("/a.wav"), 48), zone (c.url, 60) }, juce::String (revision++));
        // The definition itself is valid, so install accepts it with an empty string; the failure
        // appears only in the status after settle.
        ASSERT_EQ (store.install ("keep", next), "");
        const auto status = settle ("keep");
        EXPECT_EQ (status.state, State::failed);
        EXPECT_TRUE (status.error.startsWith (c.errorStart)) << status.error;
        // The loaded instrument and the description on disk are checked separately, because a
        // failed update must replace neither.
        ASSERT_NE (store.get ("keep"), nullptr) << "the earlier instrument still plays";
        EXPECT_EQ (store.get ("keep")->revision, "1");
        EXPECT_EQ (folder.getChildFile ("instrument.json").loadFileAsString(), description);

        // Nothing of the failed zone stays; the first zone's file was kept and reused.
        auto names = services::testing::namesIn (folder);
        // The kept zone has the same address, note and position as in revision "1", and therefore
        // the same file name, so the list must match exactly.
        EXPECT_EQ (names, before);
    }
}
} // namespace quillmoor::plugintests
