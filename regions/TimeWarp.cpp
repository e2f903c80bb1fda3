/*
 * Loads local audio files and re-times them, answering bad requests with error objects rather than
 * exceptions. A render passes through resolveSource, checkRequest and openReader before any output
 * exists, then reads the source twice: once for the stretcher to study, once to process it. The
 * keyframe map goes in between the two passes. Stretched frames are drained into a hidden staging
 * file, cut or padded to the exact frame count, closed, and then moved to the requested name.
 * readMono shares the same source checks and reader but mixes the channels down in memory.
 */
#include "regions/TimeWarp.h"

#include "foundation/Json.h"
#include "regions/WavOutput.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace quillmoor::timewarp
{
namespace
{
// Frames read per step in both the mono load and the render. It also sets how often the cancel
// check runs, so a larger value makes cancelling slower to take effect.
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
    // The checks here answer with a void value when they pass, which is not an object and so reads
    // as no error.
    return reply.isObject() && reply.getProperty ("error", {}).isObject();
}

juce::var resolveSource (const juce::var& request, juce::File& file)
{
    // The prefix is tested before a juce::File is built, because juce::File would resolve a
    // relative path against the process's working directory.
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

    // Later code divides by the rate and by the frame and channel counts, so a reader that passes
    // here spares the callers their own zero checks.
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
    // The refusal is kept in a local first, so `error` is written only when there is one.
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
    // Refused before the allocation below, which takes one float per frame: an hour at 48000 Hz is
    // 172,800,000 frames, about 690 MB.
    if (length > static_cast<juce::int64> (sampleRate * longestSeconds))
    {
        error = makeError ("VALIDATION", "Audio file is longer than an hour");
        return {};
    }

    const auto channels = static_cast<int> (reader->numChannels);
    // Each channel is scaled before summing, so the mix is an average and cannot exceed the
    // loudest input: stereo samples 0.8 and 0.2 give 0.4 + 0.1 = 0.5.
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

        // The last block is shorter: 40,000 frames are read as 16384, 16384 and 7232. Reading a
        // full block there would add past the end of `mono`.
        const auto frames = static_cast<int> (std::min<juce::int64> (blockFrames, length - start));
        if (! reader->read (&block, 0, frames, start, true, true))
        {
            error = makeError ("UNKNOWN", "Failed to read audio file: " + file.getFileName());
            return {};
        }

        // `mono` starts as zeros, so the channels can simply be accumulated in place.
        auto* out = mono.data() + start;
        for (int channel = 0; channel < channels; ++channel)
            juce::FloatVectorOperations::addWithMultiply (out, block.getReadPointer (channel), scale, frames);
    }

    return mono;
}

