/*
 * Turns regular samples of the audio device's running counters into dropout notices and reports.
 * observe() stores each tick's increases in a ring journal, sums the counted entries of the recent
 * window and, once the largest sum reaches the threshold, queues a report for the sink. A refused
 * report stays pending until offerPendingReports() tries it again; an accepted one bars its device
 * configuration from further reports. Starts and wakes must be noted before the tick they belong
 * to. State is shared without a lock, so calls and sink answers must not overlap across threads.
 */
#include "devices/AudioDropoutMonitor.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
AudioDropoutMonitor& AudioDropoutMonitor::instance()
{
    static AudioDropoutMonitor* monitor = new AudioDropoutMonitor(); // kept until the process exits
    return *monitor;
}

// The shared cell holds this object's address until the destructor clears it. Sink answers keep
// only a weak pointer to the cell, so one that arrives late finds null or nothing instead of a
// destroyed monitor.
AudioDropoutMonitor::AudioDropoutMonitor() : self (std::make_shared<AudioDropoutMonitor*> (this)) {}

AudioDropoutMonitor::~AudioDropoutMonitor()
{
    *self = nullptr;
}

//==============================================================================
void AudioDropoutMonitor::setRepeatedDropoutsCallback (RepeatedDropoutsCallback callback)
{
    repeatedDropoutsCallback = std::move (callback);
}

void AudioDropoutMonitor::notifyRepeatedDropouts (Transport transport)
{
    // A copy: the handler may replace itself.
    if (auto callback = repeatedDropoutsCallback)
        callback (transport);
}

void AudioDropoutMonitor::noteWake (const juce::String& source, double nowMs)
{
    // A wake from another source shortly after a notification is taken as the same wake and
    // ignored, which keeps the notification's time. A notification itself overwrites whatever was
    // noted before.
    if (source != "notification" && wakeRecorded && wakeSource == "notification" && nowMs - lastWakeMs < notificationWakeWinsMs)
        return;

    wakeRecorded = true;
    lastWakeMs = nowMs;
    wakeSource = source;
}

void AudioDropoutMonitor::noteDeviceStart (double nowMs)
{
    hasDeviceStart = true;
    lastDeviceStartMs = nowMs;
    ++deviceStartsThisRun;
}

void AudioDropoutMonitor::setReportGate (ReportGate gate)
{
    reportGate = std::move (gate);
}

void AudioDropoutMonitor::setReportSink (ReportSink sink)
{
    reportSink = std::move (sink);
}

void AudioDropoutMonitor::setContextProvider (ContextProvider provider)
{
    contextProvider = std::move (provider);
}

//==============================================================================
const AudioDropoutMonitor::JournalEntry& AudioDropoutMonitor::getJournalEntry (int index) const noexcept
{
    return journal[(journalHead + static_cast<unsigned> (index)) % journalCapacity];
}

void AudioDropoutMonitor::append (const JournalEntry& entry) noexcept
{
    // Making room first keeps the slot computed below from being the oldest live entry. With a
    // capacity of 8, head 6 and count 3, the new entry goes to slot (6 + 3) % 8 = 1.
    if (journalCount == journalCapacity)
        dropOldest();

    journal[(journalHead + journalCount) % journalCapacity] = entry;
    ++journalCount;
}

void AudioDropoutMonitor::dropOldest() noexcept
{
    journalHead = (journalHead + 1) % journalCapacity;
    --journalCount;
}

juce::String AudioDropoutMonitor::deviceKeyOf (const Sample& sample)
{
    // Halves round to the even neighbour (the default rounding mode).
    const auto rate = static_cast<std::int64_t> (std::nearbyint (sample.sampleRate));
    // A change of device type, either device name, rate or either buffer size makes a new
    // configuration, with its own counting and its own report.
    return sample.deviceType + "|" + sample.inputDeviceName + "|" + sample.outputDeviceName + "|" + juce::String (rate) + "|"
           + juce::String (sample.inputBufferSize) + "|" + juce::String (sample.outputBufferSize);
}

