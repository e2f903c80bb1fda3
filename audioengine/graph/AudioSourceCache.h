#pragma once

#include "audioengine/graph/AudioFileSource.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace audioengine::graph
{
/** The engine's one table of opened clip files, shared by every graph it builds.

    A file is opened (mapped, or its header read for streaming) once per sample rate and stays
    open while any graph holds it; a rebuild, which builds the new graph while the old one still
    runs, therefore finds every unchanged file ready and costs only what changed. A file that
    was rewritten (other size or modification time) opens afresh. Message and render
    threads; never the audio thread. */
class AudioSourceCache
{
public:
    /** Null when the file is missing or unreadable. */
    std::shared_ptr<const AudioFileSource> get (const juce::File&, double sampleRate, juce::AudioFormatManager&);

    /** How many times a file was opened so far. */
    int getNumOpens() const noexcept { return numOpens.load(); }

private:
    using Key = std::tuple<juce::String, double, juce::int64, juce::int64>;   // path, rate, size, modified (ns)

    std::mutex lock;
    std::map<Key, std::weak_ptr<const AudioFileSource>> sources;
    std::atomic<int> numOpens { 0 };

    void forgetClosed();
};
} // namespace audioengine::graph
