/*
 * Plays drum notes as synthesised hits and adds their mix to the host's buffer. For a block,
 * applyToBuffer takes a snapshot of the parameters with readBlock, then goes sample by sample: due
 * MIDI events start hits, the listed hits render, and outputStage applies volume, saturation and
 * filtering. startHit hands a note to DrumHit's membranes or to the metal voicings. The hit list
 * runs from oldest to newest, which the limits on sounding hits rely on. prepareToPlay has to run
 * first, as it sets up the output filters.
 */
#include "plugins/instruments/QuillmoorDrumMachine.h"

#include "plugins/instruments/MetalVoicings.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
using instruments::DrumHit;

const std::array<QuillmoorDrumMachine::ParamSpec, QuillmoorDrumMachine::numParams>& QuillmoorDrumMachine::paramSpecs()
{
    // Row i becomes params[i], and readBlock looks values up by the Param enum, so rows and enum
    // need the same order. The numbers are minimum, maximum, default and step; decay times are in
    // milliseconds.
    static const std::array<ParamSpec, numParams> specs { {
        { "kickPitch", "Kick Pitch", 30, 100, 55, 1 },
        { "kickPitchDecay", "Kick Pitch Decay", 5, 200, 50, 1 },
        { "kickDecay", "Kick Decay", 20, 800, 200, 1 },
        { "kickClick", "Kick Click", 0, 100, 30, 1 },
        { "kickDrive", "Kick Drive", 0, 100, 0, 1 },
        { "kickVolume", "Kick Vol", 0, 100, 100, 1 },
        { "kickPan", "Kick Pan", -100, 100, 0, 1 },
        { "snarePitch", "Snare Pitch", 100, 300, 180, 1 },
        { "snarePitchDecay", "Snare Pitch Decay", 5, 100, 30, 1 },
        { "snareDecay", "Snare Decay", 30, 500, 150, 1 },
        { "snareNoise", "Snare Noise", 0, 100, 60, 1 },
        { "snareTone", "Snare Tone", 0, 100, 50, 1 },
        { "snareVolume", "Snare Vol", 0, 100, 100, 1 },
        { "snarePan", "Snare Pan", -100, 100, 0, 1 },
        { "hihatCutoff", "HH Cutoff", 4000, 16000, 8000, 100 },
        { "hihatDecayClosed", "HH Closed", 10, 600, 150, 1 },
        { "hihatDecayOpen", "HH Open", 100, 3000, 750, 10 },
        { "hihatMetallic", "HH Metallic", 0, 100, 30, 1 },
        { "hihatVolume", "HH Vol", 0, 100, 100, 1 },
        { "hihatPan", "HH Pan", -100, 100, 0, 1 },
        { "tomPitch", "Tom Pitch", -24, 24, 0, 1 },
        { "tomPitchDecay", "Tom Pitch Decay", 5, 150, 40, 1 },
        { "tomDecay", "Tom Decay", 50, 1000, 300, 1 },
        { "tomClick", "Tom Click", 0, 100, 20, 1 },
        { "tomDrive", "Tom Drive", 0, 100, 0, 1 },
        { "tomVolume", "Tom Vol", 0, 100, 100, 1 },
        { "tomPan", "Tom Pan", -100, 100, 0, 1 },
        { "cymbalCutoff", "Cym Cutoff", 2000, 12000, 5000, 100 },
        { "cymbalDecay", "Cym Decay", 300, 6000, 1800, 10 },
        { "cymbalMetallic", "Cym Metallic", 0, 100, 40, 1 },
        { "cymbalBright", "Cym Bright", 0, 100, 50, 1 },
        { "cymbalVolume", "Cym Vol", 0, 100, 100, 1 },
        { "cymbalPan", "Cym Pan", -100, 100, 0, 1 },
        { "volume", "Master Volume", 0, 100, 80, 1 },
    } };
    return specs;
}

QuillmoorDrumMachine::QuillmoorDrumMachine (const audioengine::PluginCreationInfo& info) : QuillmoorPlugin (info)
{
    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& spec = paramSpecs()[i];
        params[i] = addFloatParam (spec.id, spec.name, spec.min, spec.max, spec.defaultValue, spec.step);
    }

    // Reserving the room up front lets startHit add hits during rendering without an allocation,
    // which would also move the hits in memory.
    hits.reserve (maxListedHits + 1);
}

QuillmoorDrumMachine::~QuillmoorDrumMachine() = default;

