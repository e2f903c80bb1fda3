/*
 * Measures each channel of a passing block once and offers the result to every registered client,
 * which keeps the loudest value until its reader takes it. The measuring side only try-locks and
 * drops a reading when a lock is taken, while readers and registration wait. Clients are held as
 * plain pointers, so each must be removed before it is destroyed.
 */
#include "audioengine/dsp/LevelMeasurer.h"

#include <cmath>

namespace audioengine
{
DbTimePair LevelMeasurer::Client::getAndClearAudioLevel (int channel)
{
    if (! juce::isPositiveAndBelow (channel, maxChannels))
        return {};

    const juce::SpinLock::ScopedLockType sl (lock);
    // Reading and resetting under one lock means no update can slip in between and be wiped
    // unseen.
    return std::exchange (levels[(size_t) channel], DbTimePair {});
}

void LevelMeasurer::Client::reset()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    levels.fill ({});
}

void LevelMeasurer::Client::update (int channel, DbTimePair level) noexcept
{
    const juce::SpinLock::ScopedTryLockType sl (lock);

    if (! sl.isLocked())
        return;

    auto& stored = levels[(size_t) channel];

    // An equal level also replaces the old one, so a silent block at the -100 dB floor still
    // renews the time.
    if (level.dB >= stored.dB)
        stored = level;
}

void LevelMeasurer::setMode (Mode newMode)
{
    // Levels of one mode must not compete with those of the other: a full-scale sine reads 0 dB as
    // peak but about -3 dB as RMS.
    if (mode.exchange (newMode) != newMode)
        clear();
}

void LevelMeasurer::clear()
{
    const juce::SpinLock::ScopedLockType sl (clientsLock);

    for (auto* c : clients)
        c->reset();
}

void LevelMeasurer::addClient (Client& c)
{
    const juce::SpinLock::ScopedLockType sl (clientsLock);
    clients.addIfNotAlreadyThere (&c);
}

void LevelMeasurer::removeClient (Client& c)
{
    const juce::SpinLock::ScopedLockType sl (clientsLock);
    clients.removeFirstMatchingValue (&c);
}

void LevelMeasurer::processBuffer (const juce::AudioBuffer<float>& buffer, int start, int num) noexcept
{
    if (num <= 0)
        return;

    const juce::SpinLock::ScopedTryLockType sl (clientsLock);

    if (! sl.isLocked() || clients.isEmpty())
        return;

    const auto now = juce::Time::getMillisecondCounter();
    const auto numChannels = std::min (buffer.getNumChannels(), maxChannels);
    const bool rms = mode.load (std::memory_order_relaxed) == Mode::RMS;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto level = rms ? buffer.getRMSLevel (c, start, num)
                               : buffer.getMagnitude (c, start, num);
        const DbTimePair measured { now, juce::Decibels::gainToDecibels (level, -100.0f) };

        for (auto* client : clients)
            client->update (c, measured);
    }
}
} // namespace audioengine
