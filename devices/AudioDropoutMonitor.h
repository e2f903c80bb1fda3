#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quillmoor
{
/** The process-wide dropout watch: a journal of the last minute of the audio path (one
    entry per poller tick), the rules that decide which trouble counts, the repeated-dropouts
    callback that warns the user, and the queue of "slow_audio_device" reports offered to the
    sink the application installs.

    Trouble counts only while the transport runs on both ticks and outside the grace that
    follows a device start or a wake. Five counted events of one kind within 60 s queue one
    report per device configuration and run; a refused report is offered again 60 s later.

    Created on first use and kept until the process exits (tests make monitors of their
    own). Message thread only: no lock. */
class AudioDropoutMonitor
{
public:
    enum class Transport : std::int32_t
    {
        Stopped = 0,
        Playing = 1,
        Recording = 2
    };

    /** One tick's reading of the audio path, built by the poller. */
    struct Sample
    {
        juce::String deviceType;
        juce::String path { "stock" };
        juce::String inputDeviceName, outputDeviceName;
        double sampleRate = 0;
        int inputBufferSize = 0, outputBufferSize = 0, callbackBufferSize = 0;
        juce::String inputTransport, inputManufacturer, inputModel;
        juce::String outputTransport, outputManufacturer, outputModel;
        bool usesFifo = false;
        std::int64_t fifoUnderruns = 0;       ///< cumulative
        std::int64_t overflowFrames = 0;      ///< cumulative
        float fifoFillEma = 0;
        double fifoFill = -1;
        std::int64_t callbackOverruns = 0;    ///< cumulative
        std::int64_t deviceXruns = 0;         ///< cumulative, at least 0
        bool deviceCountsXruns = false;
        double load = 0;                      ///< 0..1
        double callbackMaxMs = 0, callbackMeanMs = 0;
        Transport transport = Transport::Stopped;
    };

    /** One tick in the journal; the counts are deltas since the previous tick. */
    struct JournalEntry
    {
        double timeMs = 0;
        std::int64_t fifoUnderruns = 0, overflowFrames = 0, callbackOverruns = 0, deviceXruns = 0;
        double fifoFill = -1;
        double load = 0;
        double callbackMaxMs = 0, callbackMeanMs = 0;
        Transport transport = Transport::Stopped;
        bool deviceStart = false, wake = false, inGrace = false, counted = false;
    };

    /** Sums of the counted entries of the window. */
    struct Counted
    {
        std::int64_t fifoUnderruns = 0, callbackOverruns = 0, deviceXruns = 0;
    };

    struct SessionShape
    {
        bool sessionKnown = false;
        int audioTrackCount = 0, instrumentTrackCount = 0, auxTrackCount = 0, busTrackCount = 0;
        int insertCount = 0, thirdPartyPluginCount = 0;
        juce::StringArray thirdPartyPlugins;   ///< at most 10 distinct entries
    };

    /** The session and the machine, as a report describes them. */
    struct ReportContext
    {
        SessionShape shape;
        double inputNominalRate = 0, outputNominalRate = 0;
        juce::String thermalState;
        int lowPowerMode = -1;   ///< -1 unknown, 0 off, 1 on
        double lastRssMb = -1;
        int threadCount = -1;
    };

    struct PendingReport
    {
        int id = 0;
        juce::String key;
        juce::String json;          ///< the report as single-line JSON text
        bool inFlight = false;      ///< handed to the sink, not answered yet
        double nextAttemptMs = 0;
    };

    using RepeatedDropoutsCallback = std::function<void (Transport)>;
    using ReportGate = std::function<bool()>;
    using ReportSink = std::function<void (const juce::var& report, std::function<void (bool accepted)> completion)>;
    using ContextProvider = std::function<ReportContext()>;

    static constexpr int journalCapacity = 256;
    static constexpr double windowMs = 60000;
    static constexpr double graceMs = 5000;
    static constexpr double retryAfterRefusalMs = 60000;
    static constexpr double notificationWakeWinsMs = 15000;
    static constexpr std::int64_t reportThreshold = 5;
    static constexpr std::int64_t repeatedDropoutsAbove = 4;

    static AudioDropoutMonitor& instance();

    /** A monitor of its own (the program uses instance()). */
    AudioDropoutMonitor();
    ~AudioDropoutMonitor();

    //==============================================================================
    // What other parts of the program tell the monitor

    /** Replaces the handler (an empty function removes it). */
    void setRepeatedDropoutsCallback (RepeatedDropoutsCallback);
    bool hasRepeatedDropoutsCallback() const { return repeatedDropoutsCallback != nullptr; }

    /** Calls the handler, when one is installed. */
    void notifyRepeatedDropouts (Transport);

    void setLowLatencyMonitoring (bool on) { lowLatencyMonitoring = on; }
    bool isLowLatencyMonitoring() const { return lowLatencyMonitoring; }

    /** The session's devices closed or a session hydration began: from the next tick on,
        only newer entries count toward the repeated-dropouts callback. */
    void noteSessionBoundary() { sessionBoundaryPending = true; }
    bool isSessionBoundaryPending() const { return sessionBoundaryPending; }

    /** Records a wake of the machine ("notification" from the system, "poll_gap" from the
        poller). The system's notice wins over the poller's gap test for 15000 ms. */
    void noteWake (const juce::String& source, double nowMs);
    bool hasWake() const { return wakeRecorded; }
    double getLastWakeMs() const { return lastWakeMs; }
    juce::String getWakeSource() const { return wakeSource; }

    void noteDeviceStart (double nowMs);
    int getDeviceStartsThisRun() const { return deviceStartsThisRun; }

    void setReportGate (ReportGate);
    void setReportSink (ReportSink);
    bool hasReportSink() const { return reportSink != nullptr; }
    void setContextProvider (ContextProvider);

    //==============================================================================
    // The poller's tick

    /** Journals one tick, applies the counting rules, calls the repeated-dropouts callback
        and queues a report when one is due. */
    void observe (const Sample&, double nowMs);

    /** Offers every report whose time has come again. */
    void offerPendingReports (double nowMs);

    /** Queues a report under `key` and offers it at once. */
    void queueReport (const juce::String& key, const juce::var& report, double nowMs);

    /** The body of a dropout report (see AudioDropoutDetails.cpp); changes nothing. */
    juce::var buildDetails (const Sample&, double nowMs, const Counted& windowCounts) const;

    //==============================================================================
    // What the monitor holds

    int getJournalCount() const noexcept { return static_cast<int> (journalCount); }
    /** Entry `index` of the journal, 0 the oldest. */
    const JournalEntry& getJournalEntry (int index) const noexcept;
    Counted getWindowCounts() const noexcept { return windowCounts; }
    const juce::String& getDeviceKey() const noexcept { return deviceKey; }
    const juce::StringArray& getReportedKeys() const noexcept { return reportedKeys; }
    const std::vector<PendingReport>& getPendingReports() const noexcept { return pending; }

    /** The device configuration a sample describes: type, input, output, rounded rate and
        both buffer sizes. */
    static juce::String deviceKeyOf (const Sample&);

    /** One journal line of a report ("t=-12 underruns=+2 overflow=+0 fill=0.41 ..."). */
    static juce::String journalLine (const JournalEntry&, double nowMs);

    /** 0 FIFO underruns, 1 device xruns, 2 callback overruns: the largest sum, ties going
        to the underruns first and to the device xruns over the overruns. */
    static int dominantKind (const Counted&) noexcept;
    static std::int64_t countOf (const Counted&, int kind) noexcept;

private:
    void offer (PendingReport&, const juce::var& report, double nowMs);
    void answer (int id, bool accepted, double offeredAtMs);
    void append (const JournalEntry&) noexcept;
    void dropOldest() noexcept;
    JournalEntry& entryAt (unsigned index) noexcept { return journal[(journalHead + index) % journalCapacity]; }

    RepeatedDropoutsCallback repeatedDropoutsCallback;
    bool sessionBoundaryPending = false;
    double noticeFloorMs = -1e300;

    std::array<JournalEntry, journalCapacity> journal {};
    unsigned journalHead = 0, journalCount = 0;
    std::int64_t lastFifoUnderruns = 0, lastOverflowFrames = 0, lastCallbackOverruns = 0, lastDeviceXruns = 0;
    bool hasPreviousTick = false;
    double previousTickMs = 0;
    Counted windowCounts;

    bool hasDeviceStart = false;
    double lastDeviceStartMs = 0;
    int deviceStartsThisRun = 0;
    bool wakeRecorded = false;
    double lastWakeMs = 0;
    juce::String wakeSource;
    Transport lastTransport = Transport::Stopped;

    juce::String deviceKey;
    juce::StringArray reportedKeys;
    std::vector<PendingReport> pending;
    int nextReportId = 1;
    ReportGate reportGate;
    bool lowLatencyMonitoring = false;
    ReportSink reportSink;
    ContextProvider contextProvider;

    /** Sink completions find the monitor through this, and nothing once it is gone. */
    std::shared_ptr<AudioDropoutMonitor*> self;

    JUCE_DECLARE_NON_COPYABLE (AudioDropoutMonitor)
};
} // namespace quillmoor
