#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>

namespace quillmoor
{
/** The registration of one running region job: the page's job id and the cancellation
    flag the job's worker polls. The flag is shared, so it lives as long as whichever side,
    the registry or the worker, lets go of it last. */
struct RegionJob
{
    juce::String jobId;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

/** The region jobs the page can cancel by their job id ("regions.cancelJob").

    A job registers when it is prepared and unregisters when its completion runs;
    cancelling only sets the flag, the entry stays until the job ends. A job without a job
    id registers nothing and cannot be cancelled. Reusing a job id hands the id to the
    newer job: only that one can then be cancelled, the older one still ends normally.
    Message thread only; the workers see only their flags. */
class RegionJobRegistry
{
public:
    /** A new flag (false), entered under jobId unless jobId is empty. */
    RegionJob begin (const juce::String& jobId);

    /** Removes the job's entry, but only while it still holds this job's own flag. */
    void end (const RegionJob& job);

    /** Sets the flag of the job registered under jobId; false when there is none. */
    bool cancel (const juce::String& jobId);

    /** Sets the flag of every registered job (the page that started them is gone). */
    void cancelAll()
    {
        for (auto& entry : flags)
            entry.second->store (true);
    }

    /** The reply of "regions.cancelJob" for its parameters: {"success": true, "cancelled"}. */
    juce::var cancelJobReply (const juce::var& params);

    bool isRegistered (const juce::String& jobId) const { return flags.count (jobId) > 0; }

private:
    std::map<juce::String, std::shared_ptr<std::atomic<bool>>> flags;
};
} // namespace quillmoor
