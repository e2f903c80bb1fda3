/*
 * Runs a guitar or bass amp over short blocks of one or two channels. processSub applies input
 * gain, gate, pre-filter and drive at the base rate, shapes the signal at a higher rate, then
 * filters it and mixes it with a delayed dry copy. prepare must come first, as it builds the
 * oversampler and sizes the delay. setParams starts glides for the knobs, while a new model or
 * cabinet waits in the pending fields until the amp signal has faded out. jumpToParams takes
 * everything over at once.
 */
#include "plugins/amp/AmpProcessor.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::amp
{
namespace
{
/** The inner rate the shaper runs at, at least. */
constexpr double minimumInnerRate = 176400.0;
// -80 dB: a closed gate lowers the signal but does not mute it.
constexpr double closedGateGain = 1.0e-4;
/** The master's floor: at or below it the amp signal is silent. */
constexpr double silentMasterDb = -160.0;

// 50 is 0 dB, 100 about +12 dB and 25 about -12 dB; values above 100 are held there.
double masterDbFor (double master) noexcept
{
    return master <= 0.0 ? silentMasterDb : 40.0 * std::log10 (std::min (master, 100.0) / 50.0);
}

double decibelsToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

Processor::Processor (Kind k) : kind (k) {}

Processor::~Processor() = default;

// Allocates and resets everything. The order matters: the rates come before the filter designs,
// the current model before the drive ramp that depends on it, and the ramps before designTone,
// which reads them.
void Processor::prepare (double sampleRate, const Params& snapshot)
{
    baseRate = sampleRate;
    int order = 0;
    if (sampleRate < minimumInnerRate)
    {
        // The smallest doubling that reaches the inner rate wins: 44100 and 48000 take order 2
        // (176400 and 192000), 96000 takes order 1. Rates below 22050 do not get there with 8
        // times and stay at order 4, 16 times.
        order = 4;
        for (int o = 1; o < 4; ++o)
            if (sampleRate * (1 << o) >= minimumInnerRate)
            {
                order = o;
                break;
            }
    }

    // Half-band polyphase IIR stages at the highest quality, the fractional part of their
    // latency completed to a whole sample so that the dry signal can be aligned exactly.
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, static_cast<size_t> (order),
                                                                    juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    oversampler->initProcessing (maxSubBlock);

    factor = 1 << order;
    oversampledRate = factor * baseRate;
    latency = static_cast<int> (std::lround (oversampler->getLatencyInSamples()));
    // One slot more than the latency: the slot after the one just written then holds the sample
    // from exactly `latency` samples ago.
    for (auto& ring : dryRings)
        ring.assign (static_cast<size_t> (latency) + 1, 0.0f);
    dryWrite = 0;

    // Knob glides last 20 ms, 960 samples at 48 kHz.
    rampLength = static_cast<int> (std::lround (0.02 * baseRate));
    // The fade takes 5 ms, 240 samples at 48 kHz, and never less than one sample.
    fadeStep = 1.0 / std::max (1.0, std::round (0.005 * baseRate));
    // The pole of a DC blocker with its corner near 5 Hz; at 48 kHz it is about 0.99935.
    dcCoefficient = std::exp (-10.0 * design::pi / baseRate);
    holdLength = static_cast<int> (std::lround (0.05 * baseRate));
    // One-pole smoothing with time constants of 0.5 ms for opening and 100 ms for closing.
    attackCoefficient = 1.0 - std::exp (-1.0 / (0.0005 * baseRate));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (0.1 * baseRate));

    params = snapshot;
    currentModel = pendingModel = std::clamp (snapshot.ampModel, 0, 3);
    currentCab = pendingCab = std::clamp (snapshot.cabType, 0, 3);
    fadeGain = 1.0;
    fadeState = steady;
    runningCount = 0;

    snapRamps (snapshot);

    // Snapped ramps do not run, so only these flags make the first sample work out its linear
    // gains.
    inputCached = driveCached = masterCached = false;
    gateOpen = false;
    holdCounter = 0;
    // An enabled gate starts closed and has to be opened by the signal.
    gateGain = snapshot.gateEnabled ? closedGateGain : 1.0;

    oversampler->reset();
    dcPreviousIn = {};
    dcPreviousOut = {};
    // designModel chooses the component values that designTone computes with, so it goes first.
    designModel();
    designCab();
    designTone();
    for (auto& section : preFilter)
        section.clear();
    for (auto& section : post)
        section.clear();
    toneState = {};
}

// Maps the knob onto the current model's own range: for Crunch, 6 to 36 dB, a gain of 50 gives 21
// dB.
double Processor::driveDbFor (double gainPercent) const noexcept
{
    const auto& model = modelSpec (kind, currentModel);
    return model.gainMinDb + (model.gainMaxDb - model.gainMinDb) * std::clamp (gainPercent, 0.0, 100.0) / 100.0;
}

// The drive target uses the current model even when another is pending; switchToPending sets it
// anew for the new range. Limits and conversions here must match those in snapRamps.
void Processor::setTargets (const Params& snapshot, int rampSamples) noexcept
{
    inputRamp.setTarget (snapshot.inputGain, rampSamples);
    driveRamp.setTarget (driveDbFor (snapshot.gain), rampSamples);
    masterRamp.setTarget (masterDbFor (snapshot.master), rampSamples);
    mixRamp.setTarget (std::clamp (snapshot.mix, 0.0, 100.0), rampSamples);
    bassRamp.setTarget (snapshot.bass, rampSamples);
    midRamp.setTarget (snapshot.mid, rampSamples);
    trebleRamp.setTarget (snapshot.treble, rampSamples);
    presenceRamp.setTarget (snapshot.presence, rampSamples);
}

// Compares with the pending choice, so repeating the same parameters does not restart a fade.
// Going back to the current model during a fade-out lets the fade finish; the switch then finds
// nothing to change and the signal fades in again.
void Processor::setParams (const Params& snapshot) noexcept
{
    params = snapshot;
    setTargets (snapshot, rampLength);

    const auto model = std::clamp (snapshot.ampModel, 0, 3), cab = std::clamp (snapshot.cabType, 0, 3);
    if (model != pendingModel || cab != pendingCab)
    {
        pendingModel = model;
        pendingCab = cab;
        // Also while fading in: the fade turns round from where it stands.
        if (pendingModel != currentModel || pendingCab != currentCab)
            fadeState = fadingOut;
    }
}

void Processor::snapRamps (const Params& snapshot) noexcept
{
    inputRamp.snap (snapshot.inputGain);
    driveRamp.snap (driveDbFor (snapshot.gain));
    masterRamp.snap (masterDbFor (snapshot.master));
    mixRamp.snap (std::clamp (snapshot.mix, 0.0, 100.0));
    bassRamp.snap (snapshot.bass);
    midRamp.snap (snapshot.mid);
    trebleRamp.snap (snapshot.treble);
    presenceRamp.snap (snapshot.presence);
}

// Skips both glides and fade, for a jump that need not be smooth. Unlike prepare it allocates
// nothing and keeps the oversampler, the dry delay, the gate and the DC blocker running.
void Processor::jumpToParams (const Params& snapshot) noexcept
{
    // Stored first, because switchToPending reads the gain from params.
    params = snapshot;
    pendingModel = std::clamp (snapshot.ampModel, 0, 3);
    pendingCab = std::clamp (snapshot.cabType, 0, 3);
    switchToPending();
    fadeState = steady;
    fadeGain = 1.0;

    snapRamps (snapshot);
    inputCached = driveCached = masterCached = false;
    // Needed even after a model change: the design made in switchToPending used the tone ramps
    // before they were snapped.
    designTone();
}

// Swaps in the pending model and cabinet, redesigning and clearing just the filters of the part
// that changed. processSub calls it once the fade has reached zero, so the break in the filter
// states is not heard in the amp signal.
void Processor::switchToPending() noexcept
{
    const bool modelChanged = currentModel != pendingModel, cabChanged = currentCab != pendingCab;
    currentModel = pendingModel;
    currentCab = pendingCab;

    if (modelChanged)
    {
        designModel();
        for (auto& section : preFilter)
            section.clear();
        toneState = {};
        // The same knob position means another drive in the new range: a gain of 50 is 12 dB for
        // Clean and 21 dB for Crunch. Gliding there would carry the old model's drive into the
        // fade-in.
        driveRamp.snap (driveDbFor (params.gain));
        driveCached = false;
        designTone();
    }

    if (cabChanged)
    {
        designCab();
        // Relies on the cabinet sections having consecutive indices; the EQ and presence sections
        // keep their state.
        for (int s = cabHighPass; s <= cabLowPassB; ++s)
            post[static_cast<size_t> (s)].clear();
    }
}

// Loads the current model's settings into the fields the sample loops read. Sections beyond
// preFiltersInUse keep old coefficients but are not run.
void Processor::designModel() noexcept
{
    const auto& model = modelSpec (kind, currentModel);

    switch (model.preFilter)
    {
        case 1:
            preFilter[0].c = design::firstOrderHighPass (60.0, baseRate);
            preFiltersInUse = 1;
            break;
        case 2:
            preFilter[0].c = design::firstOrderHighPass (120.0, baseRate);
            preFilter[1].c = design::peak (900.0, 4.0, 0.7, baseRate);
            preFiltersInUse = 2;
            break;
        case 3:
            preFilter[0].c = design::highPass (150.0, 0.707, baseRate);
            preFilter[1].c = design::peak (800.0, 6.0, 0.7, baseRate);
            preFiltersInUse = 2;
            break;
        case 4:
            preFilter[0].c = design::peak (800.0, 6.0, 0.7, baseRate);
            preFiltersInUse = 1;
            break;
        default:
            preFiltersInUse = 0;
            break;
    }

    curve = model.curve;
    bias = model.bias;
    // Kept because shape needs it for every oversampled sample of a biased model.
    tanhOfBias = std::tanh (bias);
    trim = static_cast<float> (decibelsToGain (model.levelDb));

    // The passive tone stack's parts: a brighter, lower-impedance set for the driven models.
    if (model.toneStack == 0)
    {
        // These values act through the tone stack's coefficients, so designTone has to run after a
        // change of set.
        c1 = 250e-12, c2 = 20e-9, c3 = 20e-9;
        r1 = 250e3, r2 = 1e6, r3 = 25e3, r4 = 56e3;
    }
    else
    {
        c1 = 470e-12, c2 = 22e-9, c3 = 22e-9;
        r1 = 220e3, r2 = 1e6, r3 = 22e3, r4 = 33e3;
    }
}

// Works from the ramps' current positions rather than their targets, so repeated calls during a
// glide move the filters in small steps. Filter states are left alone, which keeps the sound
// continuous.
void Processor::designTone() noexcept
{
    const auto bassKnob = std::clamp (bassRamp.current, 0.0, 100.0);
    const auto midKnob = std::clamp (midRamp.current, 0.0, 100.0);
    const auto trebleKnob = std::clamp (trebleRamp.current, 0.0, 100.0);
    const auto presence = presenceRamp.current;
    // 50 is flat and 75 gives +5 dB, held to 10 dB either way.
    const auto presenceDb = presence < 0.0 ? -10.0 : (presence > 100.0 ? 10.0 : (presence - 50.0) * 0.2);

    if (kind == Kind::bass)
    {
        // Each bass-amp knob spans 15 dB up and down around a flat 50.
        post[bassShelf].c = design::lowShelf (80.0, (bassKnob - 50.0) * 0.3, baseRate);
        post[midPeak].c = design::peak (500.0, (midKnob - 50.0) * 0.3, 1.0, baseRate);
        post[trebleShelf].c = design::highShelf (3000.0, (trebleKnob - 50.0) * 0.3, baseRate);
        post[presenceShelf].c = design::highShelf (5000.0, presenceDb, baseRate);
        return;
    }

    post[presenceShelf].c = design::highShelf (4000.0, presenceDb, baseRate);

    // The three-knob passive tone stack as an analogue third-order transfer function
    // H(s) = (b1 s + b2 s^2 + b3 s^3) / (1 + a1 s + a2 s^2 + a3 s^3); the bass pot has a
    // logarithmic taper.
    const auto l = (std::pow (81.0, bassKnob / 100.0) - 1.0) / 80.0;
    // A bass knob at 50 gives l = (9 - 1) / 80 = 0.1, with 0 and 1 at the ends; the other two
    // knobs are linear.
    const auto m = midKnob / 100.0, t = trebleKnob / 100.0;
    const auto r3sq = r3 * r3, c123 = c1 * c2 * c3;

    // The numerator has no constant term, so the stack passes no DC.
    const auto b1 = t * c1 * r1 + m * c3 * r3 + l * (c1 * r2 + c2 * r2) + (c1 * r3 + c2 * r3);
    const auto b2 = t * (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4) - m * m * (c1 * c3 * r3sq + c2 * c3 * r3sq)
                    + m * (c1 * c3 * r1 * r3 + c1 * c3 * r3sq + c2 * c3 * r3sq) + l * (c1 * c2 * r1 * r2 + c1 * c2 * r2 * r4 + c1 * c3 * r2 * r4)
                    + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3) + (c1 * c2 * r1 * r3 + c1 * c2 * r3 * r4 + c1 * c3 * r3 * r4);
    const auto b3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m * m * (c123 * r1 * r3sq + c123 * r3sq * r4)
                    + m * (c123 * r1 * r3sq + c123 * r3sq * r4) + t * c123 * r1 * r3 * r4 - t * m * c123 * r1 * r3 * r4 + t * l * c123 * r1 * r2 * r4;
    const auto a1 = (c1 * r1 + c1 * r3 + c2 * r3 + c2 * r4 + c3 * r4) + m * c3 * r3 + l * (c1 * r2 + c2 * r2);
    const auto a2 = m * (c1 * c3 * r1 * r3 - c2 * c3 * r3 * r4 + c1 * c3 * r3sq + c2 * c3 * r3sq) + l * m * (c1 * c3 * r2 * r3 + c2 * c3 * r2 * r3)
                    - m * m * (c1 * c3 * r3sq + c2 * c3 * r3sq) + l * (c1 * c2 * r2 * r4 + c1 * c2 * r1 * r2 + c1 * c3 * r2 * r4 + c2 * c3 * r2 * r4)
                    + (c1 * c2 * r1 * r4 + c1 * c3 * r1 * r4 + c1 * c2 * r3 * r4 + c1 * c2 * r1 * r3 + c1 * c3 * r3 * r4 + c2 * c3 * r3 * r4);
    const auto a3 = l * m * (c123 * r1 * r2 * r3 + c123 * r2 * r3 * r4) - m * m * (c123 * r1 * r3sq + c123 * r3sq * r4)
                    + m * (c123 * r3sq * r4 + c123 * r1 * r3sq - c123 * r1 * r3 * r4) + l * c123 * r1 * r2 * r4 + c123 * r1 * r3 * r4;

    // The bilinear transform at the oversampled rate, unwarped.
    const auto k = 2.0 * oversampledRate, k2 = k * k, k3 = k2 * k;
    // The denominator at s = k. Dividing by it makes the leading coefficient of toneA 1, which
    // toneStack assumes. The rate in k must be the one toneStack runs at.
    const auto d = 1.0 + a1 * k + a2 * k2 + a3 * k3;
    toneB = { (b1 * k + b2 * k2 + b3 * k3) / d, (b1 * k - b2 * k2 - 3.0 * b3 * k3) / d, (-b1 * k - b2 * k2 + 3.0 * b3 * k3) / d,
              (-b1 * k + b2 * k2 - b3 * k3) / d };
    toneA = { 1.0, (3.0 + a1 * k - a2 * k2 - 3.0 * a3 * k3) / d, (3.0 - a1 * k - a2 * k2 + 3.0 * a3 * k3) / d, (1.0 - a1 * k + a2 * k2 - a3 * k3) / d };
}

