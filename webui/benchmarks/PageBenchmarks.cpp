// The web application's figures, measured with requestAnimationFrame timing in the program's
// own web view (the end-to-end harness, with the benchmark page of webui/benchmarks/page: the
// real screens on synthetic native data):
//
//   Timeline*      64 tracks of 1,000 regions with waveforms, scrolled and zoomed by wheel
//                  events, one a frame: the frame interval (the reported time) and the script
//                  time of each frame
//   EmptyCanvas    a canvas of the timeline's size filled every frame and nothing else: what
//                  the web view's own drawing and compositing cost, the floor of the above
//   MeterStrips    65 meter strips (64 tracks and the master) fed 30 meter frames a second:
//                  the script time from each push to its meters drawn (and with 4 buses
//                  that every track sends to, the strips' Sends sections shown)
//   RegionListDelta  one upsert applied to a list of 10,000 regions, as a function alone and
//                  as a push to the open arrange view
//   RegionListRemoval  one region deleted from such a list (a delta with the order of all
//                  the others) as a push to the open arrange view
//   PianoRoll*     the MIDI editor over a region of 10,000 notes, all in view: scrolled and
//                  zoomed by wheel events, and 2,500 selected notes dragged, one move a frame
//   NoteEditToTheRegionList  one note dragged in that region: from pointer up until the
//                  region list holds the edit (the command's reply and its list delta)
//   SmfParse       a 1 MB standard MIDI file (about 150,000 events) read by the page's
//                  parser, and the same file listed by midicsv, side by side
//   TraceLog*      the Diagnostics window's trace log of 10,000 lines: from choosing its tab
//                  to the first frame that shows its rows, and scrolled 48 px a frame
//   UploadBody     the upload body of an 800 KB crash report, built by the page
//   Undo*          the page's undo history over an in-page model of the native lists:
//                  recording a one-region move on 64 tracks of 1,000 regions (the track's
//                  scope taken before and read back after) and undoing it, and undoing the
//                  deletion of a track of 500 regions, 4 sends and 4 lanes of 1,000 points
//   PasteOf200Regions  200 copied regions pasted as one undo step over that model
//   LaneDrag       a point of a lane of 10,000 points (all in view) dragged, one move a
//                  frame: the script time of each frame; beside it, the real program's
//                  round trip of "automation.setLane" with that lane (its re-apply)
//   TouchWrite     a Touch write pass on a fader while the real program plays on JACK: the
//                  round trip of each "automation.setLaneDuringWrite" over 60 s (shorter
//                  with QUILLMOOR_TOUCH_WRITE_SECONDS)
//   ArrangeViewPlaying  the arrange view of those 64 tracks with the mixer's strips below,
//                  playing: the playhead moving, meter frames every 32 ms and the transport
//                  every 192 ms pushed as the native side pushes them; the frame interval
//   BridgeRoundTrips  1,000 sequential "transport.getState" calls to the program itself, its
//                  16 ms publishing loop running: each call's time as the page sees it (the
//                  page's clock counts whole milliseconds)
//   MainBundle     the main script bundle's size, gzipped
//
// And the real program with its compiled-in page, started afresh for each iteration:
//
//   LastTimeCard*  50 reports of an earlier run in the queue: from "frontend reported ready"
//                  to the page showing its "Last time" card
//   FrontendBoot*  the start's "frontend boot" phase with those 50 reports queued and with
//                  none (the page reads the queue only after its first frame)
//   BridgeCallsAfterStartUp  bridge calls from "frontend reported ready" on for 10 s, one
//                  every 5 ms after the one before answered: the slowest call of each start
//                  (the iteration's time), and the spread over all starts
//
// Needs a display and, for the runs against the playing program, a JACK server:
// scripts/page-benchmarks.sh builds it and runs it on a private Xvfb and JACK dummy server.
#include "app/tests/AppHarness.h"
#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using quillmoor::testing::AppHarness;

/** The page's session: its clips, each with a peaks file in the program's data folder. */
constexpr int clipCount = 8;
constexpr double peakIntervalMs = 20.0;

/** This process's own HOME under the build folder, so the program's folders never reach the
    real home or the shared /tmp. */
