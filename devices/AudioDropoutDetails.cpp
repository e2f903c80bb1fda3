// The body of a dropout report: a summary in the shape of the performance-profile reports,
// one details object about the device, the window and the session (shared by the summary's
// "context" and "audioDevice"), and the last minute's journal as text.
#include "devices/AudioDropoutMonitor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillmoor
{
namespace
{
// Stopped leaves the switch and shares the final return, so a value outside the enum also reads as
// stopped.
const char* transportText (AudioDropoutMonitor::Transport transport)
{
    switch (transport)
    {
        case AudioDropoutMonitor::Transport::Playing:   return "playing";
        case AudioDropoutMonitor::Transport::Recording: return "recording";
        case AudioDropoutMonitor::Transport::Stopped:   break;
    }
    return "stopped";
}

// std::int64_t and juce::int64 can be different 64-bit types on some platforms. The cast picks the
// matching var constructor, where a plain long could be ambiguous.
juce::var count (std::int64_t value)
{
    return juce::var (static_cast<juce::int64> (value));
}

/** Appends text to a line being built in a fixed buffer. */
struct LineWriter
{
    char text[320];
    // One past the last character written. The text has no terminating zero, so readers must take
    // the range from text to end.
    char* end = text;

    // Text that does not fit is cut off: writing stops one byte before the end of the buffer.
    void add (const char* literal) noexcept
    {
        while (*literal != 0 && end < text + sizeof (text) - 1)
            *end++ = *literal++;
    }

    void addInteger (std::int64_t value) noexcept
    {
        // On failure end stays where it was, so a number that does not fit is left out whole
        // rather than cut to a wrong value.
        if (const auto written = std::to_chars (end, text + sizeof (text) - 1, value); written.ec == std::errc())
            end = written.ptr;
    }

    // For example, the label " xruns=" with 3 gives " xruns=+3".
    void addCount (const char* label, std::int64_t value) noexcept
    {
        add (label);
        add ("+");   // before every count, whatever its sign
        addInteger (value);
    }

    /** Fixed notation with exactly two decimals, whatever the locale. */
    void addFixed (const char* label, double value) noexcept
    {
        add (label);
        // 0.456 becomes 0.46. A value such as 1e300 would need 301 digits before the point, more
        // than the line can take here, and becomes a dash. NaN and infinity do not fail; they are
        // written as nan and inf.
        if (const auto written = std::to_chars (end, text + sizeof (text) - 1, value, std::chars_format::fixed, 2); written.ec == std::errc())
            end = written.ptr;
        else
            add ("-");   // too large to be a real reading
    }
};
} // namespace

// Formats one journal entry as a line of name=value fields, followed by flag words only where they
// apply. A line starts like "t=-12 underruns=+2 overflow=+0 fill=0.35 load=0.41".
juce::String AudioDropoutMonitor::journalLine (const JournalEntry& e, double nowMs)
{
    LineWriter line;

    // Seconds relative to now, halves to the even neighbour.
    line.add ("t=");
    // An entry made at 47600 seen from 60000 is -12.4 s away and prints t=-12; one at -2.5 s
    // prints t=-2. The cast to integer also turns a rounded -0.0 into plain 0.
    line.addInteger (static_cast<std::int64_t> (std::nearbyint ((e.timeMs - nowMs) / 1000.0)));
    line.addCount (" underruns=", e.fifoUnderruns);
    line.addCount (" overflow=", e.overflowFrames);
    // observe() stores -1 when the sample uses no FIFO, so a negative fill means no reading rather
    // than an empty FIFO.
    if (e.fifoFill < 0)
        line.add (" fill=-");
    else
        line.addFixed (" fill=", e.fifoFill);
    line.addFixed (" load=", e.load);
    line.addFixed (" cb_max_ms=", e.callbackMaxMs);
    line.addFixed (" cb_mean_ms=", e.callbackMeanMs);
    line.addCount (" overruns=", e.callbackOverruns);
    line.addCount (" xruns=", e.deviceXruns);
    line.add (" transport=");
    line.add (transportText (e.transport));

    if (e.inGrace)
        line.add (" grace");
    if (e.deviceStart)
        line.add (" device_start");
    if (e.wake)
        line.add (" wake");

    return juce::String (juce::CharPointer_UTF8 (line.text), juce::CharPointer_UTF8 (line.end));
}

// Called by observe() once the current tick is in the journal, so the last line reads t=0. The
// counts passed in cover counted entries only, while the sums made here also take in entries from
// grace periods, stopped transport or an earlier device. That is why underrunsSeenInWindow can be
// larger than underrunsInWindow.
juce::var AudioDropoutMonitor::buildDetails (const Sample& sample, double nowMs, const Counted& counts) const
{
    // Both arrays are indexed by the result of dominantKind(), so their order must match the
    // numbering there and in countOf().
    static const char* const kindNames[] { "fifo_underrun", "device_xrun", "callback_overrun" };
    static const char* const kindPhrases[] { " output underruns within ", " device xruns within ", " callback overruns within " };
    const auto kind = dominantKind (counts);
    const auto triggerCount = countOf (counts, kind);

    // One pass over the journal: the lines, sums, extremes, fill and bursts.
    juce::StringArray lines;
    lines.ensureStorageAllocated (static_cast<int> (journalCount));
    std::int64_t underrunsSeen = 0, overflowSeen = 0, overrunsSeen = 0, xrunsSeen = 0;
    double loadSum = 0, loadMax = 0, callbackMeanSum = 0, callbackMax = 0;
    // -1 means that no entry with a fill reading has been seen yet; it is reported as such if none
    // follows.
    double fillMin = -1, fillMax = -1, fillStart = -1, fillEnd = -1;
    bool inBurst = false;
    int burstCount = 0;
    double longestBurstMs = 0, burstStartMs = 0, firstDropoutMs = -1, lastDropoutMs = -1, previousMs = 0;

    // Every entry stands for one second, so a burst of one entry lasts 1000 ms.
    const auto closeBurst = [&]
    {
        // Dropouts at 5000, 6000 and 7000 give 7000 - 5000 + 1000 = 3000 ms. This reads
        // lastDropoutMs, so a burst must be closed before the next dropout overwrites it.
        longestBurstMs = std::max (longestBurstMs, lastDropoutMs - burstStartMs + 1000.0);
        inBurst = false;
    };

    for (int i = 0; i < getJournalCount(); ++i)
    {
        const auto& e = getJournalEntry (i);
        lines.add (journalLine (e, nowMs));

        underrunsSeen += e.fifoUnderruns;
        overflowSeen += e.overflowFrames;
        overrunsSeen += e.callbackOverruns;
        xrunsSeen += e.deviceXruns;
        loadSum += e.load;
        callbackMeanSum += e.callbackMeanMs;
        loadMax = std::max (loadMax, e.load);
        callbackMax = std::max (callbackMax, e.callbackMaxMs);

        // Entries without a FIFO are skipped, as their -1 would otherwise become the last fill.
        // The first real reading sets both the minimum and the start.
        if (e.fifoFill >= 0)
        {
            fillMin = fillMin < 0 ? e.fifoFill : std::min (fillMin, e.fifoFill);
            fillMax = std::max (fillMax, e.fifoFill);
            if (fillStart < 0)
                fillStart = e.fifoFill;
            fillEnd = e.fifoFill;
        }

        // Overflow frames are summed and reported but do not make an entry a dropout.
        const bool dropout = e.fifoUnderruns > 0 || e.callbackOverruns > 0 || e.deviceXruns > 0;
        // A gap of more than 1.5 s between entries ends the burst even if this entry is a dropout
        // too. Dropouts at 1000, 2000 and 4000 therefore make two bursts, the longer one 2000 ms.
        if (inBurst && (! dropout || e.timeMs - previousMs > 1500.0))
            closeBurst();

        if (dropout)
        {
            if (! inBurst)
            {
                burstStartMs = e.timeMs;
                ++burstCount;
            }
            inBurst = true;
            lastDropoutMs = e.timeMs;
            if (firstDropoutMs < 0)
                firstDropoutMs = e.timeMs;
        }
        previousMs = e.timeMs;
    }

    // A burst that reaches the newest entry has no later entry to close it.
    if (inBurst)
        closeBurst();

    const auto context = contextProvider ? contextProvider() : ReportContext {};
    const auto& shape = context.shape;
    // At least 1, so that the means below do not divide by zero when the journal is empty.
    const auto entries = std::max (1, getJournalCount());
    // The size the callback really ran with is preferred; the input buffer size is the fallback
    // when it is not known.
    const auto buffer = sample.callbackBufferSize > 0 ? sample.callbackBufferSize : sample.inputBufferSize;

    juce::Array<juce::var> plugins;
    // At most ten names go into the report; thirdPartyPluginCount is sent separately and is not
    // limited by this.
    for (int i = 0; i < std::min (10, shape.thirdPartyPlugins.size()); ++i)
        plugins.add (shape.thirdPartyPlugins[i]);

    auto* details = new juce::DynamicObject();
    // The var takes shared ownership at once, and the raw pointer is used only while it lives.
    juce::var detailsVar (details);
    details->setProperty ("schema", 2);
    details->setProperty ("triggerKind", kindNames[kind]);
    details->setProperty ("triggerCount", count (triggerCount));
    // The running total as the sample gives it, unlike the InWindow values, which are sums of
    // per-tick increases.
    details->setProperty ("underrunEvents", count (sample.usesFifo ? sample.fifoUnderruns : 0));
    details->setProperty ("underrunsInWindow", count (counts.fifoUnderruns));
    details->setProperty ("underrunsSeenInWindow", count (underrunsSeen));
    details->setProperty ("windowMs", windowMs);
    details->setProperty ("graceMs", graceMs);
    // Accepted reports, those still waiting for an answer, and this one, which is not queued until
    // it has been built. Two accepted and one waiting make this the fourth.
    details->setProperty ("reportsThisRun", reportedKeys.size() + static_cast<int> (pending.size()) + 1);
    details->setProperty ("overflowFrames", count (sample.usesFifo ? sample.overflowFrames : 0));
    details->setProperty ("overflowFramesInWindow", count (overflowSeen));
    details->setProperty ("fifoFillEma", static_cast<double> (sample.fifoFillEma));
    details->setProperty ("callbackOverruns", count (sample.callbackOverruns));
    details->setProperty ("callbackOverrunsInWindow", count (overrunsSeen));
    details->setProperty ("callbackOverrunsCountedInWindow", count (counts.callbackOverruns));
    details->setProperty ("deviceXruns", count (sample.deviceCountsXruns ? sample.deviceXruns : 0));
    details->setProperty ("deviceXrunsInWindow", count (xrunsSeen));
    details->setProperty ("deviceXrunsCountedInWindow", count (counts.deviceXruns));
    details->setProperty ("deviceCountsXruns", sample.deviceCountsXruns);
    details->setProperty ("sampleRate", sample.sampleRate);
    details->setProperty ("inputBufferSize", sample.inputBufferSize);
    details->setProperty ("outputBufferSize", sample.outputBufferSize);
    // 512 frames at 48000 Hz last 10.67 ms. An unknown rate gives 0 instead of a division by zero.
    details->setProperty ("bufferPeriodMs", sample.sampleRate > 0 ? buffer * 1000.0 / sample.sampleRate : 0.0);
    details->setProperty ("lowLatencyMonitoring", lowLatencyMonitoring);
    details->setProperty ("backend", sample.deviceType);
    details->setProperty ("path", sample.path);
    details->setProperty ("inputTransport", sample.inputTransport);
    details->setProperty ("inputManufacturer", sample.inputManufacturer);
    details->setProperty ("inputModel", sample.inputModel);
    details->setProperty ("outputTransport", sample.outputTransport);
    details->setProperty ("outputManufacturer", sample.outputManufacturer);
    details->setProperty ("outputModel", sample.outputModel);
    details->setProperty ("inputNominalRate", context.inputNominalRate);
    details->setProperty ("outputNominalRate", context.outputNominalRate);
    details->setProperty ("loadMax", loadMax);
    details->setProperty ("loadMean", loadSum / entries);
    details->setProperty ("callbackMaxMs", callbackMax);
    details->setProperty ("callbackMeanMs", callbackMeanSum / entries);
    details->setProperty ("fillMin", fillMin);
    details->setProperty ("fillMax", fillMax);
    details->setProperty ("fillStart", fillStart);
    details->setProperty ("fillEnd", fillEnd);
    details->setProperty ("burstCount", burstCount);
    details->setProperty ("longestBurstMs", longestBurstMs);
    // The distance between the two entry times, without the extra second that a burst gets: a
    // single dropout gives 0 here but 1000 in longestBurstMs.
    details->setProperty ("firstToLastMs", firstDropoutMs >= 0 ? lastDropoutMs - firstDropoutMs : 0.0);
    details->setProperty ("journalSeconds", getJournalCount());
    // -1 tells that no start was noted, which 0 could not, as it is a valid uptime.
    // secondsSinceWake follows the same rule.
    details->setProperty ("deviceUptimeS", hasDeviceStart ? (nowMs - lastDeviceStartMs) / 1000.0 : -1.0);
    details->setProperty ("deviceStartsThisRun", deviceStartsThisRun);
    details->setProperty ("secondsSinceWake", wakeRecorded ? (nowMs - lastWakeMs) / 1000.0 : -1.0);
    details->setProperty ("wakeSource", wakeSource);
    details->setProperty ("transportState", transportText (sample.transport));
    details->setProperty ("sessionKnown", shape.sessionKnown);
    details->setProperty ("audioTrackCount", shape.audioTrackCount);
    details->setProperty ("instrumentTrackCount", shape.instrumentTrackCount);
    details->setProperty ("auxTrackCount", shape.auxTrackCount);
    details->setProperty ("busTrackCount", shape.busTrackCount);
    details->setProperty ("trackCount", shape.audioTrackCount + shape.instrumentTrackCount + shape.auxTrackCount + shape.busTrackCount);
    details->setProperty ("insertCount", shape.insertCount);
    details->setProperty ("thirdPartyPluginCount", shape.thirdPartyPluginCount);
    details->setProperty ("thirdPartyPlugins", plugins);
    details->setProperty ("lastRssMb", context.lastRssMb);
    details->setProperty ("threadCount", context.threadCount);
    details->setProperty ("thermalState", context.thermalState);
    // Three states in one number: positive is on, zero is off and negative is unknown.
    details->setProperty ("lowPowerMode", context.lowPowerMode > 0 ? "on" : context.lowPowerMode == 0 ? "off" : "unknown");

    auto* summary = new juce::DynamicObject();
    juce::var summaryVar (summary);
    summary->setProperty ("profileType", "audio_device");
    summary->setProperty ("outcome", "dropouts");
    // Reads like "12 device xruns within 60 s". The 60 s is fixed text and does not follow
    // windowMs, so the two must be kept in step.
    summary->setProperty ("outcomeDetail", juce::String (static_cast<juce::int64> (triggerCount)) + kindPhrases[kind] + "60 s");
    summary->setProperty ("startedAt", juce::Time::getCurrentTime().toISO8601 (true));
    summary->setProperty ("totalMs", windowMs);
    summary->setProperty ("context", detailsVar);

    auto* top = new juce::DynamicObject();
    juce::var result (top);
    top->setProperty ("summary", summaryVar);
    top->setProperty ("audioDevice", detailsVar);
    // One line per entry, oldest first.
    top->setProperty ("profileJournal", lines.joinIntoString ("\n"));
    return result;
}
} // namespace quillmoor
