/*
 * Synthesises a short metronome click and stores it as a WAV file. Each sample is a sine scaled by
 * an envelope, gathered in a one-channel buffer. The buffer is written to a part file, which must
 * read back as WAV before it is moved to the final name.
 */
#include "engine/MetronomeClicks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace quillmoor::clicks
{
namespace
{
// Takes seconds. Both pieces meet at 0.5 when t is 0.001; halfway up, at 0.0005, the result is
// 0.25, and halfway down, at 0.016, about 0.022.
double envelopeAt (double t)
{
    if (t < 0.001)
        return 0.5 * t / 0.001;

    if (t < 0.031)
        return 0.5 * std::pow (0.002, (t - 0.001) / 0.03);

    return 0.0;
}

/** True when the file opens as a WAV file that holds samples. */
bool readsBackAsWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    return reader != nullptr && reader->lengthInSamples > 0;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& sound)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    // The writer is destroyed on return, which completes the header and closes the file before the
    // caller reads it back.
    return writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
}
} // namespace

float sampleAt (int index, double frequencyHz)
{
    const auto t = index / sampleRate;
    return static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * t) * envelopeAt (t));
}

juce::File writeMetronomeClickWav (const juce::File& folder, const juce::String& fileName, double frequencyHz)
{
    juce::AudioBuffer<float> sound (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        sound.setSample (0, i, sampleAt (i, frequencyHz));

    if (! folder.createDirectory())
        return {};

    const auto target = folder.getChildFile (fileName);
    const auto part = folder.getChildFile (fileName + ".part");
    part.deleteFile();

    // Evaluated left to right, so the move is tried only after the part file was written and read
    // back.
    if (! writeWav (part, sound) || ! readsBackAsWav (part) || ! part.moveFileTo (target))
    {
        part.deleteFile();
        return {};
    }

    return target;
}
} // namespace quillmoor::clicks