void useOwnHome()
{
    const auto homes = quillmoor::testing::buildFolder().getChildFile ("benchmarks/page-benchmark-homes");
    homes.createDirectory();
    const auto home = homes.getNonexistentChildFile ("home", {}, false);
    home.getChildFile ("tmp").createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", home.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
}

/** A stereo peaks file as "audio.writePeaksFile" writes one: a few seconds of a pulsing tone. */
juce::String peaksJson (int clip, double durationMs)
{
    juce::Array<juce::var> mins, maxes, minsRight, maxesRight;
    for (int i = 0; i < static_cast<int> (durationMs / peakIntervalMs); ++i)
    {
        const auto level = 0.1 + 0.8 * std::abs (std::sin (i * 0.05 + clip)) * (0.6 + 0.4 * std::sin (i * 0.37));
        mins.add (-level);
        maxes.add (level * 0.95);
        minsRight.add (-level * 0.9);
        maxesRight.add (level * 0.85);
    }
    auto* peaks = new juce::DynamicObject();
    peaks->setProperty ("waveformPeakMins", mins);
    peaks->setProperty ("waveformPeakMaxes", maxes);
    peaks->setProperty ("waveformPeakMinsRight", minsRight);
    peaks->setProperty ("waveformPeakMaxesRight", maxesRight);
    peaks->setProperty ("waveformPeakIntervalMs", peakIntervalMs);
    peaks->setProperty ("durationMs", durationMs);
    return juce::JSON::toString (juce::var (peaks), true);
}

/** The program with the benchmark page, started once for every benchmark of the run; each
    page run is made once and its samples kept. */
class PageSession
{
public:
    /** The screens on the synthetic session. */
    static PageSession& get()
    {
        static PageSession session (Kind::synthetic);
        return session;
    }

    /** The program on the JACK server named by JACK_DEFAULT_SERVER, a session open with the
        stereo tracks "1" (in Touch) and "2": the runs against the real native side. */
    static PageSession& onJack()
    {
        static PageSession session (Kind::onJack);
        return session;
    }

    /** A bridge request to the program; void when it failed. */
    juce::var call (const juce::String& method, const juce::var& params = {})
    {
        return failure.isEmpty() ? app->callForValue (method, params, 60000) : juce::var();
    }

    /** The problem that stopped the session, empty when it runs. */
    const juce::String& problem() const { return failure; }

    /** The result of the page's run `name` ({"intervalMs", "scriptMs"} or {"scriptMs"}). */
    juce::var run (const juce::String& name)
    {
        if (failure.isNotEmpty())
            return {};
        if (const auto found = results.find (name); found != results.end())
            return found->second;

        const auto quoted = juce::JSON::toString (name);
        if (app->evaluate ("window.__pageBench.start(" + quoted + ")", 60000).value_or (false) != juce::var (true))
            return fail ("the page did not start " + name);

        for (const auto deadline = juce::Time::getMillisecondCounter() + 300000u; juce::Time::getMillisecondCounter() < deadline;)
        {
            const auto result = app->evaluate ("window.__pageBench.result(" + quoted + ")", 30000);
            if (result.has_value() && result->isObject())
            {
                if (result->hasProperty ("error"))
                    return fail (name + ": " + result->getProperty ("error", {}).toString());
                return results[name] = *result;
            }
            juce::Thread::sleep (250);
        }
        return fail (name + " did not finish");
    }

    /** A text the page's script answers (empty on a failure). */
    juce::String evaluate (const juce::String& script)
    {
        return failure.isEmpty() ? app->evaluate (script, 60000).value_or (juce::var()).toString() : juce::String();
    }

    /** The timeline canvas: {"width", "height", "ratio"}. */
    juce::var geometry() { return failure.isEmpty() ? app->evaluate ("window.__pageBench.geometry()").value_or (juce::var()) : juce::var(); }

private:
    enum class Kind
    {
        synthetic,
        onJack
    };

