/*
 * Plays recorded drum hits, each started by a MIDI note-on and read through once. On the message
 * thread the kit choice becomes a content id, and the store's data for it are published through
 * handOver; the audio thread takes them up at the start of a block. applyToBuffer then works
 * sample by sample: due events go to startHit, the smoothers move on, and the listed hits are
 * mixed and sent through the master saturation. Hits hold plain pointers into their kit, so a
 * replaced kit stays marked as draining until no hit uses it.
 */
#include "plugins/instruments/QuillmoorDrumSampler.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
using instruments::DrumSamplerVoice;

namespace
{
constexpr const char* volumeIds[] = { "kickVolume", "snareVolume", "hihatVolume", "tomVolume", "cymbalVolume" };
constexpr const char* panIds[] = { "kickPan", "snarePan", "hihatPan", "tomPan", "cymbalPan" };
constexpr const char* volumeNames[] = { "Kick Vol", "Snare Vol", "HH Vol", "Tom Vol", "Cym Vol" };
constexpr const char* panNames[] = { "Kick Pan", "Snare Pan", "HH Pan", "Tom Pan", "Cym Pan" };
constexpr float panDefaults[] = { 0.0f, 0.0f, 20.0f, 0.0f, -10.0f };
// Indexed by Piece, so the order must follow that enum: both hi-hats share group 2, the three toms
// group 3, crash and ride group 4.
constexpr int groupOfPiece[] = { 0, 1, 2, 2, 3, 3, 3, 4, 4 };

inline float softLimit (float x) noexcept
{
    // The curve leaves 0.5 with a slope of 1, so it joins the straight part without a corner, and
    // approaches 0.85: an input of 1.2 gives 0.5 + 0.35 × tanh (2), about 0.837.
    if (const auto magnitude = std::abs (x); magnitude > 0.5f)
        return std::copysign (0.5f + 0.35f * std::tanh ((magnitude - 0.5f) / 0.35f), x);
    return x;
}
} // namespace

int QuillmoorDrumSampler::pieceOfNote (int note, double& ratio) noexcept
{
    // An unmapped key returns -1 with the ratio still 1, and startHit then ignores it.
    ratio = 1.0;
    switch (note)
    {
        case 35: case 36: return kick;
        case 37: case 38: case 40: return snare;
        case 42: case 44: return closedHihat;
        case 46: return openHihat;
        // Each tom recording serves two keys; the upper one plays it two semitones faster, a ratio
        // of about 1.122.
        case 43: ratio = std::exp2 (2.0 / 12.0); return lowTom;
        case 41: return lowTom;
        case 47: ratio = std::exp2 (2.0 / 12.0); return midTom;
        case 45: return midTom;
        case 50: ratio = std::exp2 (2.0 / 12.0); return highTom;
        case 48: return highTom;
        case 49: case 52: case 55: case 57: return crash;
        case 51: case 53: case 59: return ride;
        default: return -1;
    }
}

void QuillmoorDrumSampler::Group::updatePanGains() noexcept
{
    const auto p = pan.value;
    // Equal power for mono recordings: the centre gives an eighth turn and so 0.707 on both sides,
    // and a pan of 0.2 gives 54 degrees, 0.588 left and 0.809 right.
    const auto mono = (0.5f * p + 0.5f) * juce::MathConstants<float>::halfPi;
    // For stereo recordings the angle covers a quarter turn on each side of the centre, and the
    // mix picks its formula by the sign of the pan. At exactly 0 the angle is a quarter turn, cos
    // 0 and sin 1, which leaves left and right as recorded.
    const auto stereo = (p > 0.0f ? p : p + 1.0f) * juce::MathConstants<float>::halfPi;
    monoCos = std::cos (mono);
    monoSin = std::sin (mono);
    stereoCos = std::cos (stereo);
    stereoSin = std::sin (stereo);
}

