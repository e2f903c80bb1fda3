#pragma once

#include "analysis/Errors.h"
#include "analysis/MusicAnalyzer.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace arvane::testing
{
/** The settings the program's key and chord job uses. */
inline const MusicAnalyzerConfig key_job { 2048, 512, 60.0f, 200.0f, 120.0f, true, true, 80.0f, true, 4 };

/** Test signals, generated in the tests. */
std::vector<float> sine (float frequency, float amplitude, int sample_rate, int count);
std::vector<float> white_noise (int count, unsigned seed);

/** Unit impulses of `click_length` samples every `period` samples (first one at 0). */
std::vector<float> click_train (int count, int period, int click_length = 1);

/** Writes raw little-endian 32-bit floats. */
void write_raw_floats (const juce::File& file, const std::vector<float>& values);
std::vector<float> read_raw_floats (const juce::File& file);
std::vector<double> read_raw_doubles (const juce::File& file);

/** The interpreter of the system's Python 3 with numpy and scipy, if any. */
std::optional<std::string> python_with_numpy();

/** Full path of a program on the PATH, if present. */
std::optional<std::string> find_program (const std::string& name);

/** Runs a program with its arguments (no shell); returns its standard output, or nullopt
    when it could not be started or ended with a non-zero status. */
std::optional<std::string> run_program (const std::vector<std::string>& arguments, int timeout_ms = 120000);

/** The folder of the reference scripts beside the tests. */
juce::File reference_script (const std::string& name);

/** Parses whitespace-separated numbers. */
std::vector<double> parse_numbers (const std::string& text);

/** Expects `call` to throw the library's exception with `code`. */
template <typename Call>
void expect_code (Call call, ErrorCode code)
{
    try
    {
        call();
        ADD_FAILURE() << "expected an ArvaneException";
    }
    catch (const ArvaneException& e)
    {
        EXPECT_EQ (e.code, code);
    }
}

template <typename Call>
void expect_invalid (Call call)
{
    expect_code (call, ErrorCode::InvalidParameter);
}
} // namespace arvane::testing
