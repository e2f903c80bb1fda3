// Gestures made in a plug-in's own editor, as the page hears of them.
#include "pluginwindows/ExternalParameterGestureRelay.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "foundation/Json.h"
#include "testing/StubAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::ExternalParameterGestureRelay;

/** The plug-in's processor: two plain parameters without ids, as the hosts report them. */
class Processor final : public quillmoor::testing::StubAudioProcessor
{
public:
    // Stores the float exactly as given, without clamping or snapping, so a test can compare what
    // the engine side wrote with no rounding in between.
    struct Plain final : juce::AudioProcessorParameter
    {
        float getValue() const override { return value; }
        void setValue (float v) override { value = v; }
        float getDefaultValue() const override { return 0; }
        juce::String getName (int) const override { return "p"; }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String&) const override { return 0; }
        float value = 0;
    };

    Processor()
    {
        // The processor takes ownership of both. The order matters: the first gets index 0 and the
        // second index 1, and EngineSide turns its ids "0" and "1" into those indexes.
        addParameter (new Plain());
        addParameter (new Plain());
    }
};

/** The engine's side: the parameters "0" and "1", 0..1, passing values to the processor as
    the engine's external plug-in does. */
class EngineSide final : public audioengine::Plugin
{
public:
    EngineSide (const audioengine::PluginCreationInfo& info, Processor& p) : Plugin (info), processor (p)
    {
        // Each id is also an index into the processor's parameter list, so the ids have to stay
        // numeric and in the order in which Processor adds its parameters.
        addParam ("0", "Zero", { 0.0f, 1.0f });
        addParam ("1", "One", { 0.0f, 1.0f });
    }

    juce::String getName() const override { return "Side"; }
    juce::String getPluginType() override { return "relayTest"; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}
    void parameterValueSet (audioengine::AutomatableParameter& p, float value) override
    {
        // With passValues off, the engine's parameter still moves but the processor keeps what it
        // had. That is how a test makes the two sides disagree.
        if (passValues)
            processor.getParameters()[p.paramID.getIntValue()]->setValue (value);
    }

    // Held by reference, so the processor has to outlive this plug-in. The fixture sees to it by
    // declaring the processor first.
    Processor& processor;
    bool passValues = true;
};

// Members are built from top to bottom and destroyed in reverse, so the relay goes first, while
// the plug-in, the processor, the event list and the clock it was given still exist. Keep it last.
struct Relay : ::testing::Test
{
    std::unique_ptr<audioengine::Engine> engine = std::make_unique<audioengine::Engine> (
        std::make_unique<audioengine::PropertyStorage> ("Quillmoor Relay Tests"), std::make_unique<audioengine::UIBehaviour>(),
        std::make_unique<audioengine::EngineBehaviour>());
    std::unique_ptr<audioengine::Edit> edit = audioengine::createEmptyEdit (*engine, {});
    Processor processor;
    juce::ReferenceCountedObjectPtr<EngineSide> side = new EngineSide ({ *edit, juce::ValueTree ("PLUGIN"), true }, processor);
    // The relay gets the address of this counter. Above zero it marks whatever happens as the
    // host's own doing; tests raise and lower it by hand.
    int hostDepth = 0;
    // The relay's clock, read through a lambda. Time stands still until a test assigns a new
    // value, so the 400 ms limits can be hit exactly.
    double nowMs = 0;
    juce::StringArray events;
    std::unique_ptr<ExternalParameterGestureRelay> relay = std::make_unique<ExternalParameterGestureRelay> (
        *side, &processor, "ins-1", [this] (const juce::var& e) { events.add (describe (e)); }, &hostDepth, [this] { return nowMs; });

    // Writes " from " only when the event has a previousValue, so an expected text without it
    // means that the property is absent, not that it is zero. Values are cut to two decimals,
    // which hides float noise such as that in 0.3 + 0.19.
    static juce::String describe (const juce::var& e)
    {
        juce::String text = e["kind"].toString() + " " + e["parameterId"].toString() + "=" + juce::String (static_cast<double> (e["value"]), 2);
        if (e.hasProperty ("previousValue"))
            text << " from " << juce::String (static_cast<double> (e["previousValue"]), 2);
        return text;
    }

    audioengine::AutomatableParameter& param (int i) { return *side->getAutomatableParameters()[i]; }

    /** The editor moves a control: the value arrives as the engine's external plug-in
        delivers a processor's change. */
    void change (int i, float value, double atMs)
    {
        // The clock goes first, because the notification below runs synchronously and a relay
        // asking for the time during it must get the time of this very change.
        nowMs = atMs;
        param (i).setParameter (value, juce::sendNotification);
    }
};
} // namespace

TEST_F (Relay, AControlNeverAnnouncedIsOneGestureEndingFourHundredMillisecondsAfterItsLastChange)
{
    // Settled before the move, by a value the host set.
    hostDepth = 1;
    // A host write makes no event, yet its value has to be remembered: the first change below
    // reports "from 0.25".
    param (0).setParameter (0.25f, juce::sendNotification);
    hostDepth = 0;

    // Twenty changes 50 ms apart: the last comes at 19 * 50 = 950 ms with 0.30 + 0.19 = 0.49. No
    // gap reaches 400 ms, so the first opens the gesture and the other nineteen continue it.
    for (int i = 0; i < 20; ++i)
        change (0, 0.3f + 0.01f * static_cast<float> (i), i * 50.0);

    ASSERT_EQ (events.size(), 20);
    EXPECT_EQ (events[0], "gestureBegin 0=0.30 from 0.25");
    EXPECT_EQ (events[19], "gestureChange 0=0.49");

    relay->flushIdleBursts (950 + 399);
    EXPECT_EQ (events.size(), 20) << "399 ms after the last change the gesture goes on";
    // The limit is inclusive: at 1350 ms exactly 400 ms have passed since the change at 950, and
    // the end repeats the last value.
    relay->flushIdleBursts (950 + 400);
    EXPECT_EQ (events[20], "gestureEnd 0=0.49");
    EXPECT_FALSE (relay->hasRunningBursts());
}

