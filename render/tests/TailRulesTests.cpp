// The tail rules shared by every bounce: the tail allowance raised to the plug-ins' tails,
// and the silence hold that lets a render through the silence between two repeats.
#include "render/TailRules.h"
#include "render/tests/RenderTestPlugins.h"

#include "audioengine/tests/graph/GraphTestSupport.h"
#include "testing/TestSupport.h"

#include <limits>

namespace quillmoor
{
namespace
{
namespace ae = audioengine;
using rendertests::EchoPlugin;
using rendertests::TailPlugin;

struct TailEdit : graphtests::EngineWithEdit
{
    TailEdit() { rendertests::registerRenderTestPlugins (engine->getPluginManager()); }

    ae::Plugin::Ptr add (ae::PluginList& list, const juce::String& type, const juce::Identifier& property, double value, bool enabled = true)
    {
        auto plugin = edit->getPluginCache().createNewPlugin (type, {});
        plugin->state.setProperty (property, value, nullptr);
        plugin = list.insertPlugin (plugin, -1, nullptr);
        plugin->setEnabled (enabled);
        return plugin;
    }
};
} // namespace

TEST (TailRules, AllowanceIsTheRequestRaisedToTheLongestEnabledTail)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double requested, trackTail;
        bool enabled;
        double masterTail, expected;
    };

    const Case cases[] = {
        { 5.0, 8.0, true, 0.0, 8.0 },    // a reverb longer than the request
        { 5.0, 3.0, true, 0.0, 5.0 },    // a shorter one keeps the request
        { 0.0, 8.0, true, 0.0, 0.0 },    // no tail asked: none at all
        { -1.0, 8.0, true, 0.0, 0.0 },
        { nan, 8.0, true, 0.0, 0.0 },
        { 5.0, 8.0, false, 0.0, 5.0 },   // a disabled plug-in has no say
        { 5.0, nan, true, 0.0, 5.0 },    // tails that are no number are ignored
        { 5.0, inf, true, 0.0, 5.0 },
        { 5.0, 3.0, true, 9.0, 9.0 },    // the master list counts too
    };

    for (const auto& c : cases)
    {
        TailEdit e;
        auto* track = e.addTrack();
        e.add (track->pluginList, TailPlugin::xmlTypeName, "tailSeconds", c.trackTail, c.enabled);
        e.add (e.edit->getMasterPluginList(), TailPlugin::xmlTypeName, "tailSeconds", c.masterTail);

        EXPECT_EQ (tailrules::resolveTailSeconds (*e.edit, c.requested), c.expected)
            << "requested " << c.requested << ", track tail " << c.trackTail << (c.enabled ? "" : " (disabled)");
    }
}

TEST (TailRules, SilenceHoldIsTheLongestRepeatGapOfEnabledPluginsWhenATailIsAllowed)
{
    TailEdit e;
    auto* a = e.addTrack();
    auto* b = e.addTrack();
    e.add (a->pluginList, EchoPlugin::xmlTypeName, "gapSeconds", 0.7);
    e.add (b->pluginList, EchoPlugin::xmlTypeName, "gapSeconds", 1.5);
    e.add (b->pluginList, EchoPlugin::xmlTypeName, "gapSeconds", 3.0, false);
    e.add (b->pluginList, TailPlugin::xmlTypeName, "tailSeconds", 4.0); // a tail is no repeat gap

    EXPECT_EQ (tailrules::longestRepeatGapSeconds (*e.edit), 1.5);

    ae::Renderer::Parameters p (*e.edit);
    p.endAllowance = 5.0;
    tailrules::holdThroughRepeatGaps (*e.edit, p);
    EXPECT_EQ (p.silenceHoldSeconds, 1.5);

    p.endAllowance = 0.0;
    p.silenceHoldSeconds = 2.0;
    tailrules::holdThroughRepeatGaps (*e.edit, p);
    EXPECT_EQ (p.silenceHoldSeconds, 0.0) << "no tail, no hold";
}

TEST (TailRules, ARepeatGapCarriesTheRenderThroughTheSilenceBetweenRepeats)
{
    // A 0.2 s burst comes back 1.5 s later; the range ends at 0.5 s with 5 s of tail
    // allowed. Held through the gap, the render reaches the echo; without the hold it
    // stops at the first silent block after the range.
    TailEdit e;
    auto folder = quillmoor::testing::makeTempFolder ("tail-rules");
    juce::AudioBuffer<float> burst (2, 8820);
    for (int i = 0; i < burst.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            burst.setSample (c, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0)));
    const auto source = graphtests::writeWav (folder.getChildFile ("burst.wav"), burst, 44100.0);

    auto* track = e.addTrack();
    ae::insertWaveClip (*track, "burst", source, { { {}, ae::TimeDuration::fromSeconds (0.2) }, {} }, ae::DeleteExistingClips::no);
    e.add (track->pluginList, EchoPlugin::xmlTypeName, "gapSeconds", 1.5);

    auto renderedSeconds = [&] (bool hold)
    {
        ae::Renderer::Parameters p (*e.edit);
        p.time = { ae::TimePosition(), ae::TimePosition::fromSeconds (0.5) };
        p.destFile = folder.getChildFile (hold ? "held.wav" : "unheld.wav");
        p.bitDepth = 32;
        p.endAllowance = tailrules::resolveTailSeconds (*e.edit, 5.0);
        if (hold)
            tailrules::holdThroughRepeatGaps (*e.edit, p);
        EXPECT_TRUE (ae::EditRenderer::renderNow (p).succeeded());
        return graphtests::readWav (p.destFile).getNumSamples() / 44100.0;
    };

    EXPECT_GT (renderedSeconds (true), 1.7) << "the echo at 1.5 to 1.7 s is in the file";
    EXPECT_LT (renderedSeconds (false), 0.52) << "without the hold the quiet after the burst ends it";
}
} // namespace quillmoor
