/*
 * Sorts bridge work onto three named thread pools and decides which methods may leave the message
 * thread at all. laneFor picks a lane by method name and addBridgeJob queues the job there, while
 * isOffloadableBridgeMethod answers the separate question of whether to offload. At shutdown,
 * stopForShutdown empties and signals the lanes without waiting, and the destructor then destroys
 * the pools one after another.
 */
#include "bridge/BridgeWorkerPools.h"

#include "services/NetworkTransfers.h"

#include <set>

namespace quillmoor
{
namespace
{
bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
{
    for (const auto* candidate : names)
        if (name == candidate)
            return true;

    return false;
}
} // namespace

BridgeWorkerPools::BridgeWorkerPools()
{
    pools[localIo] = std::make_unique<NamedThreadPool> ("Quillmoor IO");
    pools[network] = std::make_unique<NamedThreadPool> ("QM Network");
    pools[longJobs] = std::make_unique<NamedThreadPool> ("QM Long Jobs");
}

BridgeWorkerPools::~BridgeWorkerPools()
{
    pools[longJobs].reset();
    pools[network].reset();
    pools[localIo].reset();
}

BridgeWorkerPools::Lane BridgeWorkerPools::laneFor (const juce::String& method)
{
    if (isOneOf (method, { "fs.uploadFile", "fs.downloadFile" }))
        return network;

    // A name listed here is not thereby offloadable: "regions.getWaveformPeaks" has a lane but is
    // absent from the set in isOffloadableBridgeMethod. A new slow method may need an entry in
    // both places.
    if (isOneOf (method, { "regions.generateAllWaveformPeaks", "regions.getWaveformPeaks", "recording.generateFinalPeaks",
                           "fs.saveFileDialog.write", "audio.writePeaksFile", "audio.analyzeFile",
                           "inserts.probeAuParameterText", "diagnostics.prepareCaseUpload",
                           "diagnostics.discardCaseUpload", "regions.timeStretch" }))
        return longJobs;

    return localIo;
}

juce::String BridgeWorkerPools::laneName (Lane lane)
{
    switch (lane)
    {
        case network: return "network";
        case longJobs: return "longJobs";
        // localIo leaves the switch and shares the final return, which also covers a value outside
        // the enum.
        case localIo: break;
    }

    return "localIo";
}

void BridgeWorkerPools::addBridgeJob (const juce::String& method, std::function<void()> job)
{
    addJob (laneFor (method), std::move (job));
}

void BridgeWorkerPools::addJob (Lane lane, std::function<void()> job)
{
    // The pool passes an exit flag to its job, but the wrapper drops it, so a job queued here does
    // not see the signal and runs on until its own work ends.
    pool (lane).addJob ([job = std::move (job)] (const std::atomic<bool>&) { job(); });
}

void BridgeWorkerPools::stopForShutdown (NetworkTransfers* transfers)
{
    // Transfers are cancelled through their own object because the exit signal below does not
    // reach the code of a lane job.
    if (transfers != nullptr)
        transfers->cancelAll();

    for (auto lane : { network, longJobs, localIo })
    {
        // The queue is emptied before the signal, so a lane whose running job ends finds none of
        // the old jobs to start next.
        pool (lane).removeQueuedJobs();
        pool (lane).signalRunningJobToExit();
    }
}

int BridgeWorkerPools::getNumJobs (Lane lane) const
{
    return pools[static_cast<size_t> (lane)]->getNumJobs();
}

namespace bridge
{
bool isOffloadableBridgeMethod (const juce::String& method)
{
    // Built once on the first call, which C++ makes thread-safe, and only read afterwards.
    static const std::set<juce::String> methods {
        "fs.getSessionsDir", "fs.getAppDataDir", "fs.getAppSupportDir", "fs.ensureDir",
        "fs.readFile", "fs.writeFile", "fs.deleteFile", "fs.listDir", "fs.fileExists", "fs.copyFile",
        "fs.renameFile", "fs.readFileBase64", "fs.writeFileBase64", "fs.copyFileIfDifferent",
        "fs.downloadFile", "fs.uploadFile",
        "fs.beginAtomicWrite", "fs.appendAtomicWriteChunk", "fs.commitAtomicWrite", "fs.abortAtomicWrite",
        "fs.writeFileAtomic",
        "bridge.writeRequestResource", "bridge.beginRequestResource", "bridge.appendRequestResourceChunk",
        "bridge.commitRequestResource", "bridge.abortRequestResource",
        "auth.getStoredState", "auth.saveState", "auth.clearState",
        "session.copyExternalPluginStateSidecars",
        "audio.writePeaksFile",
        "diagnostics.prepareCaseUpload", "diagnostics.discardCaseUpload",
        "diagnostics.reportUploadFailed", "diagnostics.getQueuedReports", "diagnostics.getQueuedReport",
        "diagnostics.acknowledgeQueuedReport",
    };

    return methods.count (method) > 0;
}
} // namespace bridge
} // namespace quillmoor
