// The session-wide settings of a document: the tempo first (every later position in ticks
// is placed on it), the transport last.
#include "engine/EngineManager.h"
#include "engine/TimePayloadReaders.h"
#include "hydration/DocumentPassSteps.h"
#include "hydration/PassValues.h"

namespace quillmoor::hydration::passes
{
namespace
{
/** Loops the saved range when looping was on; otherwise only remembers it, so switching
    the loop on later brings it back. Without a readable range no loop is remembered. */
void applyLoop (const juce::var& document, EngineManager& engine)
{
    const auto& range = document["loopRange"];
    std::optional<double> startTicks, endTicks;

    if (range.isObject())
    {
        startTicks = timepayload::ticksFromPayload (range, "startTicks", "startMillis", engine);
        endTicks = timepayload::ticksFromPayload (range, "endTicks", "endMillis", engine);
    }

    if (! startTicks || ! endTicks)
    {
        engine.clearLoop();
        engine.setRememberedLoopRangeTicks (std::nullopt);
        return;
    }

    if (values::flagOf (document, "loopEnabled"))
    {
        engine.setLoopRange (*startTicks, *endTicks);
        return;
    }

    engine.clearLoop();
    engine.setRememberedLoopRangeTicks (std::make_pair (*startTicks, *endTicks));
}
} // namespace

void applyTempo (const juce::var& document, PassHost& host)
{
    host.engine().setTempo (values::numberOf (document, "tempo", 120.0));
}

void applyTransport (const juce::var& document, PassHost& host)
{
    auto& engine = host.engine();
    host.progress ("Restoring transport", 0, 1);

    engine.setMetronomeEnabled (values::flagOf (document, "metronomeEnabled"));
    engine.setCountInEnabled (values::flagOf (document, "countInEnabled"));

    const auto& timeSignature = document["timeSignature"];
    if (timeSignature.isObject())
        engine.setTimeSignature (values::integerOf (timeSignature, "numerator", 0), values::integerOf (timeSignature, "denominator", 0));

    applyLoop (document, engine);

    // The playhead stays at the start unless the document places it later.
    if (const auto playheadTicks = timepayload::ticksFromPayload (document, "playheadTicks", "playheadMillis", engine);
        playheadTicks && *playheadTicks > 0)
        engine.seekToTicks (*playheadTicks);

    host.progress ("Restoring transport", 1, 1);
}
} // namespace quillmoor::hydration::passes
