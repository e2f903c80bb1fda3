#include "audioengine/graph/AudioSourceCache.h"

#include <sys/stat.h>

namespace audioengine::graph
{
namespace
{
    /** Size and modification time (nanoseconds) in one look: a graph of thousands of clips
        asks this for every clip on every build. Zeros for a missing file. */
    std::pair<juce::int64, juce::int64> sizeAndModificationOf (const juce::String& path)
    {
        struct stat info {};

        if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
            return { 0, 0 };

        return { (juce::int64) info.st_size, (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    }
}

std::shared_ptr<const AudioFileSource> AudioSourceCache::get (const juce::File& file, double sampleRate,
                                                             juce::AudioFormatManager& formats)
{
    const auto path = file.getFullPathName();
    const auto [size, modified] = sizeAndModificationOf (path);
    const Key key { path, sampleRate, size, modified };

    {
        const std::scoped_lock l (lock);

        if (auto it = sources.find (key); it != sources.end())
            if (auto open = it->second.lock())
                return open;
    }

    // Opening reads the file's header (or maps it): other builders go on meanwhile. Two that
    // open the same file at once both open it; the first one stored is shared.
    auto opened = AudioFileSource::open (file, sampleRate, formats);
    ++numOpens;

    if (opened == nullptr)
        return nullptr;

    const std::scoped_lock l (lock);
    forgetClosed();
    auto& slot = sources[key];

    if (auto other = slot.lock())
        return other;

    slot = opened;
    return opened;
}

void AudioSourceCache::forgetClosed()
{
    for (auto it = sources.begin(); it != sources.end();)
        it = it->second.expired() ? sources.erase (it) : std::next (it);
}
} // namespace audioengine::graph
