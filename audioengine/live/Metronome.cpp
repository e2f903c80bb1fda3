/*
 * Makes the metronome's two click sounds, mirrors its settings for the audio thread and mixes the
 * clicks into the output. On the message thread the loader decodes or synthesises both sounds and
 * hands them out as one const object, while the follower copies three tree properties into a
 * seq-locked value at construction and on change. On the audio thread the voice asks for the next
 * click's sample, starts a sound there and adds it piece by piece, keeping its place in the sound
 * between blocks.
 */
#include "audioengine/live/Metronome.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <cmath>

namespace audioengine
{
namespace
{
    // Absorbs floating-point error: a position computed as beat 4.0000000001 still counts as beat
    // 4 instead of moving on to beat 5.
    constexpr double beatEpsilon = 1.0e-9;

    /** Reads the first seconds of a click file as mono at the file's rate; empty when it cannot. */
    juce::AudioBuffer<float> readClickFile (const juce::File& file, juce::AudioFormatManager& formats, double& fileRate)
    {
        // An empty buffer is the one failure signal here, and loadSlot answers it with the
        // synthesised click.
        if (! file.existsAsFile())
            return {};

        auto reader = graph::createReaderFor (file, formats);

        if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels == 0 || reader->lengthInSamples <= 0)
            return {};

        fileRate = reader->sampleRate;
        // The minimum is taken in 64 bits, so the length of a very long file is capped before it
        // is narrowed to int.
        const auto length = (int) std::min<juce::int64> (reader->lengthInSamples,
                                                          (juce::int64) (ClickSoundLoader::maxClickSeconds * reader->sampleRate));
        juce::AudioBuffer<float> stereo ((int) std::min (2u, reader->numChannels), length);

        if (! reader->read (&stereo, 0, length, 0, true, stereo.getNumChannels() > 1))
            return {};

        juce::AudioBuffer<float> mono (1, length);
        mono.copyFrom (0, 0, stereo, 0, 0, length);

        if (stereo.getNumChannels() > 1)
        {
            mono.addFrom (0, 0, stereo, 1, 0, length);
            // Halving the sum keeps the level of a file with two equal channels: 0.6 and 0.6 give
            // 0.6.
            mono.applyGain (0.5f);
        }

        return mono;
    }
}

//==============================================================================
std::vector<float> ClickSoundLoader::synthesiseClick (bool barStart, double sampleRate)
{
    // A short decaying tone burst at full level from its first sample: 1760 Hz on bar starts,
    // 880 Hz on the other beats.
    const auto frequency = barStart ? 1760.0 : 880.0;
    // 30 ms, or 1440 samples at 48000 Hz. The minimum of one sample keeps the result from being
    // empty, which loadSlot would take for an unfilled slot.
    const auto length = (size_t) std::max (1.0, std::round (0.03 * sampleRate));
    std::vector<float> click (length);

    for (size_t i = 0; i < length; ++i)
    {
        const auto t = (double) i / sampleRate;
        // The decay has fallen to about 2% (exp (-3.75)) by the end of the 30 ms, so the cut there
        // is quiet.
        click[i] = (float) (std::cos (juce::MathConstants<double>::twoPi * frequency * t) * std::exp (-t / 0.008));
    }

    return click;
}

const std::vector<float>& ClickSoundLoader::loadSlot (Loaded& slot, const juce::String& path, bool barStart,
                                                      double sampleRate, Edit& edit)
{
    // A relative path becomes an empty File, which does not exist, so it leads to the synthesised
    // click.
    const juce::File file (juce::File::isAbsolutePath (path) ? path : juce::String());
    // The rate is part of the key because the slot holds samples already converted to it. A
    // fallback click is stored under its key too, and a file that appears later changes size and
    // date and so gets loaded.
    const auto key = path + "|" + juce::String (file.getSize()) + "|" + juce::String (file.getLastModificationTime().toMilliseconds())
                     + "|" + juce::String (sampleRate);

    if (slot.key == key && ! slot.samples.empty())
        return slot.samples;

    slot.key = key;
    slot.samples.clear();

    double fileRate = 0.0;
    auto audio = path.isNotEmpty() ? readClickFile (file, edit.engine.getAudioFileFormatManager().readFormatManager, fileRate)
                                   : juce::AudioBuffer<float>();

    if (audio.getNumSamples() > 0 && fileRate != sampleRate)
        audio = graph::resampleBuffer (audio, fileRate, sampleRate);

    if (audio.getNumSamples() > 0)
        slot.samples.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
    else
        slot.samples = synthesiseClick (barStart, sampleRate);

    return slot.samples;
}

std::shared_ptr<const ClickSounds> ClickSoundLoader::load (Edit& edit, double sampleRate)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto& settings = edit.engine.getPropertyStorage();
    auto sounds = std::make_shared<ClickSounds>();
    sounds->sampleRate = sampleRate;
    // Copies the slot's samples, so refilling the slot later leaves sounds already handed out
    // unchanged.
    sounds->big = loadSlot (bigSlot, settings.getProperty (SettingID::clickTrackSampleBig).toString(), true, sampleRate, edit);
    sounds->small = loadSlot (smallSlot, settings.getProperty (SettingID::clickTrackSampleSmall).toString(), false, sampleRate, edit);
    return sounds;
}