void Processor::designCab() noexcept
{
    const auto& cab = cabSpec (kind, currentCab);
    cabDirect = cab.direct;
    // A direct cabinet leaves the old coefficients in place, as processSub skips these sections.
    if (cabDirect)
        return;

    post[cabHighPass].c = design::highPass (cab.hpHz, cab.hpQ, baseRate);
    post[cabPeak].c = design::peak (cab.peakHz, cab.peakDb, cab.peakQ, baseRate);
    // Two sections of a fourth-order Butterworth low-pass.
    post[cabLowPassA].c = design::lowPass (cab.lpHz, 1.0824 / 2.0, baseRate);
    // The two Q values, about 0.541 and 1.307, belong together: only as a pair do the sections
    // give the flat Butterworth response.
    post[cabLowPassB].c = design::lowPass (cab.lpHz, 2.6132 / 2.0, baseRate);
}

// Maps one driven sample through the model's curve, without state. With a bias of 0.25 the biased
// curve levels off at about 0.80 on the positive side and -1.32 on the negative.
double Processor::shape (float input) const noexcept
{
    const double x = input;
    switch (curve)
    {
        case 1:
            // Biased: unity slope and zero output at x = 0, the halves saturating unevenly.
            return (std::tanh (x + bias) - tanhOfBias) / (1.0 - tanhOfBias * tanhOfBias);
        case 2:
            // Approaches 1 for large inputs and gives about 0.84 at x = 1. The fourth power of any
            // finite float still fits in a double.
            return x / std::sqrt (std::sqrt (x * x * x * x + 1.0));
        case 3:
        {
            const auto magnitude = std::abs (x);
            if (magnitude <= 0.7)
                return x;
            // Joins the straight part at 0.7 with the same slope and levels off at 1; an input of
            // 1 gives about 0.93.
            const auto y = 0.7 + 0.3 * std::tanh ((magnitude - 0.7) / 0.3);
            return std::signbit (input) ? -y : y;
        }
        default:
            return std::tanh (x);
    }
}

