#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

namespace audioengine
{
/** A block's MIDI messages with their times in seconds from the block start. The
    storage is reserved up front; adding stays allocation-free up to the capacity. */
class MidiMessageArray
{
public:
    using MPESourceID = std::uint32_t;

    static MPESourceID createUniqueMPESourceID()
    {
        static std::atomic<MPESourceID> next { 1 };
        return next++;
    }

    struct MidiMessageWithSource : public juce::MidiMessage
    {
        MidiMessageWithSource() = default;
        MidiMessageWithSource (const juce::MidiMessage& m, MPESourceID source) : juce::MidiMessage (m), mpeSourceID (source) {}

        MPESourceID mpeSourceID = 0;
    };

    explicit MidiMessageArray (int capacity = 1024) { messages.reserve (static_cast<size_t> (capacity)); }

    /** Adds a message at `time` seconds from the block start. Returns false (and drops
        the message) when the array is full, so the audio thread never grows it. */
    bool addMidiMessage (const juce::MidiMessage& m, double time, MPESourceID source = 0)
    {
        if (messages.size() >= messages.capacity())
            return false;

        messages.emplace_back (m, source);
        messages.back().setTimeStamp (time);
        return true;
    }

    void clear() noexcept { messages.clear(); }
    bool isEmpty() const noexcept { return messages.empty(); }
    int size() const noexcept { return static_cast<int> (messages.size()); }
    int capacity() const noexcept { return static_cast<int> (messages.capacity()); }

    /** Sorts by time, keeping the order of equal times (insertion sort: no allocation). */
    void sortByTimestamp() noexcept
    {
        for (size_t i = 1; i < messages.size(); ++i)
            for (size_t j = i; j > 0 && messages[j].getTimeStamp() < messages[j - 1].getTimeStamp(); --j)
                std::swap (messages[j], messages[j - 1]);
    }

    MidiMessageWithSource& operator[] (int i) { return messages[static_cast<size_t> (i)]; }
    const MidiMessageWithSource& operator[] (int i) const { return messages[static_cast<size_t> (i)]; }

    auto begin() noexcept { return messages.begin(); }
    auto end() noexcept { return messages.end(); }
    auto begin() const noexcept { return messages.begin(); }
    auto end() const noexcept { return messages.end(); }

private:
    std::vector<MidiMessageWithSource> messages;
};
} // namespace audioengine
