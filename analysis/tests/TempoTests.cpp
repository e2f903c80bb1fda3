#include "analysis/Tempo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;

namespace
{
const BpmConfig key_job_range { 60.0f, 200.0f, 120.0f, 2048, 512 };

/** A spike every `period` frames on a flat floor. */
std::vector<float> periodic_envelope (int frames, int period)
{
    std::vector<float> envelope (static_cast<size_t> (frames), 0.0f);
    for (int i = 0; i < frames; i += period)
        envelope[static_cast<size_t> (i)] = 1.0f;
    return envelope;
}
} // namespace

TEST (BpmAnalyzer, FallsBackWithoutAnEstimate)
{
    const BpmAnalyzer empty ({}, 22050, 512, key_job_range);
    EXPECT_EQ (empty.bpm, 120.0f);
    EXPECT_EQ (empty.confidence, 0.0f);
    EXPECT_TRUE (empty.autocorrelation.empty());
    EXPECT_TRUE (empty.tempogram.empty());
    EXPECT_TRUE (empty.candidates.empty());

    const BpmAnalyzer constant (std::vector<float> (1000, 0.7f), 22050, 512, key_job_range);
    EXPECT_EQ (constant.bpm, 120.0f);
    EXPECT_EQ (constant.confidence, 0.0f);
    EXPECT_EQ (constant.autocorrelation, std::vector<float> (43, 0.0f)); // max_lag = lag of 60 BPM
    EXPECT_EQ (constant.tempogram, constant.autocorrelation);

    for (const auto& [rate, hop] : { std::pair { 0, 512 }, std::pair { 22050, 0 } })
        EXPECT_EQ (BpmAnalyzer (periodic_envelope (1000, 20), rate, hop, key_job_range).bpm, 120.0f);
    EXPECT_EQ (BpmAnalyzer (periodic_envelope (1000, 20), 22050, 512, { 0.0f, 200.0f, 99.0f, 2048, 512 }).bpm, 99.0f);
}

TEST (BpmAnalyzer, FindsThePeriodOfASpikeTrain)
{
    // 20 frames at 22050 Hz / 512 is 129.2 BPM; the estimate is the lower edge of its
    // half-BPM histogram bin.
    const BpmAnalyzer analyzer (periodic_envelope (1000, 20), 22050, 512, key_job_range);
    EXPECT_EQ (analyzer.bpm, 129.0f);
    EXPECT_GT (analyzer.confidence, 0.5f);
    EXPECT_FALSE (analyzer.candidates.empty());
    EXPECT_EQ (analyzer.tempogram, analyzer.autocorrelation);
}

TEST (BpmAnalyzer, PeakLagsFollowTheTempoRange)
{
    // Spikes at lag 13 and 40 are the extremes of the examined lags 13..40 for 60-200 BPM.
    std::vector<float> ac (43, 0.0f);
    for (const int lag : { 12, 13, 40, 41 })
        ac[static_cast<size_t> (lag)] = 0.5f;
    ac[13] = 0.6f;
    ac[40] = 0.7f;
    ac[12] = 0.0f;
    ac[41] = 0.0f;
    const auto peaks = find_tempo_peaks (ac, 22050, 512, 60.0f, 200.0f);
    ASSERT_EQ (peaks.size(), 2u);
    EXPECT_NEAR (peaks[0].bpm, 60.0f / (40.0f * 512.0f / 22050.0f), 1e-3f);
    EXPECT_EQ (peaks[0].confidence, 0.7f);
    EXPECT_EQ (peaks[1].confidence, 0.6f);
}

