#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>

namespace quillmoor
{
/** True for a request file name the page writes: "request-", 32 hexadecimal digits in
    either case, ".json". */
bool isBridgeRequestFileName (const juce::String& name);

/** Removes the request files of "BridgeRequests" last written before `cutoff` (regular
    files only, not the folder's subfolders); a request file younger than that belongs to a
    request that may still be read. File-system errors are passed over. */
void sweepStaleBridgeRequests (const juce::File& folder, std::filesystem::file_time_type cutoff);
} // namespace quillmoor
