#include "regions/TimeWarp.h"

#include "foundation/Json.h"

namespace quillmoor::timewarp
{
namespace
{
constexpr int blockFrames = 16384;
constexpr double longestSeconds = 3600.0;
} // namespace

juce::var makeError (const juce::String& code, const juce::String& message)
{
    return json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } });
}

juce::var cancelled()
{
    return makeError ("INVALID_STATE", "Cancelled");
}

bool isError (const juce::var& reply)
{
    return reply.isObject() && reply.getProperty ("error", {}).isObject();
}

juce::var resolveSource (const juce::var& request, juce::File& file)
{
    const auto path = request.getProperty ("filePath", {}).toString();
    if (! path.startsWithChar ('/') && ! path.startsWithChar ('~'))
        return makeError ("VALIDATION", "filePath must be an absolute path to a local audio file");

    const juce::File candidate (path);
    if (! candidate.existsAsFile())
        return makeError ("NOT_FOUND", "Audio file not found: " + path);

    file = candidate;
    return {};
}

std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file, juce::var& error)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = makeError ("VALIDATION", "Cannot decode audio file: " + file.getFileName());
        return nullptr;
    }

    if (reader->sampleRate <= 0.0 || reader->lengthInSamples < 1 || reader->numChannels < 1)
    {
        error = makeError ("VALIDATION", "Audio file is empty: " + file.getFileName());
        return nullptr;
    }

    return reader;
}

std::vector<float> readMono (const juce::var& request, juce::AudioFormatManager& formats, const CancelCheck& shouldCancel,
                             double& sampleRate, juce::var& error)
{
    juce::File file;
    if (auto refused = resolveSource (request, file); isError (refused))
    {
        error = refused;
        return {};
    }

    const auto reader = openReader (formats, file, error);
    if (reader == nullptr)
        return {};

    sampleRate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    if (length > static_cast<juce::int64> (sampleRate * longestSeconds))
    {
        error = makeError ("VALIDATION", "Audio file is longer than an hour");
        return {};
    }

    const auto channels = static_cast<int> (reader->numChannels);
    const auto scale = 1.0f / static_cast<float> (channels);
    std::vector<float> mono (static_cast<size_t> (length), 0.0f);
    juce::AudioBuffer<float> block (channels, blockFrames);

    for (juce::int64 start = 0; start < length; start += blockFrames)
    {
        if (shouldCancel != nullptr && shouldCancel())
        {
            error = cancelled();
            return {};
        }

        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, length - start));
        if (! reader->read (&block, 0, frames, start, true, true))
        {
            error = makeError ("UNKNOWN", "Failed to read audio file: " + file.getFileName());
            return {};
        }

        auto* out = mono.data() + start;
        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::addWithMultiply (out, block.getReadPointer (channel), scale, frames);
    }

    return mono;
}
} // namespace quillmoor::timewarp
