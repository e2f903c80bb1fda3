#pragma once

#include "analysis/Spectrogram.h"

#include <vector>

namespace arvane
{
/** Settings of one harmonic/percussive separation. */
struct HpssConfig
{
    int kernel_size_harmonic;   ///< median length along time; odd
    int kernel_size_percussive; ///< median length along frequency; odd
    float power;
    float margin_harmonic;
    float margin_percussive;
    bool use_soft_mask;
};

struct HpssSpectrogramResult
{
    Spectrogram harmonic;
    Spectrogram percussive;
};

struct HpssAudioResult
{
    Audio harmonic;
    Audio percussive;
};

/** Median of every row of a row-major matrix along its columns (windows clipped at the
    ends, never padded). Rows are spread over temporary worker threads. */
std::vector<float> median_filter_horizontal (const float* data, int n_rows, int n_cols, int kernel_size);

/** Median of every column along its rows. */
std::vector<float> median_filter_vertical (const float* data, int n_rows, int n_cols, int kernel_size);

/** Number of workers a filter over `lines` lines starts on a machine with
    `hardware_threads` threads (1 means the caller's thread alone). */
int median_filter_worker_count (int lines, int hardware_threads);

HpssSpectrogramResult hpss (const Spectrogram& spectrogram, const HpssConfig& config);
HpssAudioResult hpss (const Audio& audio, const HpssConfig& config, const StftConfig& stft);

/** The harmonic part alone. */
Audio harmonic (const Audio& audio, const HpssConfig& config, const StftConfig& stft);

/** The harmonic part of an existing transform, inverted to `length` samples: the same as
    `harmonic` of the audio the transform was computed from, without transforming it again. */
Audio harmonic (const Spectrogram& spectrogram, const HpssConfig& config, int length);
} // namespace arvane
