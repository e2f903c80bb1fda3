#include "hydration/HydrationPaintWait.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quillmoor
{
namespace
{
using Release = HydrationPaintWait::Release;

/** A paint wait of 500 ms bound and 16 ms settle on a clock the test moves. */
struct PaintWaitFixture
{
    ManualClock clock;
    HydrationPaintWait wait { clock, 500, 16 };
    std::vector<std::pair<int, Release>> releases; // when (ms after arming), why
    int flushes = 0;
    std::int64_t armedAt = 0;

    PaintWaitFixture() { wait.onAcknowledged = [this] { ++flushes; }; }

    /** The window draws the page's view at these times (ms after arming). */
    void drawsAt (std::vector<int> times)
    {
        wait.framesDrawn = [this, times]() -> std::optional<std::uint64_t>
        {
            std::uint64_t drawn = 0;
            for (const auto t : times)
                drawn += clock.steadyMillis() - armedAt >= t ? 1u : 0u;
            return drawn;
        };
    }

    int arm()
    {
        armedAt = clock.steadyMillis();
        return wait.arm ([this] (Release reason) { releases.push_back ({ static_cast<int> (clock.steadyMillis() - armedAt), reason }); });
    }

    /** Moves the clock one millisecond at a time, checking the deadlines each time. */
    void advanceTo (int msAfterArming)
    {
        while (clock.steadyMillis() - armedAt < msAfterArming)
        {
            clock.advance (1);
            wait.runDueChecks();
        }
    }
};
} // namespace

TEST (HydrationPaintWait, AHeldStepEndsOnceAndSaysWhy)
{
    struct Case
    {
        int answerAt;       // -1: never
        Release reason;
        int releasedAt;
        const char* what;
        std::optional<std::vector<int>> draws = {}; // none: the window cannot tell
    };

    const Case cases[] = {
        { 10, Release::painted, 26, "answered, then settled" },
        { -1, Release::boundExpired, 500, "never answered" },
        { 495, Release::boundExpired, 500, "answered too late to settle" },
        { 0, Release::painted, 16, "answered at once" },
        { 10, Release::painted, 26, "drawn again within the settle time", std::vector<int> { 5, 12 } },
        { 10, Release::painted, 42, "drawn again after the settle time", std::vector<int> { 5, 40 } },
        { 10, Release::boundExpired, 500, "never drawn again after the answer", std::vector<int> { 5 } },
    };

    for (const auto& c : cases)
    {
        PaintWaitFixture f;
        if (c.draws)
            f.drawsAt (*c.draws);
        const auto token = f.arm();

        if (c.answerAt >= 0)
        {
            f.advanceTo (c.answerAt);
            EXPECT_TRUE (f.wait.acknowledge (token)) << c.what;
            EXPECT_FALSE (f.wait.acknowledge (token)) << "a repeated answer";
            EXPECT_EQ (f.flushes, 1) << c.what;
        }

        f.advanceTo (600);
        ASSERT_EQ (f.releases.size(), 1u) << c.what;
        EXPECT_EQ (f.releases[0].second, c.reason) << c.what;
        EXPECT_EQ (f.releases[0].first, c.releasedAt) << c.what;
        EXPECT_FALSE (f.wait.isHolding());
    }
}

TEST (HydrationPaintWait, StaleTokensAreRefusedAndANewWaitSupersedesTheHeldOne)
{
    PaintWaitFixture f;
    const auto first = f.arm();
    EXPECT_FALSE (f.wait.acknowledge (0));
    EXPECT_FALSE (f.wait.acknowledge (-1));
    EXPECT_FALSE (f.wait.acknowledge (first + 1));

    const auto second = f.arm();
    EXPECT_EQ (second, first + 1);
    ASSERT_EQ (f.releases.size(), 1u);
    EXPECT_EQ (f.releases[0].second, Release::superseded);
    EXPECT_FALSE (f.wait.acknowledge (first)) << "the previous wait's token";

    // A run replaced while a step is held releases it; with nothing held, nothing happens.
    auto run = std::make_shared<int> (1);
    f.wait.replaceRun (run, std::shared_ptr<int>());
    EXPECT_EQ (f.releases.back().second, Release::superseded);
    EXPECT_EQ (run, nullptr);
    f.wait.replaceRun (run, std::make_shared<int> (2));
    EXPECT_EQ (f.releases.size(), 2u);

    // The window going away releases a held step at once; tokens keep counting.
    const auto third = f.arm();
    EXPECT_EQ (third, second + 1);
    f.wait.releaseHeld (Release::windowHidden);
    EXPECT_EQ (f.releases.back().second, Release::windowHidden);
    f.advanceTo (600);
    EXPECT_EQ (f.releases.size(), 3u) << "the bound of a released wait does nothing";
}
} // namespace quillmoor
