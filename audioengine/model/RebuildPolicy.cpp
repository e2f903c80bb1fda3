#include "audioengine/model/RebuildPolicy.h"

#include "audioengine/model/Identifiers.h"

namespace audioengine
{
static bool isWithin (juce::ValueTree v, const juce::Identifier& type)
{
    for (; v.isValid(); v = v.getParent())
        if (v.hasType (type))
            return true;
    return false;
}

static bool isTrackElement (const juce::ValueTree& v)
{
    return v.hasType (IDs::TRACK) || v.hasType (IDs::FOLDERTRACK) || v.hasType (IDs::MASTERTRACK)
        || v.hasType (IDs::AUTOMATIONTRACK);
}

static bool isClipElement (const juce::ValueTree& v)
{
    return v.hasType (IDs::AUDIOCLIP) || v.hasType (IDs::MIDICLIP);
}

bool treeChangeNeedsGraphRebuild (const juce::ValueTree& changed, const juce::Identifier* property, const juce::ValueTree& child)
{
    if (isWithin (changed, IDs::TRANSPORT) || isWithin (changed, IDs::AUTOMATIONCURVE))
        return false;

    // Everything about inputs, outputs, MIDI content, tempo and wires shapes the graph.
    if (isWithin (changed, IDs::INPUTDEVICES) || isWithin (changed, IDs::OUTPUTDEVICES)
         || isWithin (changed, IDs::SEQUENCE) || isWithin (changed, IDs::TAKES)
         || isWithin (changed, IDs::TEMPOSEQUENCE) || changed.hasType (IDs::SIDECHAINCONNECTION))
        return true;

    if (property == nullptr)
    {
        if (child.isValid())
            return isTrackElement (child) || isClipElement (child) || child.hasType (IDs::PLUGIN)
                || child.hasType (IDs::SIDECHAINCONNECTION) || child.hasType (IDs::OUTPUTDEVICES)
                || child.hasType (IDs::INPUTDEVICES) || child.hasType (IDs::SEQUENCE) || child.hasType (IDs::TAKES)
                || child.hasType (IDs::MASTERPLUGINS) || child.hasType (IDs::MASTERVOLUME);

        // A reorder: the order of tracks and plug-ins is the order of processing.
        return changed.hasType (IDs::EDIT) || changed.hasType (IDs::FOLDERTRACK) || changed.hasType (IDs::TRACK)
            || changed.hasType (IDs::MASTERPLUGINS);
    }

    const auto& p = *property;

    if (isTrackElement (changed))
        return p == IDs::gatedInputTrack || p == IDs::gatedInputAudibleWhenRendering || p == IDs::clipsMutedWhenRendering;

    if (changed.hasType (IDs::PLUGIN))
        return p == IDs::enabled || p == IDs::busNum || p == IDs::sidechainSourceID || p == IDs::type;

    if (isClipElement (changed))
        return p == IDs::start || p == IDs::length || p == IDs::offset || p == IDs::loopStart || p == IDs::loopLength
            || p == IDs::fadeIn || p == IDs::fadeOut || p == IDs::gain || p == IDs::mute || p == IDs::source
            || p == IDs::autoCrossfade || p == IDs::channel || p == IDs::currentTake;

    if (changed.hasType (IDs::EDIT))
        return p == IDs::lowLatencyMonitoring;

    return false;
}

bool treeChangeIsSignificant (const juce::ValueTree& changed, const juce::Identifier* property)
{
    if (isWithin (changed, IDs::TRANSPORT))
        return false;

    return ! (property != nullptr && *property == IDs::lastSignificantChange && changed.hasType (IDs::EDIT));
}
} // namespace audioengine
