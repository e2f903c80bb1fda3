#pragma once

#include "services/live/LiveStreamManager.h"
#include "services/preview/PreviewPlayer.h"
#include "services/preview/PreviewState.h"
#include "services/preview/StreamingPreviewPlayer.h"

#include <functional>

namespace quillmoor
{
/** The main window's services that talk to the outside world or play outside the
    session: the file preview, the live AI audio streams with their preview, and their
    reports to the page. One member of the main window; message thread.

    Pushes go through the window: "previewState", "liveStream", and "liveStreamDone",
    whose "body" is moved into a bridge snapshot ("bodyResource") so the push stays small. */
class OnlineServices
{
public:
    struct Host
    {
        juce::AudioDeviceManager& devices;
        juce::AudioFormatManager& formats;
        std::function<void (const juce::String& event, const juce::var& data)> push;
        /** Keeps a JSON text as a bridge snapshot; answers its reference. */
        std::function<juce::var (const juce::String& json)> storeSnapshot;
    };

    explicit OnlineServices (Host host);
    ~OnlineServices();

    PreviewPlayer& getFilePreview() noexcept { return filePreview; }
    StreamingPreviewPlayer& getStreamPreview() noexcept { return streamPreview; }
    LiveStreamManager& getLiveStreams() noexcept { return liveStreams; }
    PreviewState& getPreviewState() noexcept { return previewState; }

    /** True while the device manager has a device with an output to play previews on. */
    bool hasAudioOutput() const;

    /** One tick of the publishing loop: closed streams' ended fetchers go; every 4th tick
        the preview state is polled. */
    void tick();

    /** The quit: previews stop and every stream closes. */
    void stopForShutdown();

private:
    Host host;
    StreamingPreviewPlayer streamPreview;
    PreviewPlayer filePreview;
    LiveStreamManager liveStreams;
    PreviewState previewState;
    int previewTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (OnlineServices)
};
} // namespace quillmoor
