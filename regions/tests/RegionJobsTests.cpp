/*
 * Tests the registry through which a running job is cancelled from outside by its id. begin hands
 * out a job whose flag is shared with the registry, cancel sets that flag, and end takes the entry
 * away. Cancelling therefore only asks: the worker reads the flag, and the job still has to be
 * ended.
 */
#include "regions/RegionJobs.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace quillmoor;

TEST (RegionJobRegistry, AJobCanBeCancelledByItsIdUntilItEnds)
{
    RegionJobRegistry registry;
    const auto job = registry.begin ("job-1");
    ASSERT_NE (job.cancelled, nullptr);
    EXPECT_FALSE (job.cancelled->load());

    EXPECT_TRUE (registry.cancel ("job-1"));
    EXPECT_TRUE (job.cancelled->load()) << "the worker sees the shared flag";
    EXPECT_TRUE (registry.isRegistered ("job-1")) << "cancelling leaves the entry until the job ends";
    EXPECT_TRUE (registry.cancel ("job-1")) << "a second cancel still finds it";

    registry.end (job);
    EXPECT_FALSE (registry.isRegistered ("job-1"));
    EXPECT_FALSE (registry.cancel ("job-1")) << "a finished job is gone";
    EXPECT_FALSE (registry.cancel ("never"));
}

TEST (RegionJobRegistry, AJobWithoutAnIdRunsButCannotBeReached)
{
    RegionJobRegistry registry;
    const auto job = registry.begin ("");
    // A job without an id still gets a flag, so a worker can read it without a null test.
    ASSERT_NE (job.cancelled, nullptr);
    EXPECT_FALSE (registry.isRegistered (""));
    EXPECT_FALSE (registry.cancel (""));
    EXPECT_FALSE (job.cancelled->load());
    registry.end (job);
}

TEST (RegionJobRegistry, AReusedIdBelongsToTheNewerJob)
{
    RegionJobRegistry registry;
    const auto older = registry.begin ("same");
    const auto newer = registry.begin ("same");
    // Compares the pointers, not the values behind them, which are both false at this point.
    EXPECT_NE (older.cancelled, newer.cancelled) << "every job has its own flag";

    EXPECT_TRUE (registry.cancel ("same"));
    EXPECT_TRUE (newer.cancelled->load());
    EXPECT_FALSE (older.cancelled->load());

    // The entry now belongs to the newer job, so ending has to go by the job and not by its id
    // alone.
    registry.end (older);
    EXPECT_TRUE (registry.isRegistered ("same")) << "the older job's end leaves the newer entry alone";
    registry.end (newer);
    EXPECT_FALSE (registry.isRegistered ("same"));
}

TEST (RegionJobRegistry, CancelJobRepliesWhetherAJobWasFound)
{
    RegionJobRegistry registry;
    const auto job = registry.begin ("j");

    // Success stays true when no job is found; only the cancelled member tells the difference.
    // Void parameters count as a missing id.
    const struct
    {
        juce::var params;
        const char* expected;
    } cases[] = {
        { json::object ({ { "jobId", "j" } }), R"({"success":true,"cancelled":true})" },
        { json::object ({ { "jobId", "other" } }), R"({"success":true,"cancelled":false})" },
        { json::object ({}), R"({"success":true,"cancelled":false})" },
        { juce::var(), R"({"success":true,"cancelled":false})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (json::toString (registry.cancelJobReply (c.params), json::Layout::compact), c.expected);

    EXPECT_TRUE (job.cancelled->load());
}
