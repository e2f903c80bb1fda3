/*
 * Builds the hi-hat and cymbal sounds. pieceOfNote maps a note to a piece, and startHit opens the
 * hit, runs the voicing for that piece and finishes the hit. A voicing adds oscillator banks, then
 * sources, then layers that refer to the sources by number, so the order of the addSource calls
 * matters. The layer times are mirrored in QuillmoorDrumMachine::getTailLength, and the two have
 * to change together.
 */
#include "plugins/instruments/MetalVoicings.h"

#include <cmath>

namespace quillmoor::instruments::metal
{
namespace
{
constexpr std::array<double, 6> cymbalSet { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };
constexpr std::array<double, 6> hihatSet { 301.791, 447.468, 543.312, 768.369, 793.8, 1176.0 };

std::array<double, 6> scaled (const std::array<double, 6>& set, double factor)
{
    auto result = set;
    for (auto& f : result)
        f *= factor;
    return result;
}

/** Writes layers as the voicing tables read: inputs, filter A, envelope, drive and filter B, gain. */
struct LayerBuilder
{
    DrumHit& hit;
    DrumHit::Layer& layer;

    LayerBuilder& input (int source, double gain)
    {
        // A layer takes two inputs; a third is dropped without notice. source is the source's
        // place in the order of the addSource calls, counted from 0.
        if (layer.inputCount < 2)
        {
            layer.inputs[static_cast<size_t> (layer.inputCount)] = source;
            layer.inputGains[static_cast<size_t> (layer.inputCount)] = gain;
            ++layer.inputCount;
        }
        return *this;
    }

    LayerBuilder& bandPassA (double hz, double q)
    {
        layer.filterAOn = true;
        layer.filterA = DrumBiquad::bandPass (hz, q, hit.sampleRate);
        return *this;
    }

    LayerBuilder& highPassA (double hz)
    {
        layer.filterAOn = true;
        layer.filterA = DrumBiquad::highPass (hz, hit.sampleRate);
        return *this;
    }

    LayerBuilder& highPassB (double hz)
    {
        layer.filterBOn = true;
        layer.filterB = DrumBiquad::highPass (hz, hit.sampleRate);
        return *this;
    }

    /** A segment of amplitude `amplitude` 60 dB down at `endTime` seconds. */
    LayerBuilder& over (double amplitude, double endTime)
    {
        if (layer.segmentCount < 2)
            layer.segments[static_cast<size_t> (layer.segmentCount++)] = hit.segment (amplitude, endTime);
        return *this;
    }

    LayerBuilder& gateTo (double seconds)
    {
        layer.gateEnd = seconds;
        return *this;
    }

    LayerBuilder& attack (double seconds)
    {
        layer.attack = seconds;
        return *this;
    }

    LayerBuilder& drive (double amount)
    {
        layer.drive = amount;
        return *this;
    }

