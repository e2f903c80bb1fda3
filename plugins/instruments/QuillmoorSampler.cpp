/*
 * Plays up to four sampled instruments in layers: each note-on starts one voice in every slot that
 * has an instrument. The message thread turns the slots' choices into store ids and swaps the
 * loaded data in through handOver; applyToBuffer takes them up at the start of a block, after
 * copying the parameters into slotBlock. Sample by sample it then handles due MIDI events, moves
 * each voice through its recording, envelope and fade, and sends the sum through the tone filter,
 * a level scale and the limiter. Voices point into their record, so a replaced record is marked as
 * draining until its last voice is gone.
 */
#include "plugins/instruments/QuillmoorSampler.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
using instruments::SamplerVoice;

namespace
{
// valueTreePropertyChanged recognises these properties by their first ten characters, so the ids
// must keep that beginning.
constexpr const char* instrumentIds[] = { "instrument1", "instrument2", "instrument3", "instrument4" };
// Milliseconds, with the sustain in percent. They are the parameters' defaults and also
// applyDefaultEnvelope's test for an untouched envelope, so both uses must share the same values.
constexpr float defaultAttack = 5.0f, defaultDecay = 100.0f, defaultSustain = 80.0f, defaultRelease = 200.0f;

/** The soft limiter: transparent to 0.5, then bending towards 0.85. */
inline float softLimit (float x) noexcept
{
    // At 0.5 the curve has a slope of 1, so the bend starts without a corner: 0.85 in gives 0.5 +
    // 0.35 × tanh (1), about 0.767 out.
    if (const auto magnitude = std::abs (x); magnitude > 0.5f)
        return std::copysign (0.5f + 0.35f * std::tanh ((magnitude - 0.5f) / 0.35f), x);
    return x;
}
} // namespace

QuillmoorSampler::QuillmoorSampler (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info), store (instruments::SampleInstrumentStore::shared())
{
    // startNote keeps the list within maxListedVoices; with one place to spare, adding a voice
    // never moves the list to new memory on the audio thread.
    voices.reserve (maxListedVoices + 1);

    for (int s = 0; s < numSlots; ++s)
    {
        const auto n = juce::String (s + 1);
        // Only the first slot starts with an instrument; the others stay silent until one is
        // chosen.
        addStringParam (instrumentIds[s], s == 0 ? "grand-piano" : "");
        slotParams[static_cast<size_t> (s)].volume = addFloatParam ("volume" + n, "Volume " + n, 0.0f, 100.0f, 80.0f, 1.0f);
        slotParams[static_cast<size_t> (s)].pan = addFloatParam ("pan" + n, "Pan " + n, -100.0f, 100.0f, 0.0f, 1.0f);
    }

    velocityParam = addFloatParam ("velocitySensitivity", "Velocity", 0.0f, 100.0f, 75.0f, 1.0f);
    toneParam = addFloatParam ("filterCutoff", "Tone", 200.0f, 20000.0f, 20000.0f, 1.0f);

    for (int s = 0; s < numSlots; ++s)
    {
        const auto n = juce::String (s + 1);
        auto& p = slotParams[static_cast<size_t> (s)];
        p.attack = addFloatParam ("attack" + n, "Attack " + n, 1.0f, 2000.0f, defaultAttack, 1.0f);
        p.decay = addFloatParam ("decay" + n, "Decay " + n, 1.0f, 5000.0f, defaultDecay, 1.0f);
        p.sustain = addFloatParam ("sustain" + n, "Sustain " + n, 0.0f, 100.0f, defaultSustain, 1.0f);
        p.release = addFloatParam ("release" + n, "Release " + n, 1.0f, 5000.0f, defaultRelease, 1.0f);
    }

    // Property changes are ignored up to here, while the parameters are still being added. The
    // listener has to be in place before the refresh, since acquire can announce data straight
    // away.
    parametersDeclared = true;
    store.addListener (this);
    refreshInstrumentChoices();
}

