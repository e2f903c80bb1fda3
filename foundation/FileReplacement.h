#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace quillmoor::files
{
/** Replaces the file's content with `bytes`: they are written whole to a temporary file
    beside it (hidden when `hiddenTemporary`), which is then moved over the file, so that a
    reader never sees half a file. Returns false, leaving the file as it was and no
    temporary file behind, when the write fails or comes up short (a full disk). With
    `ownerOnly` the new file is readable and writable by its owner alone (mode 0600) from
    before its first byte is written. Any thread. */
bool replaceFileContent (const juce::File& file, std::string_view bytes, bool hiddenTemporary = true, bool ownerOnly = false);
} // namespace quillmoor::files
