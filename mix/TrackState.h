#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The program's own properties on a track's engine state. The engine keeps them with the
    track and never reads them. */
namespace quillmoor::trackstate
{
inline const juce::Identifier qmAppTrackId { "qmAppTrackId" };
inline const juce::Identifier qmTrackType { "qmTrackType" };
inline const juce::Identifier qmTimeBase { "qmTimeBase" };
inline const juce::Identifier qmUserMuted { "qmUserMuted" };
inline const juce::Identifier qmSoloSafe { "qmSoloSafe" };
inline const juce::Identifier qmAutomationMode { "qmAutomationMode" };
inline const juce::Identifier qmAutomationTrim { "qmAutomationTrim" };
inline const juce::Identifier qmChannelCount { "qmChannelCount" };
inline const juce::Identifier qmChannelPans { "qmChannelPans" };
inline const juce::Identifier qmPanLink { "qmPanLink" };
inline const juce::Identifier qmPanInverse { "qmPanInverse" };
} // namespace quillmoor::trackstate