    explicit PageSession (Kind kind)
    {
        if (! AppHarness::isDisplayAvailable())
        {
            failure = "no display: run scripts/page-benchmarks.sh";
            return;
        }
        static const bool ownHome = (useOwnHome(), true);
        juce::ignoreUnused (ownHome);

        const auto page = quillmoor::testing::buildFolder().getChildFile ("webui/bench-page");
        if (! page.getChildFile ("index.html").existsAsFile())
        {
            failure = "no benchmark page in " + page.getFullPathName();
            return;
        }
        AppHarness::Options options;
        options.page = page;
        if (kind == Kind::onJack)
        {
            if (juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", {}).isEmpty())
            {
                failure = "no JACK server: run scripts/page-benchmarks.sh";
                return;
            }
            options.arguments = { "--driver", "JACK" };
        }
        app = std::make_unique<AppHarness> (options);
        if (! app->waitForFrontendReady())
        {
            failure = "the benchmark page did not report ready";
            return;
        }
        if (kind == Kind::onJack)
        {
            openSessionOnJack();
            return;
        }

        juce::Array<juce::var> clips;
        const auto folder = app->dataFolder().getChildFile ("peaks-cache");
        folder.createDirectory();
        for (int clip = 0; clip < clipCount; ++clip)
        {
            const auto durationMs = 2000.0 + 500.0 * clip;
            const auto file = folder.getChildFile ("benchmark-clip-" + juce::String (clip) + ".json");
            file.replaceWithText (peaksJson (clip, durationMs));
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("id", "clip-benchmark-" + juce::String (clip));
            entry->setProperty ("peaksFile", file.getFullPathName());
            entry->setProperty ("durationMs", durationMs);
            clips.add (juce::var (entry));
        }
        if (app->evaluate ("window.__pageBench.prepare(" + juce::JSON::toString (clips, true) + ")", 60000).value_or (false) != juce::var (true))
            failure = "the page could not mount the synthetic session";
    }

    /** A new session on the JACK server with the stereo tracks "1" (in Touch) and "2", as the
        page's New session makes one. */
    void openSessionOnJack()
    {
        using quillmoor::json::object;
        app->callForValue ("app.enterDaw");
        const auto prepared = app->callForValue (
            "devices.prepareSessionAudio", object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }), 60000);
        if (prepared["success"] != juce::var (true))
        {
            failure = "the session's audio did not open on JACK: " + juce::JSON::toString (prepared, true);
            return;
        }
        // Track "2" takes the lane that is stored again and again.
        app->callForValue ("tracks.create", object ({ { "id", "2" }, { "type", "audio" }, { "name", "Lane" }, { "channelCount", 2 } }));
        const auto track = app->callForValue ("tracks.create", object ({ { "id", "1" }, { "type", "audio" }, { "name", "Fader" }, { "channelCount", 2 } }));
        const auto mode = app->callForValue ("tracks.setAutomationMode", object ({ { "trackId", "1" }, { "automationMode", "touch" } }));
        if (track["id"].toString() != "1" || mode["automationMode"].toString() != "touch")
            failure = "the benchmark track was not made: " + juce::JSON::toString (track, true) + " " + juce::JSON::toString (mode, true);
    }

    juce::var fail (const juce::String& why)
    {
        failure = why;
        return {};
    }

    std::unique_ptr<AppHarness> app;
    juce::String failure;
    std::map<juce::String, juce::var> results;
};

std::vector<double> samplesOf (const juce::var& result, const char* member)
{
    std::vector<double> samples;
    if (const auto* array = result.getProperty (member, {}).getArray())
        for (const auto& value : *array)
            samples.push_back (static_cast<double> (value));
    return samples;
}

double percentile (std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    std::sort (samples.begin(), samples.end());
    const auto index = static_cast<size_t> (std::ceil (fraction * static_cast<double> (samples.size()))) - 1;
    return samples[std::min (index, samples.size() - 1)];
}

void reportSpread (benchmark::State& state, const std::string& prefix, const std::vector<double>& samples)
{
    state.counters[prefix + "_median_ms"] = percentile (samples, 0.5);
    state.counters[prefix + "_p99_ms"] = percentile (samples, 0.99);
}

/** One page run replayed as the benchmark's iterations: each iteration takes one sample of
    `timed` (ms) as its time; the spreads of every member go into counters. */
