#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::webview::renderingpath
{
/** Whether `devices` (the system's /dev) holds a GPU that a GL driver can render on: a DRM
    render node ("dri/renderD128" and on) or NVIDIA's own device ("nvidia0" and on). */
bool hasGpuDevice (const juce::File& devices);

/** Whether pages are drawn without GL compositing. With no GPU (a virtual display such as
    Xvfb, a virtual machine, a remote desktop), WebKit's GL compositor runs on Mesa's
    software rasterizer: every frame composites the whole view on the CPU through a dozen
    rasterizer threads that must all be scheduled before the frame is done, which costs
    about ten times the CPU of drawing the changed parts directly and misses frames on a
    busy machine. Decided once per process from /dev. */
bool drawsWithoutGl();
} // namespace quillmoor::webview::renderingpath