QuillmoorSampler::~QuillmoorSampler()
{
    // After this no announcement can reach swapIn, so the hand-over can be shut down.
    store.removeListener (this);
    handOver.shutDown();
}

double QuillmoorSampler::getTailLength() const
{
    // All four slots count, whether or not they hold an instrument. With the defaults of 200 ms
    // the tail is 0.2 s.
    float longest = 0.0f;
    for (const auto& p : slotParams)
        if (p.release != nullptr)
            longest = std::max (longest, p.release->getCurrentValue());
    return longest / 1000.0;
}

//==============================================================================
void QuillmoorSampler::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    QuillmoorPlugin::valueTreePropertyChanged (tree, property);

    // The prefix matches any of the four slots, and the refresh looks at all of them; slots whose
    // id and data are unchanged are left as they are.
    if (parametersDeclared && tree == state && property.toString().substring (0, 10) == "instrument")
        refreshInstrumentChoices();
}

void QuillmoorSampler::refreshInstrumentChoices()
{
    for (int s = 0; s < numSlots; ++s)
    {
        const auto index = static_cast<size_t> (s);
        const auto id = instruments::canonicalSamplerInstrumentId (getStringParamValue (instrumentIds[s]));
        // Compared before the new id is stored. The id in turn is stored before acquire, because
        // an announcement made during that call is matched against it.
        const bool changed = id != slotInstrumentIds[index];
        slotInstrumentIds[index] = id;
        // The audio thread reads this once per block; an empty slot starts no new notes even
        // before its record has been swapped out.
        slotModes[index].store (id.isEmpty() ? slotEmpty : slotChosen, std::memory_order_relaxed);

        if (id.isNotEmpty())
        {
            store.acquire (id);
            auto data = store.get (id);
            // acquire can announce at once and so refresh this slot re-entrantly: look again.
            if (id != slotInstrumentIds[index])
                continue;

            // Data that have not arrived yet are null and are swapped in as well, so the slot does
            // not go on playing its former instrument. A changed id enters even when the data are
            // already current: an announcement during acquire may have swapped them in, and the
            // envelope still has to be considered.
            if (changed || data != handOver.current (s))
            {
                const bool different = data != handOver.current (s);
                if (different)
                    swapIn (s, data);
                if (data != nullptr && changed)
                    applyDefaultEnvelope (s, *data);
            }
        }
        else if (handOver.current (s) != nullptr)
        {
            // Skipped when the slot holds nothing already, so that no needless record is
            // published.
            swapIn (s, nullptr);
        }
    }
}

void QuillmoorSampler::sampleInstrumentContentChanged (const juce::String& id)
{
    // Several slots can use the same instrument, so the search does not stop at the first match.
    for (int s = 0; s < numSlots; ++s)
    {
        const auto index = static_cast<size_t> (s);
        if (slotInstrumentIds[index] != id || slotModes[index].load (std::memory_order_relaxed) != slotChosen)
            continue;

        auto data = store.get (id);
        const auto old = handOver.current (s);
        if (data != old)
            swapIn (s, data);
        // The envelope is offered only when the slot goes from nothing to data; replacing data
        // that were already there leaves it alone.
        if (old == nullptr && data != nullptr)
            applyDefaultEnvelope (s, *data);
    }
}

void QuillmoorSampler::swapIn (int slot, instruments::SampleDataPtr data)
{
    handOver.swapIn (slot, std::move (data));
}

