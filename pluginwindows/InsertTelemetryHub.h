#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/SampleHistory.h"
#include "plugins/SpectrumAnalyser.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <vector>

namespace quillmoor
{
/** Live readings of built-in inserts for the pages that show them (meters, spectra,
    stereo scopes): a page subscribes to an insert with kinds of telemetry, and every
    33 ms the hub drains what the insert's plug-in recorded, analyses it once per insert
    and sends one "insertTelemetry" payload per subscription to the page that subscribed
    (the main page, or a plug-in window by its insert id).

    Kinds are bits: 1 "gainReduction", 2 "spectrum", 4 "spectrumPre", 8 "stereo",
    16 "levels"; a plug-in records exactly the kinds its subscriptions ask for. Message
    thread; the plug-ins are reached only through their lock-free rings and readings. */
class InsertTelemetryHub final : private juce::Timer
{
public:
    using FindPlugin = std::function<QuillmoorPlugin* (const juce::String& insertId)>;
    using EmitPayload = std::function<void (const juce::String& source, const juce::var& payload)>;
    using IsSourceAlive = std::function<bool (const juce::String& source)>;

    static constexpr int tickIntervalMs = 33;

    InsertTelemetryHub (FindPlugin, EmitPayload, IsSourceAlive);
    ~InsertTelemetryHub() override;

    /** The mask of an array of kind names (exact, case-sensitive); 0 for anything else. */
    static std::uint32_t kindsFromVar (const juce::var& kinds);

    /** "telemetry-<n>", n counting from 1 for the hub's whole life. */
    juce::String subscribe (const juce::String& insertId, std::uint32_t kinds, const juce::String& source);
    void unsubscribe (const juce::String& subscriptionId);

    /** Every subscription and analysis goes; plug-ins stop recording (the Edit is replaced). */
    void clearAll();

    /** One round: subscriptions of pages that are gone are dropped, then every subscribed
        insert is drained and analysed and the payloads are delivered. */
    void tick (double nowMs);

    int getNumSubscriptions() const noexcept { return static_cast<int> (subscriptions.size()); }
    bool isTicking() const { return isTimerRunning(); }

private:
    struct Subscription
    {
        juce::String insertId;
        juce::String source;
        std::uint32_t kinds = 0;
    };

    struct InsertAnalysis
    {
        double sampleRate = 0;
        telemetry::SampleHistory left, right, pre;
        int newPostSamples = 0;
        telemetry::SpectrumAnalyser analyser;
    };

    void timerCallback() override;
    std::uint32_t kindsOfInsert (const juce::String& insertId) const;
    void applyKinds (const juce::String& insertId);
    void keepTimerRunning();
    int drain (telemetry::TelemetryFifo&, const float* ring, std::vector<float>& into);
    int drainPair (telemetry::TelemetryRings&);
    juce::var spectrumOf (InsertAnalysis&, telemetry::SampleHistory& a, telemetry::SampleHistory* b, double rate);
    juce::var stereoOf (InsertAnalysis&, double rate);

    /** "correlation1e4" of n >= 2 samples: null when both channels are quieter than -60 dB
        RMS, 0 when either is constant, else the Pearson correlation times 10000. */
    static juce::var correlationOf (const float* left, const float* right, int n);

    FindPlugin findPlugin;
    EmitPayload emitPayload;
    IsSourceAlive isSourceAlive;
    std::map<juce::String, Subscription> subscriptions;
    std::map<juce::String, InsertAnalysis> analyses;
    std::vector<float> scratchLeft, scratchRight, scratchPre;
    std::vector<float> windowA, windowB, stereoLeft, stereoRight;
    int nextSubscriptionNumber = 1;

    JUCE_DECLARE_NON_COPYABLE (InsertTelemetryHub)
};
} // namespace quillmoor
