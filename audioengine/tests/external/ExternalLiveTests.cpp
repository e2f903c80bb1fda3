// External plug-ins on a live device: a latency change while playing.

#include "ExternalTestSupport.h"

#include "audioengine/tests/live/LiveTestSupport.h"

using namespace externaltests;

namespace
{
class ExternalLive : public ::testing::TestWithParam<Format>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Formats, ExternalLive, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return juce::String (formatName (info.param)).toStdString(); });

TEST_P (ExternalLive, SwitchingLatencyOnWhilePlayingRebuildsOnce)
{
    livetests::LiveRig rig (48000.0, 512);
    useTestLv2Bundles (*rig.engine);
    auto* fx = addExternal (rig, *rig.addTrack(), testEffect (*rig.engine, GetParam()));
    ASSERT_NE (fx->getAudioPluginInstance(), nullptr) << fx->getLoadError();

    rig.transport().play (false);
    rig.transport().dispatchPendingRebuild();
    auto* context = rig.transport().getCurrentPlaybackContext();
    ASSERT_NE (context, nullptr);
    rig.device->pump (4);

    const auto rebuilds = context->getGraphRebuildCount();
    EXPECT_EQ (context->getLatencySamples(), 0);

    // The processor takes the switch at its next block and reports its latency; the
    // context's latency check notices and rebuilds.
    parameterNamed (*fx, "Latency").setParameter (1.0f, juce::sendNotification);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        rig.device->pump (1);
        return context->getLatencySamples() == 64;
    }, 120000));

    for (int i = 0; i < 8; ++i)
    {
        rig.device->pump (1);
        quillmoor::testing::drainMessageLoop (60);
    }

    EXPECT_EQ (context->getGraphRebuildCount(), rebuilds + 1);
    EXPECT_EQ (context->getLatencySamples(), 64);
}