void replayPageRun (benchmark::State& state, PageSession& session, const char* run, const char* timed)
{
    const auto result = session.run (run);
    if (session.problem().isNotEmpty())
    {
        state.SkipWithError (session.problem().toRawUTF8());
        return;
    }
    const auto samples = samplesOf (result, timed);
    if (samples.empty())
    {
        state.SkipWithError ("the page answered no samples");
        return;
    }
    size_t next = 0;
    for (auto _ : state)
        state.SetIterationTime (samples[next++ % samples.size()] / 1000.0);

    for (const auto& [member, prefix] : { std::pair { "intervalMs", "frame" }, std::pair { "scriptMs", "script" }, std::pair { "roundTripMs", "round_trip" } })
        if (const auto other = samplesOf (result, member); ! other.empty())
            reportSpread (state, prefix, other);
}

void replayPageRun (benchmark::State& state, const char* run, const char* timed) { replayPageRun (state, PageSession::get(), run, timed); }

/** A point of a 10,000-point lane dragged on the page, with the real program's re-apply of
    that lane beside it. */
void LaneDragOn10000Points (benchmark::State& state)
{
    replayPageRun (state, "laneDrag", "scriptMs");
    auto& program = PageSession::onJack();
    const auto reapply = program.run ("laneReapply");
    if (const auto native = samplesOf (reapply, "nativeMs"); ! native.empty())
        reportSpread (state, "native_reapply", native);
    else
        state.counters["native_reapply_missing"] = 1;
    if (program.problem().isNotEmpty())
        state.SetLabel (("native re-apply: " + program.problem()).toRawUTF8());
}

/** A Touch write pass on a fader while the program plays: each iteration is one
    "automation.setLaneDuringWrite" round trip. */
void TouchWriteOnAFaderDuringPlayback (benchmark::State& state)
{
    auto& program = PageSession::onJack();
    const auto seconds = juce::SystemStats::getEnvironmentVariable ("QUILLMOOR_TOUCH_WRITE_SECONDS", "60").getIntValue();
    program.evaluate ("window.__pageBench.setTouchWriteSeconds(" + juce::String (seconds) + ")");
    program.call ("transport.seek", quillmoor::json::object ({ { "ticks", 0 } }));
    program.call ("transport.play");
    replayPageRun (state, program, "touchWrite", "roundTripMs");
    program.call ("transport.stop");
    state.counters["seconds"] = seconds;
    const auto points = samplesOf (program.run ("touchWrite"), "points");
    state.counters["lane_points"] = points.empty() ? 0.0 : points.front();
}

void UndoRecordingOfAOneRegionMoveOn64Tracks (benchmark::State& state) { replayPageRun (state, "undoRecordStep", "scriptMs"); }
void UndoOfAOneRegionMoveOn64Tracks (benchmark::State& state) { replayPageRun (state, "undoOfAMove", "scriptMs"); }
void UndoOfDeletingATrackOf500RegionsSendsAndLanes (benchmark::State& state) { replayPageRun (state, "undoTrackDeletion", "scriptMs"); }
void PasteOf200Regions (benchmark::State& state) { replayPageRun (state, "pasteOf200Regions", "scriptMs"); }

void withTimelineSize (benchmark::State& state)
{
    const auto geometry = PageSession::get().geometry();
    state.counters["canvas_w"] = static_cast<double> (geometry.getProperty ("width", 0));
    state.counters["canvas_h"] = static_cast<double> (geometry.getProperty ("height", 0));
    state.counters["dpr"] = static_cast<double> (geometry.getProperty ("ratio", 0));
}

void TimelineScroll (benchmark::State& state)
{
    replayPageRun (state, "timelineScroll", "intervalMs");
    withTimelineSize (state);
}

