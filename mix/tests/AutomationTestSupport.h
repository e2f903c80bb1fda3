#pragma once

#include "audioengine/model/AuxSendPlugin.h"
#include "foundation/Json.h"
#include "mix/GainConversion.h"
#include "mix/tests/TrackTestSupport.h"

#include <utility>
#include <vector>

namespace quillmoor
{
/** Tracks with lanes, sends and plug-ins made directly on the engine. */
struct AutomationFixture : public TrackFixture
{
    /** A lane with points at (milliseconds, value). */
    static juce::var lane (const juce::String& id, const juce::String& trackId, const juce::String& type, const juce::String& parameter,
                           const std::vector<std::pair<double, float>>& points, const char* valueKind = nullptr)
    {
        juce::Array<juce::var> list;
        for (const auto& [millis, value] : points)
            list.add (json::object ({ { "position", json::object ({ { "millis", millis } }) }, { "value", value } }));

        auto target = json::object ({ { "type", type }, { "parameterId", parameter } });
        if (valueKind != nullptr)
            target.getDynamicObject()->setProperty ("valueKind", valueKind);

        return json::object ({ { "id", id }, { "trackId", trackId }, { "target", target }, { "points", list } });
    }

    /** A lane of the send `sendId`. */
    static juce::var sendLane (const juce::String& id, const juce::String& trackId, const juce::String& sendId, const juce::String& parameter,
                               const std::vector<std::pair<double, float>>& points, int channelIndex = 0)
    {
        auto l = lane (id, trackId, "SEND", parameter, points);
        l["target"].getDynamicObject()->setProperty ("sendId", sendId);
        l["target"].getDynamicObject()->setProperty ("channelIndex", channelIndex);
        return l;
    }

    audioengine::Plugin* addPlugin (audioengine::Track& track, const juce::String& type, int index = -1)
    {
        auto plugin = manager->getEdit()->getPluginCache().createNewPlugin (type, {});
        return plugin != nullptr ? track.pluginList.insertPlugin (plugin, index).get() : nullptr;
    }

    /** An aux send on bus 0 with the program's id, at the front of the track's plug-ins. */
    audioengine::AuxSendPlugin& addSend (audioengine::Track& track, const juce::String& sendId)
    {
        auto* plugin = addPlugin (track, audioengine::AuxSendPlugin::xmlTypeName, 0);
        plugin->state.setProperty ("qmAppSendId", sendId, nullptr);
        return *dynamic_cast<audioengine::AuxSendPlugin*> (plugin);
    }
};

/** Counts the points added to and removed from a curve that already has its element. */
struct PointCounter : private juce::ValueTree::Listener
{
    explicit PointCounter (audioengine::AutomationCurve& curve) : state (curve.getState()) { state.addListener (this); }
    ~PointCounter() override { state.removeListener (this); }

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override { added += parent == state ? 1 : 0; }
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override { removed += parent == state ? 1 : 0; }

    juce::ValueTree state;
    int added = 0, removed = 0;
};

/** Counts the publications of a parameter's curve. */
struct PublicationCounter : private audioengine::AutomatableParameter::Listener
{
    explicit PublicationCounter (audioengine::AutomatableParameter& p) : parameter (p) { parameter.addListener (this); }
    ~PublicationCounter() override { parameter.removeListener (this); }

    void curveHasChanged (audioengine::AutomatableParameter&) override { ++count; }

    audioengine::AutomatableParameter& parameter;
    int count = 0;
};
} // namespace quillmoor