QuillmoorDrumSampler::QuillmoorDrumSampler (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info), store (instruments::SampleInstrumentStore::shared())
{
    // One more than the length startHit keeps to, so its push_back on the audio thread never has
    // to allocate.
    voices.reserve (maxListedHits + 1);

    addStringParam ("kit", "rx11-classic");
    for (int g = 0; g < numGroups; ++g)
        volumeParams[static_cast<size_t> (g)] = addFloatParam (volumeIds[g], volumeNames[g], 0.0f, 100.0f, 80.0f, 1.0f);
    for (int g = 0; g < numGroups; ++g)
        panParams[static_cast<size_t> (g)] = addFloatParam (panIds[g], panNames[g], -100.0f, 100.0f, panDefaults[g], 1.0f);
    masterParam = addFloatParam ("masterVolume", "Master Volume", 0.0f, 100.0f, 80.0f, 1.0f);
    velocityParam = addFloatParam ("velocitySensitivity", "Velocity", 0.0f, 100.0f, 75.0f, 1.0f);

    // Until this is set, property changes caused by declaring the parameters are ignored; the
    // refresh below then makes the first choice. The listener is added before it so that an
    // announcement during acquire is heard.
    parametersDeclared = true;
    store.addListener (this);
    refreshKitChoice();
}

QuillmoorDrumSampler::~QuillmoorDrumSampler()
{
    // Unsubscribing comes first, so that no announcement can publish a kit into a hand-over that
    // has been shut down.
    store.removeListener (this);
    handOver.shutDown();
}

//==============================================================================
void QuillmoorDrumSampler::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    QuillmoorPlugin::valueTreePropertyChanged (tree, property);

    // Changes in other trees can arrive here too, so the tree is compared as well as the property
    // name.
    if (parametersDeclared && tree == state && property.toString() == "kit")
        refreshKitChoice();
}

void QuillmoorDrumSampler::refreshKitChoice()
{
    auto kit = getStringParamValue ("kit");
    // These two ids play another kit's recordings. Only the content id is mapped; the stored
    // parameter keeps its value.
    if (kit == "lofi-kit")
        kit = "boom-bap-classic";
    else if (kit == "electro-808")
        kit = "electronic-studio";

    kitContentId = kit.isEmpty() ? juce::String() : "drum-kit:" + kit;

    if (kitContentId.isNotEmpty())
    {
        // acquire may announce content at once and so lead back into this class. A copy of the id
        // shows afterwards whether the choice has changed meanwhile; if it has, the newer call has
        // already dealt with its own kit.
        const auto id = kitContentId;
        store.acquire (id);
        if (id == kitContentId)
            publishKit (store.get (id));
    }
    else
    {
        publishKit (nullptr);
    }
}

void QuillmoorDrumSampler::sampleInstrumentContentChanged (const juce::String& id)
{
    if (id == kitContentId)
        publishKit (store.get (id));
}

void QuillmoorDrumSampler::publishKit (instruments::SampleDataPtr data)
{
    // The same data can be offered twice, by an announcement and by refreshKitChoice. Publishing
    // them again would make the audio thread fade out every ringing hit for nothing.
    if (data == handOver.current (0))
        return;

    // Lengths are taken at each recording's own rate: 88200 samples at 44100 Hz are 2 s, so the
    // tail becomes 2.005 s. No kit, or one with only empty recordings, gives 0.
    double longest = 0.0;
    if (data != nullptr)
        for (const auto& zone : data->zones)
            longest = std::max (longest, zone.buffer.getNumSamples() / zone.sampleRate);
    tailSeconds.store (longest > 0.0 ? longest + 0.005 : 0.0);

    handOver.swapIn (0, std::move (data));
}

//==============================================================================
void QuillmoorDrumSampler::resetSmoothers() noexcept
{
    // Fresh smoothers are uninitialised, so the next block's settings apply at once instead of
    // gliding up from 0.
    master = {};
    for (auto& g : groups)
        g = {};
}

void QuillmoorDrumSampler::prepareToPlay (double sampleRate, int)
{
    voices.clear();
    resetSmoothers();

    // A second-order Butterworth low-pass for the master stage, with unity gain at 0 Hz. The limit
    // of 0.45 of the rate keeps the tangent away from its pole at half the rate; it takes over
    // below 40 kHz, for example 14400 Hz at a rate of 32 kHz.
    const auto fc = std::min (0.45 * sampleRate, 18000.0);
    const auto k = std::tan (juce::MathConstants<double>::pi * fc / sampleRate);
    const auto n = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
    instruments::Biquad filter;
    filter.b0 = filter.b2 = static_cast<float> (k * k * n);
    filter.b1 = static_cast<float> (2.0 * k * k * n);
    filter.a1 = static_cast<float> (2.0 * (k * k - 1.0) * n);
    filter.a2 = static_cast<float> ((1.0 - juce::MathConstants<double>::sqrt2 * k + k * k) * n);
    leftFilter = rightFilter = filter;
}