void TimelineVerticalScroll (benchmark::State& state) { replayPageRun (state, "timelineVerticalScroll", "intervalMs"); }
void TimelineZoom (benchmark::State& state) { replayPageRun (state, "timelineZoom", "intervalMs"); }
void EmptyCanvas (benchmark::State& state) { replayPageRun (state, "emptyCanvas", "intervalMs"); }
void MeterStripsAt30FramesASecond (benchmark::State& state) { replayPageRun (state, "meters", "scriptMs"); }
void MeterStripsWithFourSendsEachAt30FramesASecond (benchmark::State& state) { replayPageRun (state, "metersWithSends", "scriptMs"); }
void RegionListDeltaOfOneUpsertOnTenThousand (benchmark::State& state) { replayPageRun (state, "regionListDelta", "scriptMs"); }
void RegionListDeltaPushToTheArrangeView (benchmark::State& state) { replayPageRun (state, "regionListDeltaPush", "scriptMs"); }
void RegionListRemovalPushToTheArrangeView (benchmark::State& state) { replayPageRun (state, "regionListRemovalPush", "scriptMs"); }

void ArrangeViewPlaying64TracksWithMeters (benchmark::State& state) { replayPageRun (state, "arrangePlaying", "intervalMs"); }

void BridgeRoundTripsWithThePublishingLoop (benchmark::State& state)
{
    replayPageRun (state, "bridgeRoundTrips", "scriptMs");
    const auto samples = samplesOf (PageSession::get().run ("bridgeRoundTrips"), "scriptMs");
    if (samples.empty())
        return;
    state.counters["script_max_ms"] = *std::max_element (samples.begin(), samples.end());
    state.counters["over_1ms_percent"] = 100.0 * static_cast<double> (std::count_if (samples.begin(), samples.end(), [] (double ms) { return ms > 1.0; }))
                                         / static_cast<double> (samples.size());
}

void TraceLogFirstPaint (benchmark::State& state) { replayPageRun (state, "traceLogFirstPaint", "scriptMs"); }
void TraceLogScroll (benchmark::State& state) { replayPageRun (state, "traceLogScroll", "intervalMs"); }
void UploadBodyOfAn800KBReport (benchmark::State& state) { replayPageRun (state, "uploadBody", "scriptMs"); }

void PianoRollScroll (benchmark::State& state) { replayPageRun (state, "pianoRollScroll", "intervalMs"); }
void PianoRollZoom (benchmark::State& state) { replayPageRun (state, "pianoRollZoom", "intervalMs"); }
void PianoRollDragOfSelectedNotes (benchmark::State& state) { replayPageRun (state, "pianoRollDrag", "intervalMs"); }
void NoteEditToTheRegionList (benchmark::State& state) { replayPageRun (state, "noteEditToList", "scriptMs"); }
void SmfParseOfOneMegabyte (benchmark::State& state) { replayPageRun (state, "smfParse", "scriptMs"); }

/** midicsv listing the parse benchmark's file (the page hands it over), for comparison. */
void SmfListedByMidicsv (benchmark::State& state)
{
    auto& session = PageSession::get();
    const auto base64 = session.evaluate ("window.__pageBench.smfFile()");
    juce::MemoryOutputStream bytes;
    if (base64.isEmpty() || ! juce::Base64::convertFromBase64 (bytes, base64))
    {
        state.SkipWithError ("the page gave no file");
        return;
    }
    const auto file = quillmoor::testing::buildFolder().getChildFile ("benchmarks/page-benchmark-smf.mid");
    file.replaceWithData (bytes.getData(), bytes.getDataSize());
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto listed = quillmoor::testing::runToEnd ({ "midicsv", file.getFullPathName(), "/dev/null" });
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        if (! listed.succeeded())
            state.SkipWithError (listed.errors.toRawUTF8());
    }
    state.counters["bytes"] = static_cast<double> (file.getSize());
    file.deleteFile();
}

