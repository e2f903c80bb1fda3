#include "audioengine/graph/AudioSourceCache.h"

namespace audioengine::graph
{
std::shared_ptr<const AudioFileSource> AudioSourceCache::get (const juce::File& file, double sampleRate,
                                                             juce::AudioFormatManager& formats)
{
    const Key key { file.getFullPathName(), sampleRate, file.getSize(), file.getLastModificationTime().toMilliseconds() };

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
