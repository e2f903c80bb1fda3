#include "audioengine/graph/StreamedClipReader.h"

#include <algorithm>
#include <ctime>

namespace audioengine::graph
{
namespace
{
    double threadCpuSeconds() noexcept
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    constexpr int idlePollMs = 2;
}

StreamedClipReader::StreamedClipReader (ClipStream::Settings s)
    : juce::Thread ("Clip reader"), settings (s)
{
}

StreamedClipReader::~StreamedClipReader()
{
    stopThread (5000);
}

std::shared_ptr<ClipStream> StreamedClipReader::getStream (const void* owner, const juce::String& clipID,
                                                           std::shared_ptr<const AudioFileSource> source,
                                                           const ClipTiming& timing, juce::int64 position, PlayLoop loop)
{
    if (source == nullptr)
        return nullptr;

    std::shared_ptr<ClipStream> stream;
    {
        const std::scoped_lock l (lock);
        auto& slot = streams[{ owner, clipID }];

        if (auto existing = slot.lock(); existing != nullptr && &existing->getSource() == source.get()
                                          && existing->getTiming() == timing)
        {
            ++numHandOuts;   // the reader may have let go of it: it takes its streams again
            return existing;
        }

        stream = std::make_shared<ClipStream> (std::move (source), timing, position, loop, misses, ringBytesInUse, decodersInUse, settings);
        slot = stream;
        ++numStreamsMade;
        ++numHandOuts;

        // Sweeping only when the map has doubled since the last sweep keeps a graph build of
        // many clips linear, while ended streams never hold more than half the entries.
        if (streams.size() >= sweepAtSize)
        {
            for (auto it = streams.begin(); it != streams.end();)
                it = it->second.expired() ? streams.erase (it) : std::next (it);
            sweepAtSize = std::max<size_t> (64, 2 * streams.size());
        }
    }

    if (! isThreadRunning())
        startThread();

    notify();
    return stream;
}

bool StreamedClipReader::waitUntilPrimed (const std::vector<std::shared_ptr<ClipStream>>& toWaitFor, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (const auto& s : toWaitFor)
        while (s != nullptr && ! s->isPrimed())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;

            notify();
            juce::Thread::sleep (1);
        }

    return true;
}

void StreamedClipReader::setPaused (bool shouldPause)
{
    paused = shouldPause;
    notify();
}

bool StreamedClipReader::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // Two idle turns from now: the first may have begun before the caller's last change.
    const auto target = idleTurns.load() + 2;

    while (idleTurns.load() < target)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        notify();
        juce::Thread::sleep (1);
    }

    return true;
}

std::vector<std::shared_ptr<ClipStream>> StreamedClipReader::liveStreams()
{
    std::vector<std::shared_ptr<ClipStream>> result;
    const std::scoped_lock l (lock);
    result.reserve (streams.size());

    for (auto& [key, weak] : streams)
        if (auto s = weak.lock())
            result.push_back (std::move (s));

    return result;
}

void StreamedClipReader::releasePagesBehindPlayers (const std::vector<std::shared_ptr<ClipStream>>& current)
{
    for (const auto& s : current)
    {
        if (! s->wantsPageRelease())
            continue;

        // Several clips (or Edits) may play one file: none lets go of what another still reads.
        keptRuns.clear();
        const auto own = s->addNeededRuns (keptRuns);

        for (const auto& other : current)
            if (other != s && &other->getSource() == &s->getSource())
                other->addNeededRuns (keptRuns);

        std::sort (keptRuns.begin(), keptRuns.end(),
                   [] (const auto& a, const auto& b) { return a.getStart() < b.getStart(); });
        s->releasePages (keptRuns, own);

        // The kernel may have let go of kept pages too (a large folio is unmapped whole):
        // touched again here, the audio thread still finds them mapped.
        for (const auto& run : keptRuns)
            s->getSource().touch (run.getStart(), (int) run.getLength());
    }
}

void StreamedClipReader::run()
{
    // The streams served, taken again from the map only when a stream was handed out since: with
    // thousands of clips, copying them out under the lock every turn would cost more than
    // serving them and hold off the graph builds that make streams.
    std::vector<std::shared_ptr<ClipStream>> current;
    std::uint64_t handOutsWhenTaken = 0;
    bool taken = false;

    while (! threadShouldExit())
    {
        bool worked = false;

        if (! paused.load())
        {
            if (const auto handOuts = numHandOuts.load(); ! taken || handOuts != handOutsWhenTaken)
            {
                current.clear();
                current = liveStreams();
                handOutsWhenTaken = handOuts;
                taken = true;
            }
            else
            {
                // A stream no graph holds any more ends here, off the audio and message threads.
                current.erase (std::remove_if (current.begin(), current.end(), [] (const auto& s) { return s.use_count() == 1; }),
                               current.end());
            }

            // Round-robin, one chunk per stream per turn, until every window is full.
            for (bool again = true; again && ! threadShouldExit() && ! paused.load();)
            {
                again = false;

                for (auto& s : current)
                {
                    if (threadShouldExit())
                        break;
                    again = s->service() || again;
                }

                releasePagesBehindPlayers (current);

                worked = worked || again;
            }
        }
        else
        {
            // The last references may go here, off the audio and message threads.
            current.clear();
            taken = false;
        }

        cpuSeconds.store (threadCpuSeconds(), std::memory_order_relaxed);

        if (! worked && ! paused.load())
            ++idleTurns;

        if (! worked)
            wait (idlePollMs);
    }
}
} // namespace audioengine::graph