// Ties go to underruns first, then to device xruns: 2 overruns and 2 xruns give kind 1. All zeros
// give kind 0, whose count is then 0.
int AudioDropoutMonitor::dominantKind (const Counted& c) noexcept
{
    if (c.fifoUnderruns >= c.callbackOverruns && c.fifoUnderruns >= c.deviceXruns)
        return 0;
    return c.deviceXruns >= c.callbackOverruns ? 1 : 2;
}

std::int64_t AudioDropoutMonitor::countOf (const Counted& c, int kind) noexcept
{
    return kind == 0 ? c.fifoUnderruns : kind == 1 ? c.deviceXruns : c.callbackOverruns;
}

//==============================================================================
void AudioDropoutMonitor::observe (const Sample& sample, double nowMs)
{
    // Notes of a start or a wake made since the previous tick (or, before any tick, in the
    // last 1.5 s) belong to this entry.
    const auto isFresh = [&] (bool noted, double atMs)
    {
        return noted && (hasPreviousTick ? atMs > previousTickMs : nowMs - atMs <= 1500.0);
    };

    // A new configuration: what the old one suffered stops counting, and it starts now.
    const auto key = deviceKeyOf (sample);
    // The very first key also differs from the empty one, but nothing was running before it, so no
    // start is noted.
    if (key != deviceKey)
    {
        if (deviceKey.isNotEmpty())
        {
            // The entries stay in the journal and still appear in the report text; they only stop
            // adding to the sums.
            for (unsigned i = 0; i < journalCount; ++i)
                entryAt (i).counted = false;

            // If the start was already noted since the last tick, noting it again would count one
            // start twice.
            if (! isFresh (hasDeviceStart, lastDeviceStartMs))
                noteDeviceStart (nowMs);
        }
        deviceKey = key;
    }

    // Evaluated after the key check, so a start noted there marks this entry too, and before
    // previousTickMs moves on, which would make both notes look old.
    const bool freshStart = isFresh (hasDeviceStart, lastDeviceStartMs);
    const bool freshWake = isFresh (wakeRecorded, lastWakeMs);

    // A counter that went back started again: after a start its whole value is new trouble.
    const auto delta = [freshStart] (std::int64_t current, std::int64_t& last)
    {
        current = std::max<std::int64_t> (0, current);
        // From 10 to 13 adds 3. From 10 down to 4 adds 4 after a fresh start and 0 otherwise;
        // either way the next difference is taken from 4.
        const auto d = current >= last ? current - last : (freshStart ? current : 0);
        last = current;
        return d;
    };

    JournalEntry entry;
    entry.timeMs = nowMs;
    entry.fifoUnderruns = delta (sample.usesFifo ? sample.fifoUnderruns : 0, lastFifoUnderruns);
    entry.overflowFrames = delta (sample.usesFifo ? sample.overflowFrames : 0, lastOverflowFrames);
    entry.callbackOverruns = delta (sample.callbackOverruns, lastCallbackOverruns);
    entry.deviceXruns = delta (sample.deviceCountsXruns ? sample.deviceXruns : 0, lastDeviceXruns);
    entry.fifoFill = sample.usesFifo ? sample.fifoFill : -1.0;
    entry.load = sample.load;
    entry.callbackMaxMs = sample.callbackMaxMs;
    entry.callbackMeanMs = sample.callbackMeanMs;
    entry.transport = sample.transport;
    entry.deviceStart = freshStart;
    entry.wake = freshWake;

    // Both ends are included, and a time later than now is not within the grace period.
    const auto within = [nowMs] (double sinceMs) { return 0.0 <= nowMs - sinceMs && nowMs - sinceMs <= graceMs; };
    entry.inGrace = (hasDeviceStart && within (lastDeviceStartMs)) || (wakeRecorded && within (lastWakeMs));
    // The increases arose between two ticks, so the transport must have been moving at both. The
    // first tick has no earlier one to compare with. lastTransport must be read here before the
    // next line replaces it.
    entry.counted = hasPreviousTick && lastTransport != Transport::Stopped && sample.transport != Transport::Stopped && ! entry.inGrace;
    lastTransport = sample.transport;

    append (entry);
    hasPreviousTick = true;
    previousTickMs = nowMs;

    // Entries exactly windowMs old go as well. The entry just added is kept in any case.
    while (journalCount > 1 && entryAt (0).timeMs <= nowMs - windowMs)
        dropOldest();

    Counted window, sinceBoundary;
    if (sessionBoundaryPending)
    {
        sessionBoundaryPending = false;
        // The comparison below is strict, so this tick's own entry falls before the boundary too.
        // Only the repeated-dropout notice starts afresh; the report sums keep the whole window.
        noticeFloorMs = nowMs;
    }

    for (unsigned i = 0; i < journalCount; ++i)
    {
        const auto& e = entryAt (i);
        if (! e.counted)
            continue;

        window.fifoUnderruns += e.fifoUnderruns;
        window.callbackOverruns += e.callbackOverruns;
        window.deviceXruns += e.deviceXruns;

        if (e.timeMs > noticeFloorMs)
        {
            sinceBoundary.fifoUnderruns += e.fifoUnderruns;
            sinceBoundary.callbackOverruns += e.callbackOverruns;
            sinceBoundary.deviceXruns += e.deviceXruns;
        }
    }
    windowCounts = window;

    // Checked before the report conditions, so the notice needs neither a sink nor an open gate.
    // It is repeated on each tick while the count stays above the limit.
    if (repeatedDropoutsCallback && countOf (sinceBoundary, dominantKind (sinceBoundary)) > repeatedDropoutsAbove)
        notifyRepeatedDropouts (sample.transport);

    if (countOf (window, dominantKind (window)) < reportThreshold || ! reportSink || reportedKeys.contains (deviceKey))
        return;

    // A report waiting for its answer or for a retry already stands for this configuration.
    for (const auto& report : pending)
        if (report.key == deviceKey)
            return;

    // Asked last, only when a report would otherwise be built.
    if (reportGate && ! reportGate())
        return;

    queueReport (deviceKey, buildDetails (sample, nowMs, window), nowMs);
}

