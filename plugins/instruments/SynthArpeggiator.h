#pragma once

#include "audioengine/model/TempoSequence.h"

#include <array>
#include <vector>

namespace audioengine
{
struct PluginRenderContext;
}

namespace quillmoor::instruments
{
/** Where the arpeggiator plays its steps: the synthesizer's voice start and release. */
class ArpeggiatorVoices
{
public:
    virtual ~ArpeggiatorVoices() = default;
    /** Starts a voice (velocity 0..1). */
    virtual void startArpeggiatorNote (int note, float velocity) noexcept = 0;
    /** Releases every held voice of a note. */
    virtual void releaseArpeggiatorNote (int note) noexcept = 0;
};

/** The synthesizer's arpeggiator: it collects the held keys in a sorted list and plays
    them one per step (up, down, up-down or random) at 1 to 1/16 beat per step. While the
    transport runs, steps fall on the beat grid of the tempo sequence; while it is stopped
    they run freely at the tempo under the playhead, the first key sounding at once.

    Audio thread only, apart from construction; nothing here allocates after construction
    (room for all 128 keys is reserved). */
class SynthArpeggiator
{
public:
    enum Mode
    {
        up = 0,
        down = 1,
        upDown = 2,
        random = 3
    };

    explicit SynthArpeggiator (const audioengine::TempoSequence&);

    /** Once per block, before the first sample: the step length of `rate` (0..4: 1 to 1/16
        beat) and whether the block follows the transport. */
    void beginBlock (const audioengine::PluginRenderContext&, int numSamples, double sampleRate, int rate) noexcept;

    /** A key went down (velocity byte 0..127); no voice starts. */
    void keyDown (int note, int velocityByte) noexcept;
    /** A key went up; while the pedal is down it stays in the pattern until the pedal lifts. */
    void keyUp (int note, bool pedalDown) noexcept;
    /** The pedal lifted: the keys it held leave the pattern. */
    void releasePedalHeldKeys() noexcept;
    /** Controllers 120 and 123: no keys, the pattern from its start. */
    void panic() noexcept;
    /** Back to the state of a new synthesizer. */
    void reset() noexcept;

    /** Sample i of the block: plays a step when one is due. */
    void step (int sampleIndex, int mode, ArpeggiatorVoices&) noexcept;

    const std::vector<int>& getHeldKeys() const noexcept { return heldKeys; }
    int getCurrentNote() const noexcept { return currentNote; }

    /** The pattern's hash for random steps (arithmetic modulo 2^32). */
    static std::uint32_t hash (std::uint32_t x) noexcept;

private:
    audioengine::tempo::Sequence::Position cursor;
    std::vector<int> heldKeys; // sorted ascending, no duplicates
    std::array<float, 128> keyVelocities {};
    std::array<bool, 128> pedalHeld {};

    int currentNote = -1;
    int stepIndex = -1;
    int direction = 1;
    int randomCounter = 0;
    double stepPhase = 1.0;
    double lastBeat = 0.0;
    bool lastBeatValid = false;
    bool lastBlockSynced = false;

    // Block values
    double stepBeats = 0.25;
    bool synced = false;
    double blockStartSeconds = 0.0;
    double secondsPerSample = 1.0 / 44100.0;
    double stepPhaseIncrement = 0.0;

    bool isStepDue (int sampleIndex) noexcept;
    void playStep (int mode, ArpeggiatorVoices&) noexcept;
    void removeHeldKey (int note) noexcept;
};
} // namespace quillmoor::instruments
