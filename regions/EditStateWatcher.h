#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <unordered_map>

namespace quillmoor
{
/** Counts the changes of the live Edit's state that can alter region texts, so that the
    region list rebuilds only what moved. It never builds anything itself.

    - generation: any change that can alter some region's text, and every re-target;
    - globalGeneration: changes that alter every region at once (tempo, track colour or id);
    - per clip: every change of the clip element or below it, and its content counter for
      changes below it only (notes, controllers, takes).

    Plug-in and transport state are ignored. Message thread only. */
class EditStateWatcher final : private juce::ValueTree::Listener
{
public:
    EditStateWatcher() = default;
    ~EditStateWatcher() override;

    /** Follows another Edit state (an invalid tree for none); a change of tree counts. */
    void watch (const juce::ValueTree& editState);
    const juce::ValueTree& getWatchedState() const noexcept { return watchedState; }

    std::uint64_t getGeneration() const noexcept { return generation; }
    std::uint64_t getGlobalGeneration() const noexcept { return globalGeneration; }
    std::uint64_t getClipGeneration (std::uint64_t clipItemId) const;
    std::uint64_t getContentGeneration (std::uint64_t clipItemId) const;

    /** Counts a change of a clip that lives outside the Edit state (its playback-only MIDI),
        as a change of the clip element itself. */
    void markClipChanged (const juce::ValueTree& clipElement);

    /** A clip element of any kind (audio, MIDI, marker, step, chord, arranger, edit, container). */
    static bool isClipElement (const juce::ValueTree&);

private:
    juce::ValueTree watchedState;
    std::uint64_t generation = 0, globalGeneration = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> clipGenerations, contentGenerations;

    void bumpGlobal();
    void bumpClip (const juce::ValueTree& clipElement, bool content);
    void bumpClipsWithin (const juce::ValueTree&);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override;
    void valueTreeRedirected (juce::ValueTree&) override;
    void childAddedOrRemoved (juce::ValueTree& parent, juce::ValueTree& child);

    JUCE_DECLARE_NON_COPYABLE (EditStateWatcher)
};
} // namespace quillmoor