void QuillmoorSampler::applyDefaultEnvelope (int slot, const instruments::SampleInstrumentData& data)
{
    const auto& p = slotParams[static_cast<size_t> (slot)];
    // Does nothing unless the instrument brings its own envelope and all four parameters exist.
    if (! data.hasDefaultADSR || p.attack == nullptr || p.decay == nullptr || p.sustain == nullptr || p.release == nullptr)
        return;

    // Only an envelope nobody has touched: a user's or a saved session's values stay.
    if (p.attack->getCurrentValue() != defaultAttack || p.decay->getCurrentValue() != defaultDecay
        || p.sustain->getCurrentValue() != defaultSustain || p.release->getCurrentValue() != defaultRelease)
        return;

    // Once set, values that differ from the defaults count as touched, so an instrument chosen
    // later does not replace them.
    p.attack->setParameter (data.attack, juce::sendNotification);
    p.decay->setParameter (data.decay, juce::sendNotification);
    p.sustain->setParameter (data.sustain, juce::sendNotification);
    p.release->setParameter (data.release, juce::sendNotification);
}

//==============================================================================
void QuillmoorSampler::prepareToPlay (double sampleRate, int)
{
    // The voices go but the list keeps its reserved room. Fresh volumes are uninitialised, so the
    // next block starts at the set volume without a ramp.
    voices.clear();
    volumes = {};

    // A placeholder until the first block sets the cutoff; the filter starts off.
    const auto k = 1.0 / std::tan (juce::MathConstants<double>::pi * 1000.0 / sampleRate);
    const auto n = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
    instruments::Biquad filter;
    filter.b0 = filter.b2 = static_cast<float> (n);
    filter.b1 = static_cast<float> (2.0 * n);
    filter.a1 = static_cast<float> (2.0 * n * (1.0 - k * k));
    filter.a2 = static_cast<float> (n * (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k));
    leftFilter = rightFilter = filter;
    // 0 stands for no cutoff in use: the first block with the tone below 20 kHz then clears the
    // filters and computes their coefficients.
    lastCutoff = 0.0f;
}

void QuillmoorSampler::releaseResources()
{
    // Voices go first of all here, as they point into records; the tone filters lose their
    // history, so nothing of the old sound is heard on the next start.
    voices.clear();
    volumes = {};
    leftFilter.clear();
    rightFilter.clear();
    lastCutoff = 0.0f;
    controllers.releaseKeepingControllers();
}

//==============================================================================
void QuillmoorSampler::takeUpNewRecords (int fadeSamples) noexcept
{
    // Runs before the block's events, so notes in this block already start on the new record.
    // Slots without a new record keep their voices untouched.
    for (int s = 0; s < numSlots; ++s)
    {
        if (! handOver.hasNewRecord (s))
            continue;

        // A record can drain for one swap only: a second swap cuts its voices.
        if (const auto* draining = handOver.draining (s))
            for (auto& v : voices)
                if (v.record == draining)
                    v.stage = SamplerVoice::idle;

        const auto* old = handOver.active (s);
        bool sounding = false;
        if (old != nullptr)
            for (auto& v : voices)
                if (v.stage != SamplerVoice::idle && v.record == old)
                {
                    sounding = true;
                    // A voice that is already fading finishes on its own count; setting it again
                    // would make it jump back to full level.
                    if (v.fadeCounter <= 0)
                        v.fadeCounter = v.fadeLength = fadeSamples;
                }

        // With no voice left on the old record there is nothing to wait for, and the slot has no
        // draining record. The mark is set before takePublished replaces the active one.
        handOver.setDraining (s, sounding ? old : nullptr);
        handOver.takePublished (s);
    }
}

void QuillmoorSampler::releaseHeldByPedal() noexcept
{
    // Only voices whose key was let go while the pedal was down carry the flag, so notes still
    // held on the keyboard go on sounding. A voice that has ended or is already releasing just
    // loses the flag.
    for (auto& v : voices)
        if (v.heldByPedal)
        {
            v.heldByPedal = false;
            if (v.stage != SamplerVoice::idle && v.stage != SamplerVoice::release)
                v.startRelease();
        }
}

