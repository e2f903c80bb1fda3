/*
 * Follows an engine plug-in's parameters as a listener and emits gesture events to a sink.
 * parameterChanged sorts each change: the host's own writes only update the books, changes inside
 * an announced gesture are emitted, those of a parameter that has announced gestures before are
 * merely remembered, and the rest start or extend a burst, which the timer ends. refresh keeps the
 * last value and whether plug-in and engine agree on it, and this helps decide whether a begin
 * event can name a previous value. The state has no lock, so the handlers do nothing off the
 * message thread.
 */
#include "pluginwindows/ExternalParameterGestureRelay.h"

#include "foundation/Json.h"

namespace quillmoor
{
ExternalParameterGestureRelay::ExternalParameterGestureRelay (audioengine::Plugin& p, juce::AudioProcessor* processor, const juce::String& id,
                                                              Sink eventSink, const int* depth, std::function<double()> nowMs)
    : insertId (id), sink (std::move (eventSink)), hostChangeDepth (depth), now (std::move (nowMs)), plugin (&p), instance (processor)
{
    // The plug-in's parameters by the id the schema gives them: the declared id, else the
    // position; the first of two equal ids keeps it.
    if (instance != nullptr)
    {
        std::map<juce::String, int> byId;
        const auto& list = instance->getParameters();
        for (int j = 0; j < list.size(); ++j)
        {
            const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (list[j]);
            const auto key = withId != nullptr && withId->paramID.isNotEmpty() ? withId->paramID : juce::String (j);
            byId.emplace (key, j);
        }
        for (auto* parameter : plugin->getAutomatableParameters())
            if (const auto found = byId.find (parameter->paramID); found != byId.end())
                pluginIndex[parameter] = found->second;
    }

    for (auto* parameter : plugin->getAutomatableParameters())
    {
        // A parameter listed twice gets one listener; the array's references keep the parameters
        // alive until the destructor unregisters.
        if (parameters.contains (parameter))
            continue;
        parameters.add (parameter);
        parameter->addListener (this);
        refresh (*parameter);
    }
}

ExternalParameterGestureRelay::~ExternalParameterGestureRelay()
{
    stopTimer();
    cancelPendingUpdate();
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

bool ExternalParameterGestureRelay::onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Empty when no instance or matching parameter exists. In a linear range of 0 to 10, a plug-in
// value of 0.25 comes back as 2.5.
std::optional<float> ExternalParameterGestureRelay::pluginValueOf (Parameter& parameter) const
{
    const auto found = pluginIndex.find (&parameter);
    if (instance == nullptr || found == pluginIndex.end() || found->second >= instance->getParameters().size())
        return std::nullopt;

    // The plug-in's value is normalised; compared in the engine parameter's units.
    return parameter.getValueRange().convertFrom0to1 (instance->getParameters()[found->second]->getValue());
}

void ExternalParameterGestureRelay::refresh (Parameter& parameter)
{
    auto& state = states[&parameter];
    state.lastKnownValue = parameter.getCurrentValue();

    if (parameter.getNumAutomationSources() > 0)
        state.settled = false;
    else if (const auto own = pluginValueOf (parameter))
        state.settled = std::abs (*own - state.lastKnownValue) <= tolerance;
    else
        state.settled = false;
}

void ExternalParameterGestureRelay::curveHasChanged (Parameter& parameter)
{
    if (onMessageThread() && parameter.getNumAutomationSources() > 0)
        states[&parameter].settled = false;
}

void ExternalParameterGestureRelay::currentValueChanged (Parameter& parameter)
{
    if (! onMessageThread())
        return;

    // Put off to one later update, so many changes in a row cost one refresh per parameter.
    pendingRefresh.insert (&parameter);
    triggerAsyncUpdate();
}

void ExternalParameterGestureRelay::handleAsyncUpdate()
{
    // Emptied first, so changes arriving during the loop wait for the next update. Parameters in a
    // gesture or burst are refreshed by the handlers that run it.
    const auto waiting = std::exchange (pendingRefresh, {});
    for (auto* parameter : waiting)
        if (gesturing.count (parameter) == 0 && bursts.count (parameter) == 0)
            refresh (*parameter);
}

void ExternalParameterGestureRelay::parameterChanged (Parameter& parameter, float newValue)
{
    if (! onMessageThread())
        return;

    auto& state = states[&parameter];
    // Read before refresh overwrites both.
    const auto previous = state.lastKnownValue;
    const auto previousSettled = state.settled;
    refresh (parameter);

    if (hostIsWriting())
    {
        // A host write breaks the link to earlier plug-in changes, so a later gesture cannot take
        // a previous value from before it.
        state.lastUngesturedChangeMs = -1e12;
        state.repeatedUngesturedChange = false;
        state.gestureEndSettled = true;
        return;
    }

    if (gesturing.count (&parameter) > 0)
    {
        emit ("gestureChange", parameter, newValue, std::nullopt);
        return;
    }

    const auto t = now();
    if (gestureCapable.count (&parameter) > 0)
    {
        // The engine catching up with the value the plug-in had at its gesture end.
        if (! state.gestureEndSettled && t - state.gestureEndMs < burstWindowMs && std::abs (newValue - state.valueAtGestureEnd) <= tolerance)
        {
            // With the plug-in at 0.8 and the engine at 0.7 when a gesture ends at 1000 ms, a
            // change to 0.8 at 1050 ms is this echo and is swallowed once.
            state.gestureEndSettled = true;
            return;
        }

        // Only remembered: the previous value of a gesture start that may follow.
        state.gestureEndSettled = true;
        // A value going from a settled 0.2 to 0.3 at 1000 ms stores 0.2; a begin at 1010 ms then
        // reports 0.2 as previous. Another change in between sets the repeated flag, and the begin
        // reports none.
        if (t - state.lastUngesturedChangeMs < burstWindowMs)
        {
            state.repeatedUngesturedChange = true;
        }
        else
        {
            state.valueBeforeUngesturedChange = previous;
            state.valueBeforeUngesturedChangeValid = previousSettled;
            state.repeatedUngesturedChange = false;
        }
        state.lastUngesturedChangeMs = t;
        return;
    }

    if (auto running = bursts.find (&parameter); running != bursts.end())
    {
        running->second = t;
        ++state.burstChangeCount;
        emit ("gestureChange", parameter, newValue, std::nullopt);
    }
    else
    {
        bursts[&parameter] = t;
        state.burstChangeCount = 1;
        state.beginPreviousValue = previousSettled ? previous : 0.0f;
        state.beginPreviousValueValid = previousSettled;
        emit ("gestureBegin", parameter, newValue, previousSettled ? std::optional<float> (previous) : std::nullopt);
    }

    if (! isTimerRunning())
        startTimer (timerPeriodMs);
}

// The previous value comes from the first case that applies: a burst of one change, a single
// recent change before the announcement, or a quiet settled parameter's current value. After
// several changes it is left unknown.
void ExternalParameterGestureRelay::parameterChangeGestureBegin (Parameter& parameter)
{
    if (! onMessageThread() || hostIsWriting())
        return;

    auto& state = states[&parameter];
    const auto t = now();
    std::optional<float> previous;

    if (bursts.count (&parameter) > 0)
    {
        if (state.burstChangeCount == 1 && state.beginPreviousValueValid)
            previous = state.beginPreviousValue;
    }
    else if (t - state.lastUngesturedChangeMs < burstWindowMs)
    {
        if (! state.repeatedUngesturedChange && state.valueBeforeUngesturedChangeValid)
            previous = state.valueBeforeUngesturedChange;
    }
    else if (state.gestureEndSettled && state.settled)
    {
        previous = parameter.getCurrentValue();
    }

    state.lastUngesturedChangeMs = -1e12;
    state.repeatedUngesturedChange = false;
    state.beginPreviousValue = previous.value_or (0.0f);
    state.beginPreviousValueValid = previous.has_value();
    state.burstChangeCount = 0;

    gestureCapable.insert (&parameter);
    bursts.erase (&parameter); // a running burst ends without a "gestureEnd" of its own

    if (! gesturing.insert (&parameter).second)
        return;

    emit ("gestureBegin", parameter, parameter.getCurrentValue(), previous);
}

void ExternalParameterGestureRelay::parameterChangeGestureEnd (Parameter& parameter)
{
    if (! onMessageThread() || hostIsWriting() || gesturing.erase (&parameter) == 0)
        return;

    auto& state = states[&parameter];
    state.beginPreviousValueValid = false;
    state.gestureEndMs = now();

    if (const auto own = pluginValueOf (parameter))
    {
        // The plug-in may be ahead of the engine here; parameterChanged uses this value to
        // recognise the engine catching up.
        state.valueAtGestureEnd = *own;
        state.gestureEndSettled = std::abs (*own - parameter.getCurrentValue()) <= tolerance;
    }
    else
    {
        state.valueAtGestureEnd = parameter.getCurrentValue();
        state.gestureEndSettled = false;
    }

    refresh (parameter);
    emit ("gestureEnd", parameter, parameter.getCurrentValue(), std::nullopt);
}

void ExternalParameterGestureRelay::timerCallback()
{
    flushIdleBursts (now());
}

void ExternalParameterGestureRelay::flushIdleBursts (double nowMs)
{
    for (auto it = bursts.begin(); it != bursts.end();)
    {
        // For a last change at 1000 ms, a timer tick at 1350 ms keeps the burst (350 is below 400)
        // and one at 1450 ms ends it.
        if (nowMs - it->second < burstWindowMs)
        {
            ++it;
            continue;
        }

        // Taken before the erase, which invalidates the iterator holding the key.
        auto& parameter = *it->first;
        it = bursts.erase (it);
        auto& state = states[&parameter];
        state.beginPreviousValueValid = false;
        state.burstChangeCount = 0;
        refresh (parameter);
        emit ("gestureEnd", parameter, parameter.getCurrentValue(), std::nullopt);
    }

    if (bursts.empty())
        stopTimer();
}

void ExternalParameterGestureRelay::emit (const char* kind, Parameter& parameter, float value, std::optional<float> previousValue)
{
    if (sink == nullptr)
        return;

    auto event = json::object ({ { "insertId", insertId }, { "kind", kind }, { "parameterId", parameter.paramID }, { "value", static_cast<double> (value) } });
    // Left out when unknown, so the page can tell that from a previous value of 0.
    if (previousValue.has_value())
        event.getDynamicObject()->setProperty ("previousValue", static_cast<double> (*previousValue));
    sink (event);
}
} // namespace quillmoor
