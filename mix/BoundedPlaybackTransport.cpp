// The engine manager's live Edit as the transport an audition watches.
#include "mix/BoundedPlayback.h"

#include "engine/EngineManager.h"

namespace quillmoor
{
namespace
{
// Connects the audition's transport interface to the engine manager by forwarding each call and
// keeping no state of its own. The Edit is looked up anew on every query, so a replaced Edit is
// seen at the next check.
class EngineAuditionTransport final : public BoundedPlayback::Transport
{
public:
    explicit EngineAuditionTransport (EngineManager& e) : engine (e) {}

    bool hasEdit() const override { return engine.getEdit() != nullptr; }
    int getEditGeneration() const override { return engine.getEditGeneration(); }

    // The hasEdit test must stay first: without an Edit the pointer is null, and the answer is
    // then false.
    bool isPlaying() const override { return hasEdit() && engine.getEdit()->getTransport().isPlaying(); }
    bool isRecording() const override { return hasEdit() && engine.getEdit()->getTransport().isRecording(); }
    bool isLooping() const override { return hasEdit() && engine.getEdit()->getTransport().looping.get(); }
    double getPositionSeconds() const override { return hasEdit() ? engine.getEdit()->getTransport().getPosition().inSeconds() : 0.0; }

    // Neither conversion tests for an Edit; refusalFor and timerCallback do so before they
    // convert.
    double ticksToSeconds (double ticks) const override { return engine.ticksToTime (ticks).inSeconds(); }
    double secondsToTicks (double seconds) const override { return engine.timeToTicks (audioengine::TimePosition::fromSeconds (seconds)); }

    std::optional<std::pair<double, double>> getLoopRangeTicks() const override { return engine.getRememberedLoopRangeTicks(); }
    void setLoopRangeTicks (std::optional<std::pair<double, double>> range) override { engine.setRememberedLoopRangeTicks (std::move (range)); }
    void setLoopEnabled (bool enabled) override { engine.setLoopEnabled (enabled); }

    void seekToTicks (double ticks) override { engine.seekToTicks (ticks); }
    void play() override { engine.play(); }
    void stopInPlace() override { engine.pause(); }

    std::optional<juce::String> describeSampleRateBlock() const override
    {
        // The empty optional is what lets an audition start, so the text is requested only when a
        // block exists.
        if (! engine.getSampleRateBlock().has_value())
            return std::nullopt;

        return engine.describeSampleRateBlock();
    }

    bool isRenderRunning() const override { return engine.isEngineBusy(); }

private:
    // Not owned. The engine manager must outlive the audition, whose destructor may still stop
    // playback through it.
    EngineManager& engine;
};
} // namespace

std::unique_ptr<BoundedPlayback::Transport> makeEngineAuditionTransport (EngineManager& engine)
{
    return std::make_unique<EngineAuditionTransport> (engine);
}
} // namespace quillmoor
