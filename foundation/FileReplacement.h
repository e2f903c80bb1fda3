#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace quillmoor::files
{
/** Replaces the file's content with `bytes`: they are written whole to a temporary file
    beside it (hidden when `hiddenTemporary`), which is then moved over the file, so that a
    reader never sees half a file. Returns false, leaving the file as it was and no
    temporary file behind, when the write fails or comes up short (a full disk). Any thread. */
bool replaceFileContent (const juce::File& file, std::string_view bytes, bool hiddenTemporary = true);
} // namespace quillmoor::files
