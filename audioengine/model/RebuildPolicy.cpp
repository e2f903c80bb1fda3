/*
 * Judges a single ValueTree change by the type of the changed element, its ancestors, and the
 * property or child involved, and keeps no state between calls. Both public functions use one walk
 * from the element to the root to collect ancestor flags. The rebuild rules are then tried in
 * order and the first that applies decides: excluded subtrees, subtrees where any change counts,
 * child changes, then property lists per element type. A property found in no list needs no
 * rebuild.
 */
#include "audioengine/model/RebuildPolicy.h"

#include "audioengine/model/Identifiers.h"

namespace audioengine
{
namespace
{
/** Which of the elements the rules ask about lie above (or at) a changed element: found in
    one walk to the root, as a change deep in a MIDI list has several levels above it. */
struct Ancestry
{
    bool transport = false, automationCurve = false, inputDevices = false, outputDevices = false, sequence = false, takes = false,
         tempoSequence = false;

    explicit Ancestry (const juce::ValueTree& changed)
    {
        // The walk starts at the element itself, so a property set on TRANSPORT counts as inside
        // it; an invalid tree sets no flag.
        for (auto v = changed; v.isValid(); v = v.getParent())
        {
            const auto& type = v.getType();
            transport = transport || type == IDs::TRANSPORT;
            automationCurve = automationCurve || type == IDs::AUTOMATIONCURVE;
            inputDevices = inputDevices || type == IDs::INPUTDEVICES;
            outputDevices = outputDevices || type == IDs::OUTPUTDEVICES;
            sequence = sequence || type == IDs::SEQUENCE;
            takes = takes || type == IDs::TAKES;
            tempoSequence = tempoSequence || type == IDs::TEMPOSEQUENCE;
        }
    }
};
} // namespace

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
    const Ancestry above (changed);
    // Tested before the other rules, so a point added to an AUTOMATIONCURVE under a PLUGIN returns
    // false here.
    if (above.transport || above.automationCurve)
        return false;

    // Everything about inputs, outputs, MIDI content, tempo and wires shapes the graph.
    if (above.inputDevices || above.outputDevices || above.sequence || above.takes || above.tempoSequence
         || changed.hasType (IDs::SIDECHAINCONNECTION))
        return true;

    if (property == nullptr)
    {
        // The child's own type decides: a PLUGIN added to a TRACK needs a rebuild, an
        // AUTOMATIONCURVE added to a PLUGIN does not.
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

    // A new property that shapes the graph must join one of the lists above, or its changes end
    // here.
    return false;
}

bool treeChangeIsSignificant (const juce::ValueTree& changed, const juce::Identifier* property)
{
    // Wider than the rebuild rule: an automation edit is significant although the graph stays.
    if (Ancestry (changed).transport)
        return false;

    // A child change has no property and so passes the marker test.
    return ! (property != nullptr && *property == IDs::lastSignificantChange && changed.hasType (IDs::EDIT));
}
} // namespace audioengine