// Gives the length of the longest piece at the current settings. The floors and factors below
// repeat the fixed layer times and decay factors of the metal voicings, so a change there belongs
// here too. At the defaults the second ride wins with 1.2 * 1.8 + 0.025 = 2.185 s, ahead of the
// tom's 2.077 s.
double QuillmoorDrumMachine::getTailLength() const
{
    const auto value = [this] (Param p) { return static_cast<double> (getParam (p)->getCurrentValue()); };
    const auto closed = value (hihatDecayClosed) / 1000.0;
    const auto open = value (hihatDecayOpen) / 1000.0;
    const auto d = value (cymbalDecay) / 1000.0;

    // A membrane falls 60 dB in ln (1000) time constants, then fades for 5 ms; a metal
    // piece lasts its longest layer, 5 ms of layer release and 20 ms more.
    const double pieces[] = {
        std::max ({ value (kickDecay), value (snareDecay), value (tomDecay) }) * 0.006907755278982137 + 0.005,
        std::max (closed, 0.012) + 0.025,
        std::max (0.04, 0.7 * closed) + 0.025,
        std::max (open, 0.012) + 0.025,
        std::max (d, 0.09) + 0.025,
        std::max (0.09, 1.15 * d) + 0.025,
        std::max (0.02, 1.1 * d) + 0.025,
        std::max (0.02, 1.2 * d) + 0.025,
        std::max (0.2, 0.8 * d) + 0.025,
        std::max (0.08, 0.85 * d) + 0.025,
        std::max (0.09, 0.45 * d) + 0.025,
    };
    return *std::max_element (std::begin (pieces), std::end (pieces));
}

void QuillmoorDrumMachine::prepareToPlay (double sampleRate, int)
{
    hits.clear();
    volumeTarget = volumeGain = volumeStep = 0.0f;
    // Makes the next block start at the target volume instead of gliding up from 0.
    volumeStarted = false;

    // A second-order low-pass at 18 kHz, or lower at low sample rates so that fc stays under half
    // the rate and tan stays finite: at 32 kHz fc is 14.4 kHz.
    const auto fc = std::min (0.45 * sampleRate, 18000.0);
    const auto k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
    const auto q = 0.7071067811865476;
    const auto norm = 1.0 / (1.0 + k / q + k * k);
    OutputFilter filter;
    filter.b0 = static_cast<float> (k * k * norm);
    filter.b1 = static_cast<float> (2.0 * k * k * norm);
    filter.b2 = filter.b0;
    filter.a1 = static_cast<float> (2.0 * (k * k - 1.0) * norm);
    filter.a2 = static_cast<float> ((1.0 - k / q + k * k) * norm);
    leftFilter = rightFilter = filter;
}

void QuillmoorDrumMachine::releaseResources()
{
    controllers.releaseKeepingControllers();
    hits.clear();
    leftFilter.z1 = leftFilter.z2 = rightFilter.z1 = rightFilter.z2 = 0.0f;
    volumeTarget = volumeGain = volumeStep = 0.0f;
    volumeStarted = false;
}

