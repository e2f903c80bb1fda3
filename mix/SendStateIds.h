#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The program's own properties on an aux send plug-in's state. */
namespace quillmoor::sendstate
{
inline const juce::Identifier qmAppSendId { "qmAppSendId" };                   // the send's program-made id
inline const juce::Identifier qmSendFollowMainPan { "qmSendFollowMainPan" };   // its pans follow the track's pan
inline const juce::Identifier qmSendUserMuted { "qmSendUserMuted" };           // the user's send mute
inline const juce::Identifier qmSendChannelPans { "qmSendChannelPans" };       // per-channel pans, "," joined
inline const juce::Identifier qmSendPan { "qmSendPan" };                       // the first channel's pan
} // namespace quillmoor::sendstate
