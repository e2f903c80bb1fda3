#include "analysis/Cqt.h"

#include "analysis/Errors.h"
#include "analysis/FFT.h"
#include "analysis/InPlace.h"
#include "analysis/Workers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace arvane
{
namespace
{
constexpr size_t kernel_cache_capacity = 8;
constexpr float fmin_tolerance_hz = 0.01f;

struct CqtKernelCacheKey
{
    int sample_rate;
    int hop_length;
    float fmin;
    int n_bins;
    int bins_per_octave;

    // Tolerant in fmin, so the hash below leaves fmin out to stay consistent with it.
    bool operator== (const CqtKernelCacheKey& other) const
    {
        return sample_rate == other.sample_rate && hop_length == other.hop_length && n_bins == other.n_bins
               && bins_per_octave == other.bins_per_octave && std::abs (fmin - other.fmin) < fmin_tolerance_hz;
    }
};

struct CqtKernelCacheKeyHash
{
    size_t operator() (const CqtKernelCacheKey& key) const
    {
        return static_cast<size_t> (key.sample_rate) ^ (2 * static_cast<size_t> (key.n_bins))
               ^ (4 * static_cast<size_t> (key.bins_per_octave));
    }
};

/** Centre frequencies, filter lengths and FFT size of one kernel. */
struct FilterDesign
{
    int fft_size = 1;
    std::vector<float> frequencies;
    std::vector<int> lengths;
};

FilterDesign design_filters (int sample_rate, const CqtConfig& config)
{
    FilterDesign design;
    const int n_bins = config.n_bins;
    const auto rate = static_cast<float> (sample_rate);
    const auto bins_per_octave = static_cast<float> (config.bins_per_octave);
    design.frequencies.resize (static_cast<size_t> (n_bins));
    design.lengths.resize (static_cast<size_t> (n_bins));

    const float q = config.filter_scale / (std::pow (2.0f, 1.0f / bins_per_octave) - 1.0f);
    int longest = 0;
    for (int k = 0; k < n_bins; ++k)
    {
        const float frequency = config.fmin * std::pow (2.0f, static_cast<float> (k) / bins_per_octave);
        const int length = static_cast<int> (std::ceil (rate * q / frequency));
        design.frequencies[static_cast<size_t> (k)] = frequency;
        design.lengths[static_cast<size_t> (k)] = length;
        longest = std::max (longest, length);
    }

    while (design.fft_size < longest)
        design.fft_size *= 2;
    return design;
}

/** The conjugate of bin k's filter, (w[j] / S) e^(+i a) with a = j 2 pi f / rate: its real
    parts into `cosines` and its imaginary parts into `sines`, `lengths[k]` values each. */
void conjugate_filter (const FilterDesign& design, int k, int sample_rate, WindowType window_type, float* cosines, float* sines)
{
    const int length = design.lengths[static_cast<size_t> (k)];
    const auto window = create_window (window_type, length);
    float window_sum = 0.0f;
    for (const float w : window)
        window_sum += w;

    const auto rate = static_cast<float> (sample_rate);
    const float angular_step = 6.2831855f * design.frequencies[static_cast<size_t> (k)];
    for (int j = 0; j < length; ++j)
    {
        const float a = static_cast<float> (j) * angular_step / rate;
        const float weight = window[static_cast<size_t> (j)] / window_sum;
        cosines[j] = weight * std::cos (a);
        sines[j] = weight * std::sin (a);
    }
}

/** The filters of one kernel in the time domain, as the transform applies them. A frame's
    bin k is the kernel's row k times the frame's spectrum, divided by the FFT size; by
    Parseval's relation that is the inner product of the frame's first lengths[k] samples
    with the conjugated filter, which is what is stored here. The inner product skips the
    frame's FFT and the kernel's thousands of near-zero taps; its sums run in another order
    than the spectral product's, so the values agree with it to rounding (about 1e-6 of the
    frame's largest bin), not bit for bit. */
struct CqtFilters
{
    FilterDesign design;
    std::vector<size_t> offsets; ///< start of bin k's taps in the two arrays below
    std::vector<float> cosines, sines;
};

std::shared_ptr<const CqtFilters> make_filters (int sample_rate, const CqtConfig& config)
{
    auto filters = std::make_shared<CqtFilters>();
    filters->design = design_filters (sample_rate, config);

    // The spectral kernel is made with an FFT of this size: refuse what it would refuse
    // (every filter length below 1 gives a size of 1), before any window is made.
    const FFT validate (filters->design.fft_size);

    size_t taps = 0;
    for (const int length : filters->design.lengths)
    {
        filters->offsets.push_back (taps);
        taps += static_cast<size_t> (length);
    }
    filters->cosines.resize (taps);
    filters->sines.resize (taps);
    for (int k = 0; k < config.n_bins; ++k)
    {
        const auto offset = filters->offsets[static_cast<size_t> (k)];
        conjugate_filter (filters->design, k, sample_rate, config.window, filters->cosines.data() + offset, filters->sines.data() + offset);
    }
    return filters;
}

struct CachedCqtKernel
{
    std::shared_ptr<const CqtFilters> filters;
};

std::unordered_map<CqtKernelCacheKey, CachedCqtKernel, CqtKernelCacheKeyHash> g_kernel_cache;
std::list<CqtKernelCacheKey> g_kernel_cache_lru; // most recently used first
std::mutex g_kernel_cache_mutex;
std::atomic<size_t> g_kernels_built { 0 };

CachedCqtKernel lookup_kernel (int sample_rate, const CqtConfig& config)
{
    const CqtKernelCacheKey key { sample_rate, config.hop_length, config.fmin, config.n_bins, config.bins_per_octave };
    const std::lock_guard<std::mutex> lock (g_kernel_cache_mutex);

    if (const auto found = g_kernel_cache.find (key); found != g_kernel_cache.end())
    {
        g_kernel_cache_lru.remove (key);
        g_kernel_cache_lru.push_front (key);
        return found->second;
    }

    auto filters = make_filters (sample_rate, config);
    ++g_kernels_built;

    while (g_kernel_cache.size() >= kernel_cache_capacity && ! g_kernel_cache_lru.empty())
    {
        g_kernel_cache.erase (g_kernel_cache_lru.back());
        g_kernel_cache_lru.pop_back();
    }

    CachedCqtKernel entry { std::move (filters) };
    g_kernel_cache.emplace (key, entry);
    g_kernel_cache_lru.push_front (key);
    return entry;
}
} // namespace

std::unique_ptr<CqtKernel> CqtKernel::create (int sample_rate, const CqtConfig& config)
{
    auto result = std::make_unique<CqtKernel>();
    const auto design = design_filters (sample_rate, config);
    const int n_bins = config.n_bins;
    const int fft_size = design.fft_size;
    result->n_bins = n_bins;
    result->fft_size = fft_size;
    result->frequencies = design.frequencies;
    result->lengths = design.lengths;

    FFT fft (fft_size);
    result->kernel.resize (static_cast<size_t> (n_bins) * static_cast<size_t> (fft_size));
    std::vector<std::complex<float>> filter (static_cast<size_t> (fft_size));
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (fft_size));
    std::vector<float> cosines (static_cast<size_t> (fft_size)), sines (static_cast<size_t> (fft_size));

    for (int k = 0; k < n_bins; ++k)
    {
        const int length = design.lengths[static_cast<size_t> (k)];
        conjugate_filter (design, k, sample_rate, config.window, cosines.data(), sines.data());
        std::fill (filter.begin(), filter.end(), std::complex<float> {});
        for (int j = 0; j < length; ++j)
            filter[static_cast<size_t> (j)] = { cosines[static_cast<size_t> (j)], -sines[static_cast<size_t> (j)] };

        fft.forward_complex (filter.data(), spectrum.data());
        auto* row = result->kernel.data() + static_cast<size_t> (k) * static_cast<size_t> (fft_size);
        std::transform (spectrum.begin(), spectrum.end(), row, [] (std::complex<float> v) { return std::conj (v); });
    }

    return result;
}

