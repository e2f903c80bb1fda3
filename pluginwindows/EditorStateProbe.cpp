/*
 * Counts and times a processor's listener callbacks, which may come from several threads, for
 * others to read through atomics.
 */
#include "pluginwindows/EditorStateProbe.h"

#include <utility>

namespace quillmoor
{
EditorStateProbe::EditorStateProbe (juce::AudioProcessor& p, std::function<double()> nowMs, IsCurrent current)
    : processor (&p), now (std::move (nowMs)), isCurrent (std::move (current))
{
    processor->addListener (this);
}

EditorStateProbe::~EditorStateProbe()
{
    detach();
}

EditorStateProbe::IsCurrent EditorStateProbe::detach()
{
    // The processor pointer is used only after isCurrent confirms it, because the plug-in may have
    // dropped that processor.
    if (listening && isCurrent != nullptr && isCurrent (processor))
        processor->removeListener (this);
    // A later detach, such as the destructor's, then leaves the processor alone.
    listening = false;
    return std::exchange (isCurrent, nullptr);
}

void EditorStateProbe::note()
{
    lastEventMs.store (now());
}

void EditorStateProbe::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    lastParameterIndex.store (parameterIndex);
    ++parameterChanges;
    note();
}

void EditorStateProbe::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    ++processorChanges;
    note();
}

void EditorStateProbe::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    lastParameterIndex.store (parameterIndex);
    ++gestureBegins;
    note();
}
} // namespace quillmoor