void QuillmoorDrumSampler::releaseResources()
{
    controllers.releaseKeepingControllers();
    voices.clear();
    resetSmoothers();
    leftFilter.clear();
    rightFilter.clear();
}

//==============================================================================
void QuillmoorDrumSampler::startHit (int note, int velocityByte, float sr, float vs, int stealFade, int chokeFade) noexcept
{
    double ratio = 1.0;
    const int piece = pieceOfNote (note, ratio);
    const auto* kit = handOver.active (0);
    if (piece < 0 || kit == nullptr)
        return;

    const instruments::SampleZone* zone = nullptr;
    // In a kit, a zone's note holds a Piece number, not a MIDI key. The loop runs to the end, so
    // the last of several matching zones is used.
    for (const auto& z : kit->zones)
        if (z.note == piece)
            zone = &z;
    if (zone == nullptr || zone->buffer.getNumSamples() == 0)
        return;

    // Reached only when the closed hi-hat has a recording to play. Hits already choked are passed
    // over, or fast closed hits would keep restarting the 30 ms fade; stolen ones are already on
    // the shorter fade.
    if (piece == closedHihat)
        for (auto& h : voices)
            if (h.openHihat && ! h.finished && ! h.stolen && ! h.choked)
            {
                h.startFade (chokeFade);
                h.choked = true;
            }

    const auto isFinished = [] (const DrumSamplerVoice& h) { return h.finished; };
    if (static_cast<int> (voices.size()) >= maxListedHits)
        voices.erase (std::remove_if (voices.begin(), voices.end(), isFinished), voices.end());

    // The list is in starting order, so the first match is the oldest. Choked hits still count as
    // ringing; stolen ones do not, since their place has already been given away.
    int ringing = 0, stolen = 0;
    DrumSamplerVoice *firstChoked = nullptr, *firstRinging = nullptr;
    for (auto& h : voices)
    {
        if (h.finished)
            continue;
        if (h.stolen)
        {
            ++stolen;
            continue;
        }
        ++ringing;
        if (firstRinging == nullptr)
            firstRinging = &h;
        if (h.choked && firstChoked == nullptr)
            firstChoked = &h;
    }

    // At 32 ringing hits one has to go, preferably a choked one that is fading anyway. startFade
    // goes on from the current level: a choke that has reached 0.5 falls from 0.5 to 0 in 5 ms,
    // without a jump.
    if (auto* candidate = firstChoked != nullptr ? firstChoked : firstRinging; ringing >= maxRingingHits && candidate != nullptr)
    {
        candidate->startFade (stealFade);
        candidate->stolen = true;
        ++stolen;
    }

    // Bounds the pile of short fades in a dense roll: with 33 or more, the oldest is dropped
    // before its fade ends.
    if (stolen >= 33)
        if (auto first = std::find_if (voices.begin(), voices.end(), [] (const DrumSamplerVoice& h) { return h.stolen && ! h.finished; });
            first != voices.end())
            voices.erase (first);

    // A last bound on the list length, which the reserved room depends on.
    if (static_cast<int> (voices.size()) >= maxListedHits)
        voices.erase (voices.begin());

    DrumSamplerVoice h;
    h.piece = piece;
    h.kit = kit;
    h.zone = zone;
    // Recording samples per output sample: a 44.1 kHz recording at 48 kHz advances by 0.91875, and
    // by about 1.031 when raised two semitones.
    h.increment = ratio * zone->sampleRate / static_cast<double> (sr);
    // Quiet recordings are raised to a peak of 0.9 and louder ones are left alone: a peak of 0.45
    // gives a gain of 2, a peak of 1 gives 1. A nearly silent one keeps 1, which avoids a huge
    // gain or a division by zero.
    const auto zoneGain = zone->peak < 0.0001f ? 1.0f : std::max (1.0f, 0.9f / zone->peak);
    // Sensitivity blends between full gain and gain proportional to velocity: at 0.75, velocity 64
    // gives 0.504 × 0.75 + 0.25, about 0.628.
    h.gain = ((static_cast<float> (velocityByte) / 127.0f) * vs + 1.0f - vs) * zoneGain;
    h.stereo = zone->buffer.getNumChannels() >= 2;
    h.openHihat = piece == openHihat;

    // Softer hits are darker: a low-pass from 2 kHz (velocity 0) to 20 kHz (127).
    const auto rate = static_cast<double> (sr);
    // Velocity 64 gives about 11071 Hz. When the cutoff is held at half the rate, which needs a
    // rate of 40 kHz or less, the design is skipped and the hit's filters stay as constructed.
    const auto cutoff = std::min (rate / 2.0, 2000.0 + 18000.0 * (velocityByte / 127.0));
    if (const auto w = cutoff / rate; w < 0.5)
    {
        const auto omega = juce::MathConstants<double>::twoPi * w;
        const auto alpha = std::sin (omega) / 2.169601616;
        const auto a0 = 1.0 + alpha;
        auto& f = h.leftFilter;
        f.b0 = f.b2 = static_cast<float> ((1.0 - std::cos (omega)) / 2.0 / a0);
        f.b1 = static_cast<float> ((1.0 - std::cos (omega)) / a0);
        f.a1 = static_cast<float> (-2.0 * std::cos (omega) / a0);
        f.a2 = static_cast<float> ((1.0 - alpha) / a0);
        h.rightFilter = f;
    }

    voices.push_back (h); // within the reserved room
}

