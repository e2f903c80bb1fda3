#include "pluginwindows/EditorStateProbe.h"

namespace quillmoor
{
EditorStateProbe::EditorStateProbe (juce::AudioProcessor& p, std::function<double()> nowMs, std::function<bool (juce::AudioProcessor*)> current)
    : processor (&p), now (std::move (nowMs)), isCurrent (std::move (current))
{
    processor->addListener (this);
}

EditorStateProbe::~EditorStateProbe()
{
    detach();
}

void EditorStateProbe::detach()
{
    if (listening && isCurrent != nullptr && isCurrent (processor))
        processor->removeListener (this);
    listening = false;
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