// A third-order section in transposed direct form II, with separate state per channel. Each state
// takes the old value of the next one, so the three updates must stay in this order.
double Processor::toneStack (double x, int channel) noexcept
{
    auto& s = toneState[static_cast<size_t> (channel)];
    const auto y = toneB[0] * x + s[0];
    s[0] = toneB[1] * x - toneA[1] * y + s[1];
    s[1] = toneB[2] * x - toneA[2] * y + s[2];
    s[2] = toneB[3] * x - toneA[3] * y;
    return y;
}

// Moves the shared gate gain by one sample; processSub calls it once per frame with the louder
// channel's level. The closing level lies 6 dB under the opening one, so a signal hovering near
// the threshold does not make the gate chatter.
void Processor::runGate (double level, double openLevel, double closeLevel) noexcept
{
    if (! params.gateEnabled)
    {
        // A gate switched off forgets its state, so it starts closed when switched on again.
        gateOpen = false;
        holdCounter = 0;
        gateGain += (1.0 - gateGain) * attackCoefficient;
        // Smoothing alone might only creep towards 1; the exact value lets processSub skip the
        // multiplication.
        if (1.0 - gateGain <= 1.0e-7)
            gateGain = 1.0;
        return;
    }

    auto target = closedGateGain;
    if (gateOpen)
    {
        if (level >= closeLevel)
        {
            // Every sample at or above the closing level restarts the hold time.
            holdCounter = holdLength;
            target = 1.0;
        }
        else if (holdCounter > 0 && --holdCounter > 0)
        {
            // Still within the hold. With a length of 2400 the gate stays open for 2399 quieter
            // samples and closes on the next.
            target = 1.0;
        }
        else
        {
            // Below the closing level for the whole hold time.
            gateOpen = false;
        }
    }
    else if (level >= openLevel)
    {
        gateOpen = true;
        holdCounter = holdLength;
        target = 1.0;
    }

    // Rising gain uses the fast coefficient and falling gain the slow one.
    gateGain += (target - gateGain) * (target > gateGain ? attackCoefficient : releaseCoefficient);
}