void QuillmoorDrumSampler::applyToBuffer (const audioengine::PluginRenderContext& context)
{
    const auto sr = static_cast<float> (currentSampleRate);
    const int numSamples = context.bufferNumSamples;

    if (context.destBuffer == nullptr || numSamples <= 0 || sr <= 0.0f)
        return;

    const auto& events = collectBlockMidi (context, numSamples);
    // The lower bound of 1 matters because these lengths are divisors in the fades and glides. At
    // 48 kHz they are 240 samples for stealing and gliding and 1440 for choking.
    const int stealFade = std::max (1, static_cast<int> (0.005f * sr));
    // 0.005 × 44100 is 220.5 in single precision: half a sample rounds away from zero.
    const int glide = std::max (1, static_cast<int> (std::lround (0.005f * sr)));
    const int chokeFade = std::max (1, static_cast<int> (0.03f * sr));

    // Hand-over of the kit.
    if (handOver.hasNewRecord (0))
    {
        // Only one replaced kit can drain at a time, so hits left from the one before stop here,
        // before its mark is overwritten.
        if (const auto* draining = handOver.draining (0))
            for (auto& h : voices)
                if (h.kit == draining)
                    h.finished = true;

        const auto* old = handOver.active (0);
        bool fadingOut = false;
        if (old != nullptr)
            for (auto& h : voices)
                if (! h.finished && h.kit == old)
                {
                    fadingOut = true;
                    // A hit that was already stolen keeps its running fade; restarting it would
                    // only make it last longer.
                    if (! h.stolen)
                    {
                        h.startFade (stealFade);
                        h.stolen = true;
                    }
                }

        // The old kit is marked before takePublished makes the new one active, after which active
        // (0) would no longer give it.
        handOver.setDraining (0, fadingOut ? old : nullptr);
        handOver.takePublished (0);
    }

    const auto vs = velocityParam->getCurrentValue() * 0.01f;
    for (size_t g = 0; g < groups.size(); ++g)
    {
        auto& group = groups[g];
        group.volume.setTarget (volumeParams[g]->getCurrentValue() * 0.01f, glide);
        // The first setTarget jumps to its value without any advance reporting a move, so the pan
        // gains have to be computed here once.
        const bool panWasInitialised = group.pan.initialised;
        group.pan.setTarget (panParams[g]->getCurrentValue() * 0.01f, glide);
        if (! panWasInitialised)
            group.updatePanGains();
    }
    master.setTarget (masterParam->getCurrentValue() * 0.01f, glide);

    auto& dest = *context.destBuffer;
    const int channels = dest.getNumChannels();
    const int start = context.bufferStartSample;
    size_t nextEvent = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        // An event acts before its own sample is rendered, so hits start at their exact position
        // within the block.
        for (; nextEvent < events.size() && events[nextEvent].samplePosition <= i; ++nextEvent)
        {
            const auto& message = events[nextEvent].message;
            if (message.isPitchWheel())
                controllers.handle (message, sr, false);
            else if (message.isController())
            {
                // All sound off (120) and all notes off (123) are left out, and note-offs have no
                // branch at all: a hit rings to the end of its recording unless it is choked,
                // stolen or loses its kit.
                if (const int number = message.getControllerNumber(); number != 120 && number != 123)
                    controllers.handle (message, sr, false);
            }
            else if (message.isNoteOn())
                startHit (message.getNoteNumber(), message.getVelocity(), sr, vs, stealFade, chokeFade);
        }

        for (auto& group : groups)
        {
            group.volume.advance();
            // The sines and cosines are recomputed only on samples where the pan moves.
            if (group.pan.advance())
                group.updatePanGains();
        }
        master.advance();

        float left = 0.0f, right = 0.0f;
        for (auto& h : voices)
        {
            if (h.finished)
                continue;

            const auto& buffer = h.zone->buffer;
            const int frames = buffer.getNumSamples();
            const auto i0 = static_cast<int> (h.position);
            if (i0 >= frames)
            {
                h.finished = true;
                continue;
            }

            const auto frac = static_cast<float> (h.position - i0);
            const auto interpolate = [&] (int channel)
            {
                const auto* c = buffer.getReadPointer (channel);
                const auto a = c[i0];
                // Past the last frame the neighbour counts as 0, so the recording runs out towards
                // silence and nothing is read beyond its end.
                const auto b = i0 + 1 < frames ? c[i0 + 1] : 0.0f;
                return a + (b - a) * frac;
            };
            auto l = h.leftFilter.process (interpolate (0));
            auto r = h.stereo ? h.rightFilter.process (interpolate (1)) : 0.0f;
            h.position += h.increment;

            const auto& group = groups[static_cast<size_t> (groupOfPiece[h.piece])];
            auto amp = h.gain * group.volume.value;
            if (h.fading)
            {
                // The counter drops before it is used: a fade of 240 samples starts at 239/240 of
                // its starting gain and ends on 0, where the hit is finished.
                const bool wasRunning = h.fadeCounter > 0;
                if (wasRunning)
                    --h.fadeCounter;
                amp *= wasRunning ? static_cast<float> (h.fadeCounter) * h.fadeStartGain / static_cast<float> (h.fadeLength) : 0.0f;
                if (h.fadeCounter == 0)
                    h.finished = true;
            }
            l *= amp;
            r *= amp;

            if (! h.stereo)
            {
                left += l * group.monoCos;
                right += l * group.monoSin;
            }
            else if (group.pan.value <= 0.0f)
            {
                // Panning left moves the right channel over instead of discarding it: at -1 the
                // left output carries l + r and the right one nothing. The branch below mirrors
                // this.
                left += l + r * group.stereoCos;
                right += r * group.stereoSin;
            }
            else
            {
                left += l * group.stereoCos;
                right += r + l * group.stereoSin;
            }

            if (static_cast<int> (h.position) >= frames)
                h.finished = true;
        }

        // The master volume sits inside the tanh, so it sets the drive as well as the level: at
        // 0.8 a sum of 1 becomes tanh (2.64), about 0.99, then about 0.396 after the factor 0.4.
        // The limiter bends only when the filter overshoots beyond 1.25.
        const auto stage = [this] (float x, instruments::Biquad& filter)
        { return softLimit (filter.process (std::tanh (x * master.value * 3.3f)) * 0.4f); };
        left = stage (left, leftFilter);
        right = stage (right, rightFilter);

        // Applied after the saturation, so this gain changes the loudness but not the amount of
        // distortion.
        const auto gain = controllers.nextGain();
        left *= gain;
        right *= gain;
        controllers.setOutputSilent (std::abs (left) < 1.0e-7f && std::abs (right) < 1.0e-7f);

        // Samples are added to what the buffer already holds. A mono output, and any channel
        // beyond the second, gets the average of both sides.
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

    // Finished hits are skipped while mixing and removed here in one go, with the starting order
    // kept for startHit.
    voices.erase (std::remove_if (voices.begin(), voices.end(), [] (const DrumSamplerVoice& h) { return h.finished; }), voices.end());

    // Has to follow the removal above, because a finished hit still in the list would keep its kit
    // marked as draining.
    if (const auto* draining = handOver.draining (0))
        if (std::none_of (voices.begin(), voices.end(), [draining] (const DrumSamplerVoice& h) { return h.kit == draining; }))
            handOver.setDraining (0, nullptr);
}
} // namespace quillmoor