TEST (BpmAnalyzer, NegativePeaksReportTheStrongestRawValue)
{
    // A step down with a small alternating ripple: in the lags of 60..120 BPM the
    // autocorrelation is negative throughout, with local maxima at the ripple's period.
    std::vector<float> envelope (60);
    for (size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = (i < 30 ? 1.0f : -1.0f) + (i % 2 == 0 ? 0.3f : -0.3f);

    const BpmAnalyzer analyzer (envelope, 22050, 512, { 60.0f, 120.0f, 100.0f, 2048, 512 });
    ASSERT_FALSE (analyzer.candidates.empty());
    for (const auto& candidate : analyzer.candidates)
        ASSERT_LT (candidate.confidence, 0.0f);
    EXPECT_EQ (analyzer.bpm, analyzer.candidates.front().bpm);
    EXPECT_EQ (analyzer.confidence, analyzer.candidates.front().confidence);
}

TEST (BpmHistogram, BinsAndRange)
{
    EXPECT_TRUE (build_bpm_histogram ({}, 60.0f, 200.0f, 0.5f).empty());
    EXPECT_TRUE (build_bpm_histogram ({ 100.0f }, 200.0f, 60.0f, 0.5f).empty());
    EXPECT_TRUE (build_bpm_histogram ({ 100.0f }, 60.0f, 200.0f, 0.0f).empty());

    const auto bins = build_bpm_histogram ({ 200.0f, 59.9f, 200.1f, 100.2f, 100.4f, 60.0f, 100.0f }, 60.0f, 200.0f, 0.5f);
    ASSERT_EQ (bins.size(), 3u);
    EXPECT_EQ (bins[0].bpm, 100.0f);
    EXPECT_EQ (bins[0].count, 3);
    EXPECT_EQ (bins[1].bpm, 60.0f);  // equal counts keep ascending tempo order
    EXPECT_EQ (bins[2].bpm, 200.0f); // the last of the 281 bins
}

TEST (TempoClusters, JoinOnHarmonicRatios)
{
    const auto related = harmonic_cluster ({ { 60.0f, 10 }, { 120.0f, 8 }, { 180.0f, 5 } });
    ASSERT_EQ (related.size(), 1u);
    EXPECT_EQ (related.at (60.0f).size(), 3u);
    EXPECT_EQ (related.at (60.0f)[2], (std::pair<float, int> { 180.0f, 5 }));

    const auto apart = harmonic_cluster ({ { 100.0f, 10 }, { 125.0f, 8 } });
    EXPECT_EQ (apart.size(), 2u);
}

TEST (SmartChoice, PrefersFasterSupportedClustersAndMidRangeTempos)
{
    EXPECT_EQ (smart_choice ({}, 10), (std::pair<float, float> { 120.0f, 0.0f }));
    EXPECT_EQ (smart_choice ({ { 90.0f, { { 90.0f, 3 } } } }, 0), (std::pair<float, float> { 120.0f, 0.0f }));

    // A faster cluster with 15 % of the votes wins over the fuller one.
    const TempoClusters faster { { 70.0f, { { 70.0f, 80 } } }, { 125.0f, { { 125.0f, 15 } } }, { 150.0f, { { 150.0f, 5 } } } };
    const auto [tempo, percent] = smart_choice (faster, 100);
    EXPECT_EQ (tempo, 125.0f);
    EXPECT_FLOAT_EQ (percent, 15.0f);

    struct Case { int votes_at_180; float expected; };
    for (const auto& c : { Case { 35, 180.0f }, Case { 25, 90.0f } })
    {
        const TempoClusters inside { { 90.0f, { { 90.0f, 100 }, { 180.0f, c.votes_at_180 } } } };
        EXPECT_EQ (smart_choice (inside, 100 + c.votes_at_180).first, c.expected) << c.votes_at_180;
    }

    // Nothing in 80..180: list B (60..200) at half the top count, else the strongest member.
    const TempoClusters slow { { 62.0f, { { 62.0f, 10 }, { 190.0f, 6 } } } };
    EXPECT_EQ (smart_choice (slow, 16).first, 190.0f);
    const TempoClusters outside { { 40.0f, { { 40.0f, 10 }, { 220.0f, 10 } } } };
    EXPECT_EQ (smart_choice (outside, 20).first, 40.0f);
}