//==============================================================================
void AudioDropoutMonitor::queueReport (const juce::String& key, const juce::var& report, double nowMs)
{
    PendingReport queued;
    queued.id = nextReportId++;
    queued.key = key;
    // Kept as text so that each retry can parse a fresh document, whatever the sink did with the
    // one it was given.
    queued.json = json::toString (report, json::Layout::singleLine);
    pending.push_back (std::move (queued));
    offer (pending.back(), report, nowMs);
}

void AudioDropoutMonitor::offer (PendingReport& report, const juce::var& document, double nowMs)
{
    // Set before the sink runs, because an answer inside the call may clear the flag or erase the
    // report. For the same reason the id is copied and the reference is not used after the call.
    report.inFlight = true;
    const auto id = report.id;
    // A copy, so that the function being run survives if the handler sets another sink.
    const auto sink = reportSink;

    // The report may be answered (and gone) before the sink returns.
    sink (document, [weak = std::weak_ptr<AudioDropoutMonitor*> (self), id, nowMs] (bool accepted)
    {
        if (const auto owner = weak.lock(); owner != nullptr && *owner != nullptr)
            (*owner)->answer (id, accepted, nowMs);
    });
}

void AudioDropoutMonitor::answer (int id, bool accepted, double offeredAtMs)
{
    // Looked up by id, as positions shift when reports are erased. A second answer after an
    // acceptance finds nothing and is ignored.
    const auto found = std::find_if (pending.begin(), pending.end(), [id] (const PendingReport& r) { return r.id == id; });
    if (found == pending.end())
        return;

    if (accepted)
    {
        reportedKeys.add (found->key);
        pending.erase (found);
        return;
    }

    found->inFlight = false;
    // The wait runs from the time of the offer, not from the time of the answer.
    found->nextAttemptMs = offeredAtMs + retryAfterRefusalMs;
}

void AudioDropoutMonitor::offerPendingReports (double nowMs)
{
    if (! reportSink)
        return;

    for (size_t i = 0; i < pending.size();)
    {
        auto& report = pending[i];
        // Skips reports still with the sink, which would otherwise be offered twice, and refused
        // ones whose wait is not over.
        if (report.inFlight || report.nextAttemptMs > nowMs)
        {
            ++i;
            continue;
        }

        const auto id = report.id;
        offer (report, json::parse (report.json).value, nowMs);

        // An answer inside the sink call may have removed it; its place then holds the next.
        if (i < pending.size() && pending[i].id == id)
            ++i;
    }
}
} // namespace quillmoor