//==============================================================================
/** A report of an earlier run's crash, about 50 KB, as the queue holds it. */
juce::String queuedCrashReport (int n)
{
    auto* report = new juce::DynamicObject();
    const juce::var value (report);
    const auto id = "bench" + juce::String (n).paddedLeft ('0', 4);
    report->setProperty ("schemaVersion", 3);
    report->setProperty ("reportId", id);
    report->setProperty ("incidentType", "native_process_crash");
    report->setProperty ("occurredAt", "2026-12-17T10:00:00.000Z");
    report->setProperty ("previousRunId", "an-earlier-run");
    report->setProperty ("appState", "idle");
    report->setProperty ("lastAction", "tracks.add");
    report->setProperty ("details", juce::var (new juce::DynamicObject()));
    report->setProperty ("nativeStack", juce::String::repeatedString ("#3 0x00007f0000001234 in quillmoor::Engine::process() at engine.cpp:120\n", 120));
    report->setProperty ("sessionLogTail", juce::String::repeatedString ("[session] opened ~/Music/Session/audio/take.wav in 12 ms\n", 700));
    return juce::JSON::toString (value, true);
}

/** One start of the real program with the compiled-in page and `queued` crash reports of an
    earlier run: the start's "frontend boot" phase, and (with reports) the time from the
    frontend's ready to the "Last time" card shown. Negative figures: it failed. */
struct RealStart
{
    double frontendBootMs = -1.0;
    double readyToCardMs = -1.0;
};

/** Milliseconds within the hour of a program line's time prefix ("[thread message] 42:48.099 - ..."). */
double lineTimeInHourMs (const juce::String& output, const juce::String& text)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains (text))
        {
            const auto stamp = line.fromFirstOccurrenceOf ("] ", false, false).upToFirstOccurrenceOf (" - ", false, false);
            return stamp.upToFirstOccurrenceOf (":", false, false).getIntValue() * 60000.0 + stamp.fromFirstOccurrenceOf (":", false, false).getDoubleValue() * 1000.0;
        }
    return -1.0;
}

RealStart startWithQueuedReports (int queued)
{
    static const bool ownHome = (useOwnHome(), true);
    juce::ignoreUnused (ownHome);
    const auto folders = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getNonexistentChildFile ("start", {}, false);
    const auto queue = folders.getChildFile ("data/Quillmoor Pro/Diagnostics/report-queue");
    queue.createDirectory();
    for (int n = 0; n < queued; ++n)
        queue.getChildFile (juce::String (n + 1).paddedLeft ('0', 20) + "-bench" + juce::String (n).paddedLeft ('0', 4) + ".json").replaceWithText (queuedCrashReport (n));

    AppHarness::Options options;
    options.folders = folders;
    options.environment = { { "QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", "600000" } };
    AppHarness app (options);
    RealStart start;
    if (! app.waitForFrontendReady())
        return start;

    if (queued > 0)
    {
        // The page's own clock when a look finds the card, within the hour as the program's
        // lines give theirs.
        double shownAt = -1.0;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 120000u; shownAt < 0.0 && juce::Time::getMillisecondCounter() < deadline;)
            shownAt = static_cast<double> (app.evaluate ("document.querySelector('[aria-label=\"Last time\"]') ? Date.now() % 3600000 : -1", 30000).value_or (-1.0));
        const auto readyAt = lineTimeInHourMs (app.output(), "[Quillmoor][lifecycle] frontend reported ready");
        if (shownAt >= 0.0 && readyAt >= 0.0)
            start.readyToCardMs = std::fmod (shownAt - readyAt + 3600000.0, 3600000.0);
    }

    if (app.waitForOutput ("[profile] phase end \"frontend boot\""))
        start.frontendBootMs = app.output().fromFirstOccurrenceOf ("[profile] phase end \"frontend boot\" durationMs=", false, false).getDoubleValue();
    app.quit();
    return start;
}

void replayRealStarts (benchmark::State& state, int queued, double RealStart::*figure)
{
    if (! AppHarness::isDisplayAvailable())
    {
        state.SkipWithError ("no display: run scripts/page-benchmarks.sh");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto value = startWithQueuedReports (queued).*figure;
        if (value < 0.0)
        {
            state.SkipWithError ("the start gave no figure");
            return;
        }
        samples.push_back (value);
        state.SetIterationTime (value / 1000.0);
    }
    reportSpread (state, "start", samples);
}

void LastTimeCardAfterFrontendReadyWith50Reports (benchmark::State& state) { replayRealStarts (state, 50, &RealStart::readyToCardMs); }
void FrontendBootWith50QueuedReports (benchmark::State& state) { replayRealStarts (state, 50, &RealStart::frontendBootMs); }
void FrontendBootWithAnEmptyQueue (benchmark::State& state) { replayRealStarts (state, 0, &RealStart::frontendBootMs); }

