#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The program's own properties on an aux send's engine state (written without undo; a
    missing one reads as its default). The engine keeps them with the plug-in and never
    reads them. */
namespace quillmoor::sendstate
{
/** The page's id of the send (text). */
inline const juce::Identifier qmAppSendId { "qmAppSendId" };
/** The destination track's id, as given when the send was made (text). */
inline const juce::Identifier qmSendDestinationTrackId { "qmSendDestinationTrackId" };
/** The send's place in the page's list of its track's sends (integer, 0 or more). */
inline const juce::Identifier qmSendSlotIndex { "qmSendSlotIndex" };
/** One pan for the send, -1..1; used only while qmSendChannelPans is empty. */
inline const juce::Identifier qmSendPan { "qmSendPan" };
/** The pans per source channel, numbers joined by ",". */
inline const juce::Identifier qmSendChannelPans { "qmSendChannelPans" };
inline const juce::Identifier qmSendPreFader { "qmSendPreFader" };
inline const juce::Identifier qmSendFollowMainPan { "qmSendFollowMainPan" };
/** The user's bypass of the send; missing: the plug-in's enabled flag, inverted. */
inline const juce::Identifier qmSendUserMuted { "qmSendUserMuted" };

/** The destination track's bus number, on the destination's track state (-1: none yet). */
inline const juce::Identifier qmAuxBusNumber { "qmAuxBusNumber" };
} // namespace quillmoor::sendstate
