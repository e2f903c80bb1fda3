/*
 * Answers how long an audio file lasts, using the file's current stat result to decide whether the
 * stored answer still holds. Entries are keyed by path, and a differing stamp leads to a new
 * header read that overwrites the entry. An existing file that cannot be decoded is stored too,
 * with 0 seconds, so it is not tried again until it changes.
 */
#include "audioengine/engine/AudioFileLengthCache.h"
#include "audioengine/graph/LengthBoundedFormats.h"

#include <sys/stat.h>

namespace audioengine
{
namespace
{
    long long nanosecondsOf (const timespec& t) { return static_cast<long long> (t.tv_sec) * 1000000000LL + t.tv_nsec; }
}

double AudioFileLengthCache::getLengthInSeconds (const juce::File& file, juce::AudioFormatManager& formats)
{
    const auto path = file.getFullPathName().toStdString();
    struct stat info {};

    // Nothing is stored on this path, so a file that appears later is found by the next call.
    if (path.empty() || ::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return 0.0;

    // Taken before the header is read: if the file changes during the read, the stored stamp is
    // already out of date and the next call reads again.
    const Stamp stamp { static_cast<unsigned long long> (info.st_dev), static_cast<unsigned long long> (info.st_ino),
                        static_cast<long long> (info.st_size), nanosecondsOf (info.st_mtim), nanosecondsOf (info.st_ctim) };

    {
        const std::scoped_lock guard (lock);

        if (const auto found = entries.find (path); found != entries.end() && found->second.stamp == stamp)
            return found->second.seconds;
    }

    // Read outside the lock: another thread may ask about another file meanwhile.
    const auto seconds = readLength (file, formats);

    // Two threads that miss on the same file both read it; both reads are counted and the later
    // one's entry stays.
    const std::scoped_lock guard (lock);
    ++numReads;

    if (entries.size() >= maxEntries)
        entries.clear();

    entries[path] = { stamp, seconds };
    return seconds;
}

int AudioFileLengthCache::getNumReads() const
{
    const std::scoped_lock guard (lock);
    return numReads;
}

double AudioFileLengthCache::readLength (const juce::File& file, juce::AudioFormatManager& formats)
{
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (formats.getNumKnownFormats() > 0)
    {
        reader.reset (formats.createReaderFor (file));
    }
    else
    {
        juce::AudioFormatManager basic;
        graph::registerBoundedBasicFormats (basic);
        reader.reset (basic.createReaderFor (file));
    }

    if (reader == nullptr || reader->sampleRate <= 0.0)
        return 0.0;

    return static_cast<double> (reader->lengthInSamples) / reader->sampleRate;
}
} // namespace audioengine
