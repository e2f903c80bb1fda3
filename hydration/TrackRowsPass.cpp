// The track and bus rows of a session document: each row's track is made under the row's
// id, then given the row's settings and automation lanes.
#include "engine/EngineManager.h"
#include "hydration/DocumentPassSteps.h"
#include "hydration/PassValues.h"

#include <vector>

namespace quillmoor::hydration::passes
{
namespace
{
/** The master track: its fader, automation mode and lanes. The row always addresses the
    master, whatever id it carries. */
void applyMasterRow (const juce::var& row, EngineManager& engine)
{
    const juce::String masterId ("999");
    engine.setTrackGain (masterId, values::numberOf (row, "gainDb", 0.0));
    engine.setTrackAutomationMode (masterId, values::textOf (row, "automationMode", "read"));

    if (const auto* lanes = row["automationLanes"].getArray())
        for (const auto& lane : *lanes)
            engine.setAutomationLane (lane);
}

/** Pans by channel when the row gives two or more channel pans, otherwise the row's one
    pan. A track of two or more channels without its channel pans keeps the hard-panned
    pair it was made with: the engine reads a single pan on such a track as the left
    channel's, which would fold the left channel into the middle. */
void applyRowPans (const juce::String& id, const juce::var& row, int madeChannelCount, EngineManager& engine)
{
    const auto* channelPans = row["channelPans"].getArray();
    if (channelPans != nullptr && channelPans->size() >= 2)
    {
        for (int channel = 0; channel < channelPans->size(); ++channel)
            engine.setTrackPan (id, values::numberFrom (channelPans->getReference (channel)), channel);
        return;
    }

    if (madeChannelCount < 2)
        engine.setTrackPan (id, values::numberOf (row, "pan", 0.0), -1);
}

/** The settings of a track row whose track was made, in the order the setters expect:
    the automation mode first, so the lanes that follow play under it. */
void applyRowSettings (const juce::String& id, const juce::var& row, int madeChannelCount, EngineManager& engine)
{
    engine.setTrackAutomationMode (id, values::textOf (row, "automationMode", "read"));
    engine.setTrackMute (id, values::flagOf (row, "muted"));
    engine.setTrackSolo (id, values::flagOf (row, "solo"));

    if (values::flagOf (row, "soloSafe"))
        engine.setTrackSoloSafe (id, true);

    if (values::flagOf (row, "inputMonitor"))
        engine.setTrackInputMonitor (id, true);

    engine.setTrackGain (id, values::numberOf (row, "gainDb", 0.0));
    applyRowPans (id, row, madeChannelCount, engine);

    if (values::isGiven (row, "panLink") || values::isGiven (row, "panInverse"))
        engine.setTrackPanLink (id, row["panLink"], row["panInverse"]);

    if (const auto* lanes = row["automationLanes"].getArray())
        for (const auto& lane : *lanes)
            engine.setAutomationLane (lane);
}
} // namespace

MadeTrackIds applyTrackRows (const juce::Array<juce::var>& rows, PassHost& host)
{
    auto& engine = host.engine();
    const auto rowCount = rows.size();
    MadeTrackIds madeIds (static_cast<size_t> (rowCount));
    // The lanes of every row are stored without a hand-back after each one.
    const EngineBatchScope<&EngineManager::beginAutomationHandbackBatch, &EngineManager::endAutomationHandbackBatch> handbackBatch (engine);

    host.addProfileContext ("nativeTrackCount", rowCount);
    host.progress ("Restoring tracks", 0, rowCount);

    // Every track is made before any row's lanes fill the Edit with points: a creation
    // looks through the whole Edit, which stays small this way.
    std::vector<juce::var> creations (static_cast<size_t> (rowCount));
    int index = 0; // the non-master rows handled so far, failed ones included
    for (int i = 0; i < rowCount; ++i)
    {
        const auto& row = rows.getReference (i);
        if (! values::isMasterRow (row))
            creations[static_cast<size_t> (i)] = engine.createTrack (values::textOf (row, "type", "audio"), values::textOf (row, "name"), index++,
                                                                     values::textOf (row, "id"), values::textOf (row, "color"),
                                                                     values::textOf (row, "timeBase"), values::integerOf (row, "channelCount", 0));
    }

    for (int i = 0; i < rowCount; ++i)
    {
        const auto& row = rows.getReference (i);
        const auto& creation = creations[static_cast<size_t> (i)];
        const auto rowId = values::textOf (row, "id");

        if (values::isMasterRow (row))
        {
            applyMasterRow (row, engine);
        }
        else if (values::isFailedCreation (creation))
        {
            // No settings for a row whose track was not made: with an id that another
            // track carries they would land on that track.
            host.fail ("track " + rowId);
        }
        else
        {
            applyRowSettings (rowId.isNotEmpty() ? rowId : creation["id"].toString(), row,
                              static_cast<int> (creation.getProperty ("channelCount", 1)), engine);
            madeIds[static_cast<size_t> (i)] = rowId;
        }

        host.progress ("Restoring tracks", i + 1, rowCount);
    }

    return madeIds;
}

void applyBusRows (const juce::var& document, PassHost& host)
{
    const auto* rows = document["buses"].getArray();
    if (rows == nullptr)
        return;

    auto& engine = host.engine();
    const auto rowCount = rows->size();
    host.progress ("Restoring buses", 0, rowCount);

    for (int i = 0; i < rowCount; ++i)
    {
        const auto& row = rows->getReference (i);
        const auto rowId = values::textOf (row, "id");

        if (values::isFailedCreation (engine.createBusTrack (values::textOf (row, "name"), rowId, values::integerOf (row, "channelCount", 2))))
            host.fail ("bus " + rowId);

        host.progress ("Restoring buses", i + 1, rowCount);
    }
}
} // namespace quillmoor::hydration::passes
