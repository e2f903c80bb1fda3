#pragma once

#include "audioengine/model/MidiList.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace audioengine
{
class Edit;
class MidiClip;
} // namespace audioengine

namespace quillmoor
{
/** The playback MIDI of the live Edit's MIDI clips, built once per clip and time base and
    handed out as copies until something that feeds it changes: a change inside a clip
    drops that clip's sequences, a change elsewhere in the Edit (tempo, tracks) drops all;
    plug-in state and the transport keep them.

    Held by the engine behaviour and bound to each live Edit by the engine manager. The
    cache is used on the message thread only; every other call builds directly. */
class MidiPlaybackSequenceCache final : private juce::ValueTree::Listener
{
public:
    MidiPlaybackSequenceCache() = default;
    ~MidiPlaybackSequenceCache() override;

    /** Follows another live Edit (null for none); every sequence is dropped. */
    void setLiveEdit (audioengine::Edit*);

    /** The sequence the clip plays: from the cache when it may serve the call, else built
        directly (another thread, MPE, another list than the clip's current one, or
        anything the engine's builder reads from outside the clip's state). */
    juce::MidiMessageSequence sequenceFor (const audioengine::MidiList&, audioengine::MidiClip&, audioengine::MidiList::TimeBase,
                                           bool generateMPE);

    /** Drops what a change of `tree` can affect. */
    void changedAt (const juce::ValueTree& tree);

    /** How many sequences were built through the cache (for tests). */
    std::uint64_t getBuildCount() const noexcept { return buildCount; }
    size_t getNumEntries() const noexcept { return entries.size(); }

private:
    struct Slot
    {
        bool built = false;
        juce::MidiMessageSequence sequence;
    };
    using Entry = std::array<Slot, 3>;

    juce::ValueTree liveEditState;
    std::unordered_map<std::uint64_t, Entry> entries;
    std::uint64_t buildCount = 0;

    bool mayServe (const audioengine::MidiList&, audioengine::MidiClip&, bool generateMPE) const;
    void forgetClip (const juce::ValueTree& clipElement);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    JUCE_DECLARE_NON_COPYABLE (MidiPlaybackSequenceCache)
};
} // namespace quillmoor
