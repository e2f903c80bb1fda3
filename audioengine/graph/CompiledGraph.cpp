#include "audioengine/graph/CompiledGraph.h"
#include "audioengine/graph/GraphThreadPool.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "audioengine/model/VolumeFaderLaw.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <set>

namespace audioengine::graph
{
namespace
{
    constexpr int numOutputChannels = 2;
    constexpr int keyChannels = 4;
    constexpr int midiCapacity = 2048;

    /** A view of the first `numChannels` channels of a buffer; referring to existing data does
        not allocate for a handful of channels. */
    juce::AudioBuffer<float> channelView (juce::AudioBuffer<float>& b, int numChannels, int numSamples)
    {
        return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), std::min (numChannels, b.getNumChannels()), numSamples);
    }
}

//==============================================================================
/** The working buffers of one node: whatever a track (or the master) needs for itself while
    it runs, so nodes running at once share nothing. */
struct CompiledGraph::Buffers
{
    explicit Buffers (int blockSize) : scratch (keyChannels, blockSize), key (keyChannels, blockSize) {}

    juce::AudioBuffer<float> scratch, key;
};

struct CompiledGraph::BlockRunner : GraphSchedule::Runner
{
    explicit BlockRunner (CompiledGraph& g) : graph (g) {}

    void runNode (int node) noexcept override { graph.runNode (node, *context); }

    CompiledGraph& graph;
    const ProcessContext* context = nullptr;
};

struct CompiledGraph::Input
{
    int source = -1;
    bool silenced = false;
    DelayLine delay;
};

struct CompiledGraph::Stage
{
    StageDescription::Kind kind = StageDescription::Kind::plugin;
    Plugin::Ptr pluginRef;
    Plugin* plugin = nullptr;
    VolumeAndPanPlugin* volume = nullptr;     // volume plug-ins are applied by the graph
    AuxSendPlugin* send = nullptr;
    VolumeAndPanPlugin* sourceVolume = nullptr;
    AutomatableParameter::Ptr trackMute;

    int latency = 0;        // of the plug-in itself
    int timeOffset = 0;     // chain latency in front of the stage
    DelayLine preDelay;     // aligns the chain with a later bus or key

    bool clearInput = false, passMidi = false;

    int keySource = -1;
    bool takesKey = false;
    std::vector<PluginWire> wires;
    DelayLine keyDelay;

    int bus = -1;           // index into buses
    DelayLine busDelay;     // send: before the bus; return: the bus signal

    /** A send: what it adds to its bus this block. A return: the sends it sums, in
        processing order (those that ran before it). */
    juce::AudioBuffer<float> sendBuffer;
    std::vector<const Stage*> contributions;
    int ownerTrack = -1;    // the track whose chain holds the stage (-1: the master)

    bool hasPrevious = false;
    dsp::SendMatrix previous;
    float previousLeft = 1.0f, previousRight = 1.0f;

    /** Every parameter of the plug-in when the Edit reads automation. Each block loads the
        curve's current published points, so a running graph follows curve edits, and a lane
        that was cleared (or bypassed) stops writing at once. */
    struct Automated
    {
        AutomatableParameter::Ptr param;
        const AutomationCurveSnapshot* points = nullptr;   // this block's, null when inactive
    };

    std::vector<Automated> automation;

    /** Audio thread: loads this block's curve points; returns true when any curve drives. */
    bool loadAutomation() noexcept
    {
        bool any = false;

        for (auto& a : automation)
        {
            const auto* points = a.param->getCurve().getPublishedSnapshot();
            a.points = (points != nullptr && ! points->bypassed && ! points->points.empty()) ? points : nullptr;
            any = any || a.points != nullptr;
        }

        return any;
    }

    void applyAutomation (double time) noexcept
    {
        for (auto& a : automation)
            if (a.points != nullptr)
                a.param->setValueFromAutomation (a.points->valueAt (time, a.param->getCurrentValue()));
    }

    /** Made once: channel sets allocate when they are created. */
    PluginRenderContext context;
    juce::AudioChannelSet monoLayout = juce::AudioChannelSet::mono(),
                          stereoLayout = juce::AudioChannelSet::stereo(),
                          keyLayout = juce::AudioChannelSet::discreteChannels (keyChannels);
};

struct CompiledGraph::Track
{
    int index = 0;
    bool mono = false, silent = false;
    int destination = TrackDescription::toMaster;
    juce::AudioBuffer<float> buffer;
    MidiMessageArray midi { midiCapacity };
    std::vector<WaveClipPlayer> clips;
    juce::AudioBuffer<float> clipScratch;   // the clips' samples on their way, one clip at a time
    std::unique_ptr<MidiPlayer> midiPlayer;
    /** Notes the graph this one replaced left sounding on the track, until its next block;
        set too (with no notes) when that graph's MIDI player was playing. */
    MidiPlayer::HeldNotes inheritedNotes {};
    bool hasInheritedNotes = false;
    AudioTrack* liveMidiSource = nullptr;   // live graphs: keyboard notes, panic
    const audioengine::Track* model = nullptr;   // live graphs: content muted while recording
    std::vector<std::shared_ptr<const LiveInputTap>> liveInputs;
    std::vector<int> monitoredTracks;
    std::shared_ptr<LiveInputTap> outputTap;
    bool clipsSilencedByInput = false;
    std::vector<Input> inputs;
    std::vector<std::unique_ptr<Stage>> stages;
    int inputLatency = 0, outputLatency = 0;
    std::unique_ptr<Buffers> work;
};

