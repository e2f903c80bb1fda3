/*
 * Joins the preview players, the live streams and the preview state, and sends what they report to
 * the page through the host's callbacks. A finished stream's body goes into a snapshot before its
 * event is pushed, and a regular tick drives the clean-up and the polling.
 */
#include "services/OnlineServices.h"
#include "devices/DeviceChannels.h"

#include "foundation/Json.h"

namespace quillmoor
{
OnlineServices::OnlineServices (Host h)
    : host (std::move (h)),
      streamPreview (host.devices),
      filePreview (host.devices, host.formats),
      liveStreams (streamPreview, [this] (const juce::String& event, const juce::var& data)
      {
          if (event == "liveStreamDone" && data.getDynamicObject() != nullptr)
          {
              // The final body can be large: the page reads it from a snapshot.
              const auto body = json::object ({ { "body", data.getProperty ("body", {}) } });
              // A var shares its object, so this changes the event itself: the body has to be
              // copied out above before it is removed here.
              data.getDynamicObject()->removeProperty ("body");
              data.getDynamicObject()->setProperty ("bodyResource", host.storeSnapshot (json::toString (body)));
          }
          host.push (event, data);
      }),
      previewState (filePreview, streamPreview, liveStreams, [this] (const juce::var& state) { host.push ("previewState", state); })
{
}

OnlineServices::~OnlineServices()
{
    stopForShutdown();
}

bool OnlineServices::hasAudioOutput() const
{
    auto* device = host.devices.getCurrentAudioDevice();
    return device != nullptr && quillmoor::devices::hasOutputChannels (*device);
}

void OnlineServices::tick()
{
    liveStreams.destroyExitedFetchers();

    // Counts 1, 2, 3 pass by; the fourth call resets the count and polls.
    if (++previewTicks >= 4)
    {
        previewTicks = 0;
        previewState.poll();
    }
}

void OnlineServices::stopForShutdown()
{
    filePreview.stop();
    liveStreams.closeAll();
}
} // namespace quillmoor
