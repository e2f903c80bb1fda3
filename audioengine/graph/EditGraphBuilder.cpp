/*
 * Turns an Edit into a runnable playback graph in two steps: describeEdit reads tracks, clips,
 * MIDI and plug-ins into a GraphDescription, and buildEditGraph hands that description to a
 * CompiledGraph. Tracks refer to each other by their index in the description, so the set of
 * included tracks is fixed first and every destination, key source and monitored track is resolved
 * against it. Gated inputs and mono layout are settled in later passes, because they depend on the
 * destinations of all the tracks. Live graphs also get a read-ahead stream for each readable wave
 * clip, and waitUntilReadyToPlay blocks until those streams are primed.
 */
#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/ClipTiming.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/graph/AudioSourceCache.h"
#include "audioengine/graph/StreamedClipReader.h"
#include "audioengine/live/WaveInputDeviceInstance.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <map>

namespace audioengine::graph
{
namespace
{
    // Decides by type name which plug-ins survive when usePlugins is off. A built-in stage that is
    // not listed here drops out of such graphs.
    bool isEngineStage (const juce::String& type)
    {
        return type == VolumeAndPanPlugin::xmlTypeName || type == "level"
            || type == AuxSendPlugin::xmlTypeName || type == AuxReturnPlugin::xmlTypeName;
    }

    // The first match in plug-in order wins; a track with no such parameter gives a null pointer,
    // which the send stage has to accept.
    AutomatableParameter::Ptr findTrackMuteParameter (const AudioTrack& track)
    {
        for (auto* p : track.getAllPlugins())
            if (auto param = p->getAutomatableParameterByID ("trackMute"))
                return param;

        return {};
    }

    /** Where a new clip stream starts reading: the transport's position and loop, in samples. */
    std::pair<juce::int64, PlayLoop> streamStartFor (Edit& edit, double rate)
    {
        auto& transport = edit.getTransport();
        // Stays default-constructed when the transport is not looping, so the loop range is passed
        // on only while looping is on.
        PlayLoop loop;

        if (transport.looping.get())
        {
            const auto range = transport.getLoopRange();
            loop = { ClipTiming::toSamples (range.getStart().inSeconds(), rate), ClipTiming::toSamples (range.getEnd().inSeconds(), rate) };
        }

        return { ClipTiming::toSamples (transport.getPosition().inSeconds(), rate), loop };
    }

    bool isOneChannelAudioTrack (const juce::ValueTree& trackState)
    {
        return trackState.getProperty ("qmTrackType").toString() == "audio"
            && static_cast<int> (trackState.getProperty ("qmChannelCount", 1)) < 2;
    }

    /** The live audio inputs the track hears: hardware inputs through their taps, track
        inputs as the source track's output. An input monitored alone silences its clips. */
    void describeLiveInputs (Edit& edit, AudioTrack& track, TrackDescription& td, const std::vector<AudioTrack*>& included)
    {
        for (auto* instance : edit.getEditInputDevices().getDevicesForTargetTrack (track))
        {
            // All three must hold: audio rather than MIDI, device enabled, and monitoring switched
            // on for this particular track.
            if (instance->getInputDevice().isMidi() || ! instance->getInputDevice().isEnabled()
                || ! instance->isMonitoredBy (track.itemID))
                continue;

            // One such input is enough to silence the clips of the whole track, whatever its other
            // inputs do.
            if (instance->isInputOnlyMonitoring (track.itemID))
                td.clipsSilencedByInput = true;

            // A source track left out by the mask is not in the included list, so nothing is added
            // for it. The track itself is skipped, since it would otherwise have to run before
            // itself.
            if (instance->getInputDevice().isTrackDevice())
            {
                // Another track's output: the graph runs that track first.
                for (size_t j = 0; j < included.size(); ++j)
                    if (included[j] != &track && included[j]->getWaveInputDevice().get() == &instance->getInputDevice())
                        td.monitoredTracks.push_back ((int) j);
            }
            else if (auto* wave = dynamic_cast<WaveInputDeviceInstance*> (instance))
            {
                // Without a tap there is nothing to read from, so the input is left out rather
                // than stored as null.
                if (auto tap = wave->getTap())
                    td.liveInputs.push_back (std::move (tap));
            }
        }
    }

