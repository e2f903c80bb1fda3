#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::multipartaudio
{
/** Where the audio bytes of a multipart envelope lie inside it. */
struct ByteRange
{
    size_t offset = 0;
    size_t length = 0;
};

/** The audio part of a MIME multipart envelope held in `block`: the first part whose
    content type is audio/... or application/octet-stream, else the first typed part that
    is not JSON. Nothing when the block is no well-formed envelope or the chosen part is
    empty. */
std::optional<ByteRange> findAudioPart (const juce::MemoryBlock& block);

/** The same for a file. A file is read whole only when its first two bytes are "--" and it
    is at most `maxEnvelopeBytes` long; anything else is a plain audio file (nothing comes
    back). On success `block` holds the whole file. */
std::optional<ByteRange> loadEnvelope (const juce::File& file, juce::MemoryBlock& block);

/** The same for a file, read in pieces and never held whole: the audio part of an
    envelope of any size, found by scanning for its boundaries. Part headers longer than
    16 KiB count as malformed. Nothing for a file that is no well-formed envelope. */
std::optional<ByteRange> findAudioPartInFile (const juce::File& file);

/** Envelopes larger than this are treated as plain audio files, never read whole. */
constexpr juce::int64 maxEnvelopeBytes = juce::int64 (2) * 1024 * 1024 * 1024;
} // namespace quillmoor::multipartaudio