//==============================================================================
void QuillmoorDrumMachine::readBlock (double sampleRate) noexcept
{
    // One snapshot per block, so notes that start in the block and hits that ring through it work
    // from the same values.
    std::array<float, numParams> v {};
    for (size_t i = 0; i < params.size(); ++i)
        v[i] = params[i]->getCurrentValue();

    auto& b = block;
    b.kickVolume = v[kickVolume] * 0.01f;
    b.snareVolume = v[snareVolume] * 0.01f;
    b.tomVolume = v[tomVolume] * 0.01f;
    b.hihatVolume = v[hihatVolume] * 0.01f;
    b.cymbalVolume = v[cymbalVolume] * 0.01f;
    b.kickPan = v[kickPan] * 0.01f;
    b.snarePan = v[snarePan] * 0.01f;
    b.tomPan = v[tomPan] * 0.01f;
    b.hihatPan = v[hihatPan] * 0.01f;
    b.cymbalPan = v[cymbalPan] * 0.01f;
    b.kickPitch = v[kickPitch];
    b.snarePitch = v[snarePitch];
    b.kickDecay = v[kickDecay] * 0.001f;
    b.snareDecay = v[snareDecay] * 0.001f;
    b.tomDecay = v[tomDecay] * 0.001f;
    b.kickPitchDecay = v[kickPitchDecay] * 0.001f;
    b.snarePitchDecay = v[snarePitchDecay] * 0.001f;
    b.tomPitchDecay = v[tomPitchDecay] * 0.001f;
    b.kickClick = v[kickClick] * 0.01f;
    b.tomClick = v[tomClick] * 0.01f;
    b.snareNoise = v[snareNoise] * 0.01f;
    b.snareTone = v[snareTone] * 0.01f;
    b.kickDriveGain = 0.08f * v[kickDrive] + 1.0f;
    const auto tomDriveAmount = std::min (v[tomDrive], 100.0f);
    b.tomDriveGain = 0.08f * tomDriveAmount + 1.0f;
    b.tomDriveMix = tomDriveAmount * 0.01f;
    b.tomRatio = static_cast<float> (std::exp2 (static_cast<double> (v[tomPitch]) / 12.0));

    // Two straight lines that meet at the knee, running from 0 at 0 to 1 at 100. For the hi-hat,
    // 30 gives 0.55 and 65 gives 0.55 + 35 * 0.45 / 70 = 0.775.
    const auto metalWeight = [] (double m, double knee, double atKnee)
    { return m <= knee ? m * atKnee / knee : atKnee + (m - knee) * (1.0 - atKnee) / (100.0 - knee); };
    b.closedDecay = v[hihatDecayClosed] / 1000.0;
    b.openDecay = v[hihatDecayOpen] / 1000.0;
    // A factor for the fixed filter frequencies of the voicings, not a cutoff in Hz: 8000 gives 1
    // and 16000 about 1.52.
    b.hihatFilter = std::pow (v[hihatCutoff] / 8000.0, 0.6);
    b.hihatMetal = metalWeight (v[hihatMetallic], 30.0, 0.55);
    b.cymbalDecay = v[cymbalDecay] / 1000.0;
    b.cymbalFilter = std::pow (v[cymbalCutoff] / 5000.0, 0.6);
    b.brightness = v[cymbalBright] / 100.0;
    // One parameter feeds three weights: at 40 the crash, china and ride get 0.6, 0.75 and 0.85.
    // rideBellVoicing divides by that 0.85, so the two places belong together.
    b.crashMetal = metalWeight (v[cymbalMetallic], 40.0, 0.6);
    b.chinaMetal = metalWeight (v[cymbalMetallic], 40.0, 0.75);
    b.rideMetal = metalWeight (v[cymbalMetallic], 40.0, 0.85);

    b.fiveMsSamples = std::max (1, static_cast<int> (0.005 * sampleRate));
    thirtyMsSamples = std::max (1, static_cast<int> (0.03 * sampleRate));
    volumeTarget = v[volume] * 0.01f * 1.35f;
}

void QuillmoorDrumMachine::applyToBuffer (const audioengine::PluginRenderContext& context)
{
    const auto sampleRate = currentSampleRate;
    const int numSamples = context.bufferNumSamples;

    if (context.destBuffer == nullptr || numSamples <= 0 || sampleRate <= 0.0)
        return;

    readBlock (sampleRate);

    // The master volume glides across the block from where it stands.
    const auto startGain = volumeStarted ? volumeGain : volumeTarget;
    volumeStarted = true;
    // The step is added before a sample is output, so the last sample of the block reaches the
    // target, give or take rounding.
    volumeStep = (volumeTarget - startGain) / static_cast<float> (numSamples);
    volumeGain = startGain;

    const auto& events = collectBlockMidi (context, numSamples);
    auto& dest = *context.destBuffer;
    const int channels = dest.getNumChannels();
    const int start = context.bufferStartSample;
    size_t nextEvent = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        // Takes events due at or before this sample, so one with an earlier position still sounds.
        // The single pass depends on the events being in order of position.
        for (; nextEvent < events.size() && events[nextEvent].samplePosition <= i; ++nextEvent)
        {
            const auto& message = events[nextEvent].message;
            const auto* data = message.getRawData();
            const int kind = message.getRawDataSize() > 0 ? data[0] & 0xf0 : 0;

            // Pitch bend and controller messages go to controllers, except 120 (all sound off) and
            // 123 (all notes off), which this loop passes over. It also passes over note-offs and
            // note-ons with velocity 0, for which isNoteOn is false, so a hit rings out by itself.
            if (kind == 0xe0 || (kind == 0xb0 && message.getControllerNumber() != 120 && message.getControllerNumber() != 123))
                controllers.handle (message, static_cast<float> (sampleRate), false);
            else if (message.isNoteOn())
                startHit (message.getNoteNumber(), message.getVelocity(), sampleRate);
        }

        float left = 0.0f, right = 0.0f;
        for (auto& hit : hits)
            hit.render (block, left, right);

        volumeGain += volumeStep;
        auto l = outputStage (left, leftFilter);
        auto r = outputStage (right, rightFilter);
        const auto c = controllers.nextGain();
        l *= c;
        r *= c;
        controllers.setOutputSilent (std::abs (l) < 1.0e-7f && std::abs (r) < 1.0e-7f);

        // Adds to what the buffer already holds. A mono buffer gets the mean of both sides, and so
        // do channels past the second.
        if (channels == 1)
            dest.addSample (0, start + i, (l + r) * 0.5f);
        else if (channels >= 2)
        {
            dest.addSample (0, start + i, l);
            dest.addSample (1, start + i, r);
            for (int ch = 2; ch < channels; ++ch)
                dest.addSample (ch, start + i, (l + r) * 0.5f);
        }
    }

    hits.erase (std::remove_if (hits.begin(), hits.end(), [] (const DrumHit& h) { return h.finished; }), hits.end());
}