struct CompiledGraph::Bus
{
    int number = 0;
    int latency = 0;
};

//==============================================================================
CompiledGraph::CompiledGraph (GraphDescription d)
    : description (std::move (d)),
      sampleRate (description.sampleRate),
      blockSize (std::max (1, description.blockSize)),
      forRendering (description.forRendering),
      masterBuffer (numOutputChannels, blockSize),
      masterWork (std::make_unique<Buffers> (blockSize)),
      blockRunner (std::make_unique<BlockRunner> (*this))
{
    const auto numTracks = (int) description.tracks.size();
    std::map<int, int> busIndexByNumber;

    auto busFor = [&] (int number)
    {
        auto [it, added] = busIndexByNumber.emplace (number, (int) buses.size());

        if (added)
        {
            auto bus = std::make_unique<Bus>();
            bus->number = number;
            buses.push_back (std::move (bus));
        }

        return it->second;
    };

    auto makeStage = [&] (const StageDescription& sd)
    {
        auto s = std::make_unique<Stage>();
        s->kind = sd.kind;
        s->pluginRef = sd.plugin;
        s->plugin = sd.plugin.get();

        if (s->plugin == nullptr)
            return s;

        s->volume = dynamic_cast<VolumeAndPanPlugin*> (s->plugin);
        s->send = dynamic_cast<AuxSendPlugin*> (s->plugin);
        s->sourceVolume = dynamic_cast<VolumeAndPanPlugin*> (sd.sourceVolume.get());
        s->trackMute = sd.trackMuteParam;
        s->clearInput = ! s->plugin->takesAudioInput();
        s->passMidi = s->plugin->takesMidiInput() || s->plugin->isSynth();
        s->keySource = juce::isPositiveAndBelow (sd.keySourceTrack, numTracks) ? sd.keySourceTrack : -1;
        s->takesKey = sd.takesKeyInput;
        s->wires = sd.wires;

        // A layout of discrete channels keeps its bits on the heap: given once here, the
        // audio side's copy of the same layout reuses that storage and allocates nothing.
        if (s->takesKey)
            s->context.destBufferChannels = s->keyLayout;

        if (sd.kind != StageDescription::Kind::plugin)
            s->bus = busFor (sd.busNumber);

        if (sd.kind == StageDescription::Kind::auxSend)
        {
            s->sendBuffer.setSize (numOutputChannels, blockSize);
            s->sendBuffer.clear();
        }

        if (description.followAutomation)
            for (auto* p : s->plugin->getAutomatableParameters())
                s->automation.push_back ({ p, nullptr });
        return s;
    };

    for (int i = 0; i < numTracks; ++i)
    {
        const auto& td = description.tracks[(size_t) i];
        auto t = std::make_unique<Track>();
        t->index = i;
        t->mono = td.mono;
        t->silent = td.silent;
        t->destination = (td.destination >= 0 && td.destination < numTracks && td.destination != i)
                             ? td.destination
                             : (td.destination == TrackDescription::toNothing ? TrackDescription::toNothing
                                                                               : TrackDescription::toMaster);
        t->buffer.setSize (numOutputChannels, blockSize);
        t->buffer.clear();
        t->work = std::make_unique<Buffers> (blockSize);

        t->clips.reserve (td.clips.size());
        for (const auto& c : td.clips)
            t->clips.emplace_back (c, sampleRate);
        if (! td.clips.empty())
            t->clipScratch.setSize (std::max (1, td.mono ? 1 : numOutputChannels), std::max (1, blockSize));

        if (! td.midi.empty())
            t->midiPlayer = std::make_unique<MidiPlayer> (td.midi, sampleRate, td.midiControllers);

        if (! forRendering)
        {
            t->liveMidiSource = dynamic_cast<AudioTrack*> (td.track.get());
            t->model = td.track.get();
            t->liveInputs = td.liveInputs;
            t->monitoredTracks = td.monitoredTracks;
            t->outputTap = td.outputTap;
            t->clipsSilencedByInput = td.clipsSilencedByInput;
        }

        for (const auto& sd : td.stages)
        {
            t->stages.push_back (makeStage (sd));
            t->stages.back()->ownerTrack = i;
        }

        tracks.push_back (std::move (t));
    }

    for (const auto& sd : description.masterStages)
        if (sd.kind == StageDescription::Kind::plugin)
            masterStages.push_back (makeStage (sd));

    // Plug-ins are prepared before anything asks them for their latency.
    initialisePlugins();

    for (const auto& td : description.tracks)
        for (const auto& c : td.clips)
            audioSources = audioSources || c.source != nullptr || ! td.midi.empty();

    for (const auto& td : description.tracks)
        audioSources = audioSources || ! td.midi.empty();

    sortTracks();

    // Inputs: every track that outputs into another one, in processing order.
    for (auto i : order)
    {
        auto& source = *tracks[(size_t) i];

        if (source.silent)
            continue;

        const auto& silencedByDestination = source.destination >= 0
            ? description.tracks[(size_t) source.destination].silencedInputs
            : std::vector<int>();

        Input in;
        in.source = i;
        in.silenced = std::find (silencedByDestination.begin(), silencedByDestination.end(), i) != silencedByDestination.end();

        if (source.destination >= 0)
            tracks[(size_t) source.destination]->inputs.push_back (std::move (in));
        else if (source.destination == TrackDescription::toMaster)
            masterInputs.push_back (std::move (in));
    }

    // Track inputs heard by other tracks: the source's output feeds the listener too.
    for (auto i : order)
        for (auto source : tracks[(size_t) i]->monitoredTracks)
        {
            Input in;
            in.source = source;
            tracks[(size_t) i]->inputs.push_back (std::move (in));
        }

    computeLatencies();
    connectReturns();
    buildSchedule();

    for (auto& t : tracks)
        if (t->outputTap != nullptr)
            t->outputTap->latency = t->outputLatency;

    gainNow.assign ((size_t) numTracks, 1.0f);
    gainBefore.assign ((size_t) numTracks, 1.0f);
    updateAudibility();
    gainBefore = gainNow;
}

