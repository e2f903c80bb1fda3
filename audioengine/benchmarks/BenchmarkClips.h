#pragma once

// The clips and process figures the engine benchmarks share: 64 stereo clips of 60 s at
// 48 kHz (16-bit WAV, generated once next to the program in qm-engine-bench/).

#include <juce_audio_formats/juce_audio_formats.h>

#include <fstream>
#include <memory>
#include <string>

namespace enginebench
{
constexpr int numClips = 64;
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;

inline juce::File benchFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("qm-engine-bench");
}

inline juce::Array<juce::File> clipFiles()
{
    auto folder = benchFolder();
    folder.createDirectory();
    juce::Array<juce::File> files;

    for (int i = 0; i < numClips; ++i)
    {
        auto f = folder.getChildFile ("clip" + juce::String (i).paddedLeft ('0', 2) + ".wav");
        files.add (f);

        if (f.getSize() > (juce::int64) (rate * seconds * 4))
            continue;

        juce::Random r (i + 1);
        const int length = (int) (rate * seconds);
        juce::AudioBuffer<float> b (2, 48000);
        juce::WavAudioFormat wav;
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));

        for (int done = 0; done < length; done += b.getNumSamples())
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < b.getNumSamples(); ++s)
                    b.setSample (c, s, (r.nextFloat() - 0.5f) * 0.1f);

            w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        }
    }

    return files;
}

/** Peak resident memory of this process so far (kB), including mapped file pages. */
inline long peakResidentKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));

    return 0;
}

/** Resident memory of this process's mappings of files whose path contains `pathPart` now
    (kB), for example the pages of the memory-mapped clips in the benchmark folder. */
inline long residentKbOfMappings (const juce::String& pathPart)
{
    const auto wanted = pathPart.toStdString();
    std::ifstream smaps ("/proc/self/smaps");
    std::string line;
    long total = 0;
    bool inMapping = false;

    while (std::getline (smaps, line))
    {
        const auto colon = line.find (':'), space = line.find (' ');

        if (colon == std::string::npos || (space != std::string::npos && space < colon))
            inMapping = line.find (wanted) != std::string::npos;
        else if (inMapping && line.rfind ("Rss:", 0) == 0)
            total += std::stol (line.substr (4));
    }

    return total;
}
} // namespace enginebench
