#include "regions/RegionJobs.h"

#include "foundation/Json.h"

namespace quillmoor
{
RegionJob RegionJobRegistry::begin (const juce::String& jobId)
{
    RegionJob job { jobId, std::make_shared<std::atomic<bool>> (false) };
    if (jobId.isNotEmpty())
        flags[jobId] = job.cancelled;

    return job;
}

void RegionJobRegistry::end (const RegionJob& job)
{
    if (job.jobId.isEmpty())
        return;

    if (const auto found = flags.find (job.jobId); found != flags.end() && found->second == job.cancelled)
        flags.erase (found);
}

bool RegionJobRegistry::cancel (const juce::String& jobId)
{
    const auto found = flags.find (jobId);
    if (found == flags.end())
        return false;

    found->second->exchange (true);
    return true;
}

juce::var RegionJobRegistry::cancelJobReply (const juce::var& params)
{
    const bool cancelled = cancel (params.getProperty ("jobId", {}).toString());
    return json::object ({ { "success", true }, { "cancelled", cancelled } });
}
} // namespace quillmoor
