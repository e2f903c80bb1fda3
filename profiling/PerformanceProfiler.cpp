/*
 * Times one named stretch of the program's work at a time, such as a start, and turns it into a
 * summary, a local file and, when it was slow, a report. `begin` resets the shared state and hooks
 * the log line sink, phases, items and log lines then gather under one lock, and `end` freezes
 * them into a snapshot. Judging happens after that on the caller's thread, while the files and the
 * payload are built on the report writer thread. Between profiles, calls that record something
 * leave the state as it is.
 */
#include "profiling/PerformanceProfiler.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "foundation/LogPrefixing.h"

#include <iostream>
#include <mutex>
#include <sys/resource.h>

namespace
{
using Guard = std::lock_guard<quillmoor::RecursivePriorityMutex>;

// The journal keeps a head and a tail with separate byte budgets, so a long profile loses lines
// from between them rather than its start or its latest lines.
constexpr std::size_t maxJournalHeadBytes = 256000;
constexpr std::size_t maxJournalTailBytes = 153600;

/** User plus system CPU time of the whole process in ms; -1 when unknown. */
double processCpuMs()
{
    rusage usage {};

    if (::getrusage (RUSAGE_SELF, &usage) != 0)
        return -1.0;

    // Seconds and microseconds are joined into ms: 1 s and 250000 us give 1250.0.
    auto millis = [] (const timeval& t) { return static_cast<double> (t.tv_sec) * 1000.0 + static_cast<double> (t.tv_usec) / 1000.0; };
    return millis (usage.ru_utime) + millis (usage.ru_stime);
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

juce::String detailsSuffix (const juce::var& details)
{
    // Details that are not an object add nothing to the line.
    return details.isObject() ? " details=" + quillmoor::json::toString (details, quillmoor::json::Layout::singleLine) : juce::String();
}

void setAppState (const juce::String& state)
{
    DiagnosticManager::instance().setAppState (state, true);
}
} // namespace

PerformanceProfiler& PerformanceProfiler::instance()
{
    // Never destroyed: console lines printed during teardown may still reach the sink.
    static auto* profiler = new PerformanceProfiler();
    return *profiler;
}

bool PerformanceProfiler::isAcceptableType (const juce::String& candidate)
{
    // Apart from two types that `begin` translates, the type itself becomes the application state.
    // A profile called "playing" could not be told from real playback, so these names are refused.
    static const juce::StringArray applicationStates { "starting", "booting", "scanning_plugins", "hydrating_session",
                                                       "idle", "playing", "recording", "quitting" };

    return candidate.isNotEmpty() && candidate.length() <= 64
           && candidate.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
           && ! applicationStates.contains (candidate);
}

bool PerformanceProfiler::isActive() const
{
    Guard guard (lock);
    return active;
}

// Everything is copied under one lock, so phase, times and boundary count belong to the same
// moment. Without a profile the default Stretch comes back, with `active` not set here.
PerformanceProfiler::Stretch PerformanceProfiler::currentStretch() const
{
    Stretch stretch;
    Guard guard (lock);

    if (! active)
        return stretch;

    stretch.active = true;
    stretch.type = type;
    stretch.boundaryCount = boundaryCount;
    stretch.boundaryAtMs = boundaryAtMs;
    stretch.atMs = nowMs();

    // Searching from the back finds the open phase that began last, which is the innermost when
    // phases nest. An end below 0 marks a phase as open.
    for (auto phase = phases.rbegin(); phase != phases.rend(); ++phase)
    {
        if (phase->endMs < 0)
        {
            stretch.phase = phase->name;
            stretch.parent = phase->parent;
            // Only one level is followed: a phase that names a parent reports that parent as its
            // top level, whether or not the parent is still open.
            stretch.topLevelPhase = phase->parent.isNotEmpty() ? phase->parent : phase->name;
            return stretch;
        }
    }

    if (phases.empty())
    {
        stretch.phase = "(before the first phase)";
    }
    else
    {
        // The phase that ended last; the later one in the list on equal ends.
        const auto* last = &phases.front();
        for (const auto& phase : phases)
            if (phase.endMs >= last->endMs)
                last = &phase;

        stretch.phase = "(between phases, after \"" + last->name + "\")";
    }

    stretch.topLevelPhase = stretch.phase;
    return stretch;
}

//==============================================================================
void PerformanceProfiler::begin (const juce::String& newType, const juce::var& newContext)
{
    if (newType.isEmpty())
        return;

    // The type names a file and becomes the application state: nothing else may pass.
    if (! isAcceptableType (newType))
    {
        std::cout << "[profile] refused a profile type that is not a plain name" << std::endl;
        return;
    }

    // The running profile is ended first so that it gets its own snapshot and report before its
    // state is cleared below. `end` also sets the state to "idle", which the new state then
    // replaces.
    if (isActive())
        end ("superseded", "a new " + newType + " profile began");

    // The counters are read before the lock is taken, so other threads that record or log do not
    // wait for it.
    auto counters = std::make_shared<const Counters> (quillmoor::launchprobe::readCheapCounters (true));
    juce::String beganAt;

    {
        Guard guard (lock);
        active = true;
        type = newType;
        startMs = juce::Time::getMillisecondCounterHiRes();
        startedAt = beganAt = quillmoor::diagnostics::timeText (juce::Time::currentTimeMillis());
        // The context must be an object, since addContext can set keys only on one; anything else
        // is replaced by an empty object.
        context = newContext.isObject() ? newContext : juce::var (new juce::DynamicObject());
        phases.clear();
        items.clear();
        collections.clear();
        startCounters = std::move (counters);
        // The count is not reset, so it keeps rising across profiles and a boundary in a new
        // profile is not mistaken for one in the last.
        ++boundaryCount;
        boundaryAtMs = 0.0;
        journalHead.clear();
        journalTail.clear();
        headBytes = tailBytes = 0;
        droppedLines = 0;
    }

    // The sink is hooked only after the journal was emptied and the profile marked active, because
    // appendJournalLine drops lines while none is. The note below comes after it for the same
    // reason.
    quillmoor::logLineSinkSlot().exchange (&PerformanceProfiler::logSinkTrampoline);

    setAppState (newType == "session_hydration" ? juce::String ("hydrating_session") : newType == "app_boot" ? juce::String ("booting") : newType);
    note ("begin type=" + newType + " at=" + beganAt);
}

void PerformanceProfiler::logSinkTrampoline (const std::string& line)
{
    instance().appendJournalLine (line);
}

void PerformanceProfiler::appendJournalLine (const std::string& line)
{
    Guard guard (lock);

    if (! active)
        return;

    auto entry = ("+" + juce::String (nowMs()) + "ms ").toStdString() + line;
    // The extra byte is the newline that journalTextLocked adds to each line; the budgets count it
    // too.
    const auto bytes = entry.size() + 1;

    if (headBytes + bytes <= maxJournalHeadBytes)
    {
        headBytes += bytes;
        journalHead.push_back (std::move (entry));
        return;
    }

    tailBytes += bytes;
    journalTail.push_back (std::move (entry));

    // Lines leave from the front of the tail until it fits its budget again. A single line larger
    // than the whole budget therefore empties the tail, itself included, and all of them are
    // counted as dropped.
    while (tailBytes > maxJournalTailBytes && ! journalTail.empty())
    {
        tailBytes -= journalTail.front().size() + 1;
        journalTail.pop_front();
        ++droppedLines;
    }
}

// The caller must hold the lock. `end` calls this while it fills the snapshot, so the text and the
// dropped count match.
juce::String PerformanceProfiler::journalTextLocked() const
{
    std::string text;
    // The 80 bytes leave room for the truncation line.
    text.reserve (headBytes + tailBytes + 80);

    for (const auto& line : journalHead)
        text.append (line).push_back ('\n');

    if (droppedLines > 0)
        text.append ("[journal truncated: " + std::to_string (droppedLines) + " lines dropped between head and tail]\n");

    for (const auto& line : journalTail)
        text.append (line).push_back ('\n');

    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

//==============================================================================
void PerformanceProfiler::phaseBegin (const juce::String& name, const juce::String& parent)
{
    if (! isActive())
        return;

    // The CPU time is read before taking the lock. The profile may end on another thread
    // meanwhile, hence the second check of `active` inside the lock.
    const auto cpu = processCpuMs();

    {
        Guard guard (lock);

        if (! active)
            return;

        Phase phase;
        phase.name = name;
        phase.parent = parent;
        phase.startMs = nowMs();
        phase.cpuStartMs = cpu;
        phases.push_back (phase);
        ++boundaryCount;
        boundaryAtMs = phase.startMs;
    }

    if (name == "plug-in scan (splash)")
        setAppState ("scanning_plugins");

    // Notes are written once the block holding the lock has closed, so neither the console output
    // nor the diagnostics call runs under it.
    note ("phase begin " + quoted (name) + (parent.isNotEmpty() ? " parent=" + quoted (parent) : juce::String()));
}

void PerformanceProfiler::phaseEnd (const juce::String& name, const juce::var& details)
{
    if (! isActive())
        return;

    const auto cpu = processCpuMs();
    double durationMs = 0.0, totalMs = 0.0;

    {
        Guard guard (lock);

        if (! active)
            return;

        // Names may repeat or nest, so the search runs from the back and closes the latest open
        // phase of that name. An end without a matching begin changes nothing.
        auto open = std::find_if (phases.rbegin(), phases.rend(), [&] (const Phase& p) { return p.name == name && p.endMs < 0.0; });

        if (open == phases.rend())
            return;

        open->endMs = totalMs = nowMs();
        open->cpuEndMs = cpu;
        open->details = details;
        durationMs = open->endMs - open->startMs;
        ++boundaryCount;
        boundaryAtMs = open->endMs;
    }

    if (name == "plug-in scan (splash)")
        setAppState ("booting");

    note ("phase end " + quoted (name) + " durationMs=" + oneDecimal (durationMs) + " totalMs=" + oneDecimal (totalMs) + detailsSuffix (details));
}

// For work that was timed elsewhere and has just finished: the end is now and the start is
// reckoned back from it. No CPU times are set, as none were taken when the work began.
void PerformanceProfiler::recordCompletedPhase (const juce::String& name, double durationMs, const juce::var& details)
{
    double endMs = 0.0;

    {
        Guard guard (lock);

        if (! active)
            return;

        endMs = nowMs();
        const auto clamped = durationMs > 0.0 ? durationMs : 0.0;

        Phase phase;
        phase.name = name;
        // The start cannot lie before the profile: 900 ms reported at 600 ms gives a phase from 0
        // to 600. The note below still shows the 900 that was passed in.
        phase.startMs = endMs - clamped > 0.0 ? endMs - clamped : 0.0;
        phase.endMs = endMs;
        phase.details = details;
        phases.push_back (phase);
        ++boundaryCount;
        boundaryAtMs = endMs;
    }

    note ("phase " + quoted (name) + " durationMs=" + oneDecimal (durationMs) + " totalMs=" + oneDecimal (endMs) + detailsSuffix (details));
}

void PerformanceProfiler::item (const juce::String& kind, const juce::String& name, double durationMs, const juce::String& status)
{
    auto& profiler = instance();

    {
        Guard guard (profiler.lock);

        if (! profiler.active)
            return;

        profiler.items.push_back ({ kind, name, durationMs, status });
    }

    profiler.note ("item kind=" + kind + " durationMs=" + oneDecimal (durationMs) + " status=" + status + " name=" + name);
}

void PerformanceProfiler::note (const juce::String& text)
{
    std::cout << "[profile] " << text << std::endl;
    DiagnosticManager::instance().noteEvent ("profile " + text);
}

void PerformanceProfiler::addContext (const juce::String& key, const juce::var& value)
{
    Guard guard (lock);

    if (active && key.isNotEmpty())
        if (auto* object = context.getDynamicObject())
            object->setProperty (key, value);
}

void PerformanceProfiler::attachBackgroundCollection (std::shared_ptr<BackgroundCollection> collection, const juce::String& name)
{
    Guard guard (lock);

    if (! active || collection == nullptr || name.isEmpty())
        return;

    // One collection is kept per name: attaching under a name already in use replaces the earlier
    // one in its place.
    for (auto& attached : collections)
    {
        if (attached.first == name)
        {
            attached.second = std::move (collection);
            return;
        }
    }

    collections.emplace_back (name, std::move (collection));
}

//==============================================================================
void PerformanceProfiler::end (const juce::String& outcome, const juce::String& detail)
{
    if (! isActive())
        return;

    const auto endCounters = std::make_shared<const Counters> (quillmoor::launchprobe::readCheapCounters (false));
    auto snapshot = std::make_shared<Snapshot>();

    {
        Guard guard (lock);

        if (! active)
            return;

        snapshot->type = type;
        snapshot->outcome = outcome;
        snapshot->detail = detail;
        snapshot->startedAt = startedAt;
        snapshot->totalMs = nowMs();
        snapshot->context = context;
        snapshot->phases = phases;
        snapshot->items = items;
        snapshot->journal = journalTextLocked();
        snapshot->journalLinesDropped = droppedLines;
        snapshot->startCounters = startCounters;
        snapshot->endCounters = endCounters;
        // The collections move out of the profiler, so the next profile starts without them and
        // they can be told of the end after the lock is released.
        snapshot->collections = std::exchange (collections, {});

        // If either part is unknown the sum is unknown too; adding a -1 to a real time would look
        // like a valid reading.
        const auto cpuAtEnd = endCounters->userCpuMs < 0.0 || endCounters->systemCpuMs < 0.0 ? -1.0 : endCounters->userCpuMs + endCounters->systemCpuMs;

        for (auto& phase : snapshot->phases)
        {
            // Phases still open are closed at the profile's end, in the snapshot only. One begun
            // at 400 ms in a profile of 1000 ms counts as 600 ms.
            if (phase.endMs < 0.0)
                phase.endMs = snapshot->totalMs;

            if (phase.cpuStartMs >= 0.0 && phase.cpuEndMs < 0.0)
                phase.cpuEndMs = cpuAtEnd;
        }

        // Cleared under the same lock that filled the snapshot. From here addContext leaves the
        // context alone, which matters because a juce::var shares its object with the snapshot
        // instead of copying it.
        active = false;
    }

    // Called without the lock, so a collection that takes its time here does not hold up threads
    // that log or record.
    for (auto& [name, collection] : snapshot->collections)
        collection->profileEnded();

    quillmoor::logLineSinkSlot().exchange (nullptr);
    setAppState ("idle");

    const auto thresholds = thresholdsFor (snapshot->type);
    double judgedMs = 0.0;
    // An empty list means the profile was not slow; `judgedMs` is filled in by the call.
    const auto trippedBy = judge (*snapshot, thresholds, splashScanThresholdMs(), judgedMs);
    bool uploadAllowed = false;

    if (! trippedBy.isEmpty())
    {
        Guard guard (lock);
        // The check and the count share one lock, so two profiles that end together cannot both
        // take the last upload of the run. Only slow profiles use one up.
        uploadAllowed = uploadsThisRun < maxUploadsPerRun;

        if (uploadAllowed)
            ++uploadsThisRun;
    }

    auto& diagnostics = DiagnosticManager::instance();
    // From here the snapshot is shared and read-only. Each copy of the writer step holds it, so it
    // outlives this call and the start of another profile.
    const std::shared_ptr<const Snapshot> frozen = std::move (snapshot);

    // On the report writer thread: the summary, the profile file and the report payload.
    auto writerStep = [frozen, thresholds, judgedMs, trippedBy, uploadAllowed, folder = diagnostics.getDiagnosticsDirectory()]() -> juce::var
    {
        const auto summary = buildSummary (*frozen, thresholds, judgedMs, trippedBy);
        // Without a diagnostics folder no file is written, and the end line then names no journal.
        const auto file = folder == juce::File() ? juce::File() : writeLocalJournal (folder, *frozen, summary);

        std::cout << "[profile] end type=" << frozen->type << " outcome=" << frozen->outcome << " totalMs=" << juce::String (frozen->totalMs)
                  << " judgedMs=" << juce::String (judgedMs) << " phases=" << frozen->phases.size() << " items=" << frozen->items.size()
                  << " slow=" << (trippedBy.isEmpty() ? "no" : "YES")
                  << (file != juce::File() ? " journal=" + file.getFullPathName() : juce::String()) << std::endl;

        // The summary and the profile file are already done at this point, so every profile gets
        // them; an empty result only means there is nothing to upload.
        if (trippedBy.isEmpty())
            return {};

        for (const auto& entry : trippedBy)
            std::cout << "[profile]   tripped: " << entry << std::endl;

        if (! uploadAllowed)
        {
            std::cout << "[profile]   upload skipped: per-run cap of " << maxUploadsPerRun << " reached" << std::endl;
            return {};
        }

        auto* payload = new juce::DynamicObject();
        payload->setProperty ("summary", summary);
        payload->setProperty ("profileJournal", frozen->journal);
        return juce::var (payload);
    };

    if (uploadAllowed)
    {
        auto done = [] (bool written)
        { std::cout << "[profile]   " << (written ? "queued for PostHog upload" : "could not queue report") << std::endl; };

        if (diagnostics.enqueueReportBuiltOnWriter ("slow_" + frozen->type, writerStep, done))
            return;
    }

    // Reached when the profile was not slow, the cap was met or the report was not accepted. The
    // step runs for its console lines and the profile file, and its payload is dropped.
    diagnostics.runOnReportWriter ([writerStep] { writerStep(); });
}