TEST_F (Relay, AnnouncedGesturesPassAsTheyComeAndChangesOutsideThemAreOnlyRemembered)
{
    struct Step
    {
        const char* what;
        std::function<void (Relay&)> act;
        juce::StringArray expected;
    };
    // The steps share one relay and each builds on the state the one before left, so they can't be
    // reordered or run alone. The start at 1300 comes 300 ms after a single change from 0.50 to
    // 0.70 and so reports 0.50; the start at 3200 follows two changes, at 3000 and 3100, and
    // reports no previous value.
    const Step steps[] = {
        { "start", [] (Relay& r) { r.nowMs = 0; r.param (1).parameterChangeGestureBegin(); }, { "gestureBegin 1=0.00 from 0.00" } },
        { "a change inside", [] (Relay& r) { r.change (1, 0.5f, 10); }, { "gestureChange 1=0.50" } },
        { "a second start", [] (Relay& r) { r.param (1).parameterChangeGestureBegin(); }, {} },
        { "end", [] (Relay& r) { r.nowMs = 20; r.param (1).parameterChangeGestureEnd(); }, { "gestureEnd 1=0.50" } },
        { "an end without a start", [] (Relay& r) { r.param (1).parameterChangeGestureEnd(); }, {} },
        { "a change outside: remembered", [] (Relay& r) { r.change (1, 0.7f, 1000); }, {} },
        { "a start within 400 ms reports the value before it", [] (Relay& r) { r.nowMs = 1300; r.param (1).parameterChangeGestureBegin(); },
          { "gestureBegin 1=0.70 from 0.50" } },
        { "end again", [] (Relay& r) { r.param (1).parameterChangeGestureEnd(); }, { "gestureEnd 1=0.70" } },
        { "two changes before a start", [] (Relay& r) { r.change (1, 0.8f, 3000); r.change (1, 0.9f, 3100); }, {} },
        { "reports no previous value", [] (Relay& r) { r.nowMs = 3200; r.param (1).parameterChangeGestureBegin(); }, { "gestureBegin 1=0.90" } },
    };

    for (const auto& step : steps)
    {
        // Emptied before each step, so that an expected list holds what this step alone caused,
        // and an empty list means silence.
        events.clear();
        step.act (*this);
        EXPECT_EQ (events, step.expected) << step.what;
    }
}

TEST_F (Relay, TheHostsOwnWritesAndAnEmptySinkGiveNoEvents)
{
    // The counter silences announced gestures as well as plain value changes, which is why both
    // kinds are tried while it is raised.
    hostDepth = 1;
    change (0, 0.5f, 0);
    param (0).parameterChangeGestureBegin();
    param (0).parameterChangeGestureEnd();
    EXPECT_TRUE (events.isEmpty());
    hostDepth = 0;

    // A second relay on the same plug-in, with an empty callback and no depth counter. The change
    // below reaches both, so it also shows that an empty callback is not called.
    ExternalParameterGestureRelay silent (*side, &processor, "ins-1", {}, nullptr, [] { return 0.0; });
    change (1, 0.5f, 0);
    EXPECT_EQ (events, juce::StringArray { "gestureBegin 1=0.50 from 0.00" }) << "only the relay with a sink speaks";
}

TEST_F (Relay, AnAnnouncementDuringABurstEndsItSilentlyAndTheParameterNeverBurstsAgain)
{
    // No announcement so far, so these two changes, 50 ms apart, form a burst: the first gives its
    // begin and the second a change.
    change (0, 0.2f, 0);
    change (0, 0.3f, 50);
    nowMs = 60;
    // The announced start takes over at 60 ms. No gestureEnd comes for the burst; the page sees a
    // second gestureBegin instead.
    param (0).parameterChangeGestureBegin();
    EXPECT_EQ (events, (juce::StringArray { "gestureBegin 0=0.20 from 0.00", "gestureChange 0=0.30", "gestureBegin 0=0.30" }))
        << "the burst had several changes: no previous value";
    param (0).parameterChangeGestureEnd();
    relay->flushIdleBursts (5000);
    events.clear();

    // For a parameter that was never announced this would open a new burst, and the flush 1000 ms
    // later would end it. One announcement is enough to rule that out from then on.
    change (0, 0.6f, 6000);
    relay->flushIdleBursts (7000);
    EXPECT_TRUE (events.isEmpty()) << "an announced parameter's changes outside gestures are only remembered";
}

TEST_F (Relay, TheEngineCatchingUpWithAnAnnouncedEndIsNoChange)
{
    side->passValues = false; // the processor keeps its own value: the engine lags behind
    // Written straight to the processor, so the engine's parameter hears nothing of it and stays
    // at its old value.
    processor.getParameters()[0]->setValue (0.8f);
    nowMs = 0;
    param (0).parameterChangeGestureBegin();
    change (0, 0.4f, 10);
    nowMs = 20;
    param (0).parameterChangeGestureEnd(); // the processor says 0.8, the engine 0.4
    events.clear();

    // The engine reaches 0.8 at 300 ms, 280 ms after the end. The processor already held that
    // value when the gesture ended, so nothing has moved.
    change (0, 0.8f, 300);
    EXPECT_TRUE (events.isEmpty());
}
