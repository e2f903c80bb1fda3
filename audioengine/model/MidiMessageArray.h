#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace audioengine
{
/** A block's MIDI messages with their times in seconds from the block start. The
    storage is reserved up front; adding stays allocation-free up to the capacity.
    Messages longer than a framework message keeps inline (system exclusive) would be
    copied to the heap: they are dropped and counted instead, as are messages beyond the
    capacity. */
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

    /** The longest message kept, in bytes: what juce::MidiMessage stores without the heap. */
    static constexpr int maxInlineMessageBytes = 8;

    /** Adds a message at `time` seconds from the block start. Returns false (and drops and
        counts the message) when the array is full or the message is too long to copy
        without allocating, so the audio thread never allocates here. */
    bool addMidiMessage (const juce::MidiMessage& m, double time, MPESourceID source = 0)
    {
        if (messages.size() >= messages.capacity() || m.getRawDataSize() > maxInlineMessageBytes)
        {
            numDropped.fetch_add (1, std::memory_order_relaxed);
            return false;
        }

        messages.emplace_back (m, source);
        messages.back().setTimeStamp (time);
        return true;
    }

    void clear() noexcept { messages.clear(); }

    /** Messages dropped since the array was made (any thread). */
    int getNumDroppedMessages() const noexcept { return numDropped.load (std::memory_order_relaxed); }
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
    std::atomic<int> numDropped { 0 };
};
} // namespace audioengine