void QuillmoorSampler::startNote (int slot, int note, int velocityByte, float sampleRate, float vs, int fadeSamples) noexcept
{
    const auto index = static_cast<size_t> (slot);
    const auto* record = handOver.active (slot);
    // The mode was copied at the start of the block and the record comes from the hand-over; both
    // have to be there, with at least one zone.
    if (slotBlock[index].mode == slotEmpty || record == nullptr || record->zones.empty())
        return;

    // The nearest root; the first of equals (zones are sorted by root).
    const instruments::SampleZone* zone = nullptr;
    int nearest = 0;
    // With roots at 48 and 60, note 54 is six semitones from each and takes 48, because only a
    // smaller distance replaces the earlier find.
    for (const auto& z : record->zones)
        if (const auto distance = std::abs (note - z.note); zone == nullptr || distance < nearest)
        {
            zone = &z;
            nearest = distance;
        }

    const auto isIdle = [] (const SamplerVoice& v) { return v.stage == SamplerVoice::idle; };
    // Ended voices normally wait for the end of the block; they are cleared out early only when
    // the list is full.
    if (static_cast<int> (voices.size()) >= maxListedVoices)
        voices.erase (std::remove_if (voices.begin(), voices.end(), isIdle), voices.end());

    // Voices are listed in starting order, so the first match is the oldest. Those in a short fade
    // are counted apart, as they have already given up their place.
    int active = 0, fading = 0;
    SamplerVoice* firstReleasing = nullptr;
    SamplerVoice* firstHeld = nullptr;
    for (auto& v : voices)
    {
        if (v.stage == SamplerVoice::idle)
            continue;
        if (v.isFading())
        {
            ++fading;
            continue;
        }
        ++active;
        if (v.stage == SamplerVoice::release && firstReleasing == nullptr)
            firstReleasing = &v;
        if (firstHeld == nullptr)
            firstHeld = &v;
    }

    // The oldest releasing voice gives way first, otherwise the oldest of all. It fades briefly
    // while the new note starts at once. The pointer is used before anything is erased below,
    // which would make it point to another voice.
    if (auto* candidate = firstReleasing != nullptr ? firstReleasing : firstHeld; active >= maxSoundingVoices && candidate != nullptr)
    {
        candidate->fadeCounter = candidate->fadeLength = fadeSamples;
        ++fading;
    }

    // Keeps fast playing from piling up short fades: with 33 or more, the oldest one ends at once.
    if (fading >= 33)
        if (auto first = std::find_if (voices.begin(), voices.end(), [] (const SamplerVoice& v) { return v.stage != SamplerVoice::idle && v.isFading(); });
            first != voices.end())
            voices.erase (first);

    // Whatever the counts above gave, the list is below its limit before a voice is added, so the
    // reserved room suffices.
    if (static_cast<int> (voices.size()) >= maxListedVoices)
        voices.erase (voices.begin());

    SamplerVoice v;
    v.stage = SamplerVoice::attack;
    v.note = note;
    v.slot = slot;
    // At a sensitivity of 0.75, velocity 100 gives 0.787 × 0.75 + 0.25, about 0.841; at 0 all
    // velocities play at full gain.
    v.velocityGain = (static_cast<float> (velocityByte) / 127.0f) * vs + (1.0f - vs);
    // The pan is fixed for the life of the voice, so moving the control affects only later notes.
    // Volume and envelope settings are read anew for each block.
    v.pan = slotBlock[index].pan;
    v.record = record;
    v.zone = zone;
    // Semitones from the root and the two sample rates together: note 64 on root 60, recorded at
    // 44.1 kHz and played at 48 kHz, gives 1.260 × 0.91875, about 1.158 frames per sample.
    v.increment = std::exp2 (static_cast<double> (note - zone->note) / 12.0) * (zone->sampleRate / static_cast<double> (sampleRate));
    v.instrumentGain = record->gain;
    v.stereo = zone->buffer.getNumChannels() >= 2;

    // Mono recordings use equal power, 0.707 on each side at the centre. For stereo ones each half
    // of the pan range covers a whole quarter turn, and at 0 the gains are 0 and 1, which keeps
    // both channels as recorded.
    const auto x = v.stereo ? (v.pan <= 0.0f ? v.pan + 1.0f : v.pan) : 0.5f * v.pan + 0.5f;
    v.panGainA = std::cos (x * juce::MathConstants<float>::halfPi);
    v.panGainB = std::sin (x * juce::MathConstants<float>::halfPi);
    voices.push_back (v); // within the reserved room
}

