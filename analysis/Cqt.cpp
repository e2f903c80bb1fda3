#include "analysis/Cqt.h"

#include "analysis/Errors.h"
#include "analysis/FFT.h"

#include <Eigen/Core>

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
using RealMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RealVector = Eigen::Matrix<float, Eigen::Dynamic, 1>;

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

/** The kernel folded for real frames. A real frame's spectrum X is conjugate-symmetric,
    X[N - b] = conj X[b], so the dense product sum_b K[b] X[b] over all N bins equals
    sum_b P[b] Re X[b] + Q[b] Im X[b] over the N/2 + 1 bins of the real transform, with
    P[b] = K[b] + K[N - b] and Q[b] = i (K[b] - K[N - b]) (no partner for bins 0 and N/2).
    Stored as one real row-major matrix: rows are the real parts of all bins, then the
    imaginary parts; columns are Re X[0..N/2], then Im X[0..N/2]. Half the arithmetic of
    the complex product, with the same result up to rounding. */
RealMatrix fold_for_real_frames (const CqtKernel& kernel)
{
    const int n = kernel.fft_size;
    const int half = n / 2 + 1;
    const int bins = kernel.n_bins;
    RealMatrix folded = RealMatrix::Zero (2 * bins, 2 * half);

    for (int k = 0; k < bins; ++k)
    {
        const auto* row = kernel.kernel.data() + static_cast<size_t> (k) * static_cast<size_t> (n);
        for (int b = 0; b < half; ++b)
        {
            const bool has_partner = b > 0 && 2 * b < n;
            const std::complex<float> partner = has_partner ? row[n - b] : std::complex<float> {};
            const std::complex<float> p = row[b] + partner;
            const std::complex<float> q = std::complex<float> (0.0f, 1.0f) * (row[b] - partner);
            folded (k, b) = p.real();
            folded (k, half + b) = q.real();
            folded (bins + k, b) = p.imag();
            folded (bins + k, half + b) = q.imag();
        }
    }
    return folded;
}

struct CachedCqtKernel
{
    std::shared_ptr<const CqtKernel> kernel;
    std::shared_ptr<const RealMatrix> matrix;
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

    std::shared_ptr<const CqtKernel> kernel = CqtKernel::create (sample_rate, config);
    auto matrix = std::make_shared<const RealMatrix> (fold_for_real_frames (*kernel));
    ++g_kernels_built;

    while (g_kernel_cache.size() >= kernel_cache_capacity && ! g_kernel_cache_lru.empty())
    {
        g_kernel_cache.erase (g_kernel_cache_lru.back());
        g_kernel_cache_lru.pop_back();
    }

    CachedCqtKernel entry { std::move (kernel), std::move (matrix) };
    g_kernel_cache.emplace (key, entry);
    g_kernel_cache_lru.push_front (key);
    return entry;
}
} // namespace

