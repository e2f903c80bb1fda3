#pragma once

#include "audioengine/live/SeqLockedValue.h"
#include "audioengine/model/TempoSequence.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <vector>

namespace audioengine
{
class Edit;

/** The two click sounds of the metronome at one graph rate: the bar-start click and the click
    of every other beat. Immutable once made. */
struct ClickSounds
{
    std::vector<float> big, small;
    double sampleRate = 0.0;
};

/** Makes the click sounds for a graph (message thread, when the graph is built): the files
    named by the "clickTrackSampleBig" and "clickTrackSampleSmall" settings, decoded and
    converted to the graph rate, or the engine's own synthesised click when a setting is
    empty or its file is missing or unreadable. A file whose path, size, date and rate did
    not change is not decoded again. */
class ClickSoundLoader
{
public:
    std::shared_ptr<const ClickSounds> load (Edit&, double sampleRate);

    /** The engine's own click, higher in pitch on bar starts. */
    static std::vector<float> synthesiseClick (bool barStart, double sampleRate);

    /** The longest click file read, in seconds; the rest of a longer file is ignored. */
    static constexpr double maxClickSeconds = 2.0;

private:
    struct Loaded
    {
        juce::String key;
        std::vector<float> samples;
    };

    Loaded bigSlot, smallSlot;

    const std::vector<float>& loadSlot (Loaded&, const juce::String& path, bool barStart, double sampleRate, Edit&);
};

/** The click settings of an Edit as the audio thread reads them; republished from the
    Edit's tree whenever they change, so they take effect at the next block. */
class ClickSettingsFollower : private juce::ValueTree::Listener
{
public:
    struct Settings
    {
        float gain = 0.7f;
        bool enabled = false, emphasiseBars = false;
    };

    explicit ClickSettingsFollower (Edit&);
    ~ClickSettingsFollower() override;

    /** Any thread. */
    Settings read() const noexcept { return settings.read(); }

private:
    juce::ValueTree state;
    SeqLockedValue<Settings> settings;

    void publish();
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
};

/** Plays the click on the output-aligned timeline while the transport rolls: one click on
    every beat of the time signature in force (a 1/denominator note), bar starts following
    the time-signature sections. Audio thread; the sounds are handed in every block, the
    metronome only remembers which click sounds and how far it got. */
class MetronomeVoice
{
public:
    /** Adds the click for timeline samples [timelineStart, timelineStart + num) to
        `output` channels 0..1 from `outputStart`. */
    void addTo (juce::AudioBuffer<float>& output, int outputStart, int num, juce::int64 timelineStart,
                const TempoMap&, const ClickSounds&, const ClickSettingsFollower::Settings&) noexcept;

    /** Silences the click in progress (transport stopped). */
    void reset() noexcept { playing = Sound::none; }

    struct Click
    {
        juce::int64 sample = 0;
        bool barStart = false;
    };

    /** The first click at or after a timeline sample. */
    static Click nextClick (const TempoMap&, juce::int64 fromSample, double sampleRate) noexcept;

private:
    enum class Sound { none, big, small };
    Sound playing = Sound::none;
    size_t index = 0;
};
} // namespace audioengine