CompiledGraph::~CompiledGraph()
{
    for (auto* p : initialisedPlugins)
        p->baseClassDeinitialise();
}

bool CompiledGraph::hasPluginLatencyChanged() const
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (size_t i = 0; i < initialisedPlugins.size(); ++i)
        if (initialisedPlugins[i]->getLatencySeconds() != reportedLatencySeconds[i])
            return true;

    return false;
}

int CompiledGraph::getTrackOutputLatency (int trackIndex) const noexcept
{
    return juce::isPositiveAndBelow (trackIndex, (int) tracks.size()) ? tracks[(size_t) trackIndex]->outputLatency : 0;
}

//==============================================================================
void CompiledGraph::sortTracks()
{
    const auto numTracks = (int) tracks.size();

    // What every track has to wait for: its feeding tracks, the senders into buses it returns,
    // and its side-chain key sources.
    std::map<int, std::vector<int>> sendersByBus;
    for (int i = 0; i < numTracks; ++i)
        for (auto& s : tracks[(size_t) i]->stages)
            if (s->kind == StageDescription::Kind::auxSend)
                sendersByBus[s->bus].push_back (i);

    enum class Mark { none, visiting, done };
    std::vector<Mark> marks ((size_t) numTracks, Mark::none);

    auto nameOf = [this] (int i) { return description.tracks[(size_t) i].name; };

    std::function<void (int)> visit = [&] (int i)
    {
        marks[(size_t) i] = Mark::visiting;
        auto& t = *tracks[(size_t) i];

        auto dependsOn = [&] (int j) -> bool
        {
            if (j == i || marks[(size_t) j] == Mark::done)
                return true;

            if (marks[(size_t) j] == Mark::visiting)
            {
                brokenCycles.add (nameOf (j) + " -> " + nameOf (i));
                return false;
            }

            visit (j);
            return true;
        };

        for (int j = 0; j < numTracks; ++j)
            if (tracks[(size_t) j]->destination == i && ! dependsOn (j))
                tracks[(size_t) j]->destination = TrackDescription::toNothing;

        for (auto& s : t.stages)
        {
            if (s->kind == StageDescription::Kind::auxReturn)
                for (auto j : sendersByBus[s->bus])
                    if (j != i)
                        dependsOn (j);

            if (s->keySource >= 0 && ! dependsOn (s->keySource))
                s->keySource = -1;
        }

        auto& heard = t.monitoredTracks;
        heard.erase (std::remove_if (heard.begin(), heard.end(), [&] (int j) { return ! dependsOn (j); }), heard.end());

        marks[(size_t) i] = Mark::done;
        order.push_back (i);
    };

    for (int i = 0; i < numTracks; ++i)
        if (marks[(size_t) i] == Mark::none)
            visit (i);

    for (const auto& c : brokenCycles)
        juce::Logger::writeToLog ("Playback graph: routing cycle broken at " + c);
}

