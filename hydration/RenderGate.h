#pragma once

namespace quillmoor::hydration
{
/** What a session load asks of the offline renders before it replaces the Edit: no render
    may still hold the engine. Message thread. */
class RenderGate
{
public:
    virtual ~RenderGate() = default;

    /** Asks the active render, if any, to stop and waits for its worker (at most 30000 ms,
        running the message loop meanwhile). True when no render runs afterwards. */
    virtual bool stopActiveRender() = 0;

    /** Cancels the active render for a new, empty session. False when it cannot be
        stopped. */
    virtual bool cancelActiveRender() = 0;

    /** The gate of a program in which no render runs in the background: always open. */
    static RenderGate& noRenders();
};
} // namespace quillmoor::hydration
