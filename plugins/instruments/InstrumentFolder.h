#pragma once

#include "plugins/instruments/SampleInstrumentStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace quillmoor::instruments
{
/** Reading one instrument folder: "instrument.json" and the zone files it names, decoded
    into a SampleInstrumentData. Worker threads only; reads, never writes.

    The folder is untrusted (another program, a half-finished install or a hostile
    download may have left anything there), so everything is bounded: the description's
    size and depth, the number of zones, the sample rates and the decoded samples of the
    whole instrument. Zone files are plain files directly in the folder. */
namespace folder
{
inline constexpr size_t maxDescriptionBytes = 1 << 20;
inline constexpr int maxDescriptionDepth = 32;
inline constexpr int maxZones = 128;
inline constexpr double minSampleRate = 8000.0;
inline constexpr double maxSampleRate = 384000.0;
/** Decoded samples (frames × channels) of one instrument: 1 GiB of floats. */
inline constexpr juce::int64 maxInstrumentSamples = juce::int64 (1) << 28;
inline constexpr int maxZoneSeconds = 60;

inline constexpr const char* incompleteMessage = "The downloaded instrument is incomplete";
inline constexpr const char* closingMessage = "Quillmoor is closing";
inline constexpr const char* tooLargeMessage = "The instrument is too large to load";

/** What one load came to: ready with the data, missing (no description), or failed. */
struct LoadResult
{
    ContentStatus::State state = ContentStatus::State::missing;
    juce::String error;
    SampleDataPtr data;
};

/** Loads `instrumentFolder` (a child of `contentRoot`) for `id`, stopping before each zone
    once `cancel` is set. */
LoadResult loadFromFolder (const juce::File& contentRoot, const juce::File& instrumentFolder, const juce::String& id,
                           const std::atomic<bool>& cancel);

/** One decoded zone file. */
struct DecodedZone
{
    bool ok = false;
    bool tooLarge = false;
    juce::String error;
    SampleZone zone;
};

/** Decodes a zone file: at most two channels and 60 s, refused when its rate lies outside
    8-384 kHz or its decoded samples would exceed `maxSamples`. */
DecodedZone decodeZone (juce::AudioFormatManager& formats, const juce::File& file, int note,
                        juce::int64 maxSamples = maxInstrumentSamples);
} // namespace folder
} // namespace quillmoor::instruments
