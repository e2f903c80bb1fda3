// Two real processes on one Diagnostics folder: the marker holder program started as a
// child keeps "current-run.json"; this process, or a second child, starts after it.
#include "diagnostics/DiagnosticManager.h"

#include "diagnostics/DiagnosticFiles.h"
#include "DiagnosticsTestSupport.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
namespace qt = quillmoor::testing;

namespace
{
/** Starts the holder on `folder` (it heartbeats every `periodMs`) and waits for its run. */
std::unique_ptr<qt::ChildProcess> startHolder (const juce::File& folder, int periodMs, const juce::String& expectedRole)
{
    auto holder = std::make_unique<qt::ChildProcess> (
        juce::StringArray { qt::markerHolderProgram().getFullPathName(), folder.getFullPathName(), juce::String (periodMs) });

    if (! holder->started())
        return {};

    const auto role = holder->readLine();
    EXPECT_EQ (role, expectedRole);
    return holder;
}

juce::var markerIn (const juce::File& folder, const char* name = "current-run.json")
{
    return qt::parseJson (folder.getChildFile (name).loadFileAsString());
}

std::int64_t lastSeen (const juce::var& marker)
{
    return std::max (diagnostics::parseTimeText (marker["lastHeartbeatAt"].toString()),
                     diagnostics::parseTimeText (marker["lastUpdatedAt"].toString()));
}

void rewriteMarker (const juce::File& folder, const juce::var& marker)
{
    const auto text = json::write (marker, json::Layout::singleLine);
    folder.getChildFile ("current-run.json").replaceWithData (text.data(), text.size());
}
} // namespace

TEST (ConcurrentRun, ASecondStartWritesItsOwnMarkerAndLeavesTheOwnersAlone)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    const auto first = startHolder (folder, 600'000, "owner");
    ASSERT_NE (first, nullptr);

    const auto marker = folder.getChildFile ("current-run.json");
    ASSERT_EQ (static_cast<int> (markerIn (folder)["processId"]), first->pid());
    const auto ownerHash = qt::sha256Of (marker);

    const auto second = startHolder (folder, 600'000, "concurrent");
    ASSERT_NE (second, nullptr);

    EXPECT_EQ (static_cast<int> (markerIn (folder, "current-run-concurrent.json")["processId"]), second->pid());
    EXPECT_EQ (qt::sha256Of (marker), ownerHash);
}

TEST (ConcurrentRun, AMarkerWithoutHeartbeatFor45000MsIsStale)
{
    const auto folder = qt::makeTempFolder ("Diagnostics");
    const auto holder = startHolder (folder, 600'000, "owner");
    ASSERT_NE (holder, nullptr);
    const auto seen = lastSeen (markerIn (folder));
    ASSERT_GT (seen, 0);

    struct Case
    {
        std::int64_t sinceLastSeen;
        bool concurrent;
    };

    // Exactly 45000 ms first: a concurrent start leaves the owner's marker in place.
    for (const auto c : { Case { 45000, true }, Case { 45001, false } })
    {
        ManualClock clock (seen + c.sinceLastSeen);
        DiagnosticManager manager (clock, ProcessFacts::system());
        manager.initialise (folder);
        EXPECT_EQ (manager.isConcurrentRun(), c.concurrent) << c.sinceLastSeen;
    }

    EXPECT_EQ (static_cast<int> (markerIn (folder)["processId"]), static_cast<int> (::getpid()));
}

TEST (ConcurrentRun, AKilledOwnerOrAReusedProcessIdHandsOverAtOnce)
{
    struct Case
    {
        const char* name;
        bool kill;
        std::int64_t startShift;
        bool concurrent;
    };

    const Case cases[] = {
        { "owner alive", false, 0, true },
        { "owner killed", true, 0, false },
        // Two readings of one process's start differ by a millisecond or two (the kernel's
        // ticks placed on the wall clock at different moments), so real processes are tried
        // well inside and well outside the tolerance; the exact limits are in the ownership table.
        { "start time off by 1000 ms", false, -1000, true },
        { "start time off by 3000 ms", false, 3000, false },
    };

    for (const auto& c : cases)
    {
        const auto folder = qt::makeTempFolder ("Diagnostics");
        const auto holder = startHolder (folder, 600'000, "owner");
        ASSERT_NE (holder, nullptr) << c.name;

        if (c.kill)
            holder->kill();

        if (c.startShift != 0)
        {
            auto marker = markerIn (folder);
            marker.getDynamicObject()->setProperty ("processStartedAtUnixMs",
                                                    static_cast<juce::int64> (marker["processStartedAtUnixMs"]) + c.startShift);
            rewriteMarker (folder, marker);
        }

        DiagnosticManager manager;
        manager.initialise (folder);
        EXPECT_EQ (manager.isConcurrentRun(), c.concurrent) << c.name;
    }
}
