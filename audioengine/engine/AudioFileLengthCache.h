#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace audioengine
{
/** The lengths of audio files, each read from the file's header once and kept while the
    file stays as it was (same inode, size and change times): a session of thousands of
    regions on one recording asks for its length thousands of times. A file rewritten or
    replaced at its path is read afresh. Any thread but the audio thread. */
class AudioFileLengthCache
{
public:
    /** The file's length in seconds; 0 for a missing or unreadable file. */
    double getLengthInSeconds (const juce::File&, juce::AudioFormatManager&);

    /** How many times a file's header was read so far. */
    int getNumReads() const;

private:
    struct Stamp
    {
        unsigned long long device = 0, inode = 0;
        long long size = 0, modifiedNs = 0, changedNs = 0;
        bool operator== (const Stamp&) const = default;
    };

    struct Entry
    {
        Stamp stamp;
        double seconds = 0.0;
    };

    /** Far more files than a session plays; past it the table starts again. */
    static constexpr size_t maxEntries = 4096;

    mutable std::mutex lock;
    std::unordered_map<std::string, Entry> entries;
    int numReads = 0;

    static double readLength (const juce::File&, juce::AudioFormatManager&);
};
} // namespace audioengine