//==============================================================================
namespace
{
juce::var validation (const juce::String& message)
{
    return makeError ("VALIDATION", message);
}

bool startsAbsolute (const juce::String& path)
{
    return path.startsWithChar ('/') || path.startsWithChar ('~');
}

/** A keyframe member as a number: integers and floating values count, text and yes/no do not. */
std::optional<double> numberMember (const juce::var& keyframe, const char* name)
{
    // The type is tested because a var converts text to a number silently, turning an unreadable
    // string into 0 instead of a refusal. A missing member is void and also gives nothing.
    const auto value = keyframe.getProperty (name, {});
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return std::nullopt;
}

juce::String sixSignificantDigits (double value)
{
    // %g drops trailing zeros, so a rate of 4000.0 appears in the message as "4000".
    char text[40];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

/** Checks 2 to 13 of the render request: the output path, the duration, the keyframes and
    the pitch. Void when they pass. */
juce::var checkRequest (const juce::var& request, const juce::File& source, std::vector<Keyframe>& keyframes, double& outputSeconds,
                        double& semitones)
{
    // The checks run in a fixed order and the first failure is the one reported. Later checks lean
    // on earlier ones: the keyframe list has at least two entries before front() and back() are
    // compared.
    const auto outputPath = request.getProperty ("outputFilePath", {}).toString();
    if (! startsAbsolute (outputPath))
        return validation ("outputFilePath must be an absolute path");
    if (! outputPath.endsWithIgnoreCase (".wav"))
        return validation ("outputFilePath must name a .wav file");

    const juce::File output (outputPath);
    if (! output.getParentDirectory().isDirectory())
        return validation ("The folder for outputFilePath does not exist");
    // Case is ignored, so "/a/Take.wav" and "/a/take.wav" count as the same file even where the
    // file system tells them apart.
    if (output.getFullPathName().equalsIgnoreCase (source.getFullPathName()))
        return validation ("outputFilePath must not be the source file");
    // An early refusal that saves a long render. A file that appears after this point is caught by
    // moveWithoutReplacing at the end.
    if (output.exists())
        return validation ("outputFilePath already exists; a render never overwrites a file");

    // A missing duration becomes 0.0 and is refused by the next check.
    outputSeconds = static_cast<double> (request.getProperty ("outputDurationSec", 0.0));
    if (! std::isfinite (outputSeconds) || ! (outputSeconds > 0.0))
        return validation ("outputDurationSec must be a positive number");

    // The pointer outlives the temporary var, because vars share one reference-counted array and
    // `request` still holds it.
    const auto* list = request.getProperty ("keyframes", {}).getArray();
    if (list == nullptr || list->size() < 2)
        return validation ("keyframes must list at least the start and the end");
    if (list->size() > maxKeyframes)
        return validation ("keyframes must list at most " + juce::String (maxKeyframes) + " points");

    keyframes.clear();
    keyframes.reserve (static_cast<size_t> (list->size()));
    for (const auto& element : *list)
    {
        const auto sourceSec = numberMember (element, "sourceSec");
        const auto targetSec = numberMember (element, "targetSec");
        if (! sourceSec.has_value() || ! targetSec.has_value())
            return validation ("Every keyframe needs numeric sourceSec and targetSec");
        if (! std::isfinite (*sourceSec) || ! std::isfinite (*targetSec))
            return validation ("Keyframes must be finite");
        keyframes.push_back ({ *sourceSec, *targetSec });
    }

    // The tolerance absorbs rounding in the caller's arithmetic. Both ends are fixed because the
    // render leaves them out of the stretcher's map.
    if (std::abs (keyframes.front().sourceSec) > 1.0e-9 || std::abs (keyframes.front().targetSec) > 1.0e-9)
        return validation ("The first keyframe must map 0 to 0");

    for (size_t i = 1; i < keyframes.size(); ++i)
    {
        const auto sourceStep = keyframes[i].sourceSec - keyframes[i - 1].sourceSec;
        const auto targetStep = keyframes[i].targetSec - keyframes[i - 1].targetSec;
        // Strict increase also keeps the divisor below above zero.
        if (! (sourceStep > 0.0 && targetStep > 0.0))
            return validation ("Keyframes must be strictly increasing in source and target time");
        // Output time per source time: a segment from 1 s to 2 s landing at 1 s to 4 s has ratio 3
        // and passes, while one landing at 1 s to 6 s has ratio 5 and is refused. The comparison
        // is written as a negated range so that NaN is refused too.
        const auto ratio = targetStep / sourceStep;
        if (! (ratio >= 0.25 && ratio <= 4.0))
            return validation ("A keyframe segment stretches by more than 4x");
    }

    if (std::abs (keyframes.back().targetSec - outputSeconds) > 1.0e-6)
        return validation ("The last keyframe must land at outputDurationSec");

    semitones = 0.0;
    // An absent pitch means no shift, while one that is present but not a number is refused rather
    // than taken as 0.
    if (const auto pitch = request.getProperty ("pitchSemitones", {}); ! pitch.isVoid())
    {
        const bool number = pitch.isInt() || pitch.isInt64() || pitch.isDouble();
        semitones = number ? static_cast<double> (pitch) : 0.0;
        if (! number || ! std::isfinite (semitones) || std::abs (semitones) > 12.0)
            return validation ("pitchSemitones must be a number within an octave");
    }

    return {};
}
} // namespace

juce::var renderTimeWarp (const juce::var& request, juce::AudioFormatManager& formats, const CancelCheck& shouldCancel)
{
    const auto stopped = [&] { return shouldCancel != nullptr && shouldCancel(); };

    juce::File source;
    if (auto refused = resolveSource (request, source); isError (refused))
        return refused;

    std::vector<Keyframe> keyframes;
    double outputSeconds = 0.0, semitones = 0.0;
    if (auto refused = checkRequest (request, source, keyframes, outputSeconds, semitones); isError (refused))
        return refused;

    juce::var error;
    const auto reader = openReader (formats, source, error);
    if (reader == nullptr)
        return error;

    const auto rate = reader->sampleRate;
    const auto sourceFrames = static_cast<std::int64_t> (reader->lengthInSamples);
    const auto length = static_cast<double> (sourceFrames) / rate;
    // The keyframes were checked without knowing the file, so their end is matched to its real
    // length here. For a 3 s file, 2.995 is accepted and 2.98 is not.
    if (std::abs (keyframes.back().sourceSec - length) > 0.01)
        return validation ("The last keyframe must be the end of the audio (" + juce::String (length, 3) + " s)");
    if (rate < 8000.0 || rate > 192000.0)
        return validation ("Unsupported sample rate: " + sixSignificantDigits (rate));
    if (length > longestSeconds)
        return validation ("Audio file is longer than an hour");

    // The exact length of the result. Everything written later is trimmed or padded to this count:
    // 2.5 s at 44100 Hz is 110,250 frames.
    const auto outputFrames = static_cast<std::int64_t> (std::round (outputSeconds * rate));
    const juce::File output (request.getProperty ("outputFilePath", {}).toString());
    const auto staging = hiddenSiblingFor (output);
    // Deletes the staging file on every return path. After a successful move that name no longer
    // exists, so the deletion finds nothing. It is declared before `wav`, so `wav` is destroyed
    // first and has closed its file by the time of the deletion.
    struct StagingRemover
    {
        juce::File file;
        ~StagingRemover() { file.deleteFile(); }
    } remover { staging };

    const auto channels = static_cast<int> (reader->numChannels);
    WavOutput wav;
    if (! wav.open (staging, rate, channels, 24))
        return makeError ("INVALID_STATE", "Cannot write to " + output.getParentDirectory().getFullPathName());

    using Stretcher = RubberBand::RubberBandStretcher;
    // Offline mode is what allows the study pass and the keyframe map. The two pitch options are
    // added only for a real shift, so a plain re-timing runs without them.
    auto options = Stretcher::OptionProcessOffline | Stretcher::OptionEngineFiner | Stretcher::OptionChannelsTogether;
    if (semitones != 0.0)
        options |= Stretcher::OptionPitchHighQuality | Stretcher::OptionFormantPreserved;
    // The time ratio is output over source, so 10 s stretched to 12 s gives 1.2. The pitch scale
    // doubles per octave: 12 semitones give 2.0 and -12 give 0.5.
    Stretcher stretcher (static_cast<size_t> (std::llround (rate)), static_cast<size_t> (channels), options,
                         static_cast<double> (outputFrames) / static_cast<double> (sourceFrames), std::pow (2.0, semitones / 12.0));
    stretcher.setMaxProcessSize (blockFrames);

    juce::AudioBuffer<float> block (channels, blockFrames), retrieved (channels, blockFrames);
    const auto readBlock = [&] (std::int64_t start, int frames) { return reader->read (&block, 0, frames, start, true, true); };
    const auto readFailure = makeError ("UNKNOWN", "Failed to read audio file: " + source.getFileName());

    // First pass: the stretcher must see the whole source before processing starts. The last
    // argument marks the final block, which for 40,000 frames is the one where 32768 + 7232
    // reaches the end.
    for (std::int64_t start = 0; start < sourceFrames; start += blockFrames)
    {
        if (stopped())
            return cancelled();
        const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, sourceFrames - start));
        if (! readBlock (start, n))
            return readFailure;
        stretcher.study (block.getArrayOfReadPointers(), static_cast<size_t> (n), start + n >= sourceFrames);
    }

    std::map<size_t, size_t> map;
    std::int64_t lastSource = 0, lastTarget = 0;
    // Only the inner keyframes are mapped, since the start and end follow from the overall ratio.
    for (size_t i = 1; i + 1 < keyframes.size(); ++i)
    {
        const auto sourceFrame = static_cast<std::int64_t> (std::round (keyframes[i].sourceSec * rate));
        const auto targetFrame = static_cast<std::int64_t> (std::round (keyframes[i].targetSec * rate));
        // Keyframes that increase in seconds can still meet once rounded to frames: at 48000 Hz,
        // 1.0 s and 1.000005 s both become frame 48000. The later one is dropped, which keeps the
        // map strictly increasing and inside both lengths.
        if (sourceFrame > lastSource && targetFrame > lastTarget && sourceFrame < sourceFrames && targetFrame < outputFrames)
        {
            map[static_cast<size_t> (sourceFrame)] = static_cast<size_t> (targetFrame);
            lastSource = sourceFrame;
            lastTarget = targetFrame;
        }
    }
    // Rubber Band accepts the map only before the first process() call, so this has to stay ahead
    // of the second pass.
    stretcher.setKeyFrameMap (map);

    bool writeFailed = false;
    const auto drain = [&]
    {
        // Empties the stretcher in portions that fit `retrieved`. Zero and the negative end marker
        // both stop the loop.
        for (int available = stretcher.available(); available > 0; available = stretcher.available())
        {
            const auto n = std::min (available, blockFrames);
            stretcher.retrieve (retrieved.getArrayOfWritePointers(), static_cast<size_t> (n));
            // Frames beyond the wanted length are still retrieved, so that the loop can finish,
            // but are not written. With 100 frames left to write and 256 retrieved, 100 are kept.
            const auto kept = static_cast<int> (std::min<std::int64_t> (n, outputFrames - wav.framesWritten()));
            if (kept > 0 && ! wav.write (retrieved.getArrayOfReadPointers(), kept))
                writeFailed = true;
        }
    };

    // Second pass, fed in small pieces with a drain after each, so output is taken out as it forms
    // instead of piling up inside the stretcher. A last block of 7232 frames makes 28 pieces of
    // 256 and one of 64, and only that last piece is flagged final.
    constexpr int pieceFrames = 256;
    for (std::int64_t start = 0; start < sourceFrames; start += blockFrames)
    {
        if (stopped())
            return cancelled();
        const auto n = static_cast<int> (std::min<std::int64_t> (blockFrames, sourceFrames - start));
        if (! readBlock (start, n))
            return readFailure;

        for (int offset = 0; offset < n; offset += pieceFrames)
        {
            const auto piece = std::min (pieceFrames, n - offset);
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c)
                pointers.push_back (block.getReadPointer (c, offset));
            stretcher.process (pointers.data(), static_cast<size_t> (piece), start + offset + piece >= sourceFrames);
            drain();
        }
    }

    // Collects what is still held after the final piece. A negative count means all output has
    // been retrieved; zero prompts the stretcher with an empty final call. The round limit keeps
    // the loop from running forever.
    for (int round = 0; round < 64; ++round)
    {
        const auto available = stretcher.available();
        if (available < 0)
            break;
        if (available == 0)
            stretcher.process (block.getArrayOfReadPointers(), 0, true);
        drain();
    }

    if (wav.framesWritten() < outputFrames)
    {
        juce::Logger::writeToLog ("[TimeWarp] stretcher produced " + juce::String (wav.framesWritten()) + " of " + juce::String (outputFrames)
                                  + " frames; padding the end");
        if (! wav.writeSilence (outputFrames - wav.framesWritten()))
            writeFailed = true;
    }

    // The file has to be closed before the move, because closing writes the header and checks the
    // size.
    if (writeFailed || ! wav.close())
        return makeError ("UNKNOWN", "Failed to write the rendered audio");
    // The last chance to cancel: past this point the file appears under its requested name.
    if (stopped())
        return cancelled();

    switch (moveWithoutReplacing (staging, output))
    {
        case NoReplaceMove::targetExists:
            return validation ("outputFilePath appeared during the render; it was not overwritten");
        case NoReplaceMove::failed:
            return makeError ("UNKNOWN", "Failed to move the rendered audio into place");
        case NoReplaceMove::moved:
            break;
    }

    // The duration is worked out from the frames, so it matches the file and may differ from the
    // request by up to half a frame.
    return json::object ({ { "durationSec", static_cast<double> (outputFrames) / rate },
                           { "contentType", "audio/wav" },
                           { "filePath", output.getFullPathName() } });
}
} // namespace quillmoor::timewarp
