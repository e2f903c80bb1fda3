#pragma once

#include "app/StartupPluginScan.h"
#include "foundation/Clock.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace quillmoor::testing
{
/** A plug-in scan that examines nothing: `count` plug-ins take `scanMs` on the given clock,
    one after the other, reported as "Fake Plug-in <n>". Progress, items and completion are
    delivered on the message thread by a 16 ms timer, or by `advance` in tests that drive
    it by hand. A stop ends it at once. */
class FakePluginScan final : public StartupPluginScan, private juce::Timer
{
public:
    struct Spec
    {
        int scanMs = 0;
        int count = 0;
        bool hasCache = false;
    };

    /** "ms:count" or "ms:count:cache"; nothing for any other text. */
    static std::optional<Spec> parse (const juce::String& text);

    FakePluginScan (const Clock& clock, Spec spec);
    ~FakePluginScan() override;

    bool hasPluginCache() const override { return spec.hasCache; }
    bool isScanRunning() const override;
    void beginStopScan() override;
    bool pollStopScan (int graceMs) override;
    bool hasAbandonedScanThread() const override { return false; }

    int prepareIncrementalScan (const std::function<void()>& pump) override;
    void reportFilesSkippedAsKnownFailures (const ItemReporter& reporter) override;
    void runPreparedScan (Progress progress, std::function<void()> completion, ItemReporter reporter) override;
    bool adoptRunningScan (Progress progress, std::function<void()> completion) override;

    /** Delivers what the clock says has happened since the last call. Message thread. */
    void advance();

    /** The files a preparation reports as skipped known failures, as (name, path). */
    juce::StringPairArray skippedKnownFailures;

    int scansStarted() const noexcept { return started; }

private:
    void timerCallback() override { advance(); }
    std::int64_t elapsedMs() const;
    void finish();

    const Clock& clock;
    const Spec spec;
    bool prepared = false, running = false;
    int started = 0, delivered = 0;
    std::int64_t startMs = 0;
    Progress progress;
    std::function<void()> completion;
    ItemReporter reporter;
};
} // namespace quillmoor::testing