const std::vector<float>& CqtResult::magnitude() const
{
    if (magnitude_cache.empty() && ! data.empty())
    {
        magnitude_cache.resize (data.size());
        std::transform (data.begin(), data.end(), magnitude_cache.begin(), [] (std::complex<float> v) { return std::abs (v); });
    }
    return magnitude_cache;
}

namespace
{
/** sum_j x[j] (cosines[j] + i sines[j]) over n samples, four lanes at a time. */
std::complex<float> inner_product (const float* x, const float* cosines, const float* sines, int n)
{
    int j = 0;
    float re = 0.0f, im = 0.0f;
#if defined(__SSE2__)
    __m128 re0 = _mm_setzero_ps(), im0 = _mm_setzero_ps(), re1 = _mm_setzero_ps(), im1 = _mm_setzero_ps();
    for (; j + 8 <= n; j += 8)
    {
        const __m128 x0 = _mm_loadu_ps (x + j), x1 = _mm_loadu_ps (x + j + 4);
        re0 = _mm_add_ps (re0, _mm_mul_ps (x0, _mm_loadu_ps (cosines + j)));
        im0 = _mm_add_ps (im0, _mm_mul_ps (x0, _mm_loadu_ps (sines + j)));
        re1 = _mm_add_ps (re1, _mm_mul_ps (x1, _mm_loadu_ps (cosines + j + 4)));
        im1 = _mm_add_ps (im1, _mm_mul_ps (x1, _mm_loadu_ps (sines + j + 4)));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, _mm_add_ps (re0, re1));
    re = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    _mm_store_ps (lanes, _mm_add_ps (im0, im1));
    im = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
#endif
    for (; j < n; ++j)
    {
        re += x[j] * cosines[j];
        im += x[j] * sines[j];
    }
    return { re, im };
}

#if defined(__SSE2__)
float lane_sum (__m128 v)
{
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
#endif

/** The inner products of four frames that lie `stride` samples apart with one filter: each
    tap is loaded once for the four. Each frame's sum runs in the same order as
    `inner_product`'s, so a value does not depend on which frames were grouped. */
void inner_products_of_four (const float* x, size_t stride, const float* cosines, const float* sines, int n, std::complex<float>* out)
{
#if defined(__SSE2__)
    int j = 0;
    __m128 re[4], im[4];
    for (int f = 0; f < 4; ++f)
        re[f] = im[f] = _mm_setzero_ps();
    __m128 re_odd[4], im_odd[4];
    for (int f = 0; f < 4; ++f)
        re_odd[f] = im_odd[f] = _mm_setzero_ps();

    for (; j + 8 <= n; j += 8)
    {
        const __m128 c0 = _mm_loadu_ps (cosines + j), s0 = _mm_loadu_ps (sines + j);
        const __m128 c1 = _mm_loadu_ps (cosines + j + 4), s1 = _mm_loadu_ps (sines + j + 4);
        for (int f = 0; f < 4; ++f)
        {
            const float* frame = x + static_cast<size_t> (f) * stride + j;
            const __m128 x0 = _mm_loadu_ps (frame), x1 = _mm_loadu_ps (frame + 4);
            re[f] = _mm_add_ps (re[f], _mm_mul_ps (x0, c0));
            im[f] = _mm_add_ps (im[f], _mm_mul_ps (x0, s0));
            re_odd[f] = _mm_add_ps (re_odd[f], _mm_mul_ps (x1, c1));
            im_odd[f] = _mm_add_ps (im_odd[f], _mm_mul_ps (x1, s1));
        }
    }

    for (int f = 0; f < 4; ++f)
    {
        float r = lane_sum (_mm_add_ps (re[f], re_odd[f]));
        float i = lane_sum (_mm_add_ps (im[f], im_odd[f]));
        const float* frame = x + static_cast<size_t> (f) * stride;
        for (int k = j; k < n; ++k)
        {
            r += frame[k] * cosines[k];
            i += frame[k] * sines[k];
        }
        out[f] = { r, i };
    }
#else
    for (int f = 0; f < 4; ++f)
        out[f] = inner_product (x + static_cast<size_t> (f) * stride, cosines, sines, n);
#endif
}
} // namespace

CqtResult cqt (const Audio& audio, const CqtConfig& config, std::function<void (float)> progress)
{
    return cqt_of_samples (audio.data(), audio.size, audio.sample_rate, config, std::move (progress));
}

CqtResult cqt_of_samples (const float* samples, size_t count, int sample_rate, const CqtConfig& config, std::function<void (float)> progress)
{
    if (count == 0 || config.hop_length < 1 || config.n_bins < 1 || config.bins_per_octave < 1 || ! (config.fmin > 0.0f))
        throw_invalid_parameter();

    // The shared reference keeps the filters alive even if another thread evicts them meanwhile.
    const auto cached = lookup_kernel (sample_rate, config);
    const CqtFilters& filters = *cached.filters;
    const int n_bins = config.n_bins;
    const int fft_size = filters.design.fft_size;

    // Frame t covers the samples from t * hop - fft_size / 2 on of the signal padded with
    // fft_size / 2 zeros at both ends; the padding is read as zeros rather than copied.
    const auto half = static_cast<long long> (fft_size / 2);
    const auto size = static_cast<long long> (count);
    const long long padded_length = size + 2 * half;
    const long long hop = config.hop_length;
    const int n_frames = 1 + static_cast<int> (std::max (0LL, (padded_length - fft_size) / hop));

    CqtResult result;
    result.data.resize (static_cast<size_t> (n_bins) * static_cast<size_t> (n_frames));
    auto store = [&] (int k, int t, std::complex<float> value)
    {
        result.data[static_cast<size_t> (k) * static_cast<size_t> (n_frames) + static_cast<size_t> (t)] = value;
    };

    // Bin k of frame t: the inner product over the part of the filter that lies on the
    // signal (the padding contributes nothing).
    auto one_frame = [&] (int k, int t)
    {
        const long long start = static_cast<long long> (t) * hop - half;
        const long long length = filters.design.lengths[static_cast<size_t> (k)];
        const long long first = std::max (0LL, -start);
        const long long last = std::min (length, size - start);
        const auto offset = filters.offsets[static_cast<size_t> (k)];
        store (k, t, last > first ? inner_product (samples + start + first, filters.cosines.data() + offset + first,
                                                   filters.sines.data() + offset + first, static_cast<int> (last - first))
                                  : std::complex<float> {});
    };

    // Frames [first, last): four at a time where the whole filter lies on the signal.
    auto frames = [&] (int first, int last)
    {
        for (int k = 0; k < n_bins; ++k)
        {
            const long long length = filters.design.lengths[static_cast<size_t> (k)];
            const auto offset = filters.offsets[static_cast<size_t> (k)];
            int t = first;
            while (t < last)
            {
                const long long start = static_cast<long long> (t) * hop - half;
                const bool four_inside = t + 4 <= last && start >= 0 && start + 3 * hop + length <= size;
                if (! four_inside)
                {
                    one_frame (k, t++);
                    continue;
                }

                std::complex<float> values[4];
                inner_products_of_four (samples + start, static_cast<size_t> (hop), filters.cosines.data() + offset,
                                        filters.sines.data() + offset, static_cast<int> (length), values);
                for (int f = 0; f < 4; ++f)
                    store (k, t + f, values[f]);
                t += 4;
            }
        }
    };

    if (progress)
    {
        // Progress is reported on the calling thread, after each group of frames.
        const int progress_interval = std::max (1, n_frames / 20);
        constexpr int group = 64;
        for (int first = 0; first < n_frames; first += group)
        {
            const int last = std::min (n_frames, first + group);
            frames (first, last);
            for (int t = first; t < last; ++t)
                if (t % progress_interval == 0 || t == n_frames - 1)
                    progress (static_cast<float> (t + 1) / static_cast<float> (n_frames));
        }
    }
    else
    {
        // Frames are independent: spread them over the workers the separation uses.
        run_in_chunks (n_frames, frames);
    }

    result.n_bins = n_bins;
    result.n_frames = n_frames;
    result.hop_length = config.hop_length;
    result.sample_rate = sample_rate;
    result.frequencies = filters.design.frequencies;
    return result;
}

std::vector<float> cqt_to_chroma (const CqtResult& result, int n_chroma)
{
    if (n_chroma < 1)
        throw_invalid_parameter();
    if (result.n_bins == 0 || result.n_frames == 0)
        return {};
    if (result.data.size() != static_cast<size_t> (result.n_bins) * static_cast<size_t> (result.n_frames))
        throw_invalid_parameter();

    const auto& magnitude = result.magnitude();
    const auto frames = static_cast<size_t> (result.n_frames);
    std::vector<float> chroma (static_cast<size_t> (n_chroma) * frames, 0.0f);

    for (size_t k = 0; k < static_cast<size_t> (result.n_bins); ++k)
    {
        float* row = chroma.data() + (k % static_cast<size_t> (n_chroma)) * frames;
        const float* source = magnitude.data() + k * frames;
        for (size_t t = 0; t < frames; ++t)
            row[t] += source[t];
    }

    for (size_t t = 0; t < frames; ++t)
    {
        float peak = 0.0f;
        for (size_t c = 0; c < static_cast<size_t> (n_chroma); ++c)
            peak = std::max (peak, chroma[c * frames + t]);
        if (peak > 1e-6f)
            for (size_t c = 0; c < static_cast<size_t> (n_chroma); ++c)
                chroma[c * frames + t] /= peak;
    }

    return chroma;
}

Chroma::Chroma (std::vector<float> values, int chroma_count, int frame_count, int rate, int hop)
    : data (std::move (values)), n_chroma (chroma_count), n_frames (frame_count), sample_rate (rate), hop_length (hop)
{
    // Every reader indexes the data by the two counts, so they must describe it exactly.
    if (n_chroma < 0 || n_frames < 0 || data.size() != static_cast<size_t> (n_chroma) * static_cast<size_t> (n_frames))
        throw_invalid_parameter();
}

std::array<float, 12> Chroma::mean_energy() const
{
    std::array<float, 12> mean {};
    if (n_frames == 0 || n_chroma != 12)
        return mean;

    for (size_t c = 0; c < 12; ++c)
    {
        double sum = 0.0;
        for (size_t t = 0; t < static_cast<size_t> (n_frames); ++t)
            sum += data[c * static_cast<size_t> (n_frames) + t];
        mean[c] = static_cast<float> (sum / n_frames);
    }
    return mean;
}

float Chroma::at (int chroma, int frame) const
{
    if (chroma < 0 || chroma >= n_chroma || frame < 0 || frame >= n_frames)
        throw_invalid_parameter();
    return data[static_cast<size_t> (chroma) * static_cast<size_t> (n_frames) + static_cast<size_t> (frame)];
}

size_t cqt_kernel_cache_size()
{
    const std::lock_guard<std::mutex> lock (g_kernel_cache_mutex);
    return g_kernel_cache.size();
}

size_t cqt_kernels_built()
{
    return g_kernels_built.load();
}
} // namespace arvane
