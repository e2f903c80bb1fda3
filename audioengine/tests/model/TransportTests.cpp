/*
 * Checks when the transport rebuilds its playback graph, by comparing a rebuild counter before and
 * after edits. A change to the Edit posts a request that runs in a later message loop turn, so the
 * tests drain the loop before they take a baseline and again before they expect a rebuild.
 * Inhibitors hold requests back until the last one is released. The closing test calls the
 * deciding function directly on hand-built trees, without an Edit or a transport.
 */
#include "ModelTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/PlanGraphBuilder.h"
#include "audioengine/model/RebuildPolicy.h"

#include "testing/TestSupport.h"

namespace audioengine
{
using testing::EditFixture;

struct TransportRebuilds : public EditFixture
{
    // The rebuild accounting is watched through the plan-only builder: no audio is made.
    TransportRebuilds() { engine->setGraphBuilder (std::make_unique<PlanGraphBuilder>()); }

    TransportControl& transport() { return edit->getTransport(); }
    // Reads -1 without a playback context, 0 for a context whose first build is still held back,
    // and 1 after that build.
    std::int64_t rebuilds() { return transport().getGraphRebuildCount(); }

    /** Lets every posted rebuild request run. */
    void settle() { quillmoor::testing::drainMessageLoop (30); }
};

TEST_F (TransportRebuilds, NoContextMeansMinusOne)
{
    EXPECT_EQ (rebuilds(), -1);
    EXPECT_EQ (transport().getCurrentPlaybackContext(), nullptr);

    transport().ensureContextAllocated();
    EXPECT_EQ (rebuilds(), 1);
    // The cast succeeds only if the builder installed by the fixture made the graph, so this also
    // proves that the counts below come from plan-only builds.
    ASSERT_NE (dynamic_cast<GraphPlan*> (transport().getCurrentPlaybackContext()->getCurrentGraph()), nullptr);

    transport().freePlaybackContext();
    EXPECT_EQ (rebuilds(), -1);
}

TEST_F (TransportRebuilds, EditsInOneMessageLoopTurnRebuildOnce)
{
    transport().ensureContextAllocated();
    auto track = addTrack();
    // Adding the track posts a request of its own. It has to run before the baseline is taken, or
    // it would be counted with the ten inserts below.
    settle();
    const auto before = rebuilds();

    for (int i = 0; i < 10; ++i)
        track->pluginList.insertPlugin (AuxSendPlugin::create (i), -1);

    EXPECT_EQ (rebuilds(), before);   // nothing synchronous
    settle();
    EXPECT_EQ (rebuilds(), before + 1);

    // A second drain shows that the ten inserts left no further request queued behind the one
    // rebuild.
    settle();
    EXPECT_EQ (rebuilds(), before + 1);
}

TEST_F (TransportRebuilds, InhibitorDefersToExactlyOneRebuild)
{
    transport().ensureContextAllocated();
    auto track = addTrack();
    settle();

    // The number of inserts varies to show that the single rebuild on release does not depend on
    // how many changes were held back.
    for (int k : { 1, 5, 25 })
    {
        const auto before = rebuilds();
        {
            // Inhibitors nest by counting. Releasing the inner one takes the count from 2 to 1,
            // which must still block; the rebuild belongs to the release that brings it to 0.
            TransportControl::ReallocationInhibitor outer (transport());
            {
                TransportControl::ReallocationInhibitor inner (transport());
                EXPECT_EQ (transport().getNumReallocationInhibitors(), 2);
                EXPECT_FALSE (transport().isAllowedToReallocate());

                for (int i = 0; i < k; ++i)
                    track->pluginList.insertPlugin (AuxSendPlugin::create (i), -1);

                // The posted requests run here while reallocation is forbidden, so they have to be
                // remembered for the release and not dropped.
                settle();
            }

            settle();
            EXPECT_EQ (rebuilds(), before) << k;   // still one inhibitor
        }

        EXPECT_EQ (rebuilds(), before + 1) << k;   // on release, synchronously
        // Draining after the synchronous rebuild shows that no leftover request causes a second
        // one.
        settle();
        EXPECT_EQ (rebuilds(), before + 1) << k;
    }
}

TEST_F (TransportRebuilds, ReleaseWithoutChangesRebuildsOnlyWhenDue)
{
    transport().ensureContextAllocated();
    settle();
    const auto before = rebuilds();

    { TransportControl::ReallocationInhibitor i (transport()); }
    EXPECT_EQ (rebuilds(), before);

    {
        TransportControl::ReallocationInhibitor i (transport());
        // Marks a rebuild as due without touching the Edit. The release then rebuilds and clears
        // the flag, whereas the plain release above found nothing due and left the count alone.
        transport().setReallocationDue (true);
    }
    EXPECT_EQ (rebuilds(), before + 1);
    EXPECT_FALSE (transport().isReallocationDue());
}

TEST_F (TransportRebuilds, RequestBeforeInhibitorIsCarriedOver)
{
    transport().ensureContextAllocated();
    settle();
    const auto before = rebuilds();

    // The request is posted before the inhibitor exists, but its message is handled inside the
    // scope. It must therefore wait there and be made good on release.
    edit->restartPlayback();
    {
        TransportControl::ReallocationInhibitor i (transport());
        settle();
        EXPECT_EQ (rebuilds(), before);
    }
    EXPECT_EQ (rebuilds(), before + 1);
}

TEST_F (TransportRebuilds, RuntimeChangesDoNotRebuild)
{
    transport().ensureContextAllocated();
    auto track = addTrack();
    settle();
    const auto before = rebuilds();

    // These changes alter values on a graph that already exists, among them a new automation point
    // and the loop range, so the count must stay the same even after the loop has drained.
    track->setMute (true);
    track->setSolo (true);
    track->setName ("Lead");
    track->getVolumePlugin()->setVolumeDb (-12.0f);
    track->getVolumePlugin()->volParam->getCurve().addPoint (1.0, 0.5f);
    transport().setLoopRange ({ TimePosition::fromSeconds (1.0), TimePosition::fromSeconds (4.0) });
    transport().setPosition (TimePosition::fromSeconds (2.0));
    settle();
    EXPECT_EQ (rebuilds(), before);
}

TEST_F (TransportRebuilds, FirstBuildWaitsForTheHold)
{
    {
        TransportControl::ReallocationInhibitor hold (transport());
        transport().ensureContextAllocated();
        ASSERT_NE (transport().getCurrentPlaybackContext(), nullptr);
        // The context exists already, but its graph has not been built, which is why the count is
        // 0 and not -1.
        EXPECT_EQ (rebuilds(), 0);

        addTrack();
        // Passing true does not override the hold either. The new track and both allocation calls
        // end in one build, made when the scope closes and before any draining.
        transport().ensureContextAllocated (true);
        settle();
        EXPECT_EQ (rebuilds(), 0);
    }

    EXPECT_EQ (rebuilds(), 1);
}

TEST_F (TransportRebuilds, ContextIsNotAllocatedWhileRendering)
{
    {
        Edit::ScopedRenderStatus rendering (*edit);
        // Render status nests too. While it is set, the allocation call leaves the transport
        // without a context, so the count stays at -1.
        Edit::ScopedRenderStatus again (*edit);
        EXPECT_TRUE (edit->isRendering());
        transport().ensureContextAllocated();
        EXPECT_EQ (rebuilds(), -1);
    }

    EXPECT_FALSE (edit->isRendering());
    transport().ensureContextAllocated();
    EXPECT_EQ (rebuilds(), 1);
}

TEST_F (TransportRebuilds, StartStopNotifyAndPositionClamps)
{
    struct Counter : juce::ChangeListener
    {
        int calls = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    } counter;

    transport().addChangeListener (&counter);
    transport().play (false);
    EXPECT_TRUE (transport().isPlaying());
    transport().stop (false, false);
    EXPECT_FALSE (transport().isPlaying());
    settle();
    // JUCE can merge change messages that are sent before delivery, so play and stop may arrive as
    // a single callback. The test therefore asks for at least one.
    EXPECT_GE (counter.calls, 1);
    // The counter lives on this function's stack while the transport belongs to the fixture, so it
    // must be unregistered before the test returns.
    transport().removeChangeListener (&counter);

    transport().setPosition (TimePosition::fromSeconds (-3.0));
    EXPECT_EQ (transport().getPosition(), TimePosition());
    transport().setPosition (TimePosition::fromSeconds (12.5));
    EXPECT_EQ (transport().getPosition(), TimePosition::fromSeconds (12.5));

    transport().play (false);
    TransportControl::stopAllTransports (*engine, false, false);
    EXPECT_FALSE (transport().isPlaying());
}

TEST_F (TransportRebuilds, RecordIsRefusedWithTheWarning)
{
    struct CapturingUI : public UIBehaviour
    {
        juce::StringArray warnings;
        void showWarningMessage (const juce::String& m) override { warnings.add (m); }
    };

    auto ui = std::make_unique<CapturingUI>();
    // Ownership of the UI object moves into the engine below. This raw pointer is valid as long as
    // that engine lives, which is to the end of the test.
    auto* uiPtr = ui.get();
    Engine e (std::make_unique<PropertyStorage> ("Quillmoor Engine Tests"), std::move (ui), nullptr);
    auto ed = createEmptyEdit (e, {});

    EXPECT_FALSE (ed->getTransport().record (false));
    EXPECT_FALSE (ed->getTransport().isRecording());
    ASSERT_EQ (uiPtr->warnings.size(), 1);
    EXPECT_TRUE (uiPtr->warnings[0].startsWith ("Recording is only possible"));
}

TEST (RebuildPolicy, WhichChangesShapeTheGraph)
{
    juce::ValueTree edit (IDs::EDIT), track (IDs::TRACK), plugin (IDs::PLUGIN), clip (IDs::AUDIOCLIP),
                    curve (IDs::AUTOMATIONCURVE), point (IDs::POINT), transport (IDs::TRANSPORT),
                    outputs (IDs::OUTPUTDEVICES), device (IDs::DEVICE), takes (IDs::TAKES), sequence (IDs::SEQUENCE),
                    note (IDs::NOTE), wire (IDs::SIDECHAINCONNECTION), tempoSeq (IDs::TEMPOSEQUENCE), tempo (IDs::TEMPO);
    // A ValueTree is a handle to a shared node, so the variables above still refer to the nodes
    // after they are linked. The links give each node the ancestors it would have in a real Edit.
    edit.appendChild (track, nullptr);
    edit.appendChild (transport, nullptr);
    edit.appendChild (tempoSeq, nullptr);
    tempoSeq.appendChild (tempo, nullptr);
    track.appendChild (plugin, nullptr);
    track.appendChild (clip, nullptr);
    track.appendChild (outputs, nullptr);
    outputs.appendChild (device, nullptr);
    plugin.appendChild (curve, nullptr);
    plugin.appendChild (wire, nullptr);
    curve.appendChild (point, nullptr);
    clip.appendChild (takes, nullptr);
    takes.appendChild (sequence, nullptr);
    sequence.appendChild (note, nullptr);

    struct PropertyCase { juce::ValueTree tree; juce::Identifier property; bool rebuild; };
    // The answer depends on the node type together with the property: mute on a track needs no
    // rebuild, while mute on a clip does.
    const PropertyCase properties[] = {
        { track, IDs::mute, false }, { track, IDs::solo, false }, { track, IDs::soloIsolate, false },
        { track, IDs::name, false }, { track, IDs::colour, false }, { track, "qmAppTrackId", false },
        { track, IDs::gatedInputTrack, true }, { track, IDs::gatedInputAudibleWhenRendering, true },
        { track, IDs::clipsMutedWhenRendering, true },
        { plugin, IDs::enabled, true }, { plugin, IDs::busNum, true }, { plugin, IDs::sidechainSourceID, true },
        { plugin, IDs::volume, false }, { plugin, IDs::pan, false }, { plugin, IDs::sendPanL, false },
        { clip, IDs::start, true }, { clip, IDs::length, true }, { clip, IDs::offset, true }, { clip, IDs::loopLength, true },
        { clip, IDs::fadeIn, true }, { clip, IDs::gain, true }, { clip, IDs::mute, true }, { clip, IDs::name, false },
        { device, IDs::dstTrack, true }, { note, IDs::p, true }, { wire, IDs::srcChannel, true }, { tempo, IDs::bpm, true },
        { point, IDs::v, false }, { curve, IDs::bypass, false }, { transport, IDs::looping, false },
        { transport, IDs::position, false }, { edit, IDs::lowLatencyMonitoring, true }, { edit, "qmSessionName", false },
    };

    for (auto& c : properties)
        EXPECT_EQ (treeChangeNeedsGraphRebuild (c.tree, &c.property), c.rebuild)
            << c.tree.getType().toString() << "." << c.property.toString();

    struct ChildCase { juce::ValueTree parent; juce::ValueTree child; bool rebuild; };
    // Here no property is passed and the child is given separately, without being attached to the
    // parent. Types the rule does not know, such as QMCUSTOM, must not cause a rebuild.
    const ChildCase children[] = {
        { edit, juce::ValueTree (IDs::TRACK), true }, { track, juce::ValueTree (IDs::PLUGIN), true },
        { track, juce::ValueTree (IDs::MIDICLIP), true }, { plugin, juce::ValueTree (IDs::SIDECHAINCONNECTION), true },
        { plugin, juce::ValueTree (IDs::AUTOMATIONCURVE), false }, { curve, juce::ValueTree (IDs::POINT), false },
        { sequence, juce::ValueTree (IDs::NOTE), true }, { track, juce::ValueTree ("QMCUSTOM"), false },
        { transport, juce::ValueTree ("ANYTHING"), false },
    };

    for (auto& c : children)
        EXPECT_EQ (treeChangeNeedsGraphRebuild (c.parent, nullptr, c.child), c.rebuild)
            << c.parent.getType().toString() << " + " << c.child.getType().toString();

    // With neither a property nor a child, the call stands for a change in the order of children.
    EXPECT_TRUE (treeChangeNeedsGraphRebuild (track, nullptr));   // reordered plug-ins
    EXPECT_FALSE (treeChangeNeedsGraphRebuild (curve, nullptr));  // reordered points
}
} // namespace audioengine
