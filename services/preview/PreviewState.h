#pragma once

#include "services/live/LiveStreamManager.h"
#include "services/preview/PreviewPlayer.h"
#include "services/preview/StreamingPreviewPlayer.h"

namespace quillmoor
{
/** What the page is told of the two previews ("previewState"): {"playing",
    "currentTimeSec", "durationSec", "ended", "buffering"}, pushed when its text changed
    (or when forced), and the latch that stops a preview once it has played out.

    A live stream owns the preview while the streaming player holds its audio or a stream
    waits to play; otherwise the file preview is reported. Message thread. */
class PreviewState
{
public:
    using Push = std::function<void (const juce::var& state)>;

    PreviewState (PreviewPlayer& files, StreamingPreviewPlayer& streams, LiveStreamManager& liveStreams, Push push);

    /** The state object as it stands. */
    juce::var build() const;

    /** Pushes when the state's text differs from the last one pushed, or when forced; then
        keeps the latch: a preview that was playing and has now ended is stopped once. */
    void pushIfChanged (bool force);

    /** The publishing loop's poll (every 4th tick): pushes while anything plays, has just
        ended, or waits for stream audio. */
    void poll();

    /** A live stream owns the preview. */
    bool streamOwnsPreview() const;

private:
    bool pollWanted() const;

    PreviewPlayer& files;
    StreamingPreviewPlayer& streams;
    LiveStreamManager& liveStreams;
    Push push;
    juce::String lastText;
    bool wasPlaying = false;

    JUCE_DECLARE_NON_COPYABLE (PreviewState)
};
} // namespace quillmoor
