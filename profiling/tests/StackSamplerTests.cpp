// The stack sampler: its loop on a scripted profile and a hand-moved time, the Linux
// capture of another thread, frame naming, the summary, and the profiler's stretch.
#include "profiling/StackSampler.h"

#include "diagnostics/DiagnosticManager.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace
{
namespace sc = quillmoor::stackcapture;
namespace ss = quillmoor::stacksampler;

// Puts everything on one line so that it can be compared with a literal. The order of the
// properties is then part of what a test checks.
juce::String samplerJson (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

/** A profile whose phases begin at given times and which ends at `endMs`; the sampler's
    waits move its time. Only the sampler thread touches it while the sampler runs. */
struct ScriptedProfile
{
    // A phase has no end of its own: it lasts until the next one in the list begins, or until the
    // script ends.
    struct Phase
    {
        double startMs;
        juce::String name, parent;
    };

    // Must be sorted by start time, because stretch() takes the last entry that has begun.
    std::vector<Phase> phases;
    double endMs = 60000;
    double now = 0;
    // Made-up addresses that belong to no loaded module, so they appear in the printed lines as
    // "?0x10" and "?0x20".
    std::vector<std::uint64_t> stack { 0x10, 0x20 };
    const char* captureStatus = "ok";
    // How far the scripted time moves during one capture; with it a phase boundary can fall
    // between taking a stack and keeping it.
    double captureTakesMs = 0;
    std::vector<juce::String> lines;

    // Answers for the current scripted time. From endMs on it returns an inactive stretch, which
    // is how the sampler sees the profile end. With phases at 0 and 2100, time 2150 gives boundary
    // 2, begun at 2100. The boundary number changes with each phase, so two answers with the same
    // number belong to the same stretch.
    PerformanceProfiler::Stretch stretch() const
    {
        PerformanceProfiler::Stretch s;
        if (now >= endMs)
            return s;

        s.active = true;
        s.type = "app_boot";
        s.atMs = now;
        for (size_t i = 0; i < phases.size(); ++i)
            if (phases[i].startMs <= now)
            {
                s.boundaryCount = i + 1;
                s.boundaryAtMs = phases[i].startMs;
                s.phase = phases[i].name;
                s.parent = phases[i].parent;
                // Nesting is one level deep here: the parent of a nested phase is taken as the
                // top-level one.
                s.topLevelPhase = s.parent.isNotEmpty() ? s.parent : s.phase;
            }
        return s;
    }

    // The functions hold a pointer to this profile, so it has to outlive the sampler that uses
    // them. run() ensures that by stopping the sampler before it returns.
    ss::StackSampler::Sources sources()
    {
        ss::StackSampler::Sources sources;
        sources.stretch = [this] { return stretch(); };
        sources.capture = [this]
        {
            sc::RawStack raw;
            raw.status = captureStatus;
            // Fixed, so that whole printed lines can be compared.
            raw.stoppedUs = 4.5;
            raw.count = static_cast<int> (stack.size());
            std::copy (stack.begin(), stack.end(), raw.addresses.begin());
            // Time moves after the stack was copied, so the stack belongs to the moment the
            // capture began while the sampler's next look at the stretch may already find another
            // phase.
            now += captureTakesMs;
            return raw;
        };
        sources.print = [this] (const juce::String& line) { lines.push_back (line); };
        // Moves the scripted time without sleeping, so a script of twenty seconds takes hardly any
        // real time.
        sources.wait = [this] (ss::StackSampler::Shared&, double ms) { now += ms; };
        return sources;
    }

    /** Runs a sampler to the end of the script; its results. */
    juce::var run (const ss::Config& config = {})
    {
        auto sampler = ss::StackSampler::start (config, sources());
        // Gives the sampler thread at least 20 seconds of real time to reach the end of the
        // script, but leaves as soon as it has finished.
        for (int i = 0; i < 20000 && ! sampler->hasFinished(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto results = sampler->results(); // before the stop, which ends the profile for it
        // Until the stop has succeeded the sampler thread may still write to lines and now;
        // callers read them only after run() returns.
        EXPECT_TRUE (sampler->stop (10000));
        return results;
    }

    int linesContaining (const juce::String& text) const
    {
        return (int) std::count_if (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.contains (text); });
    }
};

// Spins without making a system call, so the thread is running the program's own code when its
// stack is taken instead of waiting in the kernel.
void spinUntil (const std::atomic<bool>& done)
{
    while (! done.load())
        std::atomic_signal_fence (std::memory_order_seq_cst);
}
} // namespace

// With the default threshold of 2000 ms, interval of 1000 ms and cap of 15 per phase, samples fall
// at 2000, 3000 and so on up to 16000. The due times after that are counted as skipped until the
// script ends at 20500.
TEST (StackSampler, SamplesALongPhaseOncePerIntervalUpToItsCap)
{
    ScriptedProfile profile;
    profile.phases = { { 0, "main window construction", "" } };
    profile.endMs = 20500;
    const auto results = profile.run();

    EXPECT_EQ (results["status"], juce::var ("sampled"));
    EXPECT_EQ (results["sampleCount"], juce::var (15));
    EXPECT_GE ((int) results["skippedByPhaseCap"], 3);
    EXPECT_EQ (results["phases"][0]["firstSampleAtMs"], juce::var (2000.0)); // exactly the threshold is due
    EXPECT_EQ (results["phases"][0]["lastSampleAtMs"], juce::var (16000.0));
    EXPECT_EQ (profile.lines.front(), "[profile][stack] sample 1 phase=\"main window construction\" at=+2000ms stretch=2000ms stoppedUs=4.5 frames=2 (innermost first): ?0x10 | ?0x20");
    // A stack equal to the one before is not printed again; the line refers to the sample that
    // showed it.
    EXPECT_EQ (profile.lines[1], "[profile][stack] sample 2 phase=\"main window construction\" at=+3000ms stretch=3000ms stoppedUs=4.5 same stack as sample 1");
}

TEST (StackSampler, CapsTheProfileFailsQuietlyAndDiscardsStacksOfAnotherStretch)
{
    {
        SCOPED_TRACE ("the profile cap");
        ScriptedProfile profile;
        // Phase "a" is sampled at 2000 and 3000. "b" starts at 4000 and is old enough at 6000,
        // which gives the third sample and fills the cap, so 7000 and 8000 are skipped.
        profile.phases = { { 0, "a", "" }, { 4000, "b", "" } };
        profile.endMs = 9000;
        ss::Config config;
        config.maxSamplesPerProfile = 3;
        const auto results = profile.run (config);
        EXPECT_EQ (results["status"], juce::var ("capped"));
        EXPECT_EQ (results["sampleCount"], juce::var (3));
        EXPECT_GE ((int) results["skippedByProfileCap"], 2);
        // The notice must come once, although more than one sample is skipped after it.
        EXPECT_EQ (profile.linesContaining ("per-profile cap of 3 samples reached; no more samples"), 1);
    }
    {
        SCOPED_TRACE ("a failed capture is kept without frames");
        ScriptedProfile profile;
        profile.phases = { { 0, "frontend boot", "" } };
        profile.endMs = 2500;
        // The script still supplies two addresses, so the missing frames show that the sampler
        // ignores them when the status is not "ok".
        profile.captureStatus = "suspend_failed";
        const auto results = profile.run();
        EXPECT_EQ (results["failedCount"], juce::var (1));
        EXPECT_EQ (profile.lines.back(), "[profile][stack] sample 1 phase=\"frontend boot\" at=+2000ms stretch=2000ms stoppedUs=4.5 status=suspend_failed (no frames)");
        EXPECT_EQ (results["phases"][0]["dominantFrame"], juce::var (""));
    }
    {
        SCOPED_TRACE ("a phase boundary during the capture");
        ScriptedProfile profile;
        // The capture starts at 2000 and ends at 2150, after "b" began at 2100, so the stack can't
        // be credited to either phase with certainty. "b" itself would be due at 4100, past the
        // end of the script.
        profile.phases = { { 0, "a", "" }, { 2100, "b", "" } };
        profile.endMs = 3000;
        profile.captureTakesMs = 150;
        const auto results = profile.run();
        EXPECT_EQ (results["discardedCount"], juce::var (1));
        EXPECT_EQ (results["sampleCount"], juce::var (0));
    }
    {
        SCOPED_TRACE ("a new phase is sampled as soon as it is old enough");
        ScriptedProfile profile;
        // "b" begins 500 ms after the sample at 2000 and is due at 2500 + 2000 = 4500. Waiting in
        // steps of 1000 from the first sample would go from 4000 to 5000 and miss it, since the
        // script ends at 4600.
        profile.phases = { { 0, "a", "" }, { 2500, "b", "p" } };
        profile.endMs = 4600;
        const auto results = profile.run();
        EXPECT_EQ (profile.linesContaining ("sample 2 phase=\"b\" parent=\"p\" at=+4500ms stretch=2000ms"), 1);
        EXPECT_EQ (results["topLevelPhases"][0]["phase"], juce::var ("a"));
        // "p" is listed although it never was a phase in the script: the groups come from the
        // parent named by the nested phase.
        EXPECT_EQ (results["topLevelPhases"][1]["phase"], juce::var ("p"));
    }
}

TEST (StackSampler, ReportsWhetherItEverSampled)
{
    ScriptedProfile profile;
    profile.phases = { { 0, "quick", "" } };
    // Ends before the 2000 ms threshold, so no sample ever falls due.
    profile.endMs = 1000;

    // The stretch goes inactive without a sample: still watching as far as it knows.
    EXPECT_EQ (profile.run()["status"], juce::var ("watching"));

    // Told that the profile ended: no overrun.
    ScriptedProfile ended;
    ended.phases = { { 0, "quick", "" } };
    auto sources = ended.sources();
    // Replaces the plain wait with one that also marks the profile as ended. That mark, not the
    // inactive stretch, turns "watching" into "no_overrun".
    sources.wait = [&ended] (ss::StackSampler::Shared& shared, double ms)
    {
        ended.now += ms;
        // The ended flag is shared between threads and is guarded by this mutex.
        const std::lock_guard<std::mutex> lock (shared.mutex);
        shared.ended = true;
    };
    auto sampler = ss::StackSampler::start ({}, std::move (sources));
    EXPECT_TRUE (sampler->stop (10000));
    // Read after the stop, unlike in run(), because here the final status is wanted.
    EXPECT_EQ (sampler->results()["status"], juce::var ("no_overrun"));
}

TEST (StackSampler, ReadsItsThresholdSetting)
{
    struct Case
    {
        const char* setting;
        double thresholdMs;
    };

    // A setting may hold only digits and dots, with blanks around it ignored; a sign, an exponent
    // or a unit brings back the default of 2000. What remains is read as a number and raised to at
    // least 50, so "2.5.1" counts as 2.5 and becomes 50.
    for (const auto& c : { Case { "", 2000 }, Case { "20", 50 }, Case { "10", 50 }, Case { "2500.5", 2500.5 }, Case { " 300 ", 300 },
                           Case { "2.5.1", 50 }, Case { "-300", 2000 }, Case { "3e3", 2000 }, Case { "100ms", 2000 } })
    {
        const auto config = ss::configFromThresholdSetting (c.setting);
        EXPECT_EQ (config.thresholdMs, c.thresholdMs) << c.setting;
        // The setting moves the threshold and leaves the interval alone.
        EXPECT_EQ (config.intervalMs, 1000.0);
    }
}

//==============================================================================
TEST (StackCapture, WalksTheFramePointerChainWithinTheStack)
{
    // Stands in for a thread's stack. Each frame takes two words: the address of the caller's
    // frame, then the return address into the caller.
    alignas (16) std::uint64_t stack[64] = {};
    const auto at = [&] (int i) { return reinterpret_cast<std::uint64_t> (&stack[i]); };
    // The stack pointer sits two words in, so index 0 lies below it and is out of bounds for the
    // walk. The top is the address just past the last word.
    const auto sp = at (2), top = at (64);

    // Frames at 4, 10 and 20; the one at 20 points back at itself.
    stack[4] = at (10), stack[5] = 0xffff800000001111ULL;
    stack[10] = at (20), stack[11] = 0x2222;
    // The next frame has to lie higher than the present one. Without that rule this frame would
    // repeat 0x3333 until the capacity ran out.
    stack[20] = at (20), stack[21] = 0x3333;
    stack[30] = at (40), stack[31] = 0; // a zero return address ends the walk
    stack[62] = at (63), stack[63] = 0x5555; // its return address would lie past the top

    struct Case
    {
        const char* what;
        std::uint64_t ip, fp;
        int capacity;
        std::vector<std::uint64_t> expected;
    };

    // The instruction pointer always comes first and uses one place of the capacity, so 2 leaves
    // room for a single return address. A frame pointer that is misaligned, below the stack
    // pointer or too close to the top ends the walk but keeps that first entry. Masking clears bit
    // 47 and above, which turns 0xffff800000001111 into 0x1111.
    for (const auto& c : { Case { "the whole chain, masked", 0xffff800000000aaaULL, at (4), 128, { 0xaaa, 0x1111, 0x2222, 0x3333 } },
                           Case { "no instruction pointer", 0, at (4), 128, {} },
                           Case { "the capacity", 0xaaa, at (4), 2, { 0xaaa, 0x1111 } },
                           Case { "a misaligned frame", 0xaaa, at (4) + 4, 128, { 0xaaa } },
                           Case { "a frame below the stack pointer", 0xaaa, at (0), 128, { 0xaaa } },
                           Case { "a frame too near the top", 0xaaa, at (63), 128, { 0xaaa } },
                           Case { "a zero return address", 0xaaa, at (30), 128, { 0xaaa } } })
    {
        std::uint64_t addresses[128] = {};
        const auto count = sc::walkFramePointers (c.ip, c.fp, sp, top, addresses, c.capacity);
        // Just the reported number of entries is compared; what lies beyond it in the buffer
        // doesn't count.
        EXPECT_EQ (std::vector<std::uint64_t> (addresses, addresses + count), c.expected) << c.what;
    }
}

TEST (StackCapture, TakesAnotherThreadsStackAndNamesItsFrames)
{
    std::atomic<bool> done { false }, blockedReady { false };
    // Plain pointers, written by their threads before the matching flag is set and read here after
    // the flag was seen. That order is what makes sharing them valid.
    std::shared_ptr<sc::Target> target, blockedTarget;
    std::atomic<bool> ready { false };

    std::thread busy ([&]
    {
        // A target describes the thread that asks for it, so each thread has to make its own.
        target = sc::targetForCurrentThread();
        ready = true;
        spinUntil (done);
    });

    std::thread blocking ([&]
    {
        sigset_t set;
        sigemptyset (&set);
        // Has to be the signal the capture uses to stop a thread. With it blocked the thread can't
        // be stopped, which produces the "suspend_failed" expected below.
        sigaddset (&set, SIGRTMIN + 5);
        // Changes the mask of this thread alone, and does so before the ready flag lets the main
        // thread try a capture.
        pthread_sigmask (SIG_BLOCK, &set, nullptr);
        blockedTarget = sc::targetForCurrentThread();
        blockedReady = true;
        while (! done)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    // A capture before this point could find a target still null and report "no_target".
    while (! ready || ! blockedReady)
        std::this_thread::yield();

    const auto raw = sc::capture (target);
    EXPECT_STREQ (raw.status, "ok");
    EXPECT_GE (raw.count, 1);
    EXPECT_GE (raw.stoppedUs, 0.0);

    sc::FrameResolver resolver;
    // The second argument is the frame's position: 0 is the innermost, whose address is the
    // instruction itself, while higher ones hold return addresses.
    const auto innermost = resolver.resolve (raw.addresses[0], 0);
    EXPECT_EQ (innermost.address, raw.addresses[0]);

    EXPECT_STREQ (sc::capture (blockedTarget).status, "suspend_failed");
    EXPECT_STREQ (sc::capture (sc::targetForCurrentThread()).status, "self");
    EXPECT_STREQ (sc::capture (nullptr).status, "no_target");

    // Set only after the captures, since both threads must still be running while they are
    // captured.
    done = true;
    busy.join();
    blocking.join();

    // An exported function of the C library, by its exact address and as a return address.
    const auto address = reinterpret_cast<std::uint64_t> (&::getpid);
    const auto exact = resolver.resolve (address, 0);
    EXPECT_EQ (exact.module, "libc.so.6");
    // Contains rather than equals, because the C library can export one address under several
    // names.
    EXPECT_TRUE (exact.symbol.contains ("getpid")) << exact.symbol;
    EXPECT_EQ (exact.symbolOffset, 0u);
    // A build ID of 20 bytes, written as two hex digits each.
    EXPECT_EQ (resolver.modulesByName().at ("libc.so.6").buildId.length(), 40);
    // A return address points behind the call, so for an outer frame the byte before it is looked
    // up. One past the start of the function therefore still resolves to the same name.
    EXPECT_EQ (resolver.resolve (address + 1, 3).symbol, exact.symbol);
}

TEST (StackCapture, FrameKeysTextsAndBuildIds)
{
    // The fields are the address, the module, the offset in the module, the symbol and the offset
    // in the symbol.
    sc::Frame named { 0x7f0000001f40, "libfoo.so", 0x1f40, "foo::bar(int)", 0x2a };
    sc::Frame unnamed { 0x7f0000001f40, "libfoo.so", 0x1f40, "", 0 };
    sc::Frame unknown { 0x1234, "", 0, "", 0 };

    // The key leaves out the offset in the symbol, so samples at different places in one function
    // count as the same frame; the text for reading keeps both offsets. Without a symbol both fall
    // back to module and offset, and without a module to the bare address.
    EXPECT_EQ (sc::frameKey (named), "libfoo.so!foo::bar(int)");
    EXPECT_EQ (sc::frameKey (unnamed), "libfoo.so+0x1f40");
    EXPECT_EQ (sc::frameKey (unknown), "?0x1234");
    EXPECT_EQ (sc::frameText (named), "libfoo.so+0x1f40 (foo::bar(int)+0x2a)");
    EXPECT_EQ (sc::frameText (unnamed), "libfoo.so+0x1f40");
    EXPECT_EQ (sc::frameText (unknown), "?0x1234");

    const std::uint8_t bytes[20] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
    // Sixteen bytes are written in the grouped form of a UUID, other lengths as plain hex digits,
    // and no bytes give an empty text.
    EXPECT_EQ (sc::buildIdText (bytes, 16), "01234567-89AB-CDEF-0001-020304050607");
    EXPECT_EQ (sc::buildIdText (bytes, 20), "0123456789ABCDEF000102030405060708090A0B");
    EXPECT_EQ (sc::buildIdText (bytes, 0), "");
}

//==============================================================================
TEST (StackSampleSummary, GroupsByPhaseAndNamesWhatDominated)
{
    // Even without samples each field is present, with empty lists and zero counts. The two stop
    // times are -1, since no thread was held.
    EXPECT_EQ (samplerJson (ss::summarise ({}, {}, {}, {}, "no_overrun")),
               R"j({"status": "no_overrun", "thresholdMs": 2000.0, "intervalMs": 1000.0, "maxSamplesPerPhase": 15, "maxSamplesPerProfile": 40, "sampleCount": 0, "failedCount": 0, "discardedCount": 0, "skippedByPhaseCap": 0, "skippedByProfileCap": 0, "stoppedUsMax": -1.0, "stoppedUsMean": -1.0, "phases": [], "phasesNotListed": 0, "topLevelPhases": [], "topLevelPhasesNotListed": 0, "modules": [], "modulesNotListed": 0})j");

    const sc::Frame wait { 1, "libc.so.6", 0x10, "poll", 2 };
    const sc::Frame own { 2, "Quillmoor Pro", 0x20, "scan()", 4 };
    const sc::Frame caller { 3, "Quillmoor Pro", 0x30, "main", 6 };
    const sc::Frame anonymous { 4, "", 0, "", 0 };

    // Sets the fields that depend on each other: no parent makes the phase its own top-level
    // phase, and no frames make the sample a failed one.
    const auto sample = [] (int n, double at, const char* phase, const char* parent, std::vector<sc::Frame> frames, double stoppedUs = 10)
    {
        ss::Sample s;
        s.number = n;
        s.atMs = at;
        s.phase = phase;
        s.parent = parent;
        s.topLevelPhase = *parent != 0 ? parent : phase;
        s.status = frames.empty() ? "suspend_failed" : "ok";
        s.stoppedUs = stoppedUs;
        s.frames = std::move (frames);
        return s;
    };

    const std::vector<ss::Sample> samples {
        sample (1, 2000.4, "WebView creation", "main window construction", { wait, own, caller }, 10.5),
        sample (2, 3000, "WebView creation", "main window construction", { wait, own, caller }),
        sample (3, 4000, "WebView creation", "main window construction", { own, caller }),
        sample (4, 5000, "frontend boot", "", { anonymous }),
        sample (5, 6000, "frontend boot", "", {}, -1),
    };
    ss::Tally tally;
    tally.failedCount = 1;
    const auto summary = ss::summarise (samples, { { "libc.so.6", { "libc.so.6", "ABC", "" } } }, {}, tally, "sampled");

    // The longest stop, 10.5, is rounded to 11. Sample 5 has -1 because it never held the thread,
    // and it enters neither figure.
    EXPECT_EQ (summary["stoppedUsMax"], juce::var (11.0));
    EXPECT_EQ (summary["stoppedUsMean"], juce::var (10.0)); // 40.5 over the 4 samples that held the thread
    // Two of the three stacks end in poll, but scan() is in all three and is named as dominant;
    // main ties with it at 3 and comes second. Hits count samples, not frames: the program's own
    // module appears twice in each stack and still has 3. Times are rounded, 2000.4 to 2000.
    EXPECT_EQ (samplerJson (summary["phases"][0]),
               R"j({"phase": "WebView creation", "parent": "main window construction", "topLevelPhase": "main window construction", "sampleCount": 3, "failedCount": 0, "firstSampleAtMs": 2000.0, "lastSampleAtMs": 4000.0, "distinctStacks": 2, "dominantFrame": "Quillmoor Pro!scan()", "dominantFrameHits": 3, "dominantModule": "Quillmoor Pro", "dominantModuleHits": 3, "leafFrame": "libc.so.6!poll", "leafFrameHits": 2, "topStacks": [{"hits": 2, "frames": ["libc.so.6!poll", "Quillmoor Pro!scan()", "Quillmoor Pro!main"]}, {"hits": 1, "frames": ["Quillmoor Pro!scan()", "Quillmoor Pro!main"]}], "topFrames": [{"frame": "Quillmoor Pro!scan()", "hits": 3}, {"frame": "Quillmoor Pro!main", "hits": 3}, {"frame": "libc.so.6!poll", "hits": 2}]})j");
    // A phase without a parent has no "parent" field. The failed sample counts in sampleCount and
    // moves the last time to 6000, but adds no stack. A frame without a module is counted under
    // "?".
    EXPECT_EQ (samplerJson (summary["phases"][1]),
               R"j({"phase": "frontend boot", "topLevelPhase": "frontend boot", "sampleCount": 2, "failedCount": 1, "firstSampleAtMs": 5000.0, "lastSampleAtMs": 6000.0, "distinctStacks": 1, "dominantFrame": "?0x4", "dominantFrameHits": 1, "dominantModule": "?", "dominantModuleHits": 1, "leafFrame": "?0x4", "leafFrameHits": 1, "topStacks": [{"hits": 1, "frames": ["?0x4"]}], "topFrames": [{"frame": "?0x4", "hits": 1}]})j");
    EXPECT_EQ (summary["topLevelPhases"][0]["phase"], juce::var ("main window construction"));
    // The top-level groups are a shorter form of the same summary: no frame list, and one stack
    // although this group has two different ones.
    EXPECT_FALSE (summary["topLevelPhases"][0].hasProperty ("topFrames"));
    EXPECT_EQ (summary["topLevelPhases"][0]["topStacks"].size(), 1);
    // Lists the modules seen in the frames. One without a known build ID gets an empty text, and
    // the frame without a module adds no entry.
    EXPECT_EQ (samplerJson (summary["modules"]), R"j([{"name": "Quillmoor Pro", "buildId": ""}, {"name": "libc.so.6", "buildId": "ABC"}])j");
}

//==============================================================================
TEST (ProfilerStretch, NamesThePhaseTheProgramIsIn)
{
    // Comes before the profile so that the report written at its end goes to a temporary folder.
    DiagnosticManager::instance().initialise (quillmoor::testing::makeTempFolder ("Diagnostics"));
    auto& profiler = PerformanceProfiler::instance();
    EXPECT_FALSE (profiler.currentStretch().active);

    profiler.begin ("app_boot", {});
    auto stretch = profiler.currentStretch();
    EXPECT_TRUE (stretch.active);
    EXPECT_EQ (stretch.phase, "(before the first phase)");
    EXPECT_EQ (stretch.topLevelPhase, stretch.phase);
    // Later counts are compared with this one, so the test doesn't depend on where the numbering
    // begins.
    const auto firstBoundary = stretch.boundaryCount;

    profiler.phaseBegin ("main window construction", {});
    profiler.phaseBegin ("WebView creation", "main window construction");
    stretch = profiler.currentStretch();
    EXPECT_EQ (stretch.phase, "WebView creation");
    EXPECT_EQ (stretch.parent, "main window construction");
    EXPECT_EQ (stretch.topLevelPhase, "main window construction");
    // Each phase that begins is a boundary of its own, including one nested in another.
    EXPECT_EQ (stretch.boundaryCount, firstBoundary + 2);

    profiler.phaseEnd ("WebView creation", {});
    profiler.phaseEnd ("main window construction", {});
    stretch = profiler.currentStretch();
    // Between phases the text names the top-level phase that ended last, not the nested one that
    // ended before it.
    EXPECT_EQ (stretch.phase, "(between phases, after \"main window construction\")");
    EXPECT_EQ (stretch.parent, "");
    EXPECT_LE (stretch.boundaryAtMs, stretch.atMs);

    profiler.end ("completed", {});
    EXPECT_FALSE (profiler.currentStretch().active);
    // Reports may still be being written after the profile has ended; waiting keeps that work from
    // running on past the test.
    EXPECT_TRUE (DiagnosticManager::instance().waitForReportWrites (10000));
}