/** The page's script for the calls after start-up: "transport.getState" through the page's
    native function with promise ids of its own, one call 5 ms after the one before answered,
    for 10 s; each call's time and its start (ms after the first) go to window.__startupCalls. */
const char* const startupCallsScript = R"JS(
(function () {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return false;
  const probe = (window.__startupCalls = { done: false, ms: [], at: [] });
  const waiting = new Map();
  let nextId = 1000000000;
  backend.addEventListener("__juce__complete", (payload) => {
    const resolve = waiting.get(payload && payload.promiseId);
    if (resolve) { waiting.delete(payload.promiseId); resolve(); }
  });
  const call = () => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    backend.emitEvent("__juce__invoke", { name: "quillmoorBridge", params: [JSON.stringify({ method: "transport.getState", id: "after-start-" + id, params: {} })], resultId: id });
  });
  const start = performance.now();
  (async () => {
    while (performance.now() - start < 10000) {
      const t0 = performance.now();
      await call();
      probe.ms.push(performance.now() - t0);
      probe.at.push(t0 - start);
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    probe.done = true;
  })();
  return true;
})();
)JS";

/** One start of the real program with the compiled-in page: the time of each call made in
    the 10 s after "frontend reported ready", and when the slowest began (ms after the first
    call); nothing when the start failed. */
struct CallsAfterStart
{
    std::vector<double> ms;
    double slowestAtMs = 0.0;
};

std::optional<CallsAfterStart> callsAfterStart()
{
    static const bool ownHome = (useOwnHome(), true);
    juce::ignoreUnused (ownHome);
    AppHarness app;
    if (! app.waitForFrontendReady() || app.evaluate (juce::String (startupCallsScript), 30000).value_or (false) != juce::var (true))
        return std::nullopt;

    for (const auto deadline = juce::Time::getMillisecondCounter() + 120000u; juce::Time::getMillisecondCounter() < deadline;)
    {
        if (app.evaluate ("window.__startupCalls.done", 30000).value_or (false) == juce::var (true))
        {
            const auto probe = app.evaluate ("window.__startupCalls", 30000).value_or (juce::var());
            CallsAfterStart calls;
            calls.ms = samplesOf (probe, "ms");
            const auto at = samplesOf (probe, "at");
            if (const auto slowest = std::max_element (calls.ms.begin(), calls.ms.end()); slowest != calls.ms.end() && at.size() == calls.ms.size())
                calls.slowestAtMs = at[static_cast<size_t> (slowest - calls.ms.begin())];
            app.quit();
            if (calls.ms.empty())
                return std::nullopt;
            return calls;
        }
        juce::Thread::sleep (250);
    }
    return std::nullopt;
}

void BridgeCallsInTheTenSecondsAfterStartUp (benchmark::State& state)
{
    if (! AppHarness::isDisplayAvailable())
    {
        state.SkipWithError ("no display: run scripts/page-benchmarks.sh");
        return;
    }
    std::vector<double> all, slowest, slowestAt;
    for (auto _ : state)
    {
        const auto calls = callsAfterStart();
        if (! calls.has_value())
        {
            state.SkipWithError ("the start gave no calls");
            return;
        }
        all.insert (all.end(), calls->ms.begin(), calls->ms.end());
        slowest.push_back (*std::max_element (calls->ms.begin(), calls->ms.end()));
        slowestAt.push_back (calls->slowestAtMs);
        state.SetIterationTime (slowest.back() / 1000.0);
    }
    reportSpread (state, "call", all);
    state.counters["call_max_ms"] = *std::max_element (slowest.begin(), slowest.end());
    state.counters["calls_per_start"] = static_cast<double> (all.size()) / static_cast<double> (slowest.size());
    // When the slowest call of the slowest start began, in seconds after the first call.
    state.counters["slowest_at_s"] = slowestAt[static_cast<size_t> (std::max_element (slowest.begin(), slowest.end()) - slowest.begin())] / 1000.0;
}