void CompiledGraph::computeLatencies()
{
    for (auto i : order)
    {
        auto& t = *tracks[(size_t) i];

        int lat = 0;
        for (auto& in : t.inputs)
            if (! skipsAlignment (*tracks[(size_t) in.source]))
                lat = std::max (lat, tracks[(size_t) in.source]->outputLatency);

        t.inputLatency = lat;

        for (auto& in : t.inputs)
            in.delay = DelayLine (numOutputChannels, alignmentDelay (*tracks[(size_t) in.source], lat));

        for (auto& s : t.stages)
        {
            switch (s->kind)
            {
                case StageDescription::Kind::plugin:
                    if (s->takesKey && s->keySource >= 0)
                    {
                        const auto keyLatency = tracks[(size_t) s->keySource]->outputLatency;

                        if (keyLatency > lat)
                        {
                            s->preDelay = DelayLine (numOutputChannels, keyLatency - lat);
                            lat = keyLatency;
                        }

                        s->keyDelay = DelayLine (numOutputChannels, lat - keyLatency);
                    }

                    s->timeOffset = lat;
                    lat += (s->plugin != nullptr && s->plugin->isEnabled()) ? s->latency : 0;
                    break;

                case StageDescription::Kind::auxSend:
                    s->timeOffset = lat;
                    buses[(size_t) s->bus]->latency = std::max (buses[(size_t) s->bus]->latency, lat);
                    break;

                case StageDescription::Kind::auxReturn:
                {
                    const auto busLatency = buses[(size_t) s->bus]->latency;

                    if (busLatency > lat)
                    {
                        s->preDelay = DelayLine (numOutputChannels, busLatency - lat);
                        lat = busLatency;
                    }

                    s->busDelay = DelayLine (numOutputChannels, lat - busLatency);
                    s->timeOffset = lat;
                    break;
                }
            }
        }

        t.outputLatency = lat;
    }

    // Sends wait for the slowest sender of their bus.
    for (auto& t : tracks)
        for (auto& s : t->stages)
            if (s->kind == StageDescription::Kind::auxSend)
                s->busDelay = DelayLine (numOutputChannels, buses[(size_t) s->bus]->latency - s->timeOffset);

    masterInputLatency = 0;
    for (auto& in : masterInputs)
        if (! skipsAlignment (*tracks[(size_t) in.source]))
            masterInputLatency = std::max (masterInputLatency, tracks[(size_t) in.source]->outputLatency);

    for (auto& in : masterInputs)
        in.delay = DelayLine (numOutputChannels, alignmentDelay (*tracks[(size_t) in.source], masterInputLatency));

    int lat = masterInputLatency;
    for (auto& s : masterStages)
    {
        s->timeOffset = lat;
        lat += (s->plugin != nullptr && s->plugin->isEnabled()) ? s->latency : 0;
    }

    totalLatency = lat;
}

void CompiledGraph::connectReturns()
{
    // A return hears the sends into its bus that run before it: those of earlier tracks (every
    // one of them a track it waits for) and those in front of it in its own chain. A send that
    // runs later (after the return in the same chain, or beyond a routing cycle broken above)
    // is not heard.
    for (size_t p = 0; p < order.size(); ++p)
    {
        auto& t = *tracks[(size_t) order[p]];

        for (size_t k = 0; k < t.stages.size(); ++k)
        {
            auto& ret = *t.stages[k];

            if (ret.kind != StageDescription::Kind::auxReturn)
                continue;

            ret.contributions.clear();

            for (size_t q = 0; q <= p; ++q)
            {
                const auto& chain = tracks[(size_t) order[q]]->stages;
                const auto end = q == p ? k : chain.size();

                for (size_t m = 0; m < end; ++m)
                    if (chain[m]->kind == StageDescription::Kind::auxSend && chain[m]->bus == ret.bus && chain[m]->plugin != nullptr)
                        ret.contributions.push_back (chain[m].get());
            }
        }
    }
}

void CompiledGraph::buildSchedule()
{
    const auto numTrackNodes = order.size();
    const auto masterNode = (int) numTrackNodes;
    std::vector<int> nodeOf (tracks.size(), 0);

    for (size_t p = 0; p < numTrackNodes; ++p)
        nodeOf[(size_t) order[p]] = (int) p;

    std::vector<std::vector<int>> waitsFor (numTrackNodes + 1);

    // A plug-in object on more than one chain runs for one of them at a time, in processing
    // order: each holder waits for the one before.
    std::map<const Plugin*, int> lastHolder;

    auto holds = [&] (int node, const Stage& s)
    {
        if (s.plugin == nullptr)
            return;

        auto [it, added] = lastHolder.emplace (s.plugin, node);

        if (! added && it->second != node)
        {
            waitsFor[(size_t) node].push_back (it->second);
            it->second = node;
        }
    };

    for (size_t p = 0; p < numTrackNodes; ++p)
    {
        const auto& t = *tracks[(size_t) order[p]];
        auto& waits = waitsFor[p];

        for (const auto& in : t.inputs)
            waits.push_back (nodeOf[(size_t) in.source]);

        for (const auto& s : t.stages)
        {
            if (s->keySource >= 0)
                waits.push_back (nodeOf[(size_t) s->keySource]);

            for (const auto* send : s->contributions)
                waits.push_back (nodeOf[(size_t) send->ownerTrack]);

            holds ((int) p, *s);
        }
    }

    for (const auto& in : masterInputs)
        waitsFor[(size_t) masterNode].push_back (nodeOf[(size_t) in.source]);

    for (const auto& s : masterStages)
        holds (masterNode, *s);

    schedule = GraphSchedule (waitsFor);
}

