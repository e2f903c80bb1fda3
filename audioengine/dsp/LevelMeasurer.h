#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace audioengine
{
/** A level measured on one channel: dB and the time it was taken (ms counter). */
struct DbTimePair
{
    juce::uint32 time = 0;
    float dB = -100.0f;
};

/** Measures the level of the audio passing a point of the graph and hands it to any number of
    clients (meters on the message thread). processBuffer() runs on the audio or render thread,
    never allocates and never waits: it try-locks the client list and each client. */
class LevelMeasurer
{
public:
    enum class Mode { peak, RMS };

    static constexpr int maxChannels = 8;

    /** A reader of the measured levels. Each client keeps, per channel, the loudest level since
        its last take. */
    class Client
    {
    public:
        Client() = default;

        /** The loudest level on `channel` since the last call, leaving -100 dB behind. */
        DbTimePair getAndClearAudioLevel (int channel);

        /** Forgets every stored level. */
        void reset();

    private:
        friend class LevelMeasurer;

        void update (int channel, DbTimePair level) noexcept;

        juce::SpinLock lock;
        std::array<DbTimePair, maxChannels> levels {};

        JUCE_DECLARE_NON_COPYABLE (Client)
    };

    LevelMeasurer() = default;
    ~LevelMeasurer() = default;

    /** Switching the mode clears every client. */
    void setMode (Mode);
    Mode getMode() const noexcept { return mode.load(); }

    /** Clears every client's stored levels. */
    void clear();

    void addClient (Client&);
    /** After this returns the processing thread no longer touches the client. */
    void removeClient (Client&);

    /** Measures samples [start, start + num) of the buffer. Real-time safe. */
    void processBuffer (const juce::AudioBuffer<float>& buffer, int start, int num) noexcept;

private:
    std::atomic<Mode> mode { Mode::peak };
    juce::SpinLock clientsLock;
    juce::Array<Client*> clients;

    JUCE_DECLARE_NON_COPYABLE (LevelMeasurer)
};
} // namespace audioengine