/** The main page's script bundle (assets/index-<hash>.js of the web build), gzipped at the
    highest level. */
void MainBundleGzipped (benchmark::State& state)
{
    const auto assets = quillmoor::testing::buildFolder().getChildFile ("webui/dist/assets");
    const auto bundles = assets.findChildFiles (juce::File::findFiles, false, "index-*.js");
    if (bundles.size() != 1)
    {
        state.SkipWithError (("expected one main bundle in " + assets.getFullPathName()).toRawUTF8());
        return;
    }
    juce::MemoryBlock bytes;
    bundles[0].loadFileAsData (bytes);
    size_t compressed = 0;
    for (auto _ : state)
    {
        juce::MemoryOutputStream out;
        {
            juce::GZIPCompressorOutputStream gzip (out, 9);
            gzip.write (bytes.getData(), bytes.getSize());
        }
        compressed = out.getDataSize();
    }
    state.counters["raw_KB"] = static_cast<double> (bytes.getSize()) / 1000.0;
    state.counters["gzip_KB"] = static_cast<double> (compressed) / 1000.0;
}

constexpr int frameRuns = 240;
BENCHMARK (EmptyCanvas)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (TimelineScroll)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (TimelineVerticalScroll)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (TimelineZoom)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (MeterStripsAt30FramesASecond)->UseManualTime()->Iterations (300)->Unit (benchmark::kMillisecond);
BENCHMARK (MeterStripsWithFourSendsEachAt30FramesASecond)->UseManualTime()->Iterations (300)->Unit (benchmark::kMillisecond);
BENCHMARK (RegionListDeltaOfOneUpsertOnTenThousand)->UseManualTime()->Iterations (50)->Unit (benchmark::kMillisecond);
BENCHMARK (RegionListDeltaPushToTheArrangeView)->UseManualTime()->Iterations (60)->Unit (benchmark::kMillisecond);
BENCHMARK (RegionListRemovalPushToTheArrangeView)->UseManualTime()->Iterations (60)->Unit (benchmark::kMillisecond);
// Each MIDI editor run mounts the screens afresh on its own session (any order, or alone);
// a timeline run after them mounts the timeline's session again.
BENCHMARK (PianoRollScroll)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (PianoRollZoom)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (PianoRollDragOfSelectedNotes)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (NoteEditToTheRegionList)->UseManualTime()->Iterations (30)->Unit (benchmark::kMillisecond);
BENCHMARK (SmfParseOfOneMegabyte)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (SmfListedByMidicsv)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (TraceLogFirstPaint)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (TraceLogScroll)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (UploadBodyOfAn800KBReport)->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond);
BENCHMARK (UndoRecordingOfAOneRegionMoveOn64Tracks)->UseManualTime()->Iterations (100)->Unit (benchmark::kMillisecond);
BENCHMARK (UndoOfAOneRegionMoveOn64Tracks)->UseManualTime()->Iterations (100)->Unit (benchmark::kMillisecond);
BENCHMARK (UndoOfDeletingATrackOf500RegionsSendsAndLanes)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (PasteOf200Regions)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (LaneDragOn10000Points)->UseManualTime()->Iterations (frameRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (TouchWriteOnAFaderDuringPlayback)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (ArrangeViewPlaying64TracksWithMeters)->UseManualTime()->Iterations (600)->Unit (benchmark::kMillisecond);
BENCHMARK (BridgeRoundTripsWithThePublishingLoop)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (MainBundleGzipped)->Iterations (1)->Unit (benchmark::kMillisecond);
constexpr int startRuns = 5;
BENCHMARK (LastTimeCardAfterFrontendReadyWith50Reports)->UseManualTime()->Iterations (startRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (FrontendBootWith50QueuedReports)->UseManualTime()->Iterations (startRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (FrontendBootWithAnEmptyQueue)->UseManualTime()->Iterations (startRuns)->Unit (benchmark::kMillisecond);
BENCHMARK (BridgeCallsInTheTenSecondsAfterStartUp)->UseManualTime()->Iterations (startRuns)->Unit (benchmark::kMillisecond);
} // namespace
