#pragma once

#include "audioengine/model/Clip.h"
#include "regions/RegionManager.h"

#include <cstdio>

namespace quillmoor::regionrules
{
/** How close an end and a start must be (strictly) for two regions to meet, in seconds. */
constexpr double junctionToleranceSeconds = 0.01;

inline bool meets (audioengine::TimePosition end, audioengine::TimePosition start)
{
    return std::abs (end.inSeconds() - start.inSeconds()) < junctionToleranceSeconds;
}

inline double lengthSeconds (const audioengine::Clip& clip)
{
    return clip.getPosition().getLength().inSeconds();
}

inline double millisProperty (const audioengine::Clip& clip, const juce::Identifier& name)
{
    return static_cast<double> (clip.state.getProperty (name, 0.0));
}

inline bool isOnItsTrack (const audioengine::Clip& clip, const audioengine::ClipTrack* track)
{
    return track != nullptr && clip.getClipTrack() == track;
}

/** Sets one crossfade half (`in` or out) with its matching engine fade. */
inline void setHalf (audioengine::Clip& clip, bool in, double ms)
{
    if (auto* audio = dynamic_cast<audioengine::AudioClipBase*> (&clip))
    {
        const auto length = audioengine::TimeDuration::fromSeconds (ms / 1000.0);
        in ? audio->setFadeIn (length) : audio->setFadeOut (length);
    }
    clip.state.setProperty (in ? regionprops::quillmoorCrossfadeInMs : regionprops::quillmoorCrossfadeOutMs, ms, nullptr);
}

/** Clears a half: the engine fade on that side goes to 0 and the property goes. */
inline void clearHalf (audioengine::Clip& clip, bool in)
{
    if (auto* audio = dynamic_cast<audioengine::AudioClipBase*> (&clip))
        in ? audio->setFadeIn ({}) : audio->setFadeOut ({});
    clip.state.removeProperty (in ? regionprops::quillmoorCrossfadeInMs : regionprops::quillmoorCrossfadeOutMs, nullptr);
}

/** A number as a user reads it: six significant digits, no trailing zeros (1000.5, -1). */
inline juce::String sixDigits (double value)
{
    char text[40];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

/** {"error": {"code", "message"}} of the region edits. */
juce::var regionEngineError (const juce::String& code, const juce::String& message);
} // namespace quillmoor::regionrules

namespace quillmoor::regionrules
{
/** A region plays its file at the file's own speed and pitch: switches off the engine's
    tempo and pitch following and puts the clip back where it was meant to be. */
void stripAcidTempoSync (audioengine::WaveAudioClip&, const audioengine::ClipPosition&);
} // namespace quillmoor::regionrules
