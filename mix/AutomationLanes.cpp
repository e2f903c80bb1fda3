// Automation lanes on engine curves: which engine parameter a lane drives, how its points
// become curve points, and the smallest rewrite of the curve, so an edited lane touches
// only the points that changed and the running graph hears it in the next block.
#include "mix/AutomationLanes.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "inserts/InsertHost.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/GainConversion.h"
#include "mix/SendState.h"
#include "mix/TrackState.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace quillmoor
{
namespace lanes
{
namespace
{
std::optional<double> numberOf (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return std::nullopt;
}

/** The object a lane value holds. The JSON parser makes plain DynamicObjects: testing the
    exact type spares a cast's walk of the class hierarchy for every point of a long lane. */
const juce::DynamicObject* objectOf (const juce::var& value)
{
    auto* object = value.getObject();
    if (object != nullptr && typeid (*object) == typeid (juce::DynamicObject))
        return static_cast<const juce::DynamicObject*> (object);

    return value.getDynamicObject();
}

/** Calls fn (name and value) for each property of an object (none for null). */
template <typename Fn>
void forEachProperty (const juce::DynamicObject* object, Fn&& fn)
{
    if (object == nullptr)
        return;

    // Read only (the framework offers no const view of an object's properties).
    for (const auto& property : const_cast<juce::DynamicObject*> (object)->getProperties())
        fn (property);
}

/** Same time, same value and straight: a curve point the rewrite may keep. */
bool isKept (const audioengine::AutomationPoint& current, const audioengine::AutomationPoint& wanted)
{
    return current.time == wanted.time && current.value == wanted.value && current.curve == 0.0f;
}
} // namespace

std::vector<LanePoint> lanePointsOf (const juce::var& points)
{
    std::vector<LanePoint> result;
    const auto* array = points.getArray();
    if (array == nullptr)
        return result;

    result.reserve (static_cast<size_t> (array->size()));

    // Made once: an identifier made from text looks the text up in the shared pool.
    static const juce::Identifier positionKey ("position"), millisKey ("millis"), ticksKey ("ticks"), valueKey ("value");

    // Each point is two small objects with their property arrays, apart in memory. Read one
    // after another, every one of them waits for memory; a pipeline of prefetches a few points
    // ahead overlaps those waits, each stage reading only what an earlier one brought in.
    const auto numPoints = array->size();
    const auto prefetch = [] (const void* address) { if (address != nullptr) __builtin_prefetch (address); };
    const auto storageOf = [] (const juce::DynamicObject* object) -> const void*
    {
        return object != nullptr ? const_cast<juce::DynamicObject*> (object)->getProperties().getVarPointerAt (0) : nullptr;
    };
    const auto positionOf = [&] (int i) -> const juce::var*
    {
        const juce::var* found = nullptr;
        if (i < numPoints)
            forEachProperty (objectOf (array->getReference (i)), [&] (const auto& p) { if (p.name == positionKey) found = &p.value; });
        return found;
    };

    const auto prefetchAhead = [&] (int i)
    {
        if (i + 16 < numPoints)
            prefetch (array->getReference (i + 16).getObject());
        if (i + 12 < numPoints)
            prefetch (storageOf (objectOf (array->getReference (i + 12))));
        if (const auto* position = positionOf (i + 8))
            prefetch (position->getObject());
        if (const auto* position = positionOf (i + 4))
            prefetch (storageOf (objectOf (*position)));
    };

    for (int i = 0; i < std::min (numPoints, 16); ++i)
        prefetch (array->getReference (i).getObject());

    int index = 0;
    for (const auto& point : *array)
    {
        prefetchAhead (index++);

        // A point's few properties are read in one pass over each object, not looked up
        // name by name: a long lane reads tens of thousands of them.
        const juce::var* positionValue = nullptr;
        const juce::var* givenValue = nullptr;
        forEachProperty (objectOf (point), [&] (const auto& p)
        {
            if (p.name == positionKey && positionValue == nullptr)
                positionValue = &p.value;
            else if (p.name == valueKey && givenValue == nullptr)
                givenValue = &p.value;
        });

        const juce::var* millisValue = nullptr;
        const juce::var* ticksValue = nullptr;
        forEachProperty (positionValue != nullptr ? objectOf (*positionValue) : nullptr, [&] (const auto& p)
        {
            if (p.name == millisKey && millisValue == nullptr)
                millisValue = &p.value;
            else if (p.name == ticksKey && ticksValue == nullptr)
                ticksValue = &p.value;
        });

        LanePoint read;
        if (const auto millis = millisValue != nullptr ? numberOf (*millisValue) : std::nullopt)
        {
            read.millis = *millis;
            read.hasMillis = true;
        }
        else
        {
            read.ticks = (ticksValue != nullptr ? numberOf (*ticksValue) : std::nullopt).value_or (0.0);
        }

        read.value = (givenValue != nullptr ? numberOf (*givenValue) : std::nullopt).value_or (0.0);
        result.push_back (read);
    }

    return result;
}

std::vector<audioengine::AutomationPoint> curvePointsOf (const std::vector<LanePoint>& points, const PointConversion& conversion)
{
    std::vector<audioengine::AutomationPoint> result;
    result.reserve (points.size());

    for (const auto& point : points)
    {
        const auto seconds = point.hasMillis ? point.millis / 1000.0 : conversion.secondsOfTicks (point.ticks);
        auto value = conversion.decibels ? gain::faderPositionForDecibels (point.value) : static_cast<float> (point.value);

        // Values outside the parameter's range would reach the audio side unlimited:
        // curve values never pass the parameter's own clamp.
        if (! std::isfinite (seconds) || std::isnan (value))
            continue;

        value = conversion.valueRange.clipValue (value);
        result.push_back ({ seconds, value, 0.0f });
    }

    // A lane comes in time order: the sort (and its buffer) only for one that does not.
    const auto earlier = [] (const auto& a, const auto& b) { return a.time < b.time; };
    if (! std::is_sorted (result.begin(), result.end(), earlier))
        std::stable_sort (result.begin(), result.end(), earlier);
    return result;
}

std::vector<audioengine::AutomationPoint> curvePointsOf (const juce::var& points, const PointConversion& conversion)
{
    return curvePointsOf (lanePointsOf (points), conversion);
}

std::vector<audioengine::AutomationPoint> expandSteps (const std::vector<audioengine::AutomationPoint>& points)
{
    std::vector<audioengine::AutomationPoint> result;
    result.reserve (points.size() * 2);

    for (size_t i = 0; i < points.size(); ++i)
    {
        // A NaN compares unequal, so it counts as a change.
        if (i > 0 && ! (points[i].value == points[i - 1].value))
            result.push_back ({ points[i].time, points[i - 1].value, 0.0f });

        result.push_back (points[i]);
    }

    return result;
}

CurveDifference differenceOf (const std::vector<audioengine::AutomationPoint>& current,
                              const std::vector<audioengine::AutomationPoint>& wanted)
{
    CurveDifference d;
    const auto shorter = std::min (current.size(), wanted.size());

    while (d.prefix < shorter && isKept (current[d.prefix], wanted[d.prefix]))
        ++d.prefix;

    while (d.prefix + d.suffix < shorter
           && isKept (current[current.size() - 1 - d.suffix], wanted[wanted.size() - 1 - d.suffix]))
        ++d.suffix;

    // A point added at the time of the first kept one would land behind it.
    if (wanted.size() > d.prefix + d.suffix)
        while (d.suffix > 0 && ! (wanted[wanted.size() - d.suffix - 1].time < current[current.size() - d.suffix].time))
            --d.suffix;

    return d;
}

void writeByDifference (audioengine::AutomationCurve& curve, const std::vector<audioengine::AutomationPoint>& current,
                        const std::vector<audioengine::AutomationPoint>& wanted)
{
    const auto d = differenceOf (current, wanted);

    // The curve's element holds its points as its children, in order: removing by child
    // index spares a walk over the children for every point.
    if (auto state = curve.getState(); state.isValid())
        for (auto i = current.size() - d.suffix; i-- > d.prefix;)
            state.removeChild (static_cast<int> (i), nullptr);

    for (auto i = d.prefix; i < wanted.size() - d.suffix; ++i)
        curve.addPoint (wanted[i].time, wanted[i].value, 0.0f, nullptr);
}
} // namespace lanes

//==============================================================================
namespace
{
using namespace trackstate;

bool isStepLane (const juce::var& target)
{
    const auto kind = target.getProperty ("valueKind", {});
    return kind.isString() && (kind.toString() == "boolean" || kind.toString() == "choice");
}

/** The target's "channelIndex": 1 names the right channel's pan, anything else the left. */
bool namesRightChannel (const juce::var& target)
{
    const auto index = target.getProperty ("channelIndex", {});
    return (index.isInt() || index.isInt64() || index.isDouble()) && static_cast<double> (index) == 1.0;
}

bool isGainTarget (const juce::var& target)
{
    const auto type = lanes::textProperty (target, "type");
    const auto parameter = lanes::textProperty (target, "parameterId");
    return (type == "TRACK" && parameter == "volume") || (type == "SEND" && parameter == "level");
}

audioengine::AutomatableParameter::Ptr pluginParameter (audioengine::Plugin* plugin, const juce::String& id)
{
    return plugin != nullptr ? plugin->getAutomatableParameterByID (id) : nullptr;
}
} // namespace

audioengine::AuxSendPlugin* EngineManager::findSendByAppId (const juce::String& sendId) const
{
    if (edit == nullptr || sendId.isEmpty())
        return nullptr;

    for (auto* track : audioengine::getAudioTracks (*edit))
        for (auto* plugin : track->pluginList)
            if (auto* send = dynamic_cast<audioengine::AuxSendPlugin*> (plugin))
                if (send->state[sendstate::qmAppSendId].toString() == sendId)
                    return send;

    return nullptr;
}

audioengine::AutomatableParameter::Ptr EngineManager::resolveLaneParameter (const juce::var& lane)
{
    const auto target = lane.getProperty ("target", {});
    if (edit == nullptr || ! lane.isObject() || ! target.isObject())
        return nullptr;

    const auto type = lanes::textProperty (target, "type");
    const auto parameterId = lanes::textProperty (target, "parameterId");

    if (type == "TRACK")
    {
        const auto trackId = lanes::getLaneTrackId (lane);

        if (isMasterTrackId (trackId))
        {
            const auto master = edit->getMasterVolumePlugin();
            return parameterId == "volume" && master != nullptr ? master->volParam : nullptr;
        }

        auto* track = findTrackById (trackId);
        auto* volume = track != nullptr ? track->getVolumePlugin() : nullptr;
        if (volume == nullptr)
            return nullptr;

        if (parameterId == "volume")
            return volume->volParam;

        if (parameterId == "pan")
        {
            if (auto* channelPan = ensureChannelPanPlugin (*track, false))
                return pluginParameter (channelPan, namesRightChannel (target) ? "panR" : "panL");

            return volume->panParam;
        }

        if (parameterId == "mute")
            return pluginParameter (ensureChannelPanPlugin (*track, true), "trackMute");

        return nullptr;
    }

    if (type == "SEND")
    {
        auto* send = findSendByAppId (lanes::textProperty (target, "sendId"));
        if (send == nullptr)
            return nullptr;

        if (parameterId == "level")
            return send->gainParam;
        if (parameterId == "mute")
            return send->muteParam;
        if (parameterId == "pan")
            return namesRightChannel (target) ? send->panRParam : send->panLParam;

        return nullptr;
    }

    if (type == "INSERT")
    {
        const auto insertId = lanes::textProperty (target, "insertId");
        if (insertId.isEmpty())
            return nullptr;

        // Master inserts are automated too.
        for (auto* host : InsertHost::allHosts (*edit))
            for (auto* plugin : host->pluginList)
                if (plugin->state[insertprops::appInsertId].toString() == insertId)
                    return plugin->getAutomatableParameterByID (parameterId);
    }

    return nullptr;
}

void EngineManager::setCurveBypass (audioengine::AutomationCurve& curve, bool bypassed)
{
    // A curve never written has no element to hold the flag, and no points to bypass.
    if (curve.getState().isValid() && curve.bypass.get() != bypassed)
        curve.bypass = bypassed;
}

std::optional<juce::String> EngineManager::automationModeOfKey (const juce::String& key) const
{
    if (key == "master")
        return automationSuspended ? juce::String ("off") : masterAutomationMode;

    auto* track = findTrackByNativeKey (key);
    if (track == nullptr)
        return std::nullopt;

    return automationSuspended ? juce::String ("off") : track->state.getProperty (qmAutomationMode, "read").toString();
}

void EngineManager::applyLaneToCurveOnly (const juce::var& lane)
{
    if (edit == nullptr)
        return;

    const auto parameter = resolveLaneParameter (lane);
    if (parameter == nullptr)
        return;

    const auto mode = automationModeOfLane (lane);
    const auto target = lane.getProperty ("target", {});
    auto& curve = parameter->getCurve();
    const auto position = edit->getTransport().getPosition();

    // The points as last published: every change outside a batch publishes at once, so
    // they are the curve's own, without a walk over its element.
    const auto current = curve.getSnapshot();

    {
        // One publication for the whole edit of the curve, however many points change.
        const audioengine::AutomationCurve::ScopedPublicationBatch batch (curve);

        if (mode == "off" || ! lanes::laneHasPointsAndPlays (lane))
        {
            // The parameter keeps the value it has.
            setCurveBypass (curve, false);
            curve.clear();
            return;
        }

        if (lanes::textProperty (target, "type") == "SEND" && lanes::textProperty (target, "parameterId") == "pan")
        {
            auto* send = findSendByAppId (lanes::textProperty (target, "sendId"));
            if (send != nullptr && static_cast<bool> (send->state.getProperty (sendstate::qmSendFollowMainPan, false)))
            {
                // The send's pans follow the track's pan instead.
                setCurveBypass (curve, false);
                curve.clear();
                parameter->updateToFollowCurve (position);
                return;
            }
        }

        lanes::PointConversion conversion;
        conversion.secondsOfTicks = [this] (double ticks) { return ticksToTime (ticks).inSeconds(); };
        conversion.decibels = isGainTarget (target);
        conversion.valueRange = parameter->getValueRange().getRange();

        const auto* stored = trackAutomationLanes.pointsOf (lane);
        auto points = stored != nullptr ? lanes::curvePointsOf (*stored, conversion)
                                        : lanes::curvePointsOf (lane.getProperty ("points", {}), conversion);
        if (isStepLane (target))
            points = lanes::expandSteps (points);

        lanes::writeByDifference (curve, current->points, points);

        const auto preview = writePreviewValues.find (lanes::getLaneId (lane));
        const auto previewing = preview != writePreviewValues.end();
        setCurveBypass (curve, previewing);

        if (previewing)
        {
            const auto wanted = conversion.valueRange.clipValue (conversion.decibels ? gain::faderPositionForDecibels (preview->second)
                                                                                      : static_cast<float> (preview->second));
            if (parameter->getCurrentValue() != wanted)
                parameter->setParameter (wanted, juce::sendNotification);
        }
    }

    parameter->updateToFollowCurve (position);
}
} // namespace quillmoor
