// Sample content beside the tools a user would compare it with: loading an instrument of 30
// zones (10 s stereo 48 kHz FLAC each) against sox decoding the same files, and installing
// 30 zone files of 5 MB from an https server on 127.0.0.1 against curl fetching them.
//
// Run from build/benchmarks: the files are made with sox in a home of its own there, the
// server is services/tests/hostile_server.py under Debian's Python with an openssl-made
// certificate authority.
#include "foundation/Json.h"
#include "plugins/instruments/SampleInstrumentStore.h"
#include "services/FileSystemManager.h"
#include "services/net/HttpRequest.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using quillmoor::instruments::ContentStatus;
using quillmoor::instruments::SampleInstrumentStore;

// The folder is set up on the first call, and later calls return the same one.
const juce::File& home()
{
    static const juce::File folder (quillmoor::testing::useBenchmarkHome ("sample-content-bench-home").string());
    return folder;
}

// QUILLMOOR_SOURCE_DIR takes precedence. Without it the checkout is taken to be two levels above
// the working directory, which holds when running from build/benchmarks.
juce::File checkout()
{
    if (const auto* source = std::getenv ("QUILLMOOR_SOURCE_DIR"))
        return juce::File (source);
    return juce::File::getCurrentWorkingDirectory().getParentDirectory().getParentDirectory();
}

// Seconds on a clock that never steps back; only the difference between two readings means
// anything.
double now()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// True only if the program started, ended within the timeout and returned 0. The 0 passed to start
// means that its output isn't captured.
bool run (const juce::StringArray& arguments, int timeoutMs = 600000)
{
    juce::ChildProcess child;
    return child.start (arguments, 0) && child.waitForProcessToFinish (timeoutMs) && child.getExitCode() == 0;
}

/** Waits, delivering the store's notifications, until the instrument is no longer being
    checked, loaded or installed; answers its state. */
