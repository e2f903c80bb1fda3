#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace audioengine
{
/** A level taken from a client: the highest level since the last take. */
struct DbTimePair
{
    juce::uint32 time = 0;
    float dB = -100.0f;
};

/** Measures the level of the blocks it is given (audio or render thread) and hands
    the highest level per channel to each of its clients. */
class LevelMeasurer
{
public:
    enum class Mode { peak, RMS };

    static constexpr int maxChannels = 8;

    /** One reader of the levels. The audio thread only try-locks the client's spin
        lock and never waits; the reader takes and clears under the same lock. */
    class Client
    {
    public:
        Client() { reset(); }

        DbTimePair getAndClearAudioLevel (int channel);
        void reset();

        /** Audio side: raises the stored level of a channel. */
        void updateAudioLevel (int channel, DbTimePair);

    private:
        juce::SpinLock lock;
        std::array<DbTimePair, maxChannels> audioLevels;
    };

    LevelMeasurer() = default;
    ~LevelMeasurer();

    void setMode (Mode);  // switching clears
    Mode getMode() const { return mode.load(); }
    void clear();

    /** After removeClient returns, processBuffer no longer touches the client. */
    void addClient (Client&);
    void removeClient (Client&);

    /** Audio/render thread: measures `numSamples` from `startSample` of every channel. */
    void processBuffer (const juce::AudioBuffer<float>&, int startSample, int numSamples) noexcept;

private:
    std::atomic<Mode> mode { Mode::peak };
    juce::SpinLock clientLock;   // guards the client array; the audio side only try-locks it
    juce::Array<Client*> clients;

    JUCE_DECLARE_NON_COPYABLE (LevelMeasurer)
};
} // namespace audioengine
