#pragma once

#include "audioengine/model/AutomationCurve.h"
#include "audioengine/model/Time.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

namespace audioengine
{
class Plugin;
class Edit;

/** One automatable value of a plug-in. The current value is a single atomic word that
    the audio and render threads read without locks; everything else happens on the
    message thread. */
class AutomatableParameter : public juce::ReferenceCountedObject,
                             private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AutomatableParameter>;

    AutomatableParameter (Plugin& owner, const juce::String& paramID, const juce::String& name,
                          juce::NormalisableRange<float> valueRange);
    ~AutomatableParameter() override;

    const juce::String paramID;
    /** paramID as a pooled identifier, made once: property keys of JSON and state trees. */
    const juce::Identifier paramIdentifier;
    const juce::NormalisableRange<float> valueRange;

    Plugin& getPlugin() const { return plugin; }
    juce::String getParameterName() const { return parameterName; }
    juce::String getParameterShortName (int suggestedLength) const;
    juce::NormalisableRange<float> getValueRange() const { return valueRange; }

    /** Lock-free; includes automation while a curve drives the value. */
    float getCurrentValue() const noexcept { return currentValue.load (std::memory_order_relaxed); }
    /** Asks the processor to start loading what getCurrentValue and paramIdentifier read,
        so that a reader walking many parameters waits for their memory once, not for each. */
    void prefetchForReading() const noexcept
    {
        __builtin_prefetch (&paramIdentifier);
        __builtin_prefetch (&currentValue);
    }
    float getCurrentNormalisedValue() const noexcept { return valueRange.convertTo0to1 (getCurrentValue()); }
    float getDefaultValue() const { return defaultValue; }
    void setDefaultValue (float v) { defaultValue = v; }

    /** Sets the value (clamped to the range). With sendNotification the listeners,
        the Edit's parameter-change handler and the attached value hear it, synchronously. */
    void setParameter (float value, juce::NotificationType);
    void setParameterValue (float value, juce::NotificationType n = juce::sendNotification) { setParameter (value, n); }
    void setNormalisedParameter (float normalised, juce::NotificationType);

    /** Moves the value to the nearest legal value of the range (steps included). */
    float snapToState (float value) const;

    void parameterChangeGestureBegin();
    void parameterChangeGestureEnd();
    bool isGestureActive() const { return gestureDepth > 0; }

    /** Keeps the parameter and a state property in step (both directions). */
    void attachToCurrentValue (juce::CachedValue<float>&);
    void detachFromCurrentValue();

    AutomationCurve& getCurve() { return *automationCurve; }
    const AutomationCurve& getCurve() const { return *automationCurve; }

    /** 1 while an active curve drives the value, else 0. */
    int getNumAutomationSources() const;
    bool isAutomationActive() const { return getNumAutomationSources() > 0; }

    /** Sets the value from the curve at `time` (message thread). An empty or bypassed
        curve leaves the value where it is. */
    void updateToFollowCurve (TimePosition time);

    /** Audio/render side: stores a value computed from a curve snapshot. Touches only
        the atomic; the message thread catches up with `currentValueChanged`. */
    void setValueFromAutomation (float value) noexcept { currentValue.store (value, std::memory_order_relaxed); }

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void curveHasChanged (AutomatableParameter&) {}
        virtual void currentValueChanged (AutomatableParameter&) {}
        virtual void parameterChanged (AutomatableParameter&, float /*newValue*/) {}
        virtual void parameterChangeGestureBegin (AutomatableParameter&) {}
        virtual void parameterChangeGestureEnd (AutomatableParameter&) {}
        virtual void recordingStatusChanged (AutomatableParameter&) {}
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Called by the curve when its points or bypass change. */
    void curveChanged();

private:
    Plugin& plugin;
    juce::String parameterName;
    float defaultValue = 0.0f;
    std::atomic<float> currentValue { 0.0f };
    int gestureDepth = 0;
    juce::CachedValue<float>* attachedValue = nullptr;
    juce::ValueTree attachedTree;
    std::unique_ptr<AutomationCurve> automationCurve;
    juce::ListenerList<Listener> listeners;
    bool writingAttachedValue = false;

    void setValueInternal (float value, juce::NotificationType, bool writeAttached);
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    JUCE_DECLARE_NON_COPYABLE (AutomatableParameter)
};
} // namespace audioengine
