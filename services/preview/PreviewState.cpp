/*
 * Turns the state of the two players into one small object and pushes it when its serialised text
 * changes. poll() asks pollWanted() first; pushIfChanged() then calls build(), pushes, and updates
 * wasPlaying, the latch that stops a finished preview once. streamOwnsPreview() picks the side
 * that is both reported and stopped.
 */
#include "services/preview/PreviewState.h"

#include "foundation/Json.h"

namespace quillmoor
{
PreviewState::PreviewState (PreviewPlayer& f, StreamingPreviewPlayer& s, LiveStreamManager& l, Push p)
    : files (f), streams (s), liveStreams (l), push (std::move (p))
{
}

bool PreviewState::streamOwnsPreview() const
{
    return streams.hasBuffer() || liveStreams.hasPendingPlayback();
}

juce::var PreviewState::build() const
{
    if (streamOwnsPreview())
    {
        const auto& buffer = streams.getBuffer();
        const bool ended = streams.hasEnded();
        const bool playing = buffer == nullptr ? true : streams.isPlaying() && ! ended;
        const auto rate = buffer != nullptr ? buffer->getSampleRate() : 0.0;
        const auto position = streams.getPositionFrames();
        const auto published = buffer != nullptr ? buffer->getPublishedFrames() : 0;

        // The callback interpolates between two frames, so it stalls on reaching the last one: at
        // frame 999 of 1000 published, 999 + 1 >= 1000 means buffering, unless the stream is
        // finished or paused.
        const bool buffering = ! ended && (buffer == nullptr || (playing && ! buffer->isFinished() && position + 1.0 >= static_cast<double> (published)));

        return json::object ({ { "playing", playing },
                               { "currentTimeSec", buffer != nullptr ? position / rate : 0.0 },
                               { "durationSec", buffer != nullptr && liveStreams.previewReportsReceivedDuration() ? static_cast<double> (published) / rate : 0.0 },
                               { "ended", ended },
                               { "buffering", buffering } });
    }

    const bool ended = files.hasEnded();
    return json::object ({ { "playing", files.isPlaying() && ! ended },
                           { "currentTimeSec", files.getPositionSeconds() },
                           { "durationSec", files.getDurationSeconds() },
                           { "ended", ended },
                           { "buffering", false } });
}

void PreviewState::pushIfChanged (bool force)
{
    const auto state = build();
    const auto text = json::toString (state);
    if (force || text != lastText)
    {
        push (state);
        lastText = text;
    }

    // A stream without audio yet counts as playing while it waits to start.
    const bool playing = static_cast<bool> (state["playing"]);
    const bool ended = static_cast<bool> (state["ended"]);

    if (! ended)
        wasPlaying = playing;
    else if (wasPlaying)
    {
        // The ended state has been pushed by now, so unloading can't hide it from the page. The
        // cleared latch keeps later passes from stopping the preview again.
        wasPlaying = false;
        if (streamOwnsPreview())
            liveStreams.previewStopped();
        else
            files.stop();
    }
    else
        wasPlaying = playing;
}

bool PreviewState::pollWanted() const
{
    // wasPlaying keeps the poll going for one more pass after a pause, when isPlaying() is already
    // false, so that the page hears of it.
    return files.isPlaying() || files.hasEnded() || streams.hasBuffer() || liveStreams.hasPendingPlayback() || wasPlaying;
}

void PreviewState::poll()
{
    if (pollWanted())
        pushIfChanged (false);
}
} // namespace quillmoor
