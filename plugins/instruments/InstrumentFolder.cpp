/*
 * Turns an instrument folder on disk into decoded sample data. loadFromFolder checks the folder,
 * parses instrument.json within size and depth limits, then passes the zone files one by one to
 * decodeZone. A sample budget shrinks with each decoded zone, which bounds the instrument as a
 * whole. The first bad zone ends the load, so a partial instrument is not returned. The finished
 * zones are sorted by note and share one gain.
 */
#include "plugins/instruments/InstrumentFolder.h"

#include "engine/AudioFormats.h"
#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::instruments::folder
{
namespace
{
LoadResult failed (const juce::String& message)
{
    return { ContentStatus::State::failed, message, nullptr };
}

/** A directory entry that is a folder and no link. */
bool isPlainFolder (const juce::File& f)
{
    // isDirectory follows a link to its target, so links have to be ruled out separately.
    return f.isDirectory() && ! f.isSymbolicLink();
}

juce::String couldNotRead (const juce::File& file)
{
    return "This sample could not be read (" + file.getFileName() + ")";
}
} // namespace

LoadResult loadFromFolder (const juce::File& contentRoot, const juce::File& instrumentFolder, const juce::String& id,
                           const std::atomic<bool>& cancel)
{
    // A folder that isn't there gives the default result, whose state is missing. A dangling link
    // doesn't exist by this test either, but it goes on to fail below.
    if (! instrumentFolder.exists() && ! instrumentFolder.isSymbolicLink())
        return {};

    // The folder itself must be a real folder of the content root, not a link out of it.
    if (! isPlainFolder (instrumentFolder) || ! folders::isInside (instrumentFolder, contentRoot))
        return failed (incompleteMessage);

    const auto descriptionFile = instrumentFolder.getChildFile ("instrument.json");
    if (descriptionFile.isSymbolicLink())
        return failed (incompleteMessage);

    json::Limits limits;
    limits.maxDepth = maxDescriptionDepth;
    const auto description = untrusted::readJson (descriptionFile, maxDescriptionBytes, limits);

    // No description, or a folder of that name, counts as missing. Other read errors leave
    // description.ok() false and end as failed.
    if (description.status == untrusted::FileStatus::missing
        || (description.status == untrusted::FileStatus::notAFile && descriptionFile.isDirectory() && ! descriptionFile.isSymbolicLink()))
        return {};

    const auto& root = description.value;
    // Points into description, which therefore has to outlive the zone loop.
    const auto* zones = description.ok() ? root["zones"].getArray() : nullptr;
    if (zones == nullptr || zones->isEmpty() || zones->size() > maxZones)
        return failed (incompleteMessage);

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);

    auto data = std::make_shared<SampleInstrumentData>();
    data->id = id;
    data->revision = root.hasProperty ("revision") ? root["revision"].toString() : juce::String();

    if (const auto& adsr = root["defaultADSR"]; adsr.isObject())
    {
        data->hasDefaultADSR = true;
        // Only numeric values count; a string, a bool or an absent key takes the fallback. With
        // just an attack of 12, the result is 12, 100, 80 and 200.
        const auto number = [&adsr] (const char* key, float fallback)
        {
            const auto& v = adsr[key];
            return (v.isInt() || v.isInt64() || v.isDouble()) ? static_cast<float> (static_cast<double> (v)) : fallback;
        };
        data->attack = number ("attack", 5.0f);
        data->decay = number ("decay", 100.0f);
        data->sustain = number ("sustain", 80.0f);
        data->release = number ("release", 200.0f);
    }

    // Shared by the zones of this load. A stereo minute at 48 kHz costs 5,760,000 samples, so 46
    // such zones fit in the 268,435,456 and the 47th is refused.
    juce::int64 budget = maxInstrumentSamples;
    for (const auto& element : *zones)
    {
        if (cancel.load())
            return failed (closingMessage);

        const auto name = element["file"].toString();
        const auto zoneFile = instrumentFolder.getChildFile (name);
        // The name tests come first, so a name with a separator, "." or ".." is refused before the
        // file system is asked about it.
        if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == ".."
            || untrusted::regularFileStatus (zoneFile, untrusted::Links::refuse) != untrusted::FileStatus::ok
            || zoneFile.getParentDirectory() != instrumentFolder)
            return failed (incompleteMessage);

        const auto& noteValue = element["note"];
        const int note = noteValue.isVoid() ? 60 : static_cast<int> (noteValue);

        auto decoded = decodeZone (formats, zoneFile, note, budget);
        if (! decoded.ok)
            return failed (decoded.tooLarge ? juce::String (tooLargeMessage) : decoded.error);

        // Charged before the move, which may leave the buffer empty. The cast makes the product
        // 64-bit.
        budget -= static_cast<juce::int64> (decoded.zone.buffer.getNumChannels()) * decoded.zone.buffer.getNumSamples();
        data->zones.push_back (std::move (decoded.zone));
    }

    std::stable_sort (data->zones.begin(), data->zones.end(), [] (const SampleZone& a, const SampleZone& b) { return a.note < b.note; });

    float loudest = 0.0f;
    for (const auto& zone : data->zones)
        loudest = std::max (loudest, zone.peak);
    // One gain for the whole instrument keeps the balance between zones: peaks of 0.5 and 0.25
    // give 2. Near silence keeps 1 instead of a huge boost.
    data->gain = loudest > 0.0001f ? 1.0f / loudest : 1.0f;

    return { ContentStatus::State::ready, {}, std::move (data) };
}

DecodedZone decodeZone (juce::AudioFormatManager& formats, const juce::File& file, int note, juce::int64 maxSamples)
{
    DecodedZone result;

    // Only a regular file reaches a decoder: opening a FIFO or a device would block.
    if (untrusted::regularFileStatus (file) != untrusted::FileStatus::ok)
    {
        result.error = couldNotRead (file);
        return result;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        result.error = couldNotRead (file);
        return result;
    }

    if (reader->lengthInSamples < 1 || reader->sampleRate <= 0.0 || reader->numChannels < 1)
    {
        result.error = "This sample is empty (" + file.getFileName() + ")";
        return result;
    }

    // The negated form also refuses a NaN rate, which slips through the test above because
    // comparisons with NaN are false.
    if (! (reader->sampleRate >= minSampleRate && reader->sampleRate <= maxSampleRate))
    {
        result.error = couldNotRead (file);
        return result;
    }

    // Longer files are cut, not refused. Even at 384 kHz the cap is 23,040,000 frames, which fits
    // the int casts below.
    const auto frames = std::min (reader->lengthInSamples, static_cast<juce::int64> (reader->sampleRate * maxZoneSeconds));
    const int channels = reader->numChannels == 1 ? 1 : 2;
    // Checked before setSize, so a zone over budget costs no sample memory.
    if (frames * channels > maxSamples)
    {
        result.tooLarge = true;
        result.error = tooLargeMessage;
        return result;
    }

    auto& zone = result.zone;
    zone.note = note;
    zone.sampleRate = reader->sampleRate;
    zone.buffer.setSize (channels, static_cast<int> (frames));
    if (! reader->read (zone.buffer.getArrayOfWritePointers(), channels, 0, static_cast<int> (frames)))
    {
        result.error = couldNotRead (file);
        return result;
    }

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, zone.buffer.getMagnitude (c, 0, zone.buffer.getNumSamples()));
    zone.peak = peak;
    result.ok = true;
    return result;
}
} // namespace quillmoor::instruments::folder
