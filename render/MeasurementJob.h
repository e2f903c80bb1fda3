#pragma once

#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Edit.h"
#include "pluginscan/MeasurementMarker.h"
#include "render/LoudnessRenderer.h"

namespace quillmoor
{
/** One measurement: its private session copy, a tap record per requested track, the range,
    the render and what the analysis makes of it. Created and destroyed on the message
    thread; after the render only the reaper thread's analysis uses it, while the message
    thread touches nothing but `cancelled` and `onComplete`.

    Destroying a job deletes its listening capture unless it was handed over, releases the
    session copy and deletes the rendered master file. A copy holding external plug-ins is
    released under the measurement guard: its marker names them while they are torn down
    and for a grace time after. */
struct LoudnessRenderer::Job
{
    struct Tap
    {
        juce::String trackId;            ///< as requested; "999" is the master
        audioengine::Plugin::Ptr plugin; ///< the tap in the copy; null when not found
        bool audible = true;
        bool found = false;
    };

    ~Job();

    std::unique_ptr<audioengine::Edit> copy;

    // Set when the copy holds external plug-ins and the renderer has a guard.
    measurementguard::MeasurementPluginGuard* guard = nullptr;
    audioengine::PluginManager* pluginManager = nullptr;
    std::vector<measurementguard::PluginEntry> plannedPlugins;
    bool perPluginMarkers = false;
    double graceMs = 0.0;

    std::vector<Tap> taps;
    double startSeconds = 0.0, endSeconds = 0.0, intervalMs = 500.0;
    std::int64_t binCount = 0;
    juce::WavAudioFormat wavFormat;
    std::shared_ptr<audioengine::EditRenderer::Handle> renderHandle;
    juce::File renderFile;           ///< the master mix, when rendersMasterFile
    bool rendersMasterFile = false;
    bool listening = false, spectrum = false;
    juce::var spectrumResult, listeningResult, masteringResult;
    bool listeningFileKept = false;
    juce::String editStateSha256;
    juce::ValueTree stateSnapshot;    ///< listening: the live state as it was measured
    juce::Array<juce::var> listeningChain;
    std::atomic<bool> cancelled { false };
    Completion onComplete;
    Progress onProgress;
    double lastProgress = 0.0;

    /** Reaper thread, after a successful render: the capture, the spectrum result or the
        master's loudness analysis. Returns at once when cancelled. */
    void analyse();

    /** Message thread: the loudness result made from the taps' bins. */
    juce::var loudnessResult() const;

    /** Destroys the copy; with a guard and external plug-ins, under the "teardown" marker,
        each released instance deleted on its own (named in per-plug-in mode), then the
        "grace" marker for `graceMs`. */
    void releaseCopy();

private:
    void writeListeningCapture();
    void makeSpectrumResult();
};
} // namespace quillmoor
