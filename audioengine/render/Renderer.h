#pragma once

#include "audioengine/model/Time.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace audioengine
{
class Edit;
class Engine;

/** Offline rendering of an Edit. */
namespace Renderer
{
    /** What to render and how. Track masks are indexed like getAllTracks(). */
    struct Parameters
    {
        explicit Parameters (Edit&);

        Edit* edit = nullptr;
        Engine* engine = nullptr;

        /** Tracks to render; empty = every track. */
        juce::BigInteger tracksToDo;
        /** Tracks processed (sends, key inputs, returns fed by them) whose own output never
            reaches the mix. */
        juce::BigInteger silentTracks;

        /** May be none: the render then writes no file (taps and meters only). */
        juce::File destFile;
        juce::AudioFormat* audioFormat = nullptr;   // WAV when null

        TimeRange time;
        double sampleRateForAudio = 44100.0;
        int bitDepth = 24;                           // 16, 24 or 32 (float)
        int blockSizeForAudio = 512;

        bool usePlugins = true;
        bool useMasterPlugins = true;

        /** How far past the range end a tail may run, in seconds. */
        double endAllowance = 0.0;
        /** The tail stops once the output stayed below -70 dBFS this long (0: at the first
            block below it), never later than endAllowance. */
        double silenceHoldSeconds = 0.0;

        /** Runs the render thread at high priority. */
        bool realTimeRenderThread = false;
        /** Worker threads of the render's own pool, which take part in every block with the
            render thread (0: the render thread alone; negative: the "renderGraphThreads"
            setting, else the machine's cores minus one). The file is the same whatever the
            count. A render never borrows the live device's workers. */
        int graphThreads = -1;
        /** When set, a render with no audio source in the chosen tracks is refused. */
        bool checkNodesForAudio = true;
    };
}
} // namespace audioengine
