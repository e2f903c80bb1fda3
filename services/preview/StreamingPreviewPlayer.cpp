/*
 * Reads a growing buffer from the device callback and resamples it on the fly. start() fills the
 * shared atomics and then registers the callback; stop() removes the callback before it clears
 * them. In between, seeks made while playing travel through pendingSeek, and the callback works on
 * a local position that it stores once per block. It sets ended and clears playing itself when a
 * finished stream runs out.
 */
#include "services/preview/StreamingPreviewPlayer.h"

#include "audioengine/live/RealTimeSection.h"

#include <cmath>

namespace quillmoor
{
StreamingPreviewPlayer::StreamingPreviewPlayer (juce::AudioDeviceManager& d) : devices (d)
{
}

StreamingPreviewPlayer::~StreamingPreviewPlayer()
{
    stop();
}

void StreamingPreviewPlayer::start (std::shared_ptr<LiveAudioBuffer> newBuffer, double startFrame)
{
    stop();
    buffer = std::move (newBuffer);
    position.store (juce::jmax (0.0, startFrame));
    pendingSeek.store (-1.0);
    ended.store (false);
    playedBuffer.store (buffer.get());
    playing.store (true);

    // Registration comes last, so the first callback already finds the buffer, position and flags
    // set.
    if (! registered)
    {
        devices.addAudioCallback (this);
        registered = true;
    }
}

void StreamingPreviewPlayer::stop()
{
    playing.store (false);
    if (registered)
    {
        devices.removeAudioCallback (this); // returns after a running callback has finished
        registered = false;
    }

    playedBuffer.store (nullptr);
    buffer.reset();
    ended.store (false);
    position.store (0.0);
}

void StreamingPreviewPlayer::seek (double seconds)
{
    if (buffer == nullptr)
        return;

    const auto published = buffer->getPublishedFrames();
    // The last frame that has arrived is the furthest target: 1000 published frames allow 999, and
    // fewer than two allow only 0.
    const auto last = published >= 2 ? static_cast<double> (published - 1) : 0.0;
    const auto target = juce::jlimit (0.0, last, seconds * buffer->getSampleRate());

    // While playing, the callback would overwrite position at the end of its block, so the target
    // is left for it to pick up.
    if (playing.load())
        pendingSeek.store (target);
    else
        position.store (target);
}

void StreamingPreviewPlayer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    deviceSampleRate.store (rate > 0.0 ? rate : 44100.0);
}

void StreamingPreviewPlayer::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                               int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    const audioengine::realtime::ScopedSection realTime; // no lock, no allocation, no logging
    // The early return and the break below rely on this: whatever isn't written stays silent, as
    // do channels past the second.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    const auto* source = playedBuffer.load();
    if (source == nullptr || ! playing.load() || numOutputs < 1)
        return;

    const auto seekTarget = pendingSeek.exchange (-1.0);
    auto at = seekTarget >= 0.0 ? seekTarget : position.load();

    // A 44100 Hz stream on a 48000 Hz device moves 0.91875 source frames per output sample.
    const auto step = source->getSampleRate() / deviceSampleRate.load();
    // The flag is read before the count. In the other order, frames arriving in between could be
    // missed and the stream ended too early.
    const bool finished = source->isFinished();
    const auto available = source->getPublishedFrames();
    constexpr double scale = 1.0 / 32768.0;

    const auto write = [&] (int sample, double left, double right)
    {
        if (numOutputs >= 2)
        {
            outputs[0][sample] = static_cast<float> (left);
            outputs[1][sample] = static_cast<float> (right);
        }
        else
        {
            outputs[0][sample] = static_cast<float> ((left + right) * 0.5);
        }
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const auto index = static_cast<juce::int64> (std::floor (at));

        if (index + 1 >= available)
        {
            // Caught up with what has arrived: a finished stream plays its last frame and
            // ends; an unfinished one waits here, silent, for more.
            if (finished)
            {
                if (index < available)
                {
                    std::int16_t l = 0, r = 0;
                    source->readFrame (index, l, r);
                    write (i, l * scale, r * scale);
                    at += step;
                }
                ended.store (true);
                playing.store (false);
            }
            break;
        }

        std::int16_t l0 = 0, r0 = 0, l1 = 0, r1 = 0;
        source->readFrame (index, l0, r0);
        source->readFrame (index + 1, l1, r1);
        const auto fraction = at - static_cast<double> (index);
        // Halfway (fraction 0.5) between 1000 and 2000 gives 1500, which scales to about 0.046.
        write (i, (l0 + (l1 - l0) * fraction) * scale, (r0 + (r1 - r0) * fraction) * scale);
        at += step;
    }

    position.store (at);
}
} // namespace quillmoor
