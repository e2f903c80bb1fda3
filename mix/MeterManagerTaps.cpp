// Where the meter manager's level meters sit: finding the peak and RMS meters of a plug-in
// list, making the RMS one, and moving both to either side of a track's fader.
#include "mix/MeterManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillmoor
{
namespace
{
using audioengine::LevelMeterPlugin;

const juce::Identifier qmRmsMeter { "qmRmsMeter" };

bool isRmsMeter (const LevelMeterPlugin& meter)
{
    return static_cast<bool> (meter.state.getProperty (qmRmsMeter, false));
}

LevelMeterPlugin* findMeterOfKind (const audioengine::PluginList& list, bool rms)
{
    for (auto* plugin : list)
        if (auto* meter = dynamic_cast<LevelMeterPlugin*> (plugin); meter != nullptr && isRmsMeter (*meter) == rms)
            return meter;

    return nullptr;
}

void measureRms (LevelMeterPlugin& meter)
{
    // Switching the mode clears what was measured in the old one.
    if (meter.measurer.getMode() != audioengine::LevelMeasurer::Mode::RMS)
        meter.measurer.setMode (audioengine::LevelMeasurer::Mode::RMS);
}
} // namespace

LevelMeterPlugin* MeterManager::findPeakMeter (const audioengine::PluginList& list)
{
    return findMeterOfKind (list, false);
}

LevelMeterPlugin* MeterManager::findRmsMeter (const audioengine::PluginList& list)
{
    return findMeterOfKind (list, true);
}

LevelMeterPlugin* MeterManager::findOrCreateRmsMeter (audioengine::Edit& edit, audioengine::PluginList& list)
{
    if (auto* existing = findRmsMeter (list))
    {
        measureRms (*existing);
        return existing;
    }

    // A full list keeps its peak meter alone (its RMS then repeats the peaks).
    if (! list.canInsertPlugin())
        return nullptr;

    auto created = edit.getPluginCache().createNewPlugin (LevelMeterPlugin::xmlTypeName, {});
    auto* meter = dynamic_cast<LevelMeterPlugin*> (created.get());
    if (meter == nullptr)
        return nullptr;

    meter->state.setProperty (qmRmsMeter, true, nullptr);
    meter->measurer.clear();
    measureRms (*meter);

    return list.insertPlugin (created, -1) != nullptr ? meter : nullptr;
}

void MeterManager::repositionMeterTapsForTrack (audioengine::AudioTrack& track) const
{
    auto& list = track.pluginList;
    const auto* fader = track.getVolumePlugin();
    if (fader == nullptr)
        return;

    juce::Array<LevelMeterPlugin*> meters;
    for (auto* plugin : list)
        if (auto* meter = dynamic_cast<LevelMeterPlugin*> (plugin))
            meters.add (meter);

    // The list follows its tree at once, so each move is read back before the next.
    auto parent = list.getState();
    for (auto* meter : meters)
    {
        const auto meterIndex = list.indexOf (meter);
        const auto faderIndex = list.indexOf (fader);
        const auto from = parent.indexOf (meter->state);

        if (preFader && meterIndex > faderIndex)
            parent.moveChild (from, parent.indexOf (fader->state), nullptr);
        else if (! preFader && meterIndex < faderIndex)
            parent.moveChild (from, parent.indexOf (list[list.size() - 1]->state), nullptr);
    }
}

void MeterManager::setPreFaderMetering (bool enabled)
{
    if (enabled == preFader)
        return;

    preFader = enabled;

    if (auto* edit = engine.getEdit())
        for (auto* track : audioengine::getAudioTracks (*edit))
            repositionMeterTapsForTrack (*track);
}
} // namespace quillmoor
