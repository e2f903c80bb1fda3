/*
 * Measures blocks of audio as peak or RMS decibels and holds the loudest value per channel for
 * each registered client until it is read. processBuffer pushes levels into the clients, and
 * readers collect them with getAndClearAudioLevel. The client list and each client's levels have
 * separate spin locks, taken in that order when both are needed.
 */
#include "audioengine/model/LevelMeasurer.h"

namespace audioengine
{
DbTimePair LevelMeasurer::Client::getAndClearAudioLevel (int channel)
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return {};

    const juce::SpinLock::ScopedLockType sl (lock);
    auto result = audioLevels[static_cast<size_t> (channel)];
    // Emptying the slot makes the next read cover only later blocks, so two readers sharing one
    // client would take levels from each other.
    audioLevels[static_cast<size_t> (channel)] = {};
    return result;
}

void LevelMeasurer::Client::reset()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    audioLevels.fill ({});
}

void LevelMeasurer::Client::updateAudioLevel (int channel, DbTimePair level)
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return;

    // Never wait on the audio thread: a busy reader costs this block's level.
    const juce::SpinLock::ScopedTryLockType sl (lock);

    if (sl.isLocked())
    {
        auto& stored = audioLevels[static_cast<size_t> (channel)];
        // Holds the maximum: after -6 dB, a block at -12 dB changes neither the level nor its
        // time.
        if (level.dB > stored.dB)
            stored = level;
    }
}

LevelMeasurer::~LevelMeasurer()
{
    const juce::SpinLock::ScopedLockType sl (clientLock);
    clients.clear();
}

void LevelMeasurer::setMode (Mode m)
{
    // Setting the current mode again keeps the held levels.
    if (mode.exchange (m) != m)
        clear();
}

void LevelMeasurer::clear()
{
    const juce::SpinLock::ScopedLockType sl (clientLock);
    for (auto* c : clients)
        c->reset();
}

void LevelMeasurer::addClient (Client& c)
{
    const juce::SpinLock::ScopedLockType sl (clientLock);
    clients.addIfNotAlreadyThere (&c);
}

void LevelMeasurer::removeClient (Client& c)
{
    // Taking the lock waits for a processBuffer that holds it to finish.
    const juce::SpinLock::ScopedLockType sl (clientLock);
    clients.removeFirstMatchingValue (&c);
}

void LevelMeasurer::processBuffer (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // If the list is busy, this block goes unmeasured for all clients.
    const juce::SpinLock::ScopedTryLockType sl (clientLock);

    if (! sl.isLocked() || clients.isEmpty())
        return;

    const auto now = juce::Time::getApproximateMillisecondCounter();
    const bool rms = mode.load (std::memory_order_relaxed) == Mode::RMS;

    for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), maxChannels); ++ch)
    {
        auto level = rms ? buffer.getRMSLevel (ch, startSample, numSamples)
                         : buffer.getMagnitude (ch, startSample, numSamples);
        // Gain 0.5 gives about -6 dB; silence gives the -100 dB floor.
        DbTimePair pair { now, juce::Decibels::gainToDecibels (level, -100.0f) };

        for (auto* c : clients)
            c->updateAudioLevel (ch, pair);
    }
}
} // namespace audioengine
