// "regions.generateAllWaveformPeaks": the peaks sidecar of every clip file of the region
// model, written into the peaks cache on the "QM Long Jobs" pool and recorded in the model
// on the message thread, so that the next region list points the page at them.
#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "jobs/AsyncRouter.h"
#include "regions/RegionManager.h"

namespace quillmoor::jobs
{
void AsyncRouter::generateAllWaveformPeaks (const Request& request)
{
    auto* regions = host.regionManager();
    jassert (regions != nullptr); // handlerFor takes the method only with a region model

    const auto intervalMs = commands::RequestParams (request.params).number ("peakIntervalMs", 20.0);

    // The worker sees only this copy: clip ids to source files, walked in id order.
    queueJob (laneNameOf (request.method),
              [this, clipFiles = regions->getClipFilesSnapshot(), intervalMs, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        auto written = peakfiles::writePeakFilesForClips (clipFiles, intervalMs, shouldStop);
        if (! written.has_value())
            return {}; // stopped: nothing is applied and no reply follows

        // Runs only while the router (and so `this`) exists.
        return [this, written = std::move (*written), reply]
        {
            if (auto* model = host.regionManager())
                model->getPeakFileTable().applyGeneratedPeakFiles (written);
            host.pushRegionListIfChanged();

            auto* peakFiles = new juce::DynamicObject();
            for (const auto& [clipId, file] : written)
                peakFiles->setProperty (clipId, file.getFullPathName());

            reply (json::object ({ { "success", true }, { "peakFiles", juce::var (peakFiles) } }));
        };
    });
}
} // namespace quillmoor::jobs