ContentStatus::State settle (SampleInstrumentStore& store, const juce::String& id)
{
    for (;;)
    {
        // Both conditions are needed: the store must be idle and this instrument must have left
        // its passing states. The state returned may still be a failure, so callers compare it
        // with `ready`.
        const auto state = store.status (id).state;
        if (! store.isBusy() && state != ContentStatus::State::checking && state != ContentStatus::State::downloading)
            return state;
        // Dispatches messages for about a millisecond before looking again, so this has to run on
        // the message thread. A measured time can include that much waiting.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

/** Seconds per iteration of ours and of the other tool, and their ratio. */
void report (benchmark::State& state, double ours, double theirs, const std::string& tool, const std::string& Tool)
{
    // The two spellings serve the counter names: "sox" gives soxSeconds and "Sox" gives
    // ratioToSox. The ratio needs no division by the passes, and below 1 means that ours was
    // quicker.
    const auto n = static_cast<double> (state.iterations());
    state.counters["oursSeconds"] = ours / n;
    state.counters[tool + "Seconds"] = theirs / n;
    state.counters["ratioTo" + Tool] = ours / theirs;
}

/** `count` files made by `sox -n <format...> <file> synth <seconds> sine <hz>`. */
juce::Array<juce::File> soxFiles (const juce::File& folder, int count, const juce::StringArray& format, const juce::String& extension, double seconds)
{
    folder.createDirectory();
    juce::Array<juce::File> files;
    for (int i = 0; i < count; ++i)
    {
        const auto file = folder.getChildFile ("z" + juce::String (i) + "." + extension);
        // Files from an earlier run are kept, whatever their format or length. After changing
        // either, empty the folder, or the old files will be measured.
        if (! file.existsAsFile())
        {
            juce::StringArray arguments { "sox", "-n" };
            arguments.addArray (format);
            // The pitch climbs in steps of 110 Hz from 110 to 1320 and starts again at every
            // twelfth file, so file 12 sounds like file 0.
            arguments.addArray ({ file.getFullPathName(), "synth", juce::String (seconds), "sine", juce::String (110.0 * (1 + i % 12)) });
            run (arguments);
        }
        files.add (file);
    }
    return files;
}

//==============================================================================
void instrumentLoadAgainstSox (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto root = home().getChildFile ("content");
    // The samples and instrument.json have to lie in the folder name that the store derives from
    // the id, under the root given to setContentRoot.
    const auto folder = root.getChildFile (SampleInstrumentStore::safeFolderName ("bench-flac"));
    const auto files = soxFiles (folder, 30, { "-r", "48000", "-c", "2", "-b", "16" }, "flac", 10.0);

    juce::Array<juce::var> zones;
    // Each file gets a note of its own, two apart: 36 for the first and 94 for the thirtieth.
    for (int i = 0; i < files.size(); ++i)
        zones.add (quillmoor::json::object ({ { "note", 36 + 2 * i }, { "file", files[i].getFileName() } }));
    folder.getChildFile ("instrument.json")
        .replaceWithText (quillmoor::json::toString (quillmoor::json::object ({ { "version", 1 }, { "id", "bench-flac" }, { "zones", zones } })));

    double ours = 0.0, sox = 0.0;
    for (auto _ : state)
    {
        {
            // A new store for every pass, so that nothing loaded by the one before is still held.
            // It is destroyed after `ours` has been added up, so its teardown isn't in our figure.
            SampleInstrumentStore store;
            store.setContentRoot (root);
            const auto start = now();
            store.acquire ("bench-flac");
            if (settle (store, "bench-flac") != ContentStatus::State::ready)
                state.SkipWithError ("the instrument did not load");
            ours += now() - start;
        }

        state.PauseTiming();
        const auto soxStart = now();
        // One sox process after another, each decoding a whole file to floats that are thrown
        // away; starting 30 processes is part of its time.
        for (const auto& file : files)
            run ({ "sox", file.getFullPathName(), "-t", "f32", "/dev/null" });
        sox += now() - soxStart;
        state.ResumeTiming();
    }
    report (state, ours, sox, "sox", "Sox");
}
BENCHMARK (instrumentLoadAgainstSox)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();

//==============================================================================
/** services/tests/hostile_server.py serving a folder over TLS, killed when it goes. */
class Server
{
public:
    // Starts the server and returns once it has printed its first line, from which the port is
    // taken: a line ending in "port 40123" gives 40123. url() depends on that number.
    Server (const juce::File& folder, const juce::File& certificate, const juce::File& key)
    {
        child.start (juce::StringArray { "/usr/bin/python3", checkout().getChildFile ("services/tests/hostile_server.py").getFullPathName(), "--mode", "dir",
                                         "--dir", folder.getFullPathName(), "--tls-cert", certificate.getFullPathName(), "--tls-key", key.getFullPathName() },
                     juce::ChildProcess::wantStdOut);
        juce::String text;
        char c = 0;
        // Read one byte at a time to stop right at the newline; asking for more could wait for
        // output that doesn't come while the server is running.
        while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
            text += c;
        port = text.fromFirstOccurrenceOf ("port ", false, false).getIntValue();
    }

    ~Server() { child.kill(); }

    juce::String url (const juce::String& name) const { return "https://127.0.0.1:" + juce::String (port) + "/" + name; }

private:
    juce::ChildProcess child;
    int port = 0;
};

void installAgainstCurl (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto served = home().getChildFile ("served");
    // 27.3 s of float mono at 48 kHz: 5.2 MB a file.
    const auto files = soxFiles (served, 30, { "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32" }, "wav", 27.3);

    const auto tls = home().getChildFile ("tls");
    tls.createDirectory();
    const auto certificate = tls.getChildFile ("server.pem"), key = tls.getChildFile ("server.key");
    if (! certificate.existsAsFile())
        run ({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
               "-keyout", key.getFullPathName(), "-out", certificate.getFullPathName() });
    // The certificate is self-signed, so it is its own authority: our downloader is told of it
    // here and curl through --cacert.
    quillmoor::net::HttpRequest::setExtraCertificateAuthority (certificate);
    Server server (served, certificate, key);

    quillmoor::services::FileSystemManager fileService;
    const auto root = home().getChildFile ("installed");
    const auto curlFolder = home().getChildFile ("curl");
    juce::Array<juce::var> zones;
    juce::StringArray curl { "curl", "-s", "--fail", "--cacert", certificate.getFullPathName() };
    // The URLs contain the server's port, so this can be done only after the Server has been
    // constructed. curl gets all 30 files as pairs of -o and URL in one command, so it starts only
    // once.
    for (int i = 0; i < files.size(); ++i)
    {
        zones.add (quillmoor::json::object ({ { "url", server.url (files[i].getFileName()) }, { "note", 36 + 2 * i } }));
        curl.addArray ({ "-o", curlFolder.getChildFile (files[i].getFileName()).getFullPathName(), server.url (files[i].getFileName()) });
    }

    double ours = 0.0, curls = 0.0;
    int round = 0;
    for (auto _ : state)
    {
        {
            // The installed files are removed and the id changes with each pass, bench-install-1
            // and then bench-install-2, so that every install has to download everything again.
            root.deleteRecursively();
            SampleInstrumentStore store;
            store.setContentRoot (root);
            // The store calls this for its downloads. It refers to fileService, which is declared
            // outside the loop and so outlives every store.
            store.setDownloader ([&fileService] (const juce::String& url, const juce::File& destination, std::function<void (juce::int64, juce::int64)> progress)
            {
                quillmoor::services::DownloadOptions options;
                options.progress = std::move (progress);
                // 256 shifted left by 20 is 268435456 bytes, well above the 5.2 MB of a served
                // file.
                options.byteLimit = juce::int64 (256) << 20;
                return fileService.downloadFile (url, destination.getFullPathName(), options);
            });
            const auto id = "bench-install-" + juce::String (++round);
            const auto start = now();
            // Text returned by install counts as a refusal, and settle is then not called;
            // otherwise the wait goes on until the instrument has been installed or has failed.
            if (store.install (id, quillmoor::json::object ({ { "zones", zones } })).isNotEmpty() || settle (store, id) != ContentStatus::State::ready)
                state.SkipWithError ("the install did not complete");
            ours += now() - start;
        }

        state.PauseTiming();
        // Emptied before the clock starts, so curl writes new files in each pass and the deletion
        // isn't charged to it.
        curlFolder.deleteRecursively();
        curlFolder.createDirectory();
        const auto curlStart = now();
        if (! run (curl))
            state.SkipWithError ("curl failed");
        curls += now() - curlStart;
        state.ResumeTiming();
    }
    report (state, ours, curls, "curl", "Curl");
    // Only the downloaded copies go; the served files and the certificate stay in the benchmark's
    // home for the next run.
    root.deleteRecursively();
    curlFolder.deleteRecursively();
}
// Wall-clock time, because much of the work is done in other processes, whose CPU time the library
// wouldn't count here.
BENCHMARK (installAgainstCurl)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
} // namespace
