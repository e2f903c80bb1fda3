/*
 * A scan goes from prepareIncrementalScan to runPreparedScan; after that, advance works out from
 * the clock how many plug-ins are due and reports those not yet delivered. Late or uneven ticks
 * therefore lose no items. The callbacks are shared state: adopting a scan replaces progress and
 * completion, while stopping clears all three.
 */
#include "app/tests/support/FakePluginScan.h"

namespace quillmoor::testing
{
std::optional<FakePluginScan::Spec> FakePluginScan::parse (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ":", {});

    if (parts.size() < 2 || parts.size() > 3 || (parts.size() == 3 && parts[2] != "cache"))
        return std::nullopt;

    // Nine digits at most keep each value within a 32-bit int.
    for (int i = 0; i < 2; ++i)
        if (parts[i].isEmpty() || ! parts[i].containsOnly ("0123456789") || parts[i].length() > 9)
            return std::nullopt;

    return Spec { parts[0].getIntValue(), parts[1].getIntValue(), parts.size() == 3 };
}

FakePluginScan::FakePluginScan (const Clock& c, Spec s) : clock (c), spec (s) {}

FakePluginScan::~FakePluginScan()
{
    stopTimer();
}

std::int64_t FakePluginScan::elapsedMs() const
{
    return clock.steadyMillis() - startMs;
}

bool FakePluginScan::isScanRunning() const
{
    // Turns false once the time is up, even if advance has yet to finish the scan; until then a
    // new preparation still returns 0.
    return running && elapsedMs() < spec.scanMs;
}

int FakePluginScan::prepareIncrementalScan (const std::function<void()>& pump)
{
    if (running)
        return 0;

    if (pump)
        pump();

    prepared = true;
    return spec.count;
}

void FakePluginScan::reportFilesSkippedAsKnownFailures (const ItemReporter& skipped)
{
    if (! skipped)
        return;

    for (const auto& path : skippedKnownFailures.getAllKeys())
        skipped (skippedKnownFailures[path].isNotEmpty() ? skippedKnownFailures[path] : path, path, 0.0, "skipped_known_bad");
}

void FakePluginScan::runPreparedScan (Progress p, std::function<void()> c, ItemReporter r)
{
    if (running || ! prepared)
        return;

    // Each run uses up its preparation, so the next needs a new one.
    prepared = false;
    running = true;
    ++started;
    delivered = 0;
    startMs = clock.steadyMillis();
    progress = std::move (p);
    completion = std::move (c);
    reporter = std::move (r);
    startTimer (16);
}

bool FakePluginScan::adoptRunningScan (Progress p, std::function<void()> c)
{
    if (! isScanRunning())
        return false;

    progress = std::move (p);
    completion = std::move (c);
    return true;
}

void FakePluginScan::advance()
{
    if (! running)
        return;

    const auto elapsed = elapsedMs();
    // With scanMs 100 and count 4, 60 ms gives 240 / 100, so 2 are due. A zero duration makes all
    // due at once and avoids dividing by zero.
    const auto due = spec.scanMs <= 0 ? spec.count
                                      : (int) std::min<std::int64_t> (spec.count, elapsed * spec.count / spec.scanMs);

    // Each callback is copied first: it may replace the scan's callbacks.
    while (delivered < due)
    {
        // Counted before the callbacks, so one that calls advance again does not repeat this item.
        ++delivered;
        const auto name = "Fake Plug-in " + juce::String (delivered);

        if (auto report = progress)
            report (name, delivered, spec.count);

        if (auto item = reporter)
            item (name, "/fake/" + name + ".vst3", spec.count > 0 ? spec.scanMs / (double) spec.count : 0.0, "ok");
    }

    if (elapsed >= spec.scanMs)
        finish();
}

void FakePluginScan::finish()
{
    stopTimer();
    // Cleared before the completion runs, so that it can prepare and start another scan.
    running = false;

    if (auto done = std::exchange (completion, nullptr))
        done();
}

void FakePluginScan::beginStopScan()
{
    progress = nullptr;
    completion = nullptr;
    reporter = nullptr;
    running = false;
    stopTimer();
}

bool FakePluginScan::pollStopScan (int)
{
    beginStopScan();
    return true;
}
} // namespace quillmoor::testing
