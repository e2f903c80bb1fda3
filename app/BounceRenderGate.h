#pragma once

#include "hydration/RenderGate.h"
#include "render/BounceManager.h"

namespace quillmoor
{
/** What a session load asks of the bounces: the running one is cancelled and its render
    worker waited for (30000 ms at most, the message loop running meanwhile). */
class BounceRenderGate final : public hydration::RenderGate
{
public:
    explicit BounceRenderGate (BounceManager& b) : bounces (b) {}

    bool stopActiveRender() override { return bounces.cancelActiveRender(); }
    bool cancelActiveRender() override { return bounces.cancelActiveRender(); }

private:
    BounceManager& bounces;
};
} // namespace quillmoor