bool CompiledGraph::skipsAlignment (const Track& source) const noexcept
{
    // With low-latency monitoring a track that hears a live input is on time where paths
    // meet: it is not delayed for the others, and they are not delayed for it.
    return description.lowLatencyMonitoring && ! (source.liveInputs.empty() && source.monitoredTracks.empty());
}

int CompiledGraph::alignmentDelay (const Track& source, int latencyWherePathsMeet) const noexcept
{
    return skipsAlignment (source) ? 0 : latencyWherePathsMeet - source.outputLatency;
}

void CompiledGraph::initialisePlugins()
{
    const PluginInitialisationInfo info { TimePosition(), sampleRate, blockSize };
    std::set<Plugin*> seen;

    auto add = [&] (Stage& s)
    {
        if (s.plugin == nullptr)
            return;

        if (! seen.insert (s.plugin).second)
        {
            s.latency = s.kind == StageDescription::Kind::plugin ? std::max (0, s.plugin->getLatencySamples (sampleRate)) : 0;
            return;
        }

        s.plugin->baseClassInitialise (info);
        audioSources = audioSources || s.plugin->producesAudioWhenNoAudioInput();
        initialisedPlugins.push_back (s.plugin);
        reportedLatencySeconds.push_back (s.plugin->getLatencySeconds());
        s.latency = s.kind == StageDescription::Kind::plugin ? std::max (0, s.plugin->getLatencySamples (sampleRate)) : 0;

        if (s.plugin->isEnabled())
            if (const auto tail = s.plugin->getTailLength(); std::isfinite (tail) && tail > tailSeconds)
                tailSeconds = tail;
    };

    for (auto& t : tracks)
        for (auto& s : t->stages)
            add (*s);

    for (auto& s : masterStages)
        add (*s);

    // Gains computed once now are the "previous" values of the first block: no ramp.
    for (auto& t : tracks)
        for (auto& s : t->stages)
        {
            if (s->volume != nullptr)
            {
                const auto [l, r] = s->volume->getChannelGains (t->mono ? 1 : 2);
                s->previousLeft = l;
                s->previousRight = r;
            }
        }

    for (auto& s : masterStages)
        if (s->volume != nullptr)
            std::tie (s->previousLeft, s->previousRight) = s->volume->getChannelGains (2);
}

//==============================================================================
void CompiledGraph::updateAudibility() noexcept
{
    // Mute, solo and isolate are worked out on the message thread (Edit::updateMuteSoloStatuses)
    // into one flag per track; the graph only follows it.
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        const auto* track = description.tracks[i].track.get();
        gainNow[i] = (track == nullptr || track->isAudibleForPlayback()) ? 1.0f : 0.0f;
    }
}

void CompiledGraph::addInput (Input& in, juce::AudioBuffer<float>& dest, int num, Buffers& work) noexcept
{
    auto& scratch = work.scratch;
    const auto& source = tracks[(size_t) in.source]->buffer;

    for (int c = 0; c < numOutputChannels; ++c)
        scratch.copyFrom (c, 0, source, c, 0, num);

    auto view = channelView (scratch, numOutputChannels, num);
    in.delay.process (view, 0, num);

    const auto from = gainBefore[(size_t) in.source], to = gainNow[(size_t) in.source];

    if (in.silenced || (from == 0.0f && to == 0.0f))
        return;

    for (int c = 0; c < std::min (numOutputChannels, dest.getNumChannels()); ++c)
        dest.addFromWithRamp (c, 0, scratch.getReadPointer (c), num, from, to);
}

void CompiledGraph::addLiveInputs (Track& t, juce::AudioBuffer<float>& dest, int num) noexcept
{
    // A mono input feeds every channel of the track; a stereo one its two sides.
    for (auto& tap : t.liveInputs)
    {
        if (tap->frames.load (std::memory_order_relaxed) < liveInputOffset + num)
            continue;

        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.addFrom (c, 0, tap->buffer, std::min (c, tap->buffer.getNumChannels() - 1), liveInputOffset, num);
    }
}

