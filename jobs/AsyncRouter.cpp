/*
 * Decides which bridge methods are handled asynchronously and gives their jobs a common way
 * through the worker pools. tryDispatch looks the method up in a fixed table, and the row's family
 * selects a member function, provided the host has the services that the family needs. queueJob
 * runs the work on a lane's pool and brings its continuation back to the message thread. The
 * host's teardown flag and a weak reference to the router are tested along the way, so late
 * results are dropped instead of reaching a router that has gone.
 */
#include "jobs/AsyncRouter.h"

#include "bridge/BridgeWorkerPools.h"
#include "commands/CommandDispatcher.h"
#include "commands/RequestParams.h"

namespace quillmoor::jobs
{
namespace
{
/** One row of the router's table: the method, the lane of its pool job ("" when a
    manager, a dialog or the engine does the work) and the family that takes it. */
struct TableRow
{
    const char* method;
    // For a row that has a pool job this must be the name of a lane that the host knows; table()
    // passes it on as it stands.
    const char* lane;
    enum Family
    {
        // Keeps the method listed in the table without taking it: handlerFor gives null for it,
        // and table() reports it as not taken.
        notBuilt,
        storedRequest,
        hydration,
        fileChooser,
        sessionAudio,
        deviceChange,
        latencyCalibration,
        tempoAnalysis,
        audition,
        peakJobs,
        pluginBlocked,
        pluginFolder,
        timeWarp,
        regionPeaks,
        regionProcess,
        regionRead,
        regionLoudness,
        regionAnalysis,
        externalState,
        projectPath,
        bounce,
        fileAnalysis,
        measurement
    } family;
};

// In the order the methods are compared. Families that are not part of the program yet
// are not taken: the synchronous dispatch answers them.
constexpr TableRow rows[] = {
    { "plugins.getBlocked", "", TableRow::pluginBlocked },
    { "plugins.addSearchFolder", "", TableRow::pluginFolder },
    { "fs.chooseAudioFiles", "", TableRow::fileChooser },
    { "fs.chooseMidiFiles", "", TableRow::fileChooser },
    { "devices.prepareSessionAudio", "", TableRow::sessionAudio },
    { "devices.setSessionSampleRate", "", TableRow::sessionAudio },
    { "devices.setPreferredInput", "", TableRow::deviceChange },
    { "devices.setPreferredOutput", "", TableRow::deviceChange },
    { "devices.setDriverType", "", TableRow::deviceChange },
    { "devices.setBufferSize", "", TableRow::deviceChange },
    { "devices.setAutoLowLatencyMonitoring", "", TableRow::deviceChange },
    { "latency.calibrate", "", TableRow::latencyCalibration },
    { "bridge.dispatchResource", "localIo", TableRow::storedRequest },
    { "session.hydrate", "localIo", TableRow::hydration },
    { "inserts.probeAuParameterText", "longJobs", TableRow::notBuilt },
    { "inserts.getAll", "localIo", TableRow::externalState },
    { "inserts.getById", "localIo", TableRow::externalState },
    { "session.setProjectPath", "localIo", TableRow::projectPath },
    { "audio.analyzeFile", "longJobs", TableRow::fileAnalysis },
    { "transport.auditionRange", "", TableRow::audition },
    { "audio.captureListening", "", TableRow::measurement },
    { "metering.measureTrackLoudness", "", TableRow::measurement },
    { "metering.measureTrackSpectrum", "", TableRow::measurement },
    { "metering.cancelMeasurement", "", TableRow::measurement },
    { "bounce.cancel", "", TableRow::bounce },
    { "session.prepareReplacement", "", TableRow::bounce },
    { "bounce.mix", "", TableRow::bounce },
    { "bounce.tracks", "", TableRow::bounce },
    { "bounce.trackRegion", "", TableRow::bounce },
    { "tempo.analyzeBeats", "tempo", TableRow::tempoAnalysis },
    { "tempo.renderTimeWarp", "tempo", TableRow::timeWarp },
    { "tempo.analyzeKey", "tempo", TableRow::tempoAnalysis },
    { "regions.getWaveformPeaks", "longJobs", TableRow::regionPeaks },
    { "regions.invertPhase", "analysis", TableRow::regionProcess },
    { "regions.timeStretch", "longJobs", TableRow::regionProcess },
    { "regions.exportAudio", "localIo", TableRow::regionRead },
    { "regions.getWaveform", "localIo", TableRow::regionRead },
    { "regions.getLoudness", "analysis", TableRow::regionLoudness },
    { "regions.analyzeAudio", "analysis", TableRow::regionAnalysis },
    { "regions.generateAllWaveformPeaks", "longJobs", TableRow::peakJobs },
};

// Catches a row added or lost by accident. Adding a method on purpose means changing this number
// too.
static_assert (std::size (rows) == 40);

// Compares the whole name, case included, and returns a pointer into the constant table, so the
// result stays valid for the life of the program. Null means that the router doesn't know the
// method.
const TableRow* findRow (const juce::String& method)
{
    for (const auto& row : rows)
        if (method == row.method)
            return &row;

    return nullptr;
}
} // namespace

AsyncRouter::AsyncRouter (RouterHost& h) : host (h)
{
}

AsyncRouter::~AsyncRouter()
{
    // Makes the weak references held by queued jobs and posted progress messages read as null from
    // here on, before the members are destroyed. Their callbacks then return without touching the
    // router.
    masterReference.clear();
}

// The third field of a row tells whether its family is built. It doesn't look at the host's
// services, so a method marked as taken here can still be declined by handlerFor.
std::vector<AsyncRouter::Row> AsyncRouter::table()
{
    std::vector<Row> result;
    for (const auto& row : rows)
        result.push_back ({ row.method, row.lane, row.family != TableRow::notBuilt });
    return result;
}

// Until this has been called with a real function, session.hydrate is declined and falls to the
// synchronous dispatch.
void AsyncRouter::setSessionHydrate (SessionHydrate hydrate, HydrationLimits limits)
{
    sessionHydrate = std::move (hydrate);
    hydrationLimits = std::move (limits);
}

// Chooses the member function for a method, or null when it is unknown, not built or lacks a
// service. The host is asked on each call, so a service that appears or goes away later changes
// the answer without any registration. A handler behind one of these tests may count on the
// service being there when it starts.
AsyncRouter::Handler AsyncRouter::handlerFor (const juce::String& method) const
{
    const auto* row = findRow (method);
    if (row == nullptr)
        return nullptr;

    switch (row->family)
    {
        case TableRow::storedRequest:  return &AsyncRouter::dispatchResource;
        case TableRow::hydration:      return sessionHydrate != nullptr ? &AsyncRouter::hydrate : nullptr;
        case TableRow::fileChooser:    return host.fileDialogs() != nullptr ? &AsyncRouter::chooseFiles : nullptr;
        case TableRow::sessionAudio:   return host.deviceEngine() != nullptr ? &AsyncRouter::changeSessionAudio : nullptr;
        case TableRow::deviceChange:   return host.deviceService() != nullptr ? &AsyncRouter::changeDevices : nullptr;
        case TableRow::latencyCalibration:
            // Calibration needs all three services, so a host that lacks one of them declines the
            // method as a whole.
            return host.deviceService() != nullptr && host.deviceEngine() != nullptr && host.latencyCalibrator() != nullptr
                       ? &AsyncRouter::calibrateLatency
                       : nullptr;
        case TableRow::tempoAnalysis:  return &AsyncRouter::analyzeTempo;
        case TableRow::audition:       return host.audition() != nullptr ? &AsyncRouter::startAudition : nullptr;
        case TableRow::peakJobs:       return host.regionManager() != nullptr ? &AsyncRouter::generateAllWaveformPeaks : nullptr;
        // Shares its handler with the tempo analysis, which has to tell the methods apart by the
        // name in the request.
        case TableRow::timeWarp:       return &AsyncRouter::analyzeTempo;
        case TableRow::regionPeaks:    return host.regionManager() != nullptr ? &AsyncRouter::getRegionWaveformPeaks : nullptr;
        case TableRow::regionProcess:  return host.regionManager() != nullptr ? &AsyncRouter::processRegion : nullptr;
        case TableRow::regionRead:     return host.regionManager() != nullptr ? &AsyncRouter::readRegion : nullptr;
        case TableRow::regionLoudness: return host.regionManager() != nullptr ? &AsyncRouter::measureRegionLoudness : nullptr;
        case TableRow::regionAnalysis: return host.regionManager() != nullptr ? &AsyncRouter::analyzeRegionAudio : nullptr;
        case TableRow::pluginBlocked:  return host.getPluginScanner() != nullptr ? &AsyncRouter::blockedPlugins : nullptr;
        case TableRow::pluginFolder:
            // The folder is picked in a dialog and then given to the scanner, so either one
            // missing rules the method out.
            return host.getPluginScanner() != nullptr && host.fileDialogs() != nullptr ? &AsyncRouter::addPluginSearchFolder : nullptr;
        case TableRow::externalState:  return host.routerInserts() != nullptr ? &AsyncRouter::saveExternalState : nullptr;
        case TableRow::projectPath:    return host.routerInserts() != nullptr ? &AsyncRouter::setProjectPath : nullptr;
        case TableRow::bounce:         return host.bounceManager() != nullptr ? &AsyncRouter::bounce : nullptr;
        case TableRow::fileAnalysis:   return &AsyncRouter::analyzeFile;
        case TableRow::measurement:    return host.loudnessRenderer() != nullptr && host.sessionEngine() != nullptr ? &AsyncRouter::measureTracks : nullptr;
        // Leaves the switch for the null at the end. There is no default label, so a compiler can
        // warn when a new family has no case.
        case TableRow::notBuilt:       break;
    }

    return nullptr;
}

// True means that a handler has taken the request and owns the reply; the answer itself may come
// later. False means that nothing was answered, and the caller must dispatch the method in another
// way. Because the reply is passed by value, a caller that moves it in no longer has it after a
// false.
bool AsyncRouter::tryDispatch (const juce::String& method, const juce::var& params, Reply reply, const juce::String& source)
{
    // Comes before every decision, so a method that the router declines also keeps or closes an
    // open bulk edit.
    runPrologue (method);

    // The insert reads are the router's only when they capture external plug-in state.
    if ((method == "inserts.getAll" || method == "inserts.getById") && ! commands::RequestParams (params).flag ("includeExternalState"))
        return false;

    // The table alone would take the two insert reads whenever the host has inserts; the flag test
    // above has to come first to keep plain reads synchronous.
    const auto handler = handlerFor (method);
    if (handler == nullptr)
        return false;

    (this->*handler) (Request { method, params, std::move (reply), source });
    return true;
}

// An open bulk edit lives on only through methods that are known to belong to it. Such a method
// renews it with the current time, and any other closes it before its own work begins.
void AsyncRouter::runPrologue (const juce::String& method)
{
    auto* bulkEdit = host.bulkEdit();
    // A host without bulk edits, or with none open, has nothing to keep or close.
    if (bulkEdit == nullptr || ! bulkEdit->isOpen())
        return;

    if (bulkedit::keepsBulkEdit (method))
        bulkEdit->keep (host.wallClock().wallMillis());
    else
        bulkEdit->close();
}

juce::String AsyncRouter::registrationId() const
{
    // A stored request re-dispatched here runs outside the bridge intake: its jobs are
    // not registered (the outer request stays registered until it is answered).
    return redispatching ? juce::String() : host.currentInFlightRequestId();
}

//==============================================================================
void AsyncRouter::queueJob (const juce::String& lane, Work work, std::shared_ptr<const std::atomic<bool>> cancel)
{
    // The pool hands its exit flag to the running job; the registry's wrapper takes a
    // plain function, so the flag travels beside it.
    auto exitFlag = std::make_shared<const std::atomic<bool>*> (nullptr);

    // Runs on a pool thread. The host is held by a plain pointer and so has to outlive the job,
    // while the router is a weak reference that is merely carried along here and tested on the
    // message thread.
    auto job = [hostPtr = &host, router = juce::WeakReference<AsyncRouter> (this), work = std::move (work), cancel, exitFlag]
    {
        // A job that waited in the queue until teardown began ends here, without work and without
        // a continuation.
        if (hostPtr->isTeardownStarted())
            return;

        // Read when the job starts, not when it is built: the pool's flag is unknown until then.
        // The pool function below fills it in just before it calls the job.
        const auto* shouldExit = *exitFlag;
        const StopTest shouldStop = [hostPtr, shouldExit, cancel]
        {
            // Any one of three signals stops the work: the host's teardown, the pool shutting down
            // or the caller's own cancel flag. The last two may be absent. Long work has to ask
            // again and again, since nothing interrupts it from outside.
            return hostPtr->isTeardownStarted() || (shouldExit != nullptr && shouldExit->load()) || (cancel != nullptr && cancel->load());
        };

        // Work does the slow part here and returns what is left for the message thread. A null
        // function means that there is nothing to deliver, and nothing is posted.
        auto continuation = work (shouldStop);
        if (continuation == nullptr)
            return;

        // The state may change between posting and running, so teardown is tested a second time
        // inside. A router destroyed in the meantime also drops the continuation.
        juce::MessageManager::callAsync ([hostPtr, router, continuation = std::move (continuation)]
        {
            // The router lives inside its host: while it exists, so does the host.
            if (router == nullptr || hostPtr->isTeardownStarted())
                return;

            continuation();
        });
    };

    // Ties the job to the request that is in flight now, so queueJob must be called while that
    // request is still the current one. During a re-dispatch the id is empty.
    auto registered = host.getInFlightRegistry().laneJob (registrationId(), lane, std::move (job));
    host.poolForLane (lane).addJob ([exitFlag, registered = std::move (registered)] (const std::atomic<bool>& shouldExit)
    {
        *exitFlag = &shouldExit;
        // The flag has to be stored before this call, because the job copies it as one of its
        // first steps.
        registered();
    });
}

// Turns the pool's own choice of lane into the name that queueJob expects. It yields three names;
// "tempo" and "analysis" don't come from here but have to be named outright.
juce::String AsyncRouter::laneNameOf (const juce::String& method)
{
    switch (BridgeWorkerPools::laneFor (method))
    {
        case BridgeWorkerPools::network:  return "network";
        case BridgeWorkerPools::longJobs: return "longJobs";
        case BridgeWorkerPools::localIo:  break;
    }

    return "localIo";
}

void AsyncRouter::pushRegionJobProgress (const juce::String& jobId, const juce::String& state, double fraction)
{
    // An empty id means that nobody asked to follow the job, so no event is sent.
    if (jobId.isEmpty())
        return;

    auto data = json::object ({ { "jobId", jobId }, { "state", state } });
    // A negative fraction means that the progress is unknown, and the property is left out. Values
    // above 1 are held at 1, so 1.2 is sent as 1.0, while 0 is sent as it is.
    if (fraction >= 0.0)
        data.getDynamicObject()->setProperty ("fraction", std::min (fraction, 1.0));

    host.pushToJS ("regionJobProgress", data);
}

// The form for worker threads: it posts to the message thread and pushes from there. The weak
// reference is passed by value and followed only in the posted function, so a router that has gone
// by then just loses the message.
void AsyncRouter::pushRegionJobProgressFromWorker (juce::WeakReference<AsyncRouter> router, const juce::String& jobId, const char* state,
                                                   double fraction)
{
    if (jobId.isEmpty())
        return;

    // The state is copied into a String because the text behind the pointer might not last until
    // the message runs. A null state becomes an empty one.
    juce::MessageManager::callAsync ([router, jobId, state = juce::String (state != nullptr ? state : ""), fraction]
    {
        // The router must be tested first, since the host is reached through it.
        if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
            self->pushRegionJobProgress (jobId, state, fraction);
    });
}
} // namespace quillmoor::jobs