// Processes the channels in place. Without a prepared oversampler it leaves them untouched.
// Samples past maxSubBlock and channels past the second are not handled, so the caller has to
// split longer blocks.
void Processor::processSub (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (oversampler == nullptr || numSamples < 1 || numChannels < 1)
        return;

    const int n = std::min (numSamples, maxSubBlock);
    const int chans = std::min (numChannels, 2);

    // The switch waits for the start of a sub-block, so one block never mixes the designs of two
    // models. Until then fadeGain stays at 0.
    if (fadeState == switchDue)
    {
        switchToPending();
        fadeState = fadingIn;
    }

    // Tone controls are redesigned once per sub-block while any of them glides.
    bool toneMoving = false;
    for (auto* ramp : { &bassRamp, &midRamp, &trebleRamp, &presenceRamp })
        if (ramp->isRunning())
        {
            // Advances by the whole sub-block at once, so the filters use the glide's position at
            // its end.
            ramp->advance (n);
            toneMoving = true;
        }
    if (toneMoving)
        designTone();

    const auto openLevel = decibelsToGain (params.gateThreshold);
    const auto closeLevel = decibelsToGain (params.gateThreshold - 6.0);
    const auto ringSize = dryRings[0].size();

    // Input gain, the dry path, the gate, the pre-filter and the drive.
    for (int i = 0; i < n; ++i)
    {
        // The power is computed only while the gain moves. The last step of a ramp lands on the
        // target and is still computed, so the cached value is exact afterwards.
        if (inputRamp.isRunning() || ! inputCached)
        {
            inputRamp.advance (1);
            inputLinear = decibelsToGain (inputRamp.current);
            inputCached = true;
        }

        const auto next = (dryWrite + 1) % ringSize;
        std::array<double, 2> x {};
        double level = 0.0;
        for (int ch = 0; ch < chans; ++ch)
        {
            const auto c = static_cast<size_t> (ch);
            const auto in = channels[ch][i];
            // Written before the read below: with a latency of 0 the ring has one slot, and the
            // sample just stored is the one to read back.
            dryRings[c][dryWrite] = in;
            // Rows 0 and 1 of scratch carry the amp signal, rows 2 and 3 the delayed dry signal.
            scratch[2 + c][static_cast<size_t> (i)] = dryRings[c][next];
            x[c] = in * inputLinear;
            // Measured after the input gain, so that gain also shifts where the gate opens.
            level = std::max (level, std::abs (x[c]));
        }
        dryWrite = next;

        // Called outside the channel loops: both channels get the same gate gain, which keeps the
        // stereo image still.
        runGate (level, openLevel, closeLevel);

        if (driveRamp.isRunning() || ! driveCached)
        {
            driveRamp.advance (1);
            driveLinear = decibelsToGain (driveRamp.current);
            driveCached = true;
        }

        for (int ch = 0; ch < chans; ++ch)
        {
            auto v = x[static_cast<size_t> (ch)];
            if (gateGain != 1.0)
                v *= gateGain;
            for (int s = 0; s < preFiltersInUse; ++s)
                v = preFilter[static_cast<size_t> (s)].process (v, ch);
            scratch[static_cast<size_t> (ch)][static_cast<size_t> (i)] = static_cast<float> (v * driveLinear);
        }
    }

    // The shaper (and the guitar's tone stack) at the oversampled rate. The oversampler is
    // built for two channels and always runs both: a mono block sends silence through the
    // second.
    if (chans == 1)
        std::fill_n (scratch[1].begin(), n, 0.0f);
    std::array<float*, 2> wetChannels { scratch[0].data(), scratch[1].data() };
    juce::dsp::AudioBlock<float> wet (wetChannels.data(), 2, static_cast<size_t> (n));
    // The returned block belongs to the oversampler and holds n times factor samples per channel,
    // which are shaped in place.
    auto up = oversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (wet));
    const auto trimGain = static_cast<double> (trim);
    for (int ch = 0; ch < chans; ++ch)
    {
        auto* samples = up.getChannelPointer (static_cast<size_t> (ch));
        for (size_t j = 0; j < up.getNumSamples(); ++j)
        {
            auto y = shape (samples[j]) * trimGain;
            if (kind == Kind::guitar)
                y = toneStack (y, ch);
            samples[j] = static_cast<float> (y);
        }
    }
    // Writes the result back into rows 0 and 1 of scratch, now late by the latency that the dry
    // ring makes up for.
    oversampler->processSamplesDown (wet);

    // DC blocker, EQ and presence, cabinet, master, the change fade and the mix.
    for (int i = 0; i < n; ++i)
    {
        if (masterRamp.isRunning() || ! masterCached)
        {
            masterRamp.advance (1);
            // At the floor the gain is a true zero instead of the small remainder that -160 dB
            // would leave.
            masterLinear = masterRamp.current <= silentMasterDb ? 0.0 : decibelsToGain (masterRamp.current);
            masterCached = true;
        }
        mixRamp.advance (1);

        // A fade takes exactly 1 / fadeStep samples: the sum of that many steps can fall
        // short of 1 by a rounding error, which would cost a further sample.
        if (fadeState == fadingOut)
        {
            fadeGain -= fadeStep;
            if (fadeGain <= 0.5 * fadeStep)
            {
                fadeGain = 0.0;
                // The rest of this sub-block stays at zero, and the next one makes the switch.
                fadeState = switchDue;
            }
        }
        else if (fadeState == fadingIn)
        {
            fadeGain += fadeStep;
            if (fadeGain >= 1.0 - 0.5 * fadeStep)
            {
                fadeGain = 1.0;
                fadeState = steady;
            }
        }

        const auto wetGain = masterLinear * fadeGain, mix = mixRamp.current;
        for (int ch = 0; ch < chans; ++ch)
        {
            const auto c = static_cast<size_t> (ch);
            const double u = scratch[c][static_cast<size_t> (i)];
            // Removes the offset that a biased shaper adds, before the EQ and cabinet filters see
            // it. The state is kept per channel in double precision.
            auto y = dcCoefficient * dcPreviousOut[c] + u - dcPreviousIn[c];
            dcPreviousIn[c] = u;
            dcPreviousOut[c] = y;

            // Guitar amps had their tone stack at the oversampled rate; bass amps get their three
            // bands here. The loop relies on consecutive section indices.
            if (kind == Kind::bass)
                for (int s = bassShelf; s <= trebleShelf; ++s)
                    y = post[static_cast<size_t> (s)].process (y, ch);
            y = post[presenceShelf].process (y, ch);
            if (! cabDirect)
                for (int s = cabHighPass; s <= cabLowPassB; ++s)
                    y = post[static_cast<size_t> (s)].process (y, ch);

            // Master and fade act on the amp signal alone, so the dry part goes on through a model
            // change. A mix of 25 takes a quarter of the amp signal and three quarters of the dry
            // one.
            channels[ch][i] = static_cast<float> (y * wetGain * mix / 100.0 + scratch[2 + c][static_cast<size_t> (i)] * (1.0 - mix / 100.0));
        }
    }

    runningCount += n;
}
} // namespace quillmoor::amp
