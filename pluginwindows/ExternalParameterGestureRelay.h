#pragma once

#include "audioengine/model/AutomatableParameter.h"
#include "audioengine/model/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace quillmoor
{
/** Turns what a plug-in's own editor does to its parameters into clean gestures for the
    page: "gestureBegin" (with the value from before it where that is known),
    "gestureChange" and "gestureEnd", each {insertId, kind, parameterId, value,
    previousValue?}.

    Plug-ins that announce their touches give gestures at their announcements; for a
    parameter never announced, a burst of changes is a gesture that ends 400 ms after its
    last change. Changes the host makes itself (while the insert manager's host change
    depth is above 0) are not reported. One relay per external insert whose editor is open.
    Message thread: calls from any other thread are ignored. */
class ExternalParameterGestureRelay final : private audioengine::AutomatableParameter::Listener,
                                            private juce::Timer,
                                            private juce::AsyncUpdater
{
public:
    using Sink = std::function<void (const juce::var& event)>;

    static constexpr double burstWindowMs = 400.0;
    static constexpr int timerPeriodMs = 100;
    static constexpr float tolerance = 1.0e-4f;

    /** `instance` is the plug-in's processor (null when none is loaded); `hostChangeDepth`
        may be null; `nowMs` is the clock of the burst and echo windows. */
    ExternalParameterGestureRelay (audioengine::Plugin& plugin, juce::AudioProcessor* instance, const juce::String& insertId, Sink sink,
                                   const int* hostChangeDepth, std::function<double()> nowMs);
    ~ExternalParameterGestureRelay() override;

    /** Ends the bursts whose last change is `burstWindowMs` or more before `nowMs`. */
    void flushIdleBursts (double nowMs);

    bool hasRunningBursts() const noexcept { return ! bursts.empty(); }

private:
    using Parameter = audioengine::AutomatableParameter;

    struct ParameterState
    {
        float lastKnownValue = 0;
        bool settled = true;
        double lastUngesturedChangeMs = -1e12;
        float valueBeforeUngesturedChange = 0;
        bool valueBeforeUngesturedChangeValid = false;
        bool repeatedUngesturedChange = false;
        double gestureEndMs = -1e12;
        float valueAtGestureEnd = 0;
        bool gestureEndSettled = true;
        float beginPreviousValue = 0;
        bool beginPreviousValueValid = false;
        int burstChangeCount = 0;
    };

    void curveHasChanged (Parameter&) override;
    void currentValueChanged (Parameter&) override;
    void parameterChanged (Parameter&, float newValue) override;
    void parameterChangeGestureBegin (Parameter&) override;
    void parameterChangeGestureEnd (Parameter&) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    static bool onMessageThread();
    bool hostIsWriting() const { return hostChangeDepth != nullptr && *hostChangeDepth > 0; }
    std::optional<float> pluginValueOf (Parameter&) const;
    void refresh (Parameter&);
    void emit (const char* kind, Parameter&, float value, std::optional<float> previousValue);

    juce::String insertId;
    Sink sink;
    const int* hostChangeDepth;
    std::function<double()> now;
    audioengine::Plugin::Ptr plugin;
    juce::AudioProcessor* instance;
    juce::ReferenceCountedArray<Parameter> parameters;
    std::set<Parameter*> gesturing, gestureCapable, pendingRefresh;
    std::map<Parameter*, double> bursts;
    std::map<Parameter*, ParameterState> states;
    std::map<Parameter*, int> pluginIndex;

    JUCE_DECLARE_NON_COPYABLE (ExternalParameterGestureRelay)
};
} // namespace quillmoor