void QuillmoorSampler::applyToBuffer (const audioengine::PluginRenderContext& context)
{
    const auto sr = static_cast<float> (currentSampleRate);
    const int numSamples = context.bufferNumSamples;

    if (context.destBuffer == nullptr || numSamples <= 0 || sr <= 0.0f)
        return;

    const auto& events = collectBlockMidi (context, numSamples);
    // At least one sample, since the fade divides by this length; 240 samples at 48 kHz.
    const int fade = std::max (1, static_cast<int> (0.005f * sr));

    // The block's parameters.
    for (int s = 0; s < numSlots; ++s)
    {
        const auto& p = slotParams[static_cast<size_t> (s)];
        auto& b = slotBlock[static_cast<size_t> (s)];
        // Times are held to at least 1 ms, which also keeps the divisors above zero. An attack of
        // 5 ms at 48 kHz rises by 1/240 per sample.
        const auto attackTime = std::max (p.attack->getCurrentValue() * 0.001f, 0.001f);
        b.attackStep = 1.0f / (attackTime * sr);
        b.decayTime = std::max (p.decay->getCurrentValue() * 0.001f, 0.001f);
        b.sustain = p.sustain->getCurrentValue() * 0.01f;
        // Kept in double precision because the progress is summed over many steps: a 5 s release
        // at 48 kHz takes 240000 of them.
        b.releaseStep = 1.0 / (std::max (static_cast<double> (p.release->getCurrentValue()) * 0.001, 0.001) * static_cast<double> (sr));
        b.pan = p.pan->getCurrentValue() * 0.01f;
        b.mode = slotModes[static_cast<size_t> (s)].load (std::memory_order_relaxed);
    }
    const auto vs = velocityParam->getCurrentValue() * 0.01f;

    // Tone: off at 20 kHz; held below 0.45 of the rate, where the design stays stable.
    const auto requested = toneParam->getCurrentValue();
    const bool filterOn = requested < 20000.0f;
    // Forgetting the cutoff makes the filter start afresh when it is switched on again, without
    // the history of older sound.
    if (! filterOn)
        lastCutoff = 0.0f;
    else if (const auto cutoff = std::min (requested, 0.45f * sr); cutoff != lastCutoff)
    {
        // The history is cleared only when the filter comes on. While the tone is being moved it
        // is kept, so the sound carries on through the change of coefficients.
        if (lastCutoff == 0.0f)
        {
            leftFilter.clear();
            rightFilter.clear();
        }
        const auto k = 1.0 / std::tan (juce::MathConstants<double>::pi * static_cast<double> (cutoff) / static_cast<double> (sr));
        const auto n = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
        for (auto* f : { &leftFilter, &rightFilter })
        {
            f->b0 = f->b2 = static_cast<float> (n);
            f->b1 = static_cast<float> (2.0 * n);
            f->a1 = static_cast<float> (2.0 * n * (1.0 - k * k));
            f->a2 = static_cast<float> (n * (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k));
        }
        lastCutoff = cutoff;
    }

    takeUpNewRecords (fade);

    for (int s = 0; s < numSlots; ++s)
    {
        auto& volume = volumes[static_cast<size_t> (s)];
        const auto target = slotParams[static_cast<size_t> (s)].volume->getCurrentValue() * 0.01f;
        // Each block starts from the exact target of the last one, which drops the rounding error
        // of the summed steps. The very first block starts at its target and so has no ramp.
        volume.value = volume.initialised ? volume.target : target;
        volume.initialised = true;
        volume.target = target;
        // A straight line across the block: from 0.8 to 0.4 in 512 samples is -0.00078125 per
        // sample, reaching the target on the last one.
        volume.step = (target - volume.value) / static_cast<float> (numSamples);
    }

    auto& dest = *context.destBuffer;
    const int channels = dest.getNumChannels();
    const int start = context.bufferStartSample;
    size_t nextEvent = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        for (auto& volume : volumes)
            volume.value += volume.step;

        // Events take effect before their own sample is rendered, so notes start and end at their
        // exact place in the block.
        for (; nextEvent < events.size() && events[nextEvent].samplePosition <= i; ++nextEvent)
        {
            const auto& message = events[nextEvent].message;
            if (message.isPitchWheel())
                controllers.handle (message, sr, true);
            else if (message.isController())
            {
                const int number = message.getControllerNumber();
                // All sound off and all notes off silence every voice at once, without release or
                // fade, whatever the pedal does.
                if (number == 120 || number == 123)
                {
                    for (auto& v : voices)
                    {
                        v.stage = SamplerVoice::idle;
                        v.fadeCounter = 0;
                    }
                }
                else if (controllers.handle (message, sr, true))
                    releaseHeldByPedal();
            }
            else if (message.isNoteOn())
            {
                // Layers all slots; startNote returns at once for those with nothing to play.
                for (int s = 0; s < numSlots; ++s)
                    startNote (s, message.getNoteNumber(), message.getVelocity(), sr, vs, fade);
            }
            else if (message.isNoteOff())
            {
                const int note = message.getNoteNumber();
                // Ends every voice of this key, in all slots and from repeated strikes. With the
                // pedal down the voice is only flagged and its envelope runs on until
                // releaseHeldByPedal.
                for (auto& v : voices)
                    if (v.note == note && v.stage != SamplerVoice::idle && v.stage != SamplerVoice::release)
                    {
                        if (controllers.isPedalDown())
                            v.heldByPedal = true;
                        else
                            v.startRelease();
                    }
            }
        }

        // Taken once per sample and shared by all voices, so a layered chord bends together.
        const auto pitch = controllers.nextPitchRatio (sr);
        float left = 0.0f, right = 0.0f;
        int counted = 0;

        for (auto& v : voices)
        {
            if (v.stage == SamplerVoice::idle)
                continue;

            const auto& buffer = v.zone->buffer;
            const int frames = buffer.getNumSamples();
            const auto i0 = static_cast<int> (v.position);
            if (i0 >= frames)
            {
                v.stage = SamplerVoice::idle;
                continue;
            }

            const auto frac = static_cast<float> (v.position - i0);
            const auto interpolate = [&] (int channel)
            {
                const auto* c = buffer.getReadPointer (channel);
                const auto a = c[i0];
                // The frame after the last counts as 0, which keeps the read inside the buffer and
                // lets the recording run out to silence.
                const auto b = i0 + 1 < frames ? c[i0 + 1] : 0.0f;
                return a + (b - a) * frac;
            };
            auto l = interpolate (0);
            auto r = v.stereo ? interpolate (1) : 0.0f;

            v.position += v.increment * static_cast<double> (pitch);
            // Only voices outside a short fade count towards the level scale below, so a stolen
            // voice does not weigh in beside its replacement.
            if (v.fadeCounter <= 0)
                ++counted;

            const auto& b = slotBlock[static_cast<size_t> (v.slot)];
            switch (v.stage)
            {
                case SamplerVoice::attack:
                    v.level += b.attackStep;
                    if (v.level >= 1.0f)
                    {
                        v.level = 1.0f;
                        v.stage = SamplerVoice::decay;
                    }
                    break;
                case SamplerVoice::decay:
                    // The slope depends on the sustain level, so the fall takes the set time
                    // whatever its depth: to 0.8 in 100 ms at 48 kHz is 0.2/4800 per sample. With
                    // a sustain of 1 the stage ends at once.
                    v.level -= (1.0f - b.sustain) / (b.decayTime * sr);
                    if (b.sustain >= v.level)
                    {
                        v.level = b.sustain;
                        v.stage = SamplerVoice::sustain;
                    }
                    break;
                case SamplerVoice::release:
                    v.releaseProgress += b.releaseStep;
                    if (v.releaseProgress >= 1.0)
                    {
                        v.level = 0.0f;
                        v.stage = SamplerVoice::idle;
                        // Goes on to the next voice, so the ended one adds nothing to the mix.
                        continue;
                    }
                    // A straight fall from the level where the release began, which may be below 1
                    // when the key was let go during the attack.
                    v.level = static_cast<float> (1.0 - v.releaseProgress) * v.releaseStartLevel;
                    break;
                // A sustaining voice keeps the level it reached; a later change of the sustain
                // setting does not move it.
                default:
                    break;
            }

            float fadeGain = 1.0f;
            // The short fade multiplies the envelope instead of replacing it, so a releasing voice
            // can be stolen without a jump. Its state is noted before the counter drops, so that
            // the end of a fade can be told from a voice that never had one.
            const bool wasFading = v.fadeCounter > 0;
            if (wasFading)
            {
                --v.fadeCounter;
                fadeGain = static_cast<float> (v.fadeCounter) / static_cast<float> (v.fadeLength);
            }

            const auto amp = v.level * v.velocityGain * v.instrumentGain * volumes[static_cast<size_t> (v.slot)].value * fadeGain;
            l *= amp;
            r *= amp;

            if (! v.stereo)
            {
                left += l * v.panGainA;
                right += l * v.panGainB;
            }
            else if (v.pan <= 0.0f)
            {
                // The right channel is folded into the left as the pan moves left: at -1 the left
                // output is l + r and the right one is silent. Panning right does the reverse.
                left += l + r * v.panGainA;
                right += r * v.panGainB;
            }
            else
            {
                left += l * v.panGainA;
                right += r + l * v.panGainB;
            }

            // A voice ends when its recording runs out or its fade has just reached 0. It stays in
            // the list, skipped, until the end of the block.
            if (static_cast<int> (v.position) >= frames || (wasFading && v.fadeCounter == 0))
                v.stage = SamplerVoice::idle;
        }

        if (filterOn)
        {
            left = leftFilter.process (left);
            right = rightFilter.process (right);
        }

        // The sum is divided by the square root of the counted voices, so chords grow louder less
        // than in proportion: four voices give 0.5 × 1.054 = 0.527. The minimum of 1 covers
        // silence and moments when only fading voices are left.
        const auto scale = (1.0f / std::sqrt (static_cast<float> (std::max (counted, 1)))) * 1.054f;
        left = softLimit (left * scale);
        right = softLimit (right * scale);

        // Comes after the limiter, so turning this gain down does not change how much the limiter
        // bends the sound.
        const auto gain = controllers.nextGain();
        left *= gain;
        right *= gain;
        controllers.setOutputSilent (std::abs (left) < 1.0e-7f && std::abs (right) < 1.0e-7f);

        // The output is added to the buffer's content. With one channel, or beyond the second, the
        // average of both sides is used.
        if (channels == 1)
            dest.addSample (0, start + i, (left + right) * 0.5f);
        else if (channels >= 2)
        {
            dest.addSample (0, start + i, left);
            dest.addSample (1, start + i, right);
            for (int ch = 2; ch < channels; ++ch)
                dest.addSample (ch, start + i, (left + right) * 0.5f);
        }
    }

    voices.erase (std::remove_if (voices.begin(), voices.end(), [] (const SamplerVoice& v) { return v.stage == SamplerVoice::idle; }),
                  voices.end());

    // Checked after ended voices are removed, as they still point to their record and would keep
    // it marked as draining.
    for (int s = 0; s < numSlots; ++s)
        if (const auto* draining = handOver.draining (s))
            if (std::none_of (voices.begin(), voices.end(), [draining] (const SamplerVoice& v) { return v.record == draining; }))
                handOver.setDraining (s, nullptr);
}
} // namespace quillmoor