void CompiledGraph::processStage (Stage& s, juce::AudioBuffer<float>& chain, MidiMessageArray* midi, int trackIndex,
                                  const ProcessContext& ctx, juce::int64 stageTime, Buffers& work) noexcept
{
    const auto num = ctx.numSamples;
    auto& scratch = work.scratch;
    auto& keyBuffer = work.key;

    if (s.plugin == nullptr)
        return;

    if (s.loadAutomation())
        s.applyAutomation ((double) stageTime / sampleRate);

    s.preDelay.process (chain, 0, num);

    auto& rc = s.context;
    rc.bufferForMidiMessages = nullptr;
    rc.bufferStartSample = 0;
    rc.bufferNumSamples = num;
    // At rest the edit time is empty at the playhead: plug-ins run their free-running parts only.
    const auto timeStart = TimePosition::fromSamples ((double) stageTime, sampleRate);
    rc.editTime = ctx.isPlaying ? TimeRange (timeStart, TimePosition::fromSamples ((double) (stageTime + num), sampleRate))
                                : TimeRange (timeStart, timeStart);
    rc.isPlaying = ctx.isPlaying;
    rc.isRendering = ctx.isRendering;

    switch (s.kind)
    {
        case StageDescription::Kind::plugin:
        {
            if (! s.plugin->isEnabled())
                return;

            if (s.volume != nullptr)
            {
                applyVolume (s, chain, chain.getNumChannels() == 1, stageTime, num, ctx);
                return;
            }

            rc.bufferForMidiMessages = s.passMidi ? midi : nullptr;

            if (s.takesKey)
            {
                keyBuffer.clear (0, num);

                for (int c = 0; c < chain.getNumChannels(); ++c)
                    keyBuffer.copyFrom (c, 0, chain, c, 0, num);

                // A mono track feeds both programme inputs, as it does a plug-in without a key.
                if (chain.getNumChannels() == 1)
                    keyBuffer.copyFrom (1, 0, chain, 0, 0, num);

                if (s.keySource >= 0)
                {
                    const auto& keyOut = tracks[(size_t) s.keySource]->buffer;

                    for (int c = 0; c < numOutputChannels; ++c)
                        scratch.copyFrom (c, 0, keyOut, c, 0, num);

                    auto view = channelView (scratch, numOutputChannels, num);
                    s.keyDelay.process (view, 0, num);

                    if (s.wires.empty())
                    {
                        keyBuffer.copyFrom (2, 0, scratch, 0, 0, num);
                        keyBuffer.copyFrom (3, 0, scratch, 1, 0, num);
                    }
                    else
                    {
                        // Wires pick from the four-channel source space: 0..1 the track,
                        // 2..3 the key. Destination channels named by a wire are rebuilt.
                        for (int c = 0; c < numOutputChannels; ++c)
                            scratch.copyFrom (2 + c, 0, scratch, c, 0, num);
                        for (int c = 0; c < numOutputChannels; ++c)
                            scratch.copyFrom (c, 0, keyBuffer, c, 0, num);

                        for (const auto& w : s.wires)
                            if (juce::isPositiveAndBelow (w.destChannelIndex, keyChannels))
                                keyBuffer.clear (w.destChannelIndex, 0, num);

                        for (const auto& w : s.wires)
                            if (juce::isPositiveAndBelow (w.destChannelIndex, keyChannels)
                                && juce::isPositiveAndBelow (w.sourceChannelIndex, keyChannels))
                                keyBuffer.addFrom (w.destChannelIndex, 0, scratch, w.sourceChannelIndex, 0, num);
                    }
                }

                auto view = channelView (keyBuffer, keyChannels, num);
                rc.destBuffer = &view;
                rc.destBufferChannels = s.keyLayout;
                s.plugin->applyToBuffer (rc);

                for (int c = 0; c < chain.getNumChannels(); ++c)
                    chain.copyFrom (c, 0, keyBuffer, c, 0, num);
                return;
            }

            if (s.clearInput)
                chain.clear (0, num);

            rc.destBuffer = &chain;
            rc.destBufferChannels = chain.getNumChannels() == 1 ? s.monoLayout : s.stereoLayout;
            s.plugin->applyToBuffer (rc);
            return;
        }

        case StageDescription::Kind::auxSend:
        {
            const auto& send = *s.send;
            const auto settings = send.getAudioSettings();   // one consistent set per block

            float g = 0.0f;
            const bool silenced = ! send.isEnabled()
                                  || gainNow[(size_t) trackIndex] == 0.0f
                                  || send.muteParam->getCurrentValue() >= 0.5f
                                  || (s.trackMute != nullptr && s.trackMute->getCurrentValue() >= 0.5f);

            if (! silenced)
            {
                g = volumeFaderPositionToGain (send.gainParam->getCurrentValue());

                if (settings.invertPhase)
                    g = -g;

                if (settings.followsFader && s.sourceVolume != nullptr)
                    g *= volumeFaderPositionToGain (s.sourceVolume->volParam->getCurrentValue());
            }

            const auto law = juce::jlimit (0, 2, settings.panLaw);
            const auto m = dsp::sendPanMatrix (law, settings.panDepthDb, send.panLParam->getCurrentValue(),
                                               send.panRParam->getCurrentValue()).scaled (g);
            const auto from = s.hasPrevious ? s.previous : m;
            s.previous = m;
            s.hasPrevious = true;

            for (int c = 0; c < chain.getNumChannels(); ++c)
                scratch.copyFrom (c, 0, chain, c, 0, num);

            auto view = channelView (scratch, chain.getNumChannels(), num);
            s.busDelay.process (view, 0, num);
            s.sendBuffer.clear (0, num);
            dsp::addThroughMatrix (scratch, chain.getNumChannels(), s.sendBuffer, numOutputChannels, 0, num, from, m);
            return;
        }

        case StageDescription::Kind::auxReturn:
        {
            // The bus is summed here, in the fixed order of its sends.
            scratch.clear (0, num);

            for (const auto* send : s.contributions)
                for (int c = 0; c < numOutputChannels; ++c)
                    scratch.addFrom (c, 0, send->sendBuffer, c, 0, num);

            auto view = channelView (scratch, numOutputChannels, num);
            s.busDelay.process (view, 0, num);

            if (! s.plugin->isEnabled())
                return;

            for (int c = 0; c < chain.getNumChannels(); ++c)
                chain.addFrom (c, 0, scratch, c, 0, num);
            return;
        }
    }
}

