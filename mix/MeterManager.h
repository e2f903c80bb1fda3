#pragma once

#include "audioengine/model/LevelMeasurer.h"
#include "audioengine/model/LevelMeterPlugin.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace audioengine
{
class AudioTrack;
class Edit;
class PluginList;
} // namespace audioengine

namespace quillmoor
{
class EngineManager;

/** The level meters the mixer draws: a peak and an RMS reading per stereo side for every
    audio track and for the master, collected since the previous read.

    Every track and the master carry two engine level meters: the track's own meter, which
    measures peaks, and a second one marked `qmRmsMeter` that measures RMS (made here when
    missing). The manager keeps one reader ("client") attached to each meter between calls,
    so a read takes and clears only what the audio thread measured since the last one.

    The peak reading is the highest sample magnitude since the last read. The RMS reading is
    the highest RMS of a single device block since the last read: the engine measures RMS per
    block, so the device's block size sets the RMS window.

    Message thread only; the audio thread writes into the clients under their own locks. */
class MeterManager
{
public:
    /** A track's (or the master's) two meters and the readers attached to them. Destroying
        an entry detaches both readers from their meters first. */
    struct MeterClientEntry
    {
        MeterClientEntry() = default;
        ~MeterClientEntry();

        std::unique_ptr<audioengine::LevelMeasurer::Client> peakClient;
        std::unique_ptr<audioengine::LevelMeasurer::Client> rmsClient;
        audioengine::LevelMeterPlugin::Ptr peakMeter;
        audioengine::LevelMeterPlugin::Ptr rmsMeter;

        JUCE_DECLARE_NON_COPYABLE (MeterClientEntry)
    };

    /** The id the master's levels are reported under. */
    static constexpr juce::int64 masterTrackId = 999;

    explicit MeterManager (EngineManager&);
    ~MeterManager();

    /** {"tracks": [{"trackId", "peakL", "peakR", "rmsL", "rmsR", "audible"}, ...], "preFader"}:
        every audio track with a program-made id in Edit order, then the master (999, with the
        master fader's gain applied). Levels are linear, 0 to 1, and reset by the read. Void
        without a live Edit. */
    juce::var getMeterLevels();

    /** Moves every track's meters just in front of its fader (on) or to the end of its chain
        (off). The master's meters never move. Setting the current value does nothing. */
    void setPreFaderMetering (bool enabled);
    bool isPreFaderMetering() const noexcept { return preFader; }

    /** Detaches and frees every reader; called before the live Edit is replaced, so no reader
        stays attached to a meter of the old Edit. */
    void releaseAllClients();

    //==============================================================================
    /** Moves the track's level meters to the side of its fader that the setting asks for;
        a track without a fader is left alone. */
    void repositionMeterTapsForTrack (audioengine::AudioTrack&) const;

    /** The track's entry, made or repaired to follow its current meters; null when the
        track has no peak meter. */
    MeterClientEntry* ensureTrackClient (audioengine::AudioTrack&);

    /** The master's entry from the Edit's master plug-in list; null without a peak meter. */
    MeterClientEntry* ensureMasterClient (audioengine::Edit&);

    /** Appends one track object, taking and clearing both readers' levels. `decibelOffset`
        is added to every level before it becomes linear; `silent` reports zeros (the levels
        are still taken). Without an RMS reader the RMS values repeat the peaks. */
    static void addTrackLevels (juce::Array<juce::var>& tracks, juce::int64 trackId, audioengine::LevelMeasurer::Client& peakClient,
                                audioengine::LevelMeasurer::Client* rmsClient, float decibelOffset, bool audible, bool silent);

    /** The engine meter measuring peaks (the first level meter not marked as the RMS one),
        and the one marked `qmRmsMeter`; null when the list has none. */
    static audioengine::LevelMeterPlugin* findPeakMeter (const audioengine::PluginList&);
    static audioengine::LevelMeterPlugin* findRmsMeter (const audioengine::PluginList&);

    /** The list's RMS meter, appended at the end when there is none; its measurer is switched
        to RMS (which clears it) when it is not measuring RMS yet. */
    static audioengine::LevelMeterPlugin* findOrCreateRmsMeter (audioengine::Edit&, audioengine::PluginList&);

private:
    /** Points the entry's readers at the meters found now. */
    static void attach (MeterClientEntry&, audioengine::LevelMeterPlugin* peak, audioengine::LevelMeterPlugin* rms);

    EngineManager& engine;
    bool preFader = false;
    std::unordered_map<std::int64_t, std::unique_ptr<MeterClientEntry>> trackEntries; // by the track's item id
    std::unique_ptr<MeterClientEntry> masterEntry;

    JUCE_DECLARE_NON_COPYABLE (MeterManager)
};
} // namespace quillmoor
