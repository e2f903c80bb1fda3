#pragma once

#include "hydration/HydrationDiagnostics.h"
#include "hydration/RenderGate.h"

#include <functional>
#include <vector>

namespace quillmoor::testing
{
/** Keeps what a session load records, for the tests to read. */
struct RecordingHydrationDiagnostics final : hydration::HydrationDiagnostics
{
    struct Item
    {
        juce::String kind, name, status;
    };

    juce::StringArray phases, notes, logs;
    std::vector<Item> items;
    juce::NamedValueSet context;

    void recordPhase (const juce::String& name, double) override { phases.add (name); }
    void note (const juce::String& text) override { notes.add (text); }
    void addContext (const juce::String& key, const juce::var& value) override { context.set (key, value); }
    void item (const juce::String& kind, const juce::String& name, double, const juce::String& status) override
    {
        items.push_back ({ kind, name, status });
    }
    void log (const juce::String& line) override { logs.add (line); }
};

/** A render gate the test scripts: open unless told otherwise; `whileStopping` runs inside
    the start's wait, as the message loop would run other requests there. */
struct ScriptedRenderGate final : hydration::RenderGate
{
    bool busy = false;
    std::function<void()> whileStopping;

    bool stopActiveRender() override
    {
        if (auto during = std::exchange (whileStopping, nullptr))
            during();
        return ! busy;
    }

    bool cancelActiveRender() override { return ! busy; }
};
} // namespace quillmoor::testing