    /** With low-latency monitoring on, the plug-ins the program listed are left out of live graphs. */
    bool isBypassedForLowLatency (const Edit& edit, const EditGraphOptions& options, const Plugin& plugin)
    {
        // Renders keep every plug-in, even while low-latency monitoring is switched on in the
        // Edit.
        return ! options.forRendering && edit.getLowLatencyMonitoring()
               && edit.getLowLatencyDisabledPlugins().contains (plugin.itemID);
    }

}

GraphDescription describeEdit (Edit& edit, const EditGraphOptions& options)
{
    GraphDescription d;
    d.sampleRate = options.sampleRate;
    d.blockSize = options.blockSize;
    d.forRendering = options.forRendering;
    d.followAutomation = edit.getAutomationRecordManager().isReadingAutomation();
    d.lowLatencyMonitoring = ! options.forRendering && edit.getLowLatencyMonitoring();

    auto& formats = edit.engine.getAudioFileFormatManager().readFormatManager;
    auto& sources = edit.engine.getAudioSourceCache();
    // With streaming off this pair is a zero placeholder that is not read, as streams are
    // requested only under the same option.
    const auto [streamStart, streamLoop] = options.streamClips ? streamStartFor (edit, options.sampleRate)
                                                               : std::pair<juce::int64, PlayLoop> {};

    // The tracks that take part, keeping the getAllTracks() order of the masks.
    std::vector<AudioTrack*> included;
    std::vector<bool> silent;
    {
        int maskIndex = 0;

        for (auto* t : getAllTracks (edit))
        {
            // Counted before the cast, so tracks of other kinds use up a mask bit too. With a
            // folder, audio A and audio B, the mask bits of A and B are 1 and 2 while their
            // description indices are 0 and 1.
            const auto k = maskIndex++;

            if (auto* at = dynamic_cast<AudioTrack*> (t))
            {
                // An all-zero mask selects every track, so it cannot be used to ask for none.
                if (! options.tracksToDo.isZero() && ! options.tracksToDo[k])
                    continue;

                included.push_back (at);
                // Pushed together with the track, which keeps both lists on the same index.
                silent.push_back (options.silentTracks[k]);
            }
        }
    }

    // Gives the position in the included list, which is also the index in the description, or -1
    // for a track that does not take part.
    auto indexOf = [&] (const Track* t) -> int
    {
        for (size_t i = 0; i < included.size(); ++i)
            if (included[i] == t)
                return (int) i;

        return -1;
    };

    auto indexOfID = [&] (EditItemID id) -> int
    {
        for (size_t i = 0; i < included.size(); ++i)
            if (included[i]->itemID == id)
                return (int) i;

        return -1;
    };

    // Sized once before the loop, so the td references stay valid and a destination may point to a
    // track that is described later.
    d.tracks.resize (included.size());

    for (size_t i = 0; i < included.size(); ++i)
    {
        auto& track = *included[i];
        auto& td = d.tracks[i];
        td.id = track.itemID;
        td.name = track.getName();
        td.silent = silent[i];
        td.track = &track;

        auto& output = track.getOutput();

        // A destination that was masked out falls back to the master. Rendering only a track that
        // feeds a left-out submix therefore still puts its output in the mix.
        if (output.outputsToNothing())
            td.destination = TrackDescription::toNothing;
        else if (auto* dest = output.getDestinationTrack())
            td.destination = indexOf (dest) >= 0 ? indexOf (dest) : TrackDescription::toMaster;
        else
            td.destination = TrackDescription::toMaster;

        if (! options.forRendering)
        {
            describeLiveInputs (edit, track, td, included);

            // A track input in use gets the track's output.
            if (auto* own = edit.getEditInputDevices().findInputInstance (*track.getWaveInputDevice()); own != nullptr && ! own->getTargets().isEmpty())
                if (auto* wave = dynamic_cast<WaveInputDeviceInstance*> (own))
                    td.outputTap = wave->getWritableTap();
        }

        // Covers wave and MIDI clips alike. The track and its stages stay in the graph, so sends,
        // returns and feeding tracks still work.
        const bool clipsMuted = options.forRendering && (bool) track.state[IDs::clipsMutedWhenRendering];

        if (! clipsMuted)
        {
            for (auto* clip : track.getClips())
            {
                // Muted clips never enter the description, so a change of clip mute is heard only
                // after a new graph is built.
                if (clip->isMuted())
                    continue;

                const auto pos = clip->getPosition();

                if (auto* wave = dynamic_cast<WaveAudioClip*> (clip))
                {
                    WaveClipDescription c;
                    // A null source still yields a clip entry, which plays silence and gets no
                    // stream below.
                    c.source = sources.get (wave->getOriginalFile(), options.sampleRate, formats);
                    c.startSeconds = pos.getStart().inSeconds();
                    c.lengthSeconds = pos.getLength().inSeconds();
                    c.offsetSeconds = pos.getOffset().inSeconds();
                    c.looping = wave->isLooping();

                    // For a clip that does not loop, the window stays at zero length.
                    if (c.looping)
                    {
                        c.loopStartSeconds = wave->getLoopStart().inSeconds();
                        c.loopLengthSeconds = wave->getLoopLength().inSeconds();
                    }

                    c.gainDb = wave->getGainDB();
                    const auto fades = wave->getEffectiveFades();
                    c.fadeInSeconds = fades.in.inSeconds();
                    c.fadeOutSeconds = fades.out.inSeconds();

                    // Comes after the other fields are filled in, because ClipTiming::of works
                    // from the description itself, and before the clip is moved into the list.
                    if (options.streamClips && c.source != nullptr)
                        c.stream = edit.engine.getStreamedClipReader().getStream (&edit, wave->itemID.toString(), c.source,
                                                                                  ClipTiming::of (c, options.sampleRate),
                                                                                  streamStart, streamLoop);
                    td.clips.push_back (std::move (c));
                }
                else if (auto* midiClip = dynamic_cast<MidiClip*> (clip))
                {
                    // Seconds are requested because the event timestamps are stored below as
                    // timeline seconds without conversion.
                    const auto sequence = edit.engine.getEngineBehaviour().createPlaybackMidiSequence (
                        midiClip->getPlaybackSequence(), *midiClip, MidiList::TimeBase::seconds, false);

                    for (const auto* e : sequence)
                        td.midi.push_back ({ e->message.getTimeStamp(), e->message });
                }
            }
        }

        // The set belongs to the track and outlives this graph, so controllers from clips that
        // have since been removed are still included. It is copied into the description only after
        // this graph's events have been added.
        for (const auto& e : td.midi)
            track.midiControllersPlayed.add (e.message);
        td.midiControllers = track.midiControllersPlayed;

        for (auto* plugin : track.getAllPlugins())
        {
            const auto type = plugin->getPluginType();

            // The low-latency list is checked for the engine's own stages too, so a volume or send
            // named there is also left out of live graphs.
            if ((! options.usePlugins && ! isEngineStage (type)) || isBypassedForLowLatency (edit, options, *plugin))
                continue;

            StageDescription s;
            s.plugin = plugin;

            if (auto* send = dynamic_cast<AuxSendPlugin*> (plugin))
            {
                s.kind = StageDescription::Kind::auxSend;
                s.busNumber = send->getBusNumber();
                // The send gets the track's volume plug-in and mute parameter by reference,
                // wherever they sit in the chain, so it can read their values while the graph
                // runs.
                s.sourceVolume = track.getVolumePlugin();
                s.trackMuteParam = findTrackMuteParameter (track);
            }
            else if (auto* ret = dynamic_cast<AuxReturnPlugin*> (plugin))
            {
                s.kind = StageDescription::Kind::auxReturn;
                s.busNumber = ret->getBusNumber();
            }
            else
            {
                // More than two input channel names means there are inputs beyond the stereo pair:
                // a plug-in with four takes a key, one with two does not.
                s.takesKeyInput = plugin->getInputChannelNames().size() > 2;

                if (s.takesKeyInput)
                {
                    // Becomes -1 when the source is unset or not included. The stage is still
                    // marked as taking a key input, but no wires are copied for it.
                    s.keySourceTrack = indexOfID (plugin->getSidechainSourceID());

                    if (s.keySourceTrack >= 0)
                        for (int w = 0; w < plugin->getNumWires(); ++w)
                            s.wires.push_back (plugin->getWire (w));
                }
            }

            td.stages.push_back (std::move (s));
        }
    }

    // Gated inputs: the named feeding track is processed, its direct contribution silenced
    // (heard in a render when asked to be).
    for (size_t i = 0; i < included.size(); ++i)
    {
        const auto& state = included[i]->state;
        const auto gated = state[IDs::gatedInputTrack].toString();

        if (gated.isEmpty())
            continue;

        const auto source = indexOfID (EditItemID::fromString (gated));

        // Only a direct feed can be silenced. If the named track goes to the master or to another
        // track, its index here does not match and the gate has no effect.
        if (source < 0 || d.tracks[(size_t) source].destination != (int) i)
            continue;

        // When the render asks to hear it, the source is simply not listed and mixes in like any
        // other feeding track.
        if (! (options.forRendering && (bool) state[IDs::gatedInputAudibleWhenRendering]))
            d.tracks[i].silencedInputs.push_back (source);
    }

    // A track's channel layout is its own: a one-channel audio track (the program's
    // "qmTrackType" "audio" with "qmChannelCount" below 2, absent meaning 1) is mono, never
    // inferred from its clips, as long as nothing feeds it and it has no return or MIDI to widen
    // it. A mono file on a stereo track plays on both channels before the fader.
    for (size_t i = 0; i < d.tracks.size(); ++i)
    {
        // Runs once all destinations are known, as a later track may feed an earlier one. If track
        // 5 outputs to track 2, track 2 is stereo even with a channel count of 1.
        auto& td = d.tracks[i];
        bool mono = td.track != nullptr && isOneChannelAudioTrack (td.track->state) && td.midi.empty();

        for (const auto& s : td.stages)
            mono = mono && s.kind != StageDescription::Kind::auxReturn;

        for (const auto& other : d.tracks)
            mono = mono && other.destination != (int) i;

        td.mono = mono;
    }

    // Only useMasterPlugins decides here; neither usePlugins nor the low-latency list is applied
    // to the master chain.
    if (options.useMasterPlugins)
        for (auto* plugin : edit.getMasterPluginList().getPlugins())
        {
            StageDescription s;
            s.plugin = plugin;
            d.masterStages.push_back (std::move (s));
        }

    // Added last so that it acts on the output of the master plug-ins, and kept even when those
    // are left out.
    if (auto master = edit.getMasterVolumePlugin())
    {
        StageDescription s;
        s.plugin = master.get();
        d.masterStages.push_back (std::move (s));
    }

    return d;
}

std::unique_ptr<CompiledGraph> buildEditGraph (Edit& edit, const EditGraphOptions& options)
{
    // The audibility flags the graph reads must be current before it starts.
    edit.updateMuteSoloStatuses();
    return std::make_unique<CompiledGraph> (describeEdit (edit, options));
}

std::unique_ptr<PlaybackGraph> EditGraphBuilder::buildGraph (Edit& edit, const GraphBuildOptions& options)
{
    // Track masks and plug-in switches keep their defaults, so graphs built through this interface
    // hold every audio track and the master plug-ins. Streaming is the exact opposite of
    // rendering: a render decodes on its own processing thread and has no reader to wait for.
    EditGraphOptions o;
    o.sampleRate = options.sampleRate;
    o.blockSize = options.blockSize;
    o.forRendering = options.forRendering;
    o.streamClips = ! options.forRendering;
    auto graph = buildEditGraph (edit, o);

    // While playing, a new clip's read-ahead is ready before its graph reaches the device.
    // A standing transport waits for it only when it starts: opening a session of thousands
    // of clips does not wait for all of them.
    auto& transport = edit.getTransport();

    if (transport.isPlaying() || transport.isRecording())
        waitUntilReadyToPlay (edit, *graph);

    return graph;
}

void EditGraphBuilder::waitUntilReadyToPlay (Edit& edit, PlaybackGraph& playbackGraph)
{
    // Only a CompiledGraph has a description to take streams from; for any other kind of graph the
    // call returns at once.
    auto* graph = dynamic_cast<CompiledGraph*> (&playbackGraph);

    if (graph == nullptr)
        return;

    // Holds shared ownership, so the streams stay alive for the length of the wait. Clips without
    // a stream, as in a render, add nothing.
    std::vector<std::shared_ptr<ClipStream>> streams;

    for (const auto& track : graph->getDescription().tracks)
        for (const auto& clip : track.clips)
            if (clip.stream != nullptr)
                streams.push_back (clip.stream);

    edit.engine.getStreamedClipReader().waitUntilPrimed (streams);
}
} // namespace audioengine::graph