void CompiledGraph::applyVolume (Stage& s, juce::AudioBuffer<float>& chain, bool monoInput, juce::int64 stageTime,
                                 int num, const ProcessContext& ctx) noexcept
{
    // `chain` has two channels; with a mono input only the first carries the signal.
    if (chain.getNumChannels() < 2)
        return;

    const auto inputChannels = monoInput ? 1 : 2;

    if (monoInput)
        chain.copyFrom (1, 0, chain, 0, 0, num);

    if (! s.loadAutomation())
    {
        const auto [left, right] = s.volume->getChannelGains (inputChannels);
        chain.applyGainRamp (0, 0, num, s.previousLeft, left);
        chain.applyGainRamp (1, 0, num, s.previousRight, right);
        s.previousLeft = left;
        s.previousRight = right;
        return;
    }

    // Automated fader or pan: followed sample by sample, so a ramp is exact and a step lands
    // on its sample.
    // The stage's timeline runs through the loop like the players' (behind them by the
    // chain's latency): past the loop end it goes on at the loop start.
    auto* l = chain.getWritePointer (0);
    auto* r = chain.getWritePointer (1);
    const bool looped = ctx.loopEnd > ctx.loopStart;
    auto timeline = stageTime;

    for (int j = 0; j < num; ++j, ++timeline)
    {
        if (looped && timeline == ctx.loopEnd)
            timeline = ctx.loopStart;

        s.applyAutomation ((double) timeline / sampleRate);

        const auto [left, right] = s.volume->getChannelGains (inputChannels);
        l[j] *= left;
        r[j] *= right;
        s.previousLeft = left;
        s.previousRight = right;
    }
}

void CompiledGraph::takeOverFrom (PlaybackGraph& previous) noexcept
{
    auto* before = dynamic_cast<CompiledGraph*> (&previous);
    if (before == nullptr)
        return;

    for (auto& t : tracks)
    {
        const auto id = description.tracks[(size_t) t->index].id;

        for (auto& old : before->tracks)
        {
            if (before->description.tracks[(size_t) old->index].id != id)
                continue;

            auto held = old->hasInheritedNotes ? old->inheritedNotes : MidiPlayer::HeldNotes {};
            if (old->midiPlayer != nullptr)
                for (size_t ch = 0; ch < held.size(); ++ch)
                    held[ch] |= old->midiPlayer->getHeldNotes()[ch];

            // A track whose MIDI was playing continues rather than starts: no controller reset
            // in the middle of the music for an edit.
            t->inheritedNotes = held;
            t->hasInheritedNotes = old->hasInheritedNotes
                                   || std::any_of (held.begin(), held.end(), [] (const auto& notes) { return notes.any(); })
                                   || (old->midiPlayer != nullptr && old->midiPlayer->isRunning());
            break;
        }
    }
}

void CompiledGraph::playMidi (Track& t, const ProcessContext& ctx, juce::int64 clipTime, bool audible) noexcept
{
    if (t.hasInheritedNotes)
    {
        // The first block after a graph switch: the notes the previous graph started play on
        // only where this graph's own MIDI still holds them.
        t.hasInheritedNotes = false;
        if (audible && t.midiPlayer != nullptr)
            t.midiPlayer->continueFrom (t.inheritedNotes, clipTime, t.midi);
        else
            MidiPlayer::endNotes (t.inheritedNotes, t.midi);
    }

    if (t.midiPlayer == nullptr)
        return;

    if (audible)
        t.midiPlayer->addTo (t.midi, clipTime, ctx.numSamples);
    else
        t.midiPlayer->stop (t.midi);
}

