#pragma once

#include "audioengine/model/MidiMessageArray.h"
#include "plugins/tests/effects/EffectTestSupport.h"

#include <vector>

namespace quillmoor::plugintests
{
/** One MIDI message at an absolute sample of a render. */
struct MidiAt
{
    int sample = 0;
    int status = 0x90, data1 = 60, data2 = 100;

    juce::MidiMessage message() const { return juce::MidiMessage (status, data1, data2); }
};

inline std::vector<MidiAt> noteFor (int note, int velocity, int onSample, int offSample)
{
    return { { onSample, 0x90, note, velocity }, { offSample, 0x80, note, 0 } };
}

/** How a render runs: its length, block size, channels, and where the transport plays
    (sample ranges, the timeline following the samples there; stopped at 0 elsewhere). */
struct RenderPlan
{
    RenderPlan (int numSamples, int block = 512, int numChannels = 1) : samples (numSamples), blockSize (block), channels (numChannels) {}

    int samples = 0;
    int blockSize = 512;
    int channels = 1;
    std::vector<std::pair<int, int>> playing;
    /** Called before each block with its first sample (message-thread changes). */
    std::function<void (int start)> beforeBlock;
};

/** Renders an instrument: its MIDI handed over in blocks as the engine does (times in
    seconds from each block's start, in the order given). */
inline juce::AudioBuffer<float> renderInstrument (QuillmoorPlugin& plugin, double rate, const RenderPlan& plan, std::vector<MidiAt> events)
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;
    std::stable_sort (events.begin(), events.end(), [] (const MidiAt& a, const MidiAt& b) { return a.sample < b.sample; });

    juce::AudioBuffer<float> out (plan.channels, plan.samples);
    out.clear();
    audioengine::MidiMessageArray midi (4096);
    size_t next = 0;

    for (int start = 0; start < plan.samples; start += plan.blockSize)
    {
        const int length = std::min (plan.blockSize, plan.samples - start);

        if (plan.beforeBlock)
            plan.beforeBlock (start);

        midi.clear();
        for (; next < events.size() && events[next].sample < start + length; ++next)
            midi.addMidiMessage (events[next].message(), (events[next].sample - start) / rate);

        audioengine::PluginRenderContext context;
        context.destBuffer = &out;
        context.bufferStartSample = start;
        context.bufferNumSamples = length;
        context.bufferForMidiMessages = &midi;

        const bool playing = std::any_of (plan.playing.begin(), plan.playing.end(),
                                          [start] (const auto& range) { return range.first <= start && start < range.second; });
        context.isPlaying = playing;
        context.editTime = playing ? audioengine::TimeRange { audioengine::TimePosition::fromSeconds (start / rate),
                                                              audioengine::TimePosition::fromSeconds ((start + length) / rate) }
                                   : audioengine::TimeRange {};
        plugin.applyToBuffer (context);
    }

    return out;
}

/** A reference run's case fields: rate, length, block, parameters and events. */
inline juce::NamedValueSet referenceFields (double rate, const RenderPlan& plan, const ParamList& params, const std::vector<MidiAt>& events)
{
    juce::NamedValueSet fields;
    fields.set ("rate", rate);
    fields.set ("samples", plan.samples);
    fields.set ("block", plan.blockSize);
    fields.set ("params", ReferenceRun::paramsOf (params));

    juce::Array<juce::var> list;
    for (const auto& e : events)
        list.add (juce::Array<juce::var> { e.sample, e.status, e.data1, e.data2 });
    fields.set ("events", list);

    juce::Array<juce::var> ranges;
    for (const auto& [from, to] : plan.playing)
        ranges.add (juce::Array<juce::var> { from, to });
    fields.set ("playing", ranges);
    return fields;
}
} // namespace quillmoor::plugintests