std::unique_ptr<CqtKernel> CqtKernel::create (int sample_rate, const CqtConfig& config)
{
    auto result = std::make_unique<CqtKernel>();
    const int n_bins = config.n_bins;
    const auto rate = static_cast<float> (sample_rate);
    const auto bins_per_octave = static_cast<float> (config.bins_per_octave);

    result->n_bins = n_bins;
    result->frequencies.resize (static_cast<size_t> (n_bins));
    result->lengths.resize (static_cast<size_t> (n_bins));

    const float q = config.filter_scale / (std::pow (2.0f, 1.0f / bins_per_octave) - 1.0f);
    int longest = 0;
    for (int k = 0; k < n_bins; ++k)
    {
        const float frequency = config.fmin * std::pow (2.0f, static_cast<float> (k) / bins_per_octave);
        const int length = static_cast<int> (std::ceil (rate * q / frequency));
        result->frequencies[static_cast<size_t> (k)] = frequency;
        result->lengths[static_cast<size_t> (k)] = length;
        longest = std::max (longest, length);
    }

    int fft_size = 1;
    while (fft_size < longest)
        fft_size *= 2;
    result->fft_size = fft_size;

    FFT fft (fft_size);
    result->kernel.resize (static_cast<size_t> (n_bins) * static_cast<size_t> (fft_size));
    std::vector<std::complex<float>> filter (static_cast<size_t> (fft_size));
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (fft_size));

    for (int k = 0; k < n_bins; ++k)
    {
        const int length = result->lengths[static_cast<size_t> (k)];
        const auto window = create_window (config.window, length);
        float window_sum = 0.0f;
        for (const float w : window)
            window_sum += w;

        const float angular_step = 6.2831855f * result->frequencies[static_cast<size_t> (k)];
        std::fill (filter.begin(), filter.end(), std::complex<float> {});
        for (int j = 0; j < length; ++j)
        {
            const float a = static_cast<float> (j) * angular_step / rate;
            const float weight = window[static_cast<size_t> (j)] / window_sum;
            filter[static_cast<size_t> (j)] = { weight * std::cos (a), -weight * std::sin (a) };
        }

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

CqtResult cqt (const Audio& audio, const CqtConfig& config, std::function<void (float)> progress)
{
    if (audio.empty() || config.hop_length < 1 || config.n_bins < 1 || config.bins_per_octave < 1 || ! (config.fmin > 0.0f))
        throw_invalid_parameter();

    // The shared references keep the kernel alive even if another thread evicts it meanwhile.
    const auto cached = lookup_kernel (audio.sample_rate, config);
    const CqtKernel& kernel = *cached.kernel;
    const RealMatrix& matrix = *cached.matrix;

    const int fft_size = kernel.fft_size;
    const auto half = static_cast<size_t> (fft_size / 2);
    std::vector<float> padded (audio.size + 2 * half, 0.0f);
    std::copy (audio.data(), audio.data() + audio.size, padded.begin() + static_cast<std::ptrdiff_t> (half));
    const auto padded_length = static_cast<long long> (padded.size());

    const int n_frames = 1 + static_cast<int> (std::max (0LL, (padded_length - fft_size) / config.hop_length));

    CqtResult result;
    result.data.resize (static_cast<size_t> (kernel.n_bins) * static_cast<size_t> (n_frames));

    FFT fft (fft_size);
    const auto spectrum_bins = half + 1;
    std::vector<float> frame (static_cast<size_t> (fft_size));
    std::vector<std::complex<float>> spectrum (spectrum_bins);
    RealVector parts (static_cast<Eigen::Index> (2 * spectrum_bins));
    RealVector bins (2 * kernel.n_bins);
    const float scale = 1.0f / static_cast<float> (fft_size);
    const int progress_interval = std::max (1, n_frames / 20);

    for (int t = 0; t < n_frames; ++t)
    {
        const long long start = static_cast<long long> (t) * config.hop_length;
        const auto available = static_cast<size_t> (std::clamp (padded_length - start, 0LL, static_cast<long long> (fft_size)));
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy_n (padded.begin() + static_cast<std::ptrdiff_t> (start), available, frame.begin());

        // The frame is real: its half spectrum and the folded kernel give the same bins as
        // the full complex spectrum and the kernel itself.
        fft.forward (frame.data(), spectrum.data());
        for (size_t b = 0; b < spectrum_bins; ++b)
        {
            parts (static_cast<Eigen::Index> (b)) = spectrum[b].real();
            parts (static_cast<Eigen::Index> (spectrum_bins + b)) = spectrum[b].imag();
        }
        bins.noalias() = matrix * parts;

        for (int k = 0; k < kernel.n_bins; ++k)
            result.data[static_cast<size_t> (k) * static_cast<size_t> (n_frames) + static_cast<size_t> (t)]
                = std::complex<float> (bins (k), bins (kernel.n_bins + k)) * scale;

        if (progress && (t % progress_interval == 0 || t == n_frames - 1))
            progress (static_cast<float> (t + 1) / static_cast<float> (n_frames));
    }

    result.n_bins = kernel.n_bins;
    result.n_frames = n_frames;
    result.hop_length = config.hop_length;
    result.sample_rate = audio.sample_rate;
    result.frequencies = kernel.frequencies;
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