void CompiledGraph::processTrack (Track& t, const ProcessContext& ctx) noexcept
{
    const auto num = ctx.numSamples;
    const auto clipTime = ctx.playerStart - t.inputLatency;

    t.buffer.clear (0, num);
    t.midi.clear();

    auto mono = channelView (t.buffer, 1, num);
    auto stereo = channelView (t.buffer, numOutputChannels, num);
    bool isMono = t.mono;

    // The transport loop as this track's players see it (they read behind by its latency).
    const PlayLoop loop { ctx.loopStart - t.inputLatency, ctx.loopEnd - t.inputLatency };

    // The track's own content is silent while an input is monitored alone on it, and while
    // a recording to it asks so.
    const bool contentMuted = t.clipsSilencedByInput
                              || (t.model != nullptr && t.model->contentsMutedWhileRecording.load (std::memory_order_relaxed));

    const bool audible = ctx.isPlaying && ! contentMuted;

    for (auto& clip : t.clips)
    {
        if (audible)
            clip.addTo (isMono ? mono : stereo, t.clipScratch, clipTime, num, loop);
        else
            clip.follow (clipTime, loop);
    }

    playMidi (t, ctx, clipTime, audible);

    if (t.liveMidiSource != nullptr)
    {
        // Live messages arrive stamped at the block start; clip events keep their order.
        t.liveMidiSource->drainLiveMidiMessages (t.midi);
        t.midi.sortByTimestamp();
    }

    for (auto& in : t.inputs)
        addInput (in, stereo, num, *t.work);

    addLiveInputs (t, isMono ? mono : stereo, num);

    for (auto& s : t.stages)
    {
        if (isMono && s->volume != nullptr && s->plugin->isEnabled())
        {
            // The fader pans the mono channel to both sides by the track's pan law.
            s->preDelay.process (mono, 0, num);
            applyVolume (*s, stereo, true, ctx.timelineBehindPlayers (s->timeOffset), num, ctx);
            isMono = false;
            continue;
        }

        processStage (*s, isMono ? mono : stereo, &t.midi, t.index, ctx, ctx.timelineBehindPlayers (s->timeOffset), *t.work);
    }

    if (isMono)
        t.buffer.copyFrom (1, 0, t.buffer, 0, 0, num);
}

bool CompiledGraph::isReadyToPlayFrom (const ProcessContext& ctx) noexcept
{
    for (auto& t : tracks)
    {
        // As processTrack places this track's players.
        const PlayLoop loop { ctx.loopStart - t->inputLatency, ctx.loopEnd - t->inputLatency };

        for (auto& clip : t->clips)
            if (! clip.isReadyToPlayFrom (ctx.playerStart - t->inputLatency, loop))
                return false;
    }

    return true;
}

void CompiledGraph::runNode (int node, const ProcessContext& ctx) noexcept
{
    if (node >= (int) order.size())
    {
        processMaster (ctx);
        return;
    }

    auto& t = *tracks[(size_t) order[(size_t) node]];
    const auto num = ctx.numSamples;
    processTrack (t, ctx);

    // The track's output as its track input (where a side-chain key is taken).
    if (auto* tap = t.outputTap.get(); tap != nullptr && liveInputOffset + num <= tap->buffer.getNumSamples())
    {
        for (int ch = 0; ch < tap->buffer.getNumChannels(); ++ch)
            tap->buffer.copyFrom (ch, liveInputOffset, t.buffer, std::min (ch, numOutputChannels - 1), 0, num);

        tap->frames.store (liveInputOffset + num, std::memory_order_relaxed);
    }
}

void CompiledGraph::processMaster (const ProcessContext& ctx) noexcept
{
    const auto num = ctx.numSamples;
    masterBuffer.clear (0, num);
    auto master = channelView (masterBuffer, numOutputChannels, num);

    for (auto& in : masterInputs)
        addInput (in, master, num, *masterWork);

    for (auto& s : masterStages)
        processStage (*s, master, &emptyMidi, -1, ctx, ctx.timelineBehindPlayers (s->timeOffset), *masterWork);
}

void CompiledGraph::process (const ProcessContext& ctx, juce::AudioBuffer<float>& output, int outputStart) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    // Workers read curves and tempo maps under this section too: they run only inside it.
    const SnapshotReadSection readingCurves;
    const auto num = std::min (ctx.numSamples, blockSize);

    if (num <= 0)
        return;

    auto c = ctx;
    c.numSamples = num;

    updateAudibility();
    liveInputOffset = outputStart;

    if (firstBlock)
    {
        gainBefore = gainNow;
        firstBlock = false;
    }

    blockRunner->context = &c;

    if (ctx.threadPool != nullptr)
    {
        ctx.threadPool->run (schedule, *blockRunner);
    }
    else
    {
        for (int node = 0; node < schedule.getNumNodes(); ++node)
            runNode (node, c);
    }

    blockRunner->context = nullptr;

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        if (ch < numOutputChannels)
            output.copyFrom (ch, outputStart, masterBuffer, ch, 0, num);
        else
            output.clear (ch, outputStart, num);
    }

    std::copy (gainNow.begin(), gainNow.end(), gainBefore.begin());
}
} // namespace audioengine::graph