    void gain (double g) { layer.gain = g; }
};

void hihat (DrumHit& hit, int piece, double v, const DrumBlock& b)
{
    const double decay = piece == closedHihat ? b.closedDecay : piece == pedalHihat ? 0.7 * b.closedDecay : b.openDecay;
    const double g = b.hihatFilter * (piece == closedHihat ? 1.0 : piece == pedalHihat ? 0.8 : 0.9);
    const double a = piece == pedalHihat ? 0.0025 : 0.0;
    const double w = b.hihatMetal;
    // Each call adds a new layer to the hit, so a statement below that starts with layer() sets up
    // one layer.
    const auto layer = [&hit] { return LayerBuilder { hit, hit.addLayer() }; };

    hit.addOscillatorBank (hihatSet);
    hit.addSource (DrumHit::Source::squareBank, 0);
    hit.addSource (DrumHit::Source::noise, 0, noiseSeed::hihat);

    // w balances the oscillator bank against noise: at 0.55 the bank enters with 0.55 and the
    // noise in the next layer with 0.45 * 0.7 = 0.315. Both layers have a quick segment over 30%
    // of the decay and a second one over its full length.
    layer().input (0, w).highPassA (7500 * g).over (0.6, 0.3 * decay).over (0.4, decay).attack (a).highPassB (7500 * g).gain (1.6);
    layer().input (1, (1 - w) * 0.7).bandPassA (10500 * g, 0.9).over (0.6, 0.3 * decay).over (0.4, decay).attack (a).highPassB (6500 * g).gain (1.6);
    // A 12 ms noise burst that doesn't follow the decay parameters. Velocity moves its gain
    // between 0.175 and 0.35.
    layer().input (1, 1).bandPassA (5000 * g, 0.8).over (1, 0.012).attack (a).gain (0.35 * (0.5 + 0.5 * v));
    if (piece == pedalHihat)
        layer().input (1, 1).bandPassA (2800, 1).over (1, 0.04).gain (0.3);
}

void crashFamily (DrumHit& hit, double decayFactor, double frequencyFactor, double filterFactor, double v, const DrumBlock& b)
{
    // The three factors set a piece apart from the first crash, for which they are 1. dp is the
    // decay of the main layer in seconds.
    const double dp = decayFactor * b.cymbalDecay;
    const double kp = filterFactor * b.cymbalFilter;
    const double x = b.crashMetal;
    const double bright = b.brightness;
    const auto layer = [&hit] { return LayerBuilder { hit, hit.addLayer() }; };

    // The second bank is the first one moved up by 1.41, so for the first crash 205.3 becomes
    // about 289.5.
    hit.addOscillatorBank (scaled (cymbalSet, frequencyFactor));
    hit.addOscillatorBank (scaled (cymbalSet, frequencyFactor * 1.41));
    hit.addSource (DrumHit::Source::ringModulator, 0);
    hit.addSource (DrumHit::Source::noise, 0, noiseSeed::cymbal);

    // bright tilts the balance between this layer and the next. At 0.5 both brightness factors are
    // 1; at 1 this one drops to 0.5 and the next rises to 1.5.
    layer().input (0, 0.45 * x).input (1, 0.7 * (1 - x)).bandPassA (4200 * kp, 0.6).over (1, dp).gain (0.6 * (1.5 - bright));
    layer().input (0, 0.45 * x).input (1, 0.7 * (1 - x)).highPassA (7500 * kp).over (1, 0.45 * dp).highPassB (7500 * kp)
        .gain (0.55 * (bright + 0.5) * (0.6 + 0.4 * v));
    layer().input (1, 1).bandPassA (2600 * kp, 0.7).over (1, 0.09).gain (0.5 * (0.4 + 0.6 * v));
}

void rideFamily (DrumHit& hit, double decayFactor, double frequencyFactor, double filterFactor, double v, const DrumBlock& b)
{
    const double dp = decayFactor * b.cymbalDecay;
    const double kp = filterFactor * b.cymbalFilter;
    const double z = b.rideMetal;
    const double bright = b.brightness;
    const auto layer = [&hit] { return LayerBuilder { hit, hit.addLayer() }; };

    hit.addOscillatorBank (scaled (cymbalSet, frequencyFactor));
    hit.addOscillatorBank (scaled (cymbalSet, frequencyFactor * 1.33));
    // The last argument picks the first oscillator to read: 0 is the start of the first bank and 6
    // that of the second, as a bank holds six.
    hit.addSource (DrumHit::Source::squareBank, 0);
    hit.addSource (DrumHit::Source::squareBank, 6);
    hit.addSource (DrumHit::Source::noise, 0, noiseSeed::cymbal);

    layer().input (0, 1).bandPassA (4300 * kp, 5).over (1, 0.18 * dp).highPassB (1500 * kp).gain (2.2);
    layer().input (2, 1).bandPassA (6000 * kp, 0.9).over (1, 0.02).gain (0.35 * (0.5 + 0.5 * v));
    // The longest layer of the ride, lasting the full dp; the others end after 0.18 dp, 20 ms and
    // 0.8 dp.
    layer().input (1, z).input (2, 0.7 * (1 - z)).bandPassA (7100 * kp, 1).over (1, dp).highPassB (5500 * kp).gain (0.4 * (bright + 0.5));
    layer().input (0, 1).bandPassA (3440 * kp, 1.5).over (1, 0.8 * dp).highPassB (1500 * kp).gain (0.3 * (1.5 - bright));
}

void rideBellVoicing (DrumHit& hit, double v, const DrumBlock& b)
{
    const double bell = 0.8 * b.cymbalDecay;
    // 0.85 is the ride weight that readBlock gives at a cymbalMetallic of 40, so z is 1 there, 0.5
    // at 20 and about 1.18 at 100.
    const double z = b.rideMetal / 0.85;
    const double k = b.cymbalFilter;
    const double bright = b.brightness;
    const auto layer = [&hit] { return LayerBuilder { hit, hit.addLayer() }; };

    struct Row
    {
        double ratio, amplitude, end;
    };
    // ratio is relative to 760 Hz and end to the bell time. The second row is 1143.04 Hz and, with
    // a cymbal decay of 1.8 s, ends at 0.85 * 1.44 = 1.224 s.
    static constexpr Row rows[] = { { 1, 1, 1 },         { 1.504, 0.75, 0.85 }, { 2.087, 0.8, 0.8 }, { 2.74, 0.5, 0.6 },
                                    { 3.32, 0.45, 0.5 }, { 4.18, 0.35, 0.4 },   { 5.43, 0.3, 0.3 },  { 6.95, 0.25, 0.25 } };
    for (int i = 0; i < 8; ++i)
        hit.addPartial (rows[i].amplitude, 760.0 * rows[i].ratio, 3.14159265358979323846 / 2.0 - 0.9 * i, rows[i].end * bell);
    // The sum of the eight amplitudes above; changing a row calls for a new sum here.
    hit.partialNormaliser = 4.4;

    hit.addOscillatorBank (cymbalSet);
    hit.addOscillatorBank (scaled (cymbalSet, 1.33));
    hit.addSource (DrumHit::Source::partialBank, 0);
    hit.addSource (DrumHit::Source::squareBank, 0);
    hit.addSource (DrumHit::Source::squareBank, 6);
    hit.addSource (DrumHit::Source::noise, 0, noiseSeed::cymbal);

    // The partials have end times of their own, so this layer gets a gate instead of a segment. It
    // closes at bell, the end of the longest partial.
    layer().input (0, 1).gateTo (bell).highPassB (500).gain (1.6);
    layer().input (1, 1).bandPassA (3440 * k, 2).over (1, 0.2).gain (0.5 * z * (0.5 + 0.5 * v));
    layer().input (3, 1).bandPassA (5000 * k, 0.9).over (1, 0.015).gain (0.3 * (0.5 + 0.5 * v));
    layer().input (2, 1).bandPassA (7100 * k, 1).over (1, 0.6 * bell).highPassB (5500 * k).gain (0.2 * (bright + 0.5) * z);
}

void chinaVoicing (DrumHit& hit, double v, const DrumBlock& b)
{
    const double c = 0.85 * b.cymbalDecay;
    const double k = b.cymbalFilter;
    const double y = b.chinaMetal;
    const double bright = b.brightness;
    const auto layer = [&hit] { return LayerBuilder { hit, hit.addLayer() }; };

    hit.addOscillatorBank (cymbalSet);
    hit.addOscillatorBank (scaled (cymbalSet, 1.37));
    hit.addSource (DrumHit::Source::ringModulator, 0);
    hit.addSource (DrumHit::Source::noise, 0, noiseSeed::cymbal);

    // The body layer is the one driven here. Its filter A follows the cutoff parameter, while
    // filter B stays at 900 Hz.
    layer().input (0, 0.45 * y).input (1, 0.7 * (1 - y)).bandPassA (2300 * k, 0.9).over (1, c).drive (2.5).highPassB (900).gain (0.9 * (1.5 - bright));
    layer().input (0, 0.45 * y).input (1, 0.7 * (1 - y)).highPassA (6500 * k).over (1, 0.4 * c).gain (0.4 * (bright + 0.5) * (0.6 + 0.4 * v));
    layer().input (1, 1).bandPassA (1800 * k, 0.8).over (1, 0.08).gain (0.5 * (0.4 + 0.6 * v));
}
} // namespace

int pieceOfNote (int note) noexcept
{
    switch (note)
    {
        case 42: return closedHihat;
        case 44: return pedalHihat;
        case 46: return openHihat;
        case 49: return crash;
        case 57: return crash2;
        case 51: return ride;
        case 59: return ride2;
        case 53: return rideBell;
        case 52: return china;
        case 55: return splash;
        default: return -1;
    }
}

void startHit (DrumHit& hit, int piece, float velocity, const DrumBlock& b, double sampleRate) noexcept
{
    // Relies on the enum listing the three hi-hats first, as 0 to 2.
    const bool isHihat = piece <= openHihat;
    const int kind = piece == openHihat ? DrumHit::openHihat : isHihat ? DrumHit::closedHihat : DrumHit::cymbal;
    // piece indexes kPieceLevel unchecked, so the caller has to sort out -1 beforehand. This call
    // comes before the voicing, whose filters are designed from hit.sampleRate.
    DrumHit::beginMetal (hit, kind, piece, velocity, kPieceLevel[piece], isHihat ? b.hihatPan : b.cymbalPan, sampleRate);
    const double v = velocity;

    switch (piece)
    {
        case closedHihat:
        case pedalHihat:
        case openHihat: hihat (hit, piece, v, b); break;
        case crash: crashFamily (hit, 1.0, 1.0, 1.0, v, b); break;
        case crash2: crashFamily (hit, 1.15, 0.9, 0.92, v, b); break;
        case splash: crashFamily (hit, 0.45, 1.25, 1.2, v, b); break;
        case ride: rideFamily (hit, 1.1, 1.0, 1.0, v, b); break;
        case ride2: rideFamily (hit, 1.2, 1.12, 1.05, v, b); break;
        case rideBell: rideBellVoicing (hit, v, b); break;
        default: chinaVoicing (hit, v, b); break;
    }

    hit.finishMetal();
}
} // namespace quillmoor::instruments::metal
