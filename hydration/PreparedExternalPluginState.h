#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace quillmoor::hydration
{
/** The saved state of one external insert, read and checked on the "QM Hydrate Read" worker
    ahead of the insert's creation, and handed unchanged to the message thread that creates
    the insert with it.

    A plain record: the worker fills it from copies of the state reference and the project
    file's path, never from the model. */
struct PreparedExternalPluginState
{
    /** The folder of the project file the state was read for; empty (and no state) when no
        project file was given. */
    juce::File projectFolder;

    /** The plug-in state read from a verified sidecar; absent when the reference was not
        valid, the file was missing or did not match its digest, or its bytes did not form a
        value tree. */
    std::optional<juce::ValueTree> state;
};
} // namespace quillmoor::hydration
