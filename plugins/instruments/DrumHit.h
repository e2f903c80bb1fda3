#pragma once

#include <array>
#include <cstdint>

namespace quillmoor::instruments
{
/** The drum machine's noise: a hash of (seed + n) modulo 2^32, as a double in -1..1. */
double drumNoise (std::uint32_t seed, std::uint32_t n) noexcept;

/** The noise seeds of the pieces. */
namespace noiseSeed
{
constexpr std::uint32_t kickClick = 0x4B4943, tomClick = 0x534E41, snare = 0x484154, hihat = 0x544F4D, cymbal = 0x43594D;
}

/** A double-precision biquad in transposed direct form II; neutral until designed. */
struct DrumBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Constant 0 dB peak band-pass; frequencies above 0.45 x the rate are taken at that. */
    static DrumBiquad bandPass (double hz, double q, double sampleRate) noexcept;
    /** High-pass of Q 1/sqrt 2. */
    static DrumBiquad highPass (double hz, double sampleRate) noexcept;
};

/** Everything a hit reads of the drum machine's parameters in one block, already scaled. */
struct DrumBlock
{
    float kickVolume = 1, snareVolume = 1, tomVolume = 1, hihatVolume = 1, cymbalVolume = 1;
    float kickPan = 0, snarePan = 0, tomPan = 0, hihatPan = 0, cymbalPan = 0;
    float kickPitch = 55, snarePitch = 180;
    float kickDecay = 0.2f, snareDecay = 0.15f, tomDecay = 0.3f;
    float kickPitchDecay = 0.05f, snarePitchDecay = 0.03f, tomPitchDecay = 0.04f;
    float kickClick = 0.3f, tomClick = 0.2f;
    float snareNoise = 0.6f, snareTone = 0.5f;
    float kickDriveGain = 1, tomDriveGain = 1, tomDriveMix = 0;
    float tomRatio = 1;

    // Metal pieces
    double closedDecay = 0.15, openDecay = 0.75, hihatFilter = 1.0, hihatMetal = 0.55;
    double cymbalDecay = 1.8, cymbalFilter = 1.0, brightness = 0.5;
    double crashMetal = 0.6, chinaMetal = 0.75, rideMetal = 0.85;

    /** Samples of the 5 ms fade that ends a membrane hit or a stolen hit. */
    int fiveMsSamples = 220;
};

/** One ringing hit of the drum machine: a membrane (kick, snare, tom) or a metal piece
    (hi-hats and cymbals: oscillators, sources, partials and up to four layers, each with
    filters, an envelope and a saturation). A plain record of fixed size: starting and
    rendering it allocate nothing. Audio thread. */
struct DrumHit
{
    enum Kind
    {
        kick = 0,
        snare = 1,
        closedHihat = 2,
        openHihat = 3,
        tom = 4,
        cymbal = 5
    };

    struct Oscillator
    {
        double increment = 0.0, phase = 0.0;
    };

    struct Source
    {
        enum Type
        {
            squareBank = 0,
            ringModulator = 1,
            noise = 2,
            partialBank = 3
        };
        int type = noise, first = 0;
        std::uint32_t seed = 0;
    };

    struct Partial
    {
        double amplitude = 0, endTime = 0, x = 0, y = 0, rotationSine = 0, rotationCosine = 1, level = 1, levelMultiplier = 1;
    };

    struct Segment
    {
        double amplitude = 0, endTime = 0, level = 1, levelMultiplier = 1;
    };

    struct Layer
    {
        std::array<int, 2> inputs {};
        std::array<double, 2> inputGains {};
        int inputCount = 0;
        bool filterAOn = false, filterBOn = false;
        DrumBiquad filterA, filterB;
        double attack = 0.0;
        double gateEnd = -1.0;
        std::array<Segment, 2> segments {};
        int segmentCount = 0;
        double drive = 0.0;
        double gain = 0.0;
        double endTime = 0.0;
    };

    int kind = kick;
    std::uint64_t sampleCounter = 0;
    int piece = -1;
    std::array<Oscillator, 12> oscillators {};
    int oscillatorCount = 0;
    std::array<Source, 4> sources {};
    int sourceCount = 0;
    std::array<Partial, 8> partials {};
    int partialCount = 0;
    double partialNormaliser = 1.0;
    std::array<Layer, 4> layers {};
    int layerCount = 0;
    double velocityScale = 1.0;
    double pieceLevel = 1.0;
    double sampleRate = 44100.0;
    std::int64_t metalSampleCounter = 0;
    std::int64_t length = 0;
    float velocityGain = 1.0f;
    float frequency = 0.0f;
    float decay = 0.0f;
    float pan = 0.0f;
    float pitchDecay = 0.0f;
    float click = 0.0f;
    float sinePhase = 0.0f;
    float leftGain = 0.0f, rightGain = 0.0f;
    double amplitudeLevel = 1.0, amplitudeMultiplier = 1.0;
    double pitchLevel = 1.0, pitchMultiplier = 1.0;
    double clickLevel = 1.0, clickMultiplier = 1.0;
    int fadeSamplesLeft = 0;
    int fadeLength = 1;
    bool fading = false;
    bool finished = false;
    bool isOpenHihat = false;

    bool isMetal() const noexcept { return kind == closedHihat || kind == openHihat || kind == cymbal; }
    bool isActive() const noexcept { return ! fading && ! finished; }

    /** Starts a fade of `samples`. */
    void startFade (int samples) noexcept;

    /** A kick, snare or tom of note `note` (velocity 0..1). */
    static void startMembrane (DrumHit&, int kind, int note, float velocity, const DrumBlock&, double sampleRate) noexcept;

    /** Clears a hit for a metal piece of `kind` (velocity 0..1, piece level, pan); the
        voicing then adds oscillators, sources, partials and layers, and finishMetal()
        plans its length. */
    static void beginMetal (DrumHit&, int kind, int piece, float velocity, double pieceLevel, float pan, double sampleRate) noexcept;
    void finishMetal() noexcept;

    // Configuration of a metal hit
    void addOscillatorBank (const std::array<double, 6>& frequencies) noexcept;
    void addSource (int type, int first, std::uint32_t seed = 0) noexcept;
    void addPartial (double amplitude, double hz, double startPhase, double endTime) noexcept;
    Layer& addLayer() noexcept;
    Segment segment (double amplitude, double endTime) const noexcept;

    /** Renders one sample into the sums (nothing once finished). */
    void render (const DrumBlock&, float& left, float& right) noexcept;

private:
    float membraneSample (const DrumBlock&) noexcept;
    float metalSample() noexcept;
    double sourceValue (int index) noexcept;
};
} // namespace quillmoor::instruments
