/*
 * Adapts the engine's render call to processBlock and supplies what processors need around it:
 * parameters, MIDI, tempo and LFO phase. initialise records the sample rate and block size that
 * applyToBuffer depends on; until it has succeeded, buffers pass through untouched. applyToBuffer
 * sets the block's time range, transport flag and key pointers before it hands over audio, and the
 * tempo and phase methods read that shared state, so their answers belong to the block or chunk in
 * progress. Float parameters live both in the engine's list and in the state tree, tied together
 * by a cached value.
 */
#include "plugins/QuillmoorPlugin.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <algorithm>
#include <thread>
#include <cmath>
#include <mutex>

namespace quillmoor
{
namespace
{
/** Ids that belong to the program's own bookkeeping on a plug-in element. */
bool isProgramProperty (const juce::String& id)
{
    // A prefix test, so any id that merely begins with one of these is reserved as well.
    return id.startsWith ("qm") || id.startsWith ("quillmoor");
}
} // namespace

QuillmoorPlugin::QuillmoorPlugin (const audioengine::PluginCreationInfo& info) : Plugin (info)
{
    // collectBlockMidi stops adding at this same limit, so its list never has to grow while
    // rendering.
    blockMidi.reserve (static_cast<size_t> (maxBlockMidiEvents));
}

QuillmoorPlugin::~QuillmoorPlugin()
{
    notifyListenersOfDeletion();

    // No parameter may refer to a cached value while either is destroyed.
    for (auto& entry : floatParams)
        if (entry.second.parameter != nullptr)
            entry.second.parameter->detachFromCurrentValue();
}

//==============================================================================
void QuillmoorPlugin::initialise (const audioengine::PluginInitialisationInfo& info)
{
    isPrepared = false;
    currentSampleRate = info.sampleRate;
    currentBlockSize = info.blockSizeSamples;
    firstBlockPending = true;
    prepareToPlay (currentSampleRate, currentBlockSize);
    // Set only after prepareToPlay has returned. A block size of 0 must not count as prepared: the
    // chunk loop in applyToBuffer steps by it and would never advance.
    isPrepared = info.sampleRate > 0.0 && info.blockSizeSamples > 0;
}

void QuillmoorPlugin::deinitialise()
{
    isPrepared = false;
    releaseResources();
}

void QuillmoorPlugin::setRunningFrom (audioengine::TimeRange range, const audioengine::PluginRenderContext& context) noexcept
{
    blockTimeRange = range;
    // An empty time range counts as stopped even if the context says it is playing, which makes
    // synced LFOs run free.
    transportRunning = range.getEnd() > range.getStart() && (context.isPlaying || context.isRendering);
}

void QuillmoorPlugin::applyToBuffer (const audioengine::PluginRenderContext& context)
{
    auto* dest = context.destBuffer;
    const int n = context.bufferNumSamples;

    if (dest == nullptr || n <= 0 || currentSampleRate <= 0.0 || ! isPrepared)
        return;

    const int start = context.bufferStartSample;
    const auto kinds = telemetryKinds.load (std::memory_order_relaxed);
    setRunningFrom (context.editTime, context);

    if ((kinds & levelsKind) != 0 && (context.isPlaying || context.isRendering))
        telemetryTransportRunning.store (true, std::memory_order_relaxed);

    const int channels = dest->getNumChannels();
    const int mainChannels = std::min (channels, 2);

    numKeyChannels = 0;
    keyChannels = {};

    if (externalKeyParam != nullptr && channels > 1)
    {
        // Channels from the third on are the key: 3 channels give one key channel, 4 or more give
        // two, and 2 give none.
        numKeyChannels = std::max (0, std::min (channels, 4) - 2);

        for (int i = 0; i < numKeyChannels; ++i)
            keyChannels[static_cast<size_t> (i)] = dest->getReadPointer (2 + i, start);
    }

    if (n <= currentBlockSize)
    {
        // The buffer is passed on directly only when it is exactly what processBlock expects:
        // starting at sample 0, no longer than the block and without key channels. Otherwise a
        // view narrows it.
        if (start == 0 && n == dest->getNumSamples() && channels < 3)
            processTapped (*dest, n, kinds);
        else
            processView (*dest, mainChannels, start, n, kinds);

        return;
    }

    // Longer than announced: chunks no longer than the prepared block, each with its share
    // of the block's edit time.
    const auto t0 = context.editTime.getStart().inSeconds();
    const auto t1 = context.editTime.getEnd().inSeconds();

    for (int offset = 0; offset < n; offset += currentBlockSize)
    {
        // With 1200 samples and a prepared size of 512 the chunks are 512, 512 and 176 long, and
        // the second covers 512/1200 to 1024/1200 of the edit time.
        const int length = std::min (n - offset, currentBlockSize);
        const auto from = t0 + (static_cast<double> (offset) / n) * (t1 - t0);
        const auto to = t0 + (static_cast<double> (offset + length) / n) * (t1 - t0);
        // Set for each chunk, so tempo and LFO phase are taken at the chunk's own start rather
        // than the block's.
        setRunningFrom ({ audioengine::TimePosition::fromSeconds (from), audioengine::TimePosition::fromSeconds (to) }, context);

        processView (*dest, mainChannels, start + offset, length, kinds);

        // The key pointers move along with the audio, keeping key sample 0 aligned with the
        // chunk's sample 0.
        for (int i = 0; i < numKeyChannels; ++i)
            keyChannels[static_cast<size_t> (i)] += length;
    }

    // Once the chunks are done, the reported range is that of the whole block again.
    blockTimeRange = context.editTime;
}

void QuillmoorPlugin::processView (juce::AudioBuffer<float>& dest, int mainChannels, int start, int numSamples, std::uint32_t kinds)
{
    // A non-owning view on the stack: the buffer keeps its channel pointers inline.
    std::array<float*, 2> channels {};

    for (int c = 0; c < mainChannels; ++c)
        channels[static_cast<size_t> (c)] = dest.getWritePointer (c, start);

    juce::AudioBuffer<float> view (channels.data(), mainChannels, numSamples);
    processTapped (view, numSamples, kinds);
}


void QuillmoorPlugin::getChannelNames (juce::StringArray* inputs, juce::StringArray* outputs)
{
    getLeftRightChannelNames (inputs);
    getLeftRightChannelNames (outputs);

    if (inputs != nullptr && externalKeyParam != nullptr)
        inputs->addArray ({ "Key Left", "Key Right" });
}

void QuillmoorPlugin::restorePluginStateFromValueTree (const juce::ValueTree& tree)
{
    for (auto& [id, info] : floatParams)
    {
        const juce::Identifier property (id);

        if (! tree.hasProperty (property) || info.cachedValue == nullptr)
            continue;

        const auto value = static_cast<float> (static_cast<double> (tree[property]));

        // An equal value is still written when the state lacks the property: the cached value then
        // only reports its default, and the restored value should exist in the tree.
        if (value == info.cachedValue->get() && state.hasProperty (property))
            continue;

        *info.cachedValue = value;
        state.setProperty (property, static_cast<double> (value), nullptr);
    }
}

//==============================================================================
audioengine::AutomatableParameter* QuillmoorPlugin::addFloatParam (const juce::String& id, const juce::String& name, float min,
                                                                   float max, float defaultValue, float step)
{
    ParamInfo info;
    info.id = id;
    info.defaultValue = defaultValue;
    info.range = juce::NormalisableRange<float> (min, max, step);
    info.parameter = addParam (id, name, info.range);
    info.parameter->setDefaultValue (defaultValue);
    // Held on the heap so that its address stays the same when info moves into the map below; the
    // parameter is attached to it.
    info.cachedValue = std::make_unique<juce::CachedValue<float>> (state, juce::Identifier (id), getUndoManager(), defaultValue);
    info.parameter->attachToCurrentValue (*info.cachedValue);

    // Declaring an id again replaces its entry, which destroys the old cached value, so the old
    // parameter has to let go of it first.
    if (auto existing = floatParams.find (id); existing != floatParams.end() && existing->second.parameter != nullptr)
        existing->second.parameter->detachFromCurrentValue();

    // Taken before the move, which leaves info.parameter empty. The map entry keeps the parameter
    // alive for the returned pointer.
    auto* parameter = info.parameter.get();
    floatParams.insert_or_assign (id, std::move (info));
    return parameter;
}

void QuillmoorPlugin::addExternalKeyParam()
{
    // A step of 1 over 0 .. 1 makes this an on/off switch. Key channels and their names depend on
    // the parameter existing, not on its value.
    externalKeyParam = addFloatParam ("externalKey", "External Key", 0.0f, 1.0f, 0.0f, 1.0f);
}

void QuillmoorPlugin::addStringParam (const juce::String& id, const juce::String& defaultValue)
{
    // A plug-in built from a saved tree keeps its saved text: the default only fills a gap.
    if (const juce::Identifier property (id); ! state.hasProperty (property))
        state.setProperty (property, defaultValue, nullptr);

    stringParamDefaults.insert_or_assign (id.toStdString(), defaultValue);
    stringParamIds.addIfNotAlreadyThere (id);
}

juce::String QuillmoorPlugin::getStringParamValue (const juce::String& id) const
{
    // An Identifier must not be built from an empty string, so this check comes first.
    if (id.isEmpty())
        return {};

    if (const juce::Identifier property (id); state.hasProperty (property))
        return state[property].toString();

    const auto found = stringParamDefaults.find (id.toStdString());
    return found != stringParamDefaults.end() ? found->second : juce::String();
}

bool QuillmoorPlugin::setUndeclaredParameter (const juce::String& id, const juce::var& value)
{
    if (id.isEmpty() || isProgramProperty (id) || audioengine::IDs::isEnginePluginProperty (juce::Identifier (id)))
        return false;

    // Declared text parameters may be written here too, but they are already listed in
    // stringParamIds.
    if (! stringParamIds.contains (id))
        undeclaredParamIds.addIfNotAlreadyThere (id);

    // Without an undo manager, the write is not an undoable step.
    state.setProperty (juce::Identifier (id), value, nullptr);
    return true;
}

float QuillmoorPlugin::readFloatParam (const juce::String& id) const
{
    const auto found = floatParams.find (id);
    return found != floatParams.end() && found->second.parameter != nullptr ? found->second.parameter->getCurrentValue() : 0.0f;
}

//==============================================================================
void QuillmoorPlugin::queueMidiMessage (const juce::MidiMessage& message)
{
    // Serialises the writers only; the render thread drains the queue through the two atomic
    // indices without taking this lock.
    const std::lock_guard lock (midiQueueLock);

    const auto write = midiQueueWrite.load (std::memory_order_relaxed);
    const auto next = (write + 1) % midiQueueSlots;

    // With write at 256 and read at 0, next wraps to 0 and the queue is full with 256 waiting. If
    // that slot were used too, a full queue would look empty. The acquire ensures the reader has
    // finished with a slot before it is reused.
    if (next == midiQueueRead.load (std::memory_order_acquire))
        return; // full: dropped

    midiQueue[static_cast<size_t> (write)] = message;
    // Released after the slot is filled, so a reader that sees the new index also sees the
    // message.
    midiQueueWrite.store (next, std::memory_order_release);
}

const std::vector<QuillmoorQueuedMidiEvent>& QuillmoorPlugin::collectBlockMidi (const audioengine::PluginRenderContext& context,
                                                                                 int numSamples)
{
    blockMidi.clear();
    const auto lastPosition = std::max (0, numSamples - 1);

    if (context.bufferForMidiMessages != nullptr)
    {
        for (const auto& message : *context.bufferForMidiMessages)
        {
            if (blockMidi.size() >= static_cast<size_t> (maxBlockMidiEvents))
                break;

            // Time stamps are seconds from the block start: 0.005 at 48 kHz gives sample 240.
            // Stamps outside the block are moved to its first or last sample.
            const auto position = static_cast<int> (
                std::clamp<double> (std::round (currentSampleRate * message.getTimeStamp()), 0.0, static_cast<double> (lastPosition)));
            blockMidi.push_back ({ position, message });
        }
    }

    auto read = midiQueueRead.load (std::memory_order_relaxed);
    const auto write = midiQueueWrite.load (std::memory_order_acquire);

    // Keeps advancing when the block is full, so surplus messages are discarded instead of
    // arriving late in the next block.
    for (; read != write; read = (read + 1) % midiQueueSlots)
        if (blockMidi.size() < static_cast<size_t> (maxBlockMidiEvents))
            blockMidi.push_back ({ 0, midiQueue[static_cast<size_t> (read)] });

    midiQueueRead.store (read, std::memory_order_release);

    // Ordered by position, keeping arrival order among equals: a note-off and the next
    // note-on of the same key at one sample must not swap. An insertion pass is stable,
    // allocates nothing and is linear on the nearly sorted list a block brings.
    for (size_t i = 1; i < blockMidi.size(); ++i)
    {
        if (blockMidi[i - 1].samplePosition <= blockMidi[i].samplePosition)
            continue;

        auto moving = std::move (blockMidi[i]);
        auto j = i;

        // The strict comparison stops at an equal position, which preserves arrival order.
        // Positions 10, 40, 0 become 0, 10, 40, as when a queued message follows the context's
        // own.
        for (; j > 0 && blockMidi[j - 1].samplePosition > moving.samplePosition; --j)
            blockMidi[j] = std::move (blockMidi[j - 1]);

        blockMidi[j] = std::move (moving);
    }

    return blockMidi;
}

//==============================================================================
QuillmoorPlugin::TempoAtBlock QuillmoorPlugin::tempoAtBlockStart() const
{
    const auto t = blockTimeRange.getStart().inSeconds();
    const auto& tempo = edit.tempoSequence;

    const auto lookUp = [t] (const audioengine::TempoMap& map)
    {
        TempoAtBlock found;
        const auto& sections = map.getSections();

        if (sections.empty())
            return found;

        const auto& section = map.sectionAtTime (t);
        found.bpm = section.bpm;
        // Beats at the section start plus those elapsed since: a section starting at beat 8 and 4
        // s with 90 bpm gives 8 + 2 * 1.5 = 11 at 6 s.
        found.beats = section.startBeat + (t - section.startTime) * (section.bpm / 60.0);
        found.hasTempoChanges = std::any_of (sections.begin(), sections.end(), [] (const auto& s) { return s.startTime > 0.0; });
        return found;
    };

    // JUCE asks the message manager under a mutex; the id kept at construction does not lock.
    if (std::this_thread::get_id() == messageThreadId)
    {
        // Brings the map up to date before it is read; the render thread does no such update and
        // takes the published map as it is.
        tempo.updateTempoDataIfNeeded();

        if (const auto map = tempo.getTempoMap())
            return lookUp (*map);

        return {};
    }

    // Render thread: the graph holds a snapshot read section for the whole block.
    if (const auto* map = tempo.getPublishedTempoMap())
        return lookUp (*map);

    return {};
}

double QuillmoorPlugin::blockTempoBpm() const
{
    // A tempo of zero or less would be useless as a divisor for callers, so it becomes 120.
    const auto bpm = tempoAtBlockStart().bpm;
    return bpm > 0.0 ? bpm : 120.0;
}

QuillmoorPlugin::SyncedPhase QuillmoorPlugin::syncedLfoPhase (int numSamples, double cycleBeats)
{
    const auto tempo = tempoAtBlockStart();
    // The lower bounds keep the divisions finite. At 120 bpm, 48 kHz and a cycle of 1 beat, the
    // rate below is 1/24000, or one cycle every 24000 samples.
    const auto bpm = std::max (tempo.bpm, 1.0e-6);
    const auto cycle = std::max (cycleBeats, 1.0e-6);

    SyncedPhase phase;
    phase.cyclesPerSample = bpm / (cycle * 60.0 * currentSampleRate);

    if (! transportRunning)
    {
        // While stopped, each call moves the counter on, so a second call in the same block would
        // skip ahead by numSamples.
        phase.startSample = freeRunningSample;
        freeRunningSample += numSamples;
        return phase;
    }

    phase.startSample = std::llround (currentSampleRate * blockTimeRange.getStart().inSeconds());

    // A single rate cannot describe earlier tempos, so the offset makes up the difference. At beat
    // 11 and 6 s with 90 bpm, 48 kHz and a 4-beat cycle, the phase should be 2.75; 288000 samples
    // at the current rate give 2.25, so the offset is 0.5.
    if (tempo.hasTempoChanges)
        phase.phaseOffset = tempo.beats / cycle - static_cast<double> (phase.startSample) * phase.cyclesPerSample;

    // When the transport stops, free running carries on from the sample after this block.
    freeRunningSample = phase.startSample + numSamples;
    return phase;
}
} // namespace quillmoor
