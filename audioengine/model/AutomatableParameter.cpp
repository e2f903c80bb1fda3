#include "audioengine/model/AutomatableParameter.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Plugin.h"

#include <algorithm>
#include <cmath>

// GCC 12 reports juce::ListenerList's own iterator bookkeeping as a dangling pointer
// when its call() is inlined here; the iterator is unregistered before it goes away.
#if defined (__GNUC__) && ! defined (__clang__) && __GNUC__ >= 12
 #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

namespace audioengine
{
AutomatableParameter::AutomatableParameter (Plugin& owner, const juce::String& id, const juce::String& name,
                                            juce::NormalisableRange<float> range)
    : paramID (id), paramIdentifier (id.isNotEmpty() ? juce::Identifier (id) : juce::Identifier()), valueRange (range), plugin (owner), parameterName (name)
{
    defaultValue = valueRange.start;
    currentValue.store (defaultValue);
    automationCurve = std::make_unique<AutomationCurve> (*this, plugin.state, paramID);
}

AutomatableParameter::~AutomatableParameter()
{
    detachFromCurrentValue();
}

juce::String AutomatableParameter::getParameterShortName (int suggestedLength) const
{
    return parameterName.substring (0, juce::jmax (1, suggestedLength));
}

float AutomatableParameter::snapToState (float value) const
{
    const auto clipped = valueRange.getRange().clipValue (value);
    if (valueRange.interval <= 0.0f)
        return clipped;

    // The parameters' ranges are linear with a step. The steps are counted from the start in
    // double precision: in float, 0.01 + 99 x 0.01 is 0.99999994, so a value of 1 set or saved
    // on a range starting at 0.01 would not stay 1.
    const double start = valueRange.start, interval = valueRange.interval;
    const auto snapped = start + interval * std::floor ((static_cast<double> (clipped) - start) / interval + 0.5);
    return static_cast<float> (std::clamp (snapped, start, static_cast<double> (valueRange.end)));
}

void AutomatableParameter::setParameter (float value, juce::NotificationType n)
{
    setValueInternal (value, n, true);
}

void AutomatableParameter::setNormalisedParameter (float normalised, juce::NotificationType n)
{
    setParameter (valueRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)), n);
}

void AutomatableParameter::setValueInternal (float value, juce::NotificationType n, bool writeAttached)
{
    value = valueRange.getRange().clipValue (value);
    auto old = currentValue.exchange (value);

    // The plug-in has the value before anyone hears of it (an external processor among them).
    plugin.parameterValueSet (*this, value);

    if (writeAttached && attachedValue != nullptr && attachedValue->get() != value)
    {
        const juce::ScopedValueSetter<bool> svs (writingAttachedValue, true);
        *attachedValue = value;
    }

    if (n == juce::dontSendNotification)
        return;

    // Listeners hear the write inside this call, so a caller's guard around it holds.
    if (old != value)
        listeners.call ([this] (Listener& l) { l.currentValueChanged (*this); });

    listeners.call ([this, value] (Listener& l) { l.parameterChanged (*this, value); });
    plugin.edit.getParameterChangeHandler().parameterChanged (*this, false);
}

void AutomatableParameter::parameterChangeGestureBegin()
{
    ++gestureDepth;
    listeners.call ([this] (Listener& l) { l.parameterChangeGestureBegin (*this); });
}

void AutomatableParameter::parameterChangeGestureEnd()
{
    gestureDepth = juce::jmax (0, gestureDepth - 1);
    listeners.call ([this] (Listener& l) { l.parameterChangeGestureEnd (*this); });
}

void AutomatableParameter::attachToCurrentValue (juce::CachedValue<float>& value)
{
    detachFromCurrentValue();
    attachedValue = &value;
    attachedTree = value.getValueTree();
    attachedTree.addListener (this);
    defaultValue = value.getDefault();
    currentValue.store (valueRange.getRange().clipValue (value.get()));
}

void AutomatableParameter::detachFromCurrentValue()
{
    if (attachedValue == nullptr)
        return;

    attachedTree.removeListener (this);
    attachedTree = {};
    attachedValue = nullptr;
}

void AutomatableParameter::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (writingAttachedValue || attachedValue == nullptr || tree != attachedTree || property != attachedValue->getPropertyID())
        return;

    // A write to the state from elsewhere (undo, a restored state) moves the parameter.
    attachedValue->forceUpdateOfCachedValue();
    setValueInternal (attachedValue->get(), juce::sendNotification, false);
}

int AutomatableParameter::getNumAutomationSources() const
{
    return automationCurve->isActive() ? 1 : 0;
}

void AutomatableParameter::updateToFollowCurve (TimePosition time)
{
    if (! automationCurve->isActive())
        return;

    setParameter (automationCurve->getValueAt (time), juce::sendNotification);
}

void AutomatableParameter::curveChanged()
{
    listeners.call ([this] (Listener& l) { l.curveHasChanged (*this); });
}
} // namespace audioengine
