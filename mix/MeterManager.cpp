// The meter manager's readers and the levels object it builds from them.
#include "mix/MeterManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"

#include <cmath>
#include <unordered_set>

namespace quillmoor
{
namespace
{
using audioengine::LevelMeasurer;
using audioengine::LevelMeterPlugin;

// Either side may be null: an entry that has not been attached yet has no meter and no reader, and
// both attach and the destructor come through here without checking first.
void detachClient (LevelMeterPlugin* meter, LevelMeasurer::Client* client)
{
    if (meter != nullptr && client != nullptr)
        meter->measurer.removeClient (*client);
}

/** One reader's level of a channel as the page draws it: linear, 0 to 1. A level at or
    below the measurers' silence floor, before or after the offset, reads 0. */
double takeMeterLevel (LevelMeasurer::Client& client, int channel, float decibelOffset, bool silent)
{
    constexpr float silenceDb = -100.0f;
    // The level is taken before the silence test on purpose. A silent track's reading is thrown
    // away, so an old peak can't show up on the first read after the track gets an output again.
    const auto dB = client.getAndClearAudioLevel (channel).dB;
    if (silent || dB <= silenceDb || dB + decibelOffset <= silenceDb)
        return 0.0;

    // With no offset, -6 dB gives about 0.5, and +3 dB would give 1.41 but is cut to 1.
    return std::min (1.0, std::pow (10.0, (static_cast<double> (dB) + static_cast<double> (decibelOffset)) / 20.0));
}

/** The master fader's gain in decibels (0 dB when the Edit has no master fader). */
float masterFaderDecibels (const audioengine::Edit& edit)
{
    const auto volume = edit.getMasterVolumePlugin();
    return volume != nullptr ? audioengine::volumeFaderPositionToDB (volume->getSliderPos()) : 0.0f;
}
} // namespace

MeterManager::MeterClientEntry::~MeterClientEntry()
{
    // The body runs before the members are destroyed, so both readers still exist while their
    // meters let go of them. Without this a meter would keep pointing at a freed reader.
    detachClient (peakMeter.get(), peakClient.get());
    detachClient (rmsMeter.get(), rmsClient.get());
}

MeterManager::MeterManager (EngineManager& e) : engine (e)
{
}

MeterManager::~MeterManager()
{
    releaseAllClients();
}

void MeterManager::releaseAllClients()
{
    trackEntries.clear();
    masterEntry.reset();
}

//==============================================================================
juce::var MeterManager::getMeterLevels()
{
    auto* edit = engine.getEdit();
    if (edit == nullptr)
        return {};

    const auto audioTracks = audioengine::getAudioTracks (*edit);

    // Entries of tracks that are gone leave first; their readers detach as they go.
    std::unordered_set<std::int64_t> liveIds;
    liveIds.reserve (static_cast<size_t> (audioTracks.size()));
    for (auto* track : audioTracks)
        liveIds.insert (track->itemID.getRawID());

    // Erasing returns the next valid iterator, so the loop steps forward by hand only when the
    // entry stays.
    for (auto it = trackEntries.begin(); it != trackEntries.end();)
        it = liveIds.count (it->first) == 0 ? trackEntries.erase (it) : std::next (it);

    juce::Array<juce::var> tracks;
    tracks.ensureStorageAllocated (audioTracks.size() + 1);

    for (auto* track : audioTracks)
    {
        // This comes before the id check, so a track without an app id still gets its meters and
        // readers, but its levels are neither taken nor reported.
        auto* entry = ensureTrackClient (*track);
        const auto appId = engine.getTrackAppId (*track);
        if (appId.isEmpty() || entry == nullptr || entry->peakClient == nullptr)
            continue;

        addTrackLevels (tracks, appId.getLargeIntValue(), *entry->peakClient, entry->rmsClient.get(), 0.0f,
                        track->isAudibleForPlayback(), track->getOutput().outputsToNothing());
    }

    // The master fader's gain goes in as the decibel offset: a meter at -4 dB under a fader at -6
    // dB is reported as -10 dB, about 0.32. The master counts as audible and is not silenced here.
    if (auto* master = ensureMasterClient (*edit); master != nullptr && master->peakClient != nullptr)
        addTrackLevels (tracks, masterTrackId, *master->peakClient, master->rmsClient.get(), masterFaderDecibels (*edit), true, false);

    return json::object ({ { "tracks", tracks }, { "preFader", preFader } });
}

void MeterManager::addTrackLevels (juce::Array<juce::var>& tracks, juce::int64 trackId, LevelMeasurer::Client& peakClient,
                                   LevelMeasurer::Client* rmsClient, float decibelOffset, bool audible, bool silent)
{
    const auto peakL = takeMeterLevel (peakClient, 0, decibelOffset, silent);
    const auto peakR = takeMeterLevel (peakClient, 1, decibelOffset, silent);
    // Taking a level clears it, so the fallback reuses the peak values already read; asking the
    // peak reader a second time would return only what came in since the lines above.
    const auto rmsL = rmsClient != nullptr ? takeMeterLevel (*rmsClient, 0, decibelOffset, silent) : peakL;
    const auto rmsR = rmsClient != nullptr ? takeMeterLevel (*rmsClient, 1, decibelOffset, silent) : peakR;

    tracks.add (json::object ({ { "trackId", trackId },
                                { "peakL", peakL },
                                { "peakR", peakR },
                                { "rmsL", rmsL },
                                { "rmsR", rmsR },
                                { "audible", audible } }));
}

//==============================================================================
MeterManager::MeterClientEntry* MeterManager::ensureTrackClient (audioengine::AudioTrack& track)
{
    auto* peak = findPeakMeter (track.pluginList);
    if (peak == nullptr)
        return nullptr;

    // This may insert a plug-in into the track's list, so a read of the levels can change the
    // Edit. It gives null when the list has no room.
    auto* rms = findOrCreateRmsMeter (track.edit, track.pluginList);

    // A newly made RMS meter sits at the end of the list, behind the fader, and has to move in
    // front while pre-fader metering is on. Meters already in front are left where they are.
    if (preFader)
        repositionMeterTapsForTrack (track);

    // Looking up a new track's id creates an empty slot, which is filled just below. The entry
    // lives on the heap, so the returned pointer survives later growth of the map, until the entry
    // is erased.
    auto& entry = trackEntries[track.itemID.getRawID()];
    if (entry == nullptr)
        entry = std::make_unique<MeterClientEntry>();

    attach (*entry, peak, rms);
    return entry.get();
}

MeterManager::MeterClientEntry* MeterManager::ensureMasterClient (audioengine::Edit& edit)
{
    auto& list = edit.getMasterPluginList();
    auto* peak = findPeakMeter (list);
    if (peak == nullptr)
        return nullptr;

    auto* rms = findOrCreateRmsMeter (edit, list);

    if (masterEntry == nullptr)
        masterEntry = std::make_unique<MeterClientEntry>();

    attach (*masterEntry, peak, rms);
    return masterEntry.get();
}

// Runs on every read, so an unchanged meter must cost nothing and keep its reader: attaching anew
// only happens when the meter found now differs from the stored one.
void MeterManager::attach (MeterClientEntry& entry, LevelMeterPlugin* peak, LevelMeterPlugin* rms)
{
    if (entry.peakMeter.get() != peak)
    {
        // The reader leaves the old meter before the stored pointer is overwritten, since
        // afterwards the entry no longer knows which meter to detach from. The same reader object
        // then moves to the new meter.
        detachClient (entry.peakMeter.get(), entry.peakClient.get());
        entry.peakMeter = peak;
        if (entry.peakClient == nullptr)
            entry.peakClient = std::make_unique<LevelMeasurer::Client>();
        peak->measurer.addClient (*entry.peakClient);
    }

    // If no RMS meter has ever been found, the RMS reader stays null, and addTrackLevels repeats
    // the peaks.
    if (rms != nullptr && entry.rmsMeter.get() != rms)
    {
        detachClient (entry.rmsMeter.get(), entry.rmsClient.get());
        entry.rmsMeter = rms;
        if (entry.rmsClient == nullptr)
            entry.rmsClient = std::make_unique<LevelMeasurer::Client>();
        rms->measurer.addClient (*entry.rmsClient);
    }
}
} // namespace quillmoor