//==============================================================================
ClickSettingsFollower::ClickSettingsFollower (Edit& edit) : state (edit.state)
{
    // The listener reports only later changes, so the current values have to be published once
    // here.
    publish();
    state.addListener (this);
}

ClickSettingsFollower::~ClickSettingsFollower()
{
    state.removeListener (this);
}

void ClickSettingsFollower::publish()
{
    // A gain outside 0 to 1 is clamped, and a property missing from the tree reads as its default.
    settings.write ({ juce::jlimit (0.0f, 1.0f, (float) state.getProperty (IDs::clickTrackGain, 0.7f)),
                      (bool) state.getProperty (IDs::clickTrackEnabled, false),
                      (bool) state.getProperty (IDs::clickTrackEmphasiseBars, false) });
}

void ClickSettingsFollower::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener also hears changes in child trees, so the tree is compared as well as the
    // property name.
    if (tree == state
        && (property == IDs::clickTrackGain || property == IDs::clickTrackEnabled || property == IDs::clickTrackEmphasiseBars))
        publish();
}

//==============================================================================
MetronomeVoice::Click MetronomeVoice::nextClick (const TempoMap& map, juce::int64 fromSample, double sampleRate) noexcept
{
    const auto& signatures = map.getTimeSigs();
    auto beat = map.toBeats ((double) fromSample / sampleRate);

    // A few rounds at most: rounding a click's beat to a sample can land just before `fromSample`.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        size_t i = 0;
        // Finds the last signature that has started by this beat; before the first one starts, the
        // first is used.
        while (i + 1 < signatures.size() && signatures[i + 1].startBeat <= beat + beatEpsilon)
            ++i;

        const auto numerator = signatures.empty() ? 4 : std::max (1, signatures[i].numerator);
        const auto denominator = signatures.empty() ? 4 : std::max (1, signatures[i].denominator);
        const auto sigStart = signatures.empty() ? 0.0 : signatures[i].startBeat;
        const auto interval = 4.0 / denominator;

        // Rounds up to the next whole click of this signature. In 6/8 from beat 0 the interval is
        // 0.5, so beat 1.2 gives k = 3, a click at beat 1.5; k = 6, at beat 3, starts the next
        // bar.
        auto k = (juce::int64) std::ceil ((beat - sigStart) / interval - beatEpsilon);
        // Ahead of the first signature k would be negative; clamping it makes the signature's
        // start the first click.
        k = std::max<juce::int64> (0, k);
        auto clickBeat = sigStart + (double) k * interval;

        // A new signature starts a bar, even in the middle of a beat of the old one.
        if (i + 1 < signatures.size() && signatures[i + 1].startBeat < clickBeat - beatEpsilon)
        {
            // In 4/4 from beat 0 with a new signature at beat 2.5, a search from beat 2.2 finds
            // beat 3 first and is pulled back to 2.5. Setting k to 0 makes it a bar start whatever
            // the old numerator was.
            clickBeat = signatures[i + 1].startBeat;
            k = 0;
        }

        const auto sample = (juce::int64) std::llround (map.toSeconds (clickBeat) * sampleRate);

        if (sample >= fromSample)
            return { sample, k % numerator == 0 };

        // Half an interval past the rejected click, the next round cannot round up to the same one
        // again.
        beat = clickBeat + interval * 0.5;
    }

    // Stands for no click found; addTo then plays to the end of the block without starting a
    // sound.
    return { std::numeric_limits<juce::int64>::max(), false };
}

void MetronomeVoice::addTo (juce::AudioBuffer<float>& output, int outputStart, int num, juce::int64 timelineStart,
                            const TempoMap& map, const ClickSounds& sounds, const ClickSettingsFollower::Settings& settings) noexcept
{
    for (int done = 0; done < num;)
    {
        const auto t = timelineStart + done;
        auto click = nextClick (map, t, sounds.sampleRate);

        // A click due on this very sample restarts the voice, cutting off a sound still ringing.
        // Searching again from t + 1 puts the next click at least one sample away, so the loop
        // advances.
        if (click.sample == t)
        {
            playing = click.barStart && settings.emphasiseBars ? Sound::big : Sound::small;
            index = 0;
            click = nextClick (map, t + 1, sounds.sampleRate);
        }

        // A block of 512 from sample 1000 with a click at 1100 splits into 100 and 412 samples if
        // the following click lies beyond it.
        const auto count = (int) std::min<juce::int64> (num - done, click.sample - t);

        if (playing != Sound::none)
        {
            const auto& sound = playing == Sound::big ? sounds.big : sounds.small;
            // The sounds may differ from those of the last block, so `index` can lie past the end;
            // the inner minimum stops the unsigned subtraction from wrapping and gives 0 samples.
            const auto n = (int) std::min<size_t> ((size_t) count, sound.size() - std::min (index, sound.size()));

            for (int ch = 0; ch < std::min (2, output.getNumChannels()); ++ch)
                output.addFrom (ch, outputStart + done, sound.data() + index, n, settings.gain);

            // Kept between calls, so a click longer than the block carries on: 1440 samples play
            // as 512, 512 and 416 in blocks of 512.
            index += (size_t) n;

            if (index >= sound.size())
                playing = Sound::none;
        }

        done += count;
    }
}
} // namespace audioengine
