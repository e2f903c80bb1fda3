#pragma once

#include "hydration/PreparedExternalPluginState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

/** The copies insert creation tries for an external product, and the saved state each
    attempt gets. Pure; any thread. */
namespace quillmoor::hydration
{
/** The copies to try, in order, without repeats: a requested copy that the host will load
    first (so a session saved with one format's copy reopens with it), a requested VST 2
    copy first, then for each format of "VST3", "LV2", "AudioUnit", "VST" the requested copy
    when it has that format and every other copy of the same product in preferred order.
    `ordered` is the scanned list in preferred order. */
juce::Array<juce::PluginDescription> copyAttemptList (const juce::PluginDescription& found, bool requestNamesFound,
                                                      const juce::Array<juce::PluginDescription>& ordered);

/** The saved state an attempt gets: the prepared state when it was read for the project's
    current folder (its absence then means "none", without reading again), otherwise what
    `loader` reads (called at most once). */
std::optional<juce::ValueTree> savedStateForAttempt (const PreparedExternalPluginState* prepared, const juce::var& externalStateRef,
                                                    const juce::File& projectFile,
                                                    const std::function<std::optional<juce::ValueTree>()>& loader);

/** A saved external plug-in state made to describe another copy of the product: its "id"
    removed, and "uniqueId", "uid", "filename", "name" and "manufacturer" taken from the
    copy. Only a "PLUGIN" tree of type "vst" is used; anything else gives nothing. */
std::optional<juce::ValueTree> retargetedState (const juce::ValueTree& saved, const juce::PluginDescription& copy);
} // namespace quillmoor::hydration
