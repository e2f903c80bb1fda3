#pragma once

#include "commands/CommandHost.h"

#include <optional>

namespace quillmoor
{
class OnlineServices;
}

namespace quillmoor::commands
{
/** The "preview." family (a media file heard before it is imported, and the transport of
    whichever preview plays) and the "liveStream." family (AI audio streams played while
    they arrive). Message thread. Every command but a refused "liveStream.open" ends with a
    forced "previewState" push. Other names of the families answer "error: unknown preview
    method: " or "error: unknown liveStream method: " and the name. */
std::optional<juce::var> dispatchPreviewCommand (OnlineServices& services, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
