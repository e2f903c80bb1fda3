/*
 * Makes the input signals of the analysis tests, moves raw samples between memory and files, and
 * runs outside programs whose printed numbers serve as reference values. A comparison with such a
 * program usually looks it up, writes the samples with write_raw_floats, runs it and hands its
 * output to parse_numbers. Lookups and runs return an empty optional on failure, so that a test
 * can tell a missing tool from a wrong result and skip itself.
 */
#include "AnalysisTestSupport.h"

#include "testing/ChildProcess.h"

#include <cmath>
#include <random>
#include <sstream>

namespace arvane::testing
{
std::vector<float> sine (float frequency, float amplitude, int sample_rate, int count)
{
    std::vector<float> values (static_cast<size_t> (count));
    // The phase is computed in double and afresh from i, so its rounding does not build up over a
    // long signal as it would with a running sum.
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * frequency * i / sample_rate));
    return values;
}

std::vector<float> white_noise (int count, unsigned seed)
{
    // The seed fixes the engine's sequence, so a test sees the same noise on each run. The
    // standard leaves the distribution's mapping to the library, so exact values may differ
    // between standard libraries.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (static_cast<size_t> (count));
    for (auto& v : values)
        v = distribution (generator);
    return values;
}

std::vector<float> click_train (int count, int period, int click_length)
{
    std::vector<float> values (static_cast<size_t> (count), 0.0f);
    // `period` must be positive, or the loop never advances. A click that would run past `count`
    // is cut off there.
    for (int start = 0; start < count; start += period)
        for (int i = start; i < std::min (count, start + click_length); ++i)
            values[static_cast<size_t> (i)] = 1.0f;
    return values;
}

void write_raw_floats (const juce::File& file, const std::vector<float>& values)
{
    file.replaceWithData (values.data(), values.size() * sizeof (float));
}

std::vector<float> read_raw_floats (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // The division drops an incomplete value at the end: 10 bytes give 2 floats. The copy below is
    // sized by the vector, so it stays inside the block.
    std::vector<float> values (block.getSize() / sizeof (float));
    std::memcpy (values.data(), block.getData(), values.size() * sizeof (float));
    return values;
}

std::vector<double> read_raw_doubles (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    std::vector<double> values (block.getSize() / sizeof (double));
    std::memcpy (values.data(), block.getData(), values.size() * sizeof (double));
    return values;
}

std::optional<std::string> find_program (const std::string& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    // The first match wins, as in a shell. Empty and relative entries are passed over, even if
    // they hold the program.
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", ""))
    {
        const juce::File candidate = juce::File (folder).getChildFile (name);
        if (folder.startsWithChar ('/') && candidate.existsAsFile())
            return candidate.getFullPathName().toStdString();
    }
    return std::nullopt;
}

std::optional<std::string> run_program (const std::vector<std::string>& arguments, int timeout_ms)
{
    juce::StringArray args;
    for (const auto& a : arguments)
        args.add (a);

    const auto finished = quillmoor::testing::runToEnd (args, timeout_ms);
    if (! finished.succeeded())
        return std::nullopt;
    return finished.output.toStdString();
}

std::optional<std::string> python_with_numpy()
{
    // Debian's interpreter carries the distribution's numpy and scipy; another one
    // earlier on the PATH may not, so it is never used.
    if (quillmoor::testing::runPython ({ "-c", "import numpy, scipy" }).succeeded())
        return std::string (quillmoor::testing::systemPython);
    return std::nullopt;
}

juce::File reference_script (const std::string& name)
{
    return juce::File (QUILLMOOR_SOURCE_DIR).getChildFile ("analysis/tests/reference").getChildFile (name);
}

std::vector<double> parse_numbers (const std::string& text)
{
    std::vector<double> values;
    std::istringstream stream (text);
    double v = 0.0;
    // Reading stops at the first token that is not a number: "1.5 2.5 end 3" gives two values.
    while (stream >> v)
        values.push_back (v);
    return values;
}
} // namespace arvane::testing
