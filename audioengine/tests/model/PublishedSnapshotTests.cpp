#include "audioengine/model/PublishedSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace audioengine
{
namespace
{
    /** A published value that records its own destruction. */
    struct PublishedVersion
    {
        PublishedVersion (int v, std::atomic<int>& counter) : value (v), destroyed (counter) {}
        ~PublishedVersion() { destroyed.fetch_add (1); }

        const int value;
        std::atomic<int>& destroyed;
    };
}

TEST (PublishedSnapshot, ReplacedVersionsGoAtTheNextPublishWhenNobodyReads)
{
    std::atomic<int> destroyed { 0 };
    PublishedSnapshot<PublishedVersion> snapshot;

    snapshot.publish (std::make_shared<PublishedVersion> (1, destroyed));
    snapshot.publish (std::make_shared<PublishedVersion> (2, destroyed));
    EXPECT_EQ (destroyed.load(), 1);   // no timer, no grace period
    EXPECT_EQ (snapshot.getNumRetained(), 0u);
    EXPECT_EQ (snapshot.get()->value, 2);
}

TEST (PublishedSnapshot, AStalledReaderKeepsWhatItLoadedForAsLongAsItReads)
{
    std::atomic<int> destroyed { 0 };
    PublishedSnapshot<PublishedVersion> snapshot;
    snapshot.publish (std::make_shared<PublishedVersion> (0, destroyed));

    std::promise<void> loaded, published;
    std::atomic<int> seenAfterwards { -1 };

    // The reader loads one version, then stalls (for as long as the writer keeps
    // publishing: far beyond any time limit) before it reads the version again.
    std::thread reader ([&]
    {
        const SnapshotReadSection reading;
        const auto* held = snapshot.get();
        loaded.set_value();
        published.get_future().wait();
        seenAfterwards = held->value;
    });

    loaded.get_future().wait();

    for (int i = 1; i <= 1000; ++i)
        snapshot.publish (std::make_shared<PublishedVersion> (i, destroyed));

    // Everything retired while the reader's section is open stays.
    EXPECT_EQ (destroyed.load(), 0);
    published.set_value();
    reader.join();
    EXPECT_EQ (seenAfterwards.load(), 0);

    // Once it has left, the next publication frees them all.
    snapshot.publish (std::make_shared<PublishedVersion> (1001, destroyed));
    EXPECT_EQ (destroyed.load(), 1001);
    EXPECT_EQ (snapshot.getNumRetained(), 0u);
}

TEST (PublishedSnapshot, ReadersRacingPublicationsOnlySeeLiveVersions)
{
    // Run under AddressSanitizer or ThreadSanitizer, a use after free shows up here.
    std::atomic<int> destroyed { 0 };
    PublishedSnapshot<PublishedVersion> snapshot;
    snapshot.publish (std::make_shared<PublishedVersion> (0, destroyed));

    std::atomic<bool> done { false };
    std::atomic<int> backwards { 0 };
    std::vector<std::thread> readers;

    for (int r = 0; r < 3; ++r)
        readers.emplace_back ([&]
        {
            int last = 0;

            while (! done.load())
            {
                const SnapshotReadSection reading;
                const auto* v = snapshot.get();
                const auto first = v->value;
                std::this_thread::yield();

                if (v->value != first || first < last)
                    backwards.fetch_add (1);

                last = first;
            }
        });

    for (int i = 1; i <= 20000; ++i)
        snapshot.publish (std::make_shared<PublishedVersion> (i, destroyed));

    done = true;
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (backwards.load(), 0);
    snapshot.publish (std::make_shared<PublishedVersion> (20001, destroyed));
    EXPECT_EQ (destroyed.load(), 20001);
}
} // namespace audioengine