float QuillmoorDrumMachine::outputStage (float x, OutputFilter& filter) const noexcept
{
    auto y = filter.process (std::tanh (x * volumeGain * 1.1f));
    y *= 0.464f;

    // Up to 0.5 the signal passes unchanged; above that it bends towards a limit of 0.85, with no
    // jump in level or slope at the join. A magnitude of 0.85 becomes 0.5 + 0.35 * tanh (1), about
    // 0.767.
    if (const auto magnitude = std::abs (y); magnitude > 0.5f)
        y = std::copysign (0.5f + 0.35f * std::tanh ((magnitude - 0.5f) / 0.35f), y);

    return y;
}

void QuillmoorDrumMachine::startHit (int note, int velocityByte, double sampleRate) noexcept
{
    // Stays -1 for a metal piece, which the last branch relies on. A note that is neither membrane
    // nor metal returns before the list is touched.
    int kind = -1;
    const int piece = instruments::metal::pieceOfNote (note);

    if (note == 35 || note == 36)
        kind = DrumHit::kick;
    else if (note == 37 || note == 38 || note == 40)
        kind = DrumHit::snare;
    else if (note == 41 || note == 43 || note == 45 || note == 47 || note == 48 || note == 50)
        kind = DrumHit::tom;
    else if (piece < 0)
        return;

    const auto v = static_cast<float> (velocityByte) / 127.0f;

    // A closed or pedal hi-hat chokes the open one.
    if (note == 42 || note == 44)
        for (auto& hit : hits)
            if (hit.isOpenHihat && hit.isActive())
                hit.startFade (thirtyMsSamples);

    const auto isFinished = [] (const DrumHit& h) { return h.finished; };
    // A full list first sheds its finished hits, before a sounding one has to give way.
    if (static_cast<int> (hits.size()) >= maxListedHits)
        hits.erase (std::remove_if (hits.begin(), hits.end(), isFinished), hits.end());

    // New hits go to the back of the list, so the first active one found is the oldest.
    int fading = 0, active = 0;
    DrumHit* firstActive = nullptr;
    for (auto& hit : hits)
    {
        if (hit.finished)
            continue;
        if (hit.fading)
            ++fading;
        else
        {
            ++active;
            if (firstActive == nullptr)
                firstActive = &hit;
        }
    }

    // The oldest active hit makes room with a 5 ms fade, since a sudden stop would click.
    if (active >= maxActiveHits && firstActive != nullptr)
    {
        firstActive->startFade (block.fiveMsSamples);
        ++fading;
    }

    // Limits the fading tails by cutting the oldest. The erase shifts later hits down, so
    // firstActive may point to a different hit afterwards and must not be used from here on.
    if (fading >= 33)
        if (auto first = std::find_if (hits.begin(), hits.end(), [] (const DrumHit& h) { return h.fading && ! h.finished; }); first != hits.end())
            hits.erase (first);

    // The last resort: if the list is still full, its oldest hit goes, even while sounding. This
    // keeps the new hit within the reserved room.
    if (static_cast<int> (hits.size()) >= maxListedHits)
        hits.erase (hits.begin());

    hits.emplace_back(); // within the reserved room
    auto& hit = hits.back();

    if (kind >= 0)
        DrumHit::startMembrane (hit, kind, note, v, block, sampleRate);
    else
        instruments::metal::startHit (hit, piece, v, block, sampleRate);
}
} // namespace quillmoor
