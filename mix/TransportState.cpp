// The transport state object the transport bar draws, the smaller copy plug-in windows
// get, and the count-in display that keeps the playhead on the record start while a
// recording counts in.
#include "engine/EngineManager.h"
#include "foundation/Json.h"

namespace quillmoor
{
namespace
{
constexpr int ticksPerBeat = 960;

/** {"ticks", "millis"} of a timeline position on a tempo map. */
juce::var timelinePosition (const audioengine::TempoMap& map, audioengine::TimePosition time)
{
    // At a steady 120 bpm, 2 seconds are 4 beats, which gives 3840 ticks and 2000 millis.
    return json::object ({ { "ticks", map.toBeats (time.inSeconds()) * ticksPerBeat }, { "millis", time.inSeconds() * 1000.0 } });
}

/** The device's buffer, rate and latencies, its names and the route it takes. */
juce::var deviceInfoOf (juce::AudioIODevice& device, const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                        const juce::String& requestedOutput)
{
    const auto bufferSize = device.getCurrentBufferSizeSamples();
    const auto rate = device.getCurrentSampleRate();
    const auto inputLatency = device.getInputLatencyInSamples();
    const auto outputLatency = device.getOutputLatencyInSamples();
    // Divides by the rate, so it may be called only when the rate is above zero, as the one use
    // below makes sure.
    const auto millisOf = [rate] (int samples) { return samples * 1000.0 / rate; };

    auto* info = new juce::DynamicObject();
    info->setProperty ("bufferSize", bufferSize);
    info->setProperty ("sampleRate", rate);
    info->setProperty ("inputLatencySamples", inputLatency);
    info->setProperty ("outputLatencySamples", outputLatency);

    // A device that reports no rate gets no millisecond entries, apart from recordAdjustmentMs,
    // which is then 0. Example: a buffer of 480 samples at 48000 Hz gives a bufferMs of 10.
    if (rate > 0)
    {
        info->setProperty ("bufferMs", static_cast<double> (bufferSize) / rate * 1000.0);
        info->setProperty ("inputLatencyMs", static_cast<double> (inputLatency) / rate * 1000.0);
        info->setProperty ("outputLatencyMs", static_cast<double> (outputLatency) / rate * 1000.0);
        info->setProperty ("roundTripMs", static_cast<double> (inputLatency + outputLatency) / rate * 1000.0);
    }

    info->setProperty ("deviceName", device.getName());
    info->setProperty ("inputDeviceName", setup.inputDeviceName);
    info->setProperty ("outputDeviceName", setup.outputDeviceName);
    // The device names serve as ids too, so the id and name entries are always equal.
    info->setProperty ("inputDeviceId", setup.inputDeviceName);
    info->setProperty ("outputDeviceId", setup.outputDeviceName);
    info->setProperty ("routeProfile", device.getTypeName());
    info->setProperty ("recordAdjustmentMs", rate > 0 ? millisOf (inputLatency + outputLatency) : 0.0);
    // True when no particular output was asked for or when the one in use is the one requested;
    // false tells the page that another device is in use.
    info->setProperty ("outputSelectionApplied", requestedOutput.isEmpty() || requestedOutput == setup.outputDeviceName);
    return juce::var (info);
}
} // namespace

//==============================================================================
void EngineManager::beginCountInDisplay (audioengine::TimePosition recordStart)
{
    // The pre-roll starts out as not seen, because the transport may still stand on the record
    // start when the first state is read.
    countInRecordStart = recordStart;
    countInRecordStartSet = true;
    countInDisplayActive = true;
    countInPreRollSeen = false;
}

// Pins the reported position to the record start: getTransportState cannot end a held display by
// itself, so it lasts until endCountInDisplay.
void EngineManager::holdCountInDisplayAt (audioengine::TimePosition recordStart)
{
    countInRecordStart = recordStart;
    countInRecordStartSet = true;
    countInDisplayActive = true;
    countInDisplayHeld = true;
}

// Clears all four flags, the hold included. The stored start time may stay, since it is read only
// while countInRecordStartSet is true.
void EngineManager::endCountInDisplay()
{
    countInRecordStartSet = false;
    countInDisplayActive = false;
    countInPreRollSeen = false;
    countInDisplayHeld = false;
}

//==============================================================================
juce::var EngineManager::getTransportState() const
{
    if (edit == nullptr)
        return {};

    const auto& transport = edit->getTransport();
    auto reported = transport.getPosition();
    bool countingIn = false;

    // While a recording counts in, the engine runs through the pre-roll before the record
    // start; the page keeps seeing the start until the transport has come back to it.
    if (countInDisplayActive && countInRecordStartSet)
    {
        const auto start = countInRecordStart;

        // Having been before the start once is what separates "not yet rolled back" from "count-in
        // finished", as both can show a position at or after the start.
        if (! countInPreRollSeen && reported < start)
            countInPreRollSeen = true;

        // With a start at 8 s, a reading of 8.0 before the pre-roll shows 8, a reading of 6.5
        // marks the pre-roll as seen and still shows 8, and a later reading of 8.1 ends the
        // display and is shown as it is.
        if (! countInPreRollSeen || countInDisplayHeld || reported < start)
        {
            reported = start;
            countingIn = true;
        }
        else
        {
            // Although the method is const, it ends the display here, so later calls report the
            // real position without testing again.
            countInRecordStartSet = false;
            countInDisplayActive = false;
        }
    }

    const auto map = edit->tempoSequence.getTempoMap();
    // Uses the reported position, so during a count-in the tempo and time signature are those at
    // the record start and not those of the pre-roll.
    const auto reportedBeats = map->toBeats (reported.inSeconds());
    const auto& timeSig = map->timeSigAtBeat (reportedBeats);
    auto& storage = engine.getPropertyStorage();

    auto* state = new juce::DynamicObject();
    state->setProperty ("isPlaying", transport.isPlaying());
    state->setProperty ("isRecording", transport.isRecording());
    state->setProperty ("isCountingIn", countingIn);
    state->setProperty ("position", timelinePosition (*map, reported));
    state->setProperty ("tempoBpm", map->sectionAtTime (reported.inSeconds()).bpm);
    state->setProperty ("ticksPerBeat", ticksPerBeat);
    state->setProperty ("metronomeEnabled", edit->isClickTrackEnabled());
    state->setProperty ("countInEnabled", static_cast<int> (storage.getProperty (audioengine::SettingID::countInMode, 0)) != 0);

    if (transport.looping.get())
    {
        const auto loop = transport.getLoopRange();
        state->setProperty ("loop", json::object ({ { "start", timelinePosition (*map, loop.getStart()) },
                                                    { "end", timelinePosition (*map, loop.getEnd()) } }));
    }
    else
    {
        // The key is present even without a loop, with a void value, whereas isWaitingForNote and
        // deviceInfo are left out when they do not apply.
        state->setProperty ("loop", juce::var());
    }

    state->setProperty ("timeSignature", json::object ({ { "numerator", timeSig.numerator }, { "denominator", timeSig.denominator } }));
    state->setProperty ("sampleRateMismatch", serializeSampleRateBlock());
    state->setProperty ("automationSuspended", automationSuspended);
    state->setProperty ("midiRecord", midiRecordSettings.toJson());

    if (waitingForNote)
        state->setProperty ("isWaitingForNote", true);

    auto& devices = engine.getDeviceManager().deviceManager;
    if (auto* device = devices.getCurrentAudioDevice())
        state->setProperty ("deviceInfo",
                            deviceInfoOf (*device, devices.getAudioDeviceSetup(), appSettings().getValue ("quillmoorRequestedOutputDevice")));

    return juce::var (state);
}

juce::var EngineManager::getPluginWindowTransportState (const juce::var& transportState, bool includePosition)
{
    const auto copied = [&transportState] (const char* key, const juce::var& fallback)
    {
        // Anything that is not an object, such as the void state returned without an Edit, gives
        // the fallback for every key, so plug-in windows still receive a complete set of values.
        const auto* object = transportState.getDynamicObject();
        return object != nullptr && object->hasProperty (key) ? object->getProperty (key) : fallback;
    };

    auto* subset = new juce::DynamicObject();
    subset->setProperty ("tempoBpm", copied ("tempoBpm", 120.0));
    subset->setProperty ("timeSignature", copied ("timeSignature", {}));
    subset->setProperty ("isPlaying", copied ("isPlaying", false));
    subset->setProperty ("isRecording", copied ("isRecording", false));
    subset->setProperty ("isCountingIn", copied ("isCountingIn", false));
    subset->setProperty ("ticksPerBeat", copied ("ticksPerBeat", ticksPerBeat));
    subset->setProperty ("automationSuspended", copied ("automationSuspended", false));

    // The position is left out entirely, not sent as void, when the caller does not want it.
    if (includePosition)
        subset->setProperty ("position", copied ("position", {}));

    return juce::var (subset);
}
} // namespace quillmoor
