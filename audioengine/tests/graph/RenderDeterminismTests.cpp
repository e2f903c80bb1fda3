// Renders are reproducible: the same render twice, two renders at once, and a render of a copy
// of the session all give the same bytes.

#include "GraphTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
/** A session with most of what the graph does: a faded noise clip through a latency plug-in
    and a send, an instrument playing MIDI, a return bus. */
struct RichSession : EngineWithEdit
{
    // The base class has made the engine and the edit before this body runs, so tracks can be
    // added at once. The send on the first track and the return on the third share bus number 1,
    // and that number is all that joins them.
    explicit RichSession (const juce::File& folder)
    {
        auto* audio = addTrack();
        const auto file = writeWav (folder.getChildFile ("noise.wav"), noise (2, 22050, 7), 44100.0);
        auto clip = ae::insertWaveClip (*audio, "noise", file, { { ae::TimePosition::fromSeconds (0.1), ae::TimeDuration::fromSeconds (1.2) }, {} },
                                        ae::DeleteExistingClips::no);
        // The file holds 22050 samples, 0.5 s at 44.1 kHz, and the loop spans the whole of it. The
        // 1.2 s clip therefore plays two full passes and 0.2 s of a third, which puts loop joins
        // among the things that must repeat exactly.
        clip->setLoopRange ({ ae::TimePosition(), ae::TimeDuration::fromSeconds (0.5) });
        clip->setFadeIn (ae::TimeDuration::fromSeconds (0.05));
        clip->setFadeOut (ae::TimeDuration::fromSeconds (0.3));
        // Index 0 puts the latency at the head of the chain, while -1 on the next line appends the
        // send at its end, behind the fader.
        addPlugin (*audio, LatencyPlugin::xmlTypeName, 0);
        audio->pluginList.insertPlugin (ae::AuxSendPlugin::create (1), -1);

        auto* synth = addTrack();
        addPlugin (*synth, SineInstrument::xmlTypeName, 0);
        auto midi = ae::insertMIDIClip (*synth, "MIDI Region", { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.5) });
        // Note k starts at beat 0.5 k and lasts 0.4 beats, so neighbours do not overlap. The last
        // one ends at beat 2.9, which at 120 bpm is 1.45 s and still inside the clip.
        for (int k = 0; k < 6; ++k)
            midi->getSequence().addNote (60 + k, ae::BeatPosition::fromBeats (0.5 * k), ae::BeatDuration::fromBeats (0.4), 100, 0, nullptr);
        synth->getVolumePlugin()->setPan (-0.3f);

        auto* bus = addTrack();
        bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (1), 0);
        bus->getVolumePlugin()->setVolumeDb (-4.0f);
    }
};

// Two renders set up here differ in nothing but the edit and the destination, so a difference in
// their output comes from the rendering. An empty file stands for a render without output.
ae::Renderer::Parameters paramsFor (ae::Edit& edit, const juce::File& file)
{
    ae::Renderer::Parameters p (edit);
    p.destFile = file;
    p.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (1.5) };
    p.sampleRateForAudio = 44100.0;
    p.bitDepth = 24;
    p.endAllowance = 0.5;
    return p;
}

std::unique_ptr<ae::Edit> copyForRendering (ae::Edit& live)
{
    // The copy is built from the state tree alone, so whatever the live objects have yet to write
    // there must be flushed first. createCopy then makes a deep copy; a plain ValueTree copy would
    // share its data with the live edit.
    live.flushState();
    return ae::Edit::createEdit ({ live.engine, live.state.createCopy(), {}, ae::Edit::forRendering, 0, {}, {}, nullptr });
}
} // namespace

TEST (RenderDeterminism, SameRenderTwiceGivesTheSameFile)
{
    const auto folder = quillmoor::testing::makeTempFolder ("determinism");
    RichSession s (folder);

    const auto first = ae::EditRenderer::renderNow (paramsFor (*s.edit, folder.getChildFile ("first.wav")));
    const auto second = ae::EditRenderer::renderNow (paramsFor (*s.edit, folder.getChildFile ("second.wav")));
    // Both results are asserted before the comparison, because a failed render may have no file to
    // compare.
    ASSERT_TRUE (first.succeeded()) << first.error;
    ASSERT_TRUE (second.succeeded()) << second.error;

    // Two empty or two silent files would also be identical, so the length and the peak level are
    // checked before the match means anything.
    EXPECT_GT (first.numSamplesWritten, 0);
    EXPECT_GT (readWav (first.file).getMagnitude (0, 0, (int) first.numSamplesWritten), 0.1f) << "the session is not silent";
    // Whole files are compared, headers included, so even a changing header field would fail this.
    EXPECT_TRUE (first.file.hasIdenticalContentTo (second.file));
}

// Takes two one-at-a-time renders as the baseline, then repeats both with their run times
// overlapping. State shared between the two edits, which use the same engine, would show up as a
// difference from the baseline.
TEST (RenderDeterminism, TwoRendersAtOnceMatchRendersOneAfterTheOther)
{
    const auto folder = quillmoor::testing::makeTempFolder ("concurrent");
    RichSession s (folder);
    auto copy = copyForRendering (*s.edit);
    ASSERT_NE (copy, nullptr);

    const auto liveAlone = ae::EditRenderer::renderNow (paramsFor (*s.edit, folder.getChildFile ("liveAlone.wav")));
    const auto copyAlone = ae::EditRenderer::renderNow (paramsFor (*copy, folder.getChildFile ("copyAlone.wav")));
    ASSERT_TRUE (liveAlone.succeeded() && copyAlone.succeeded());
    EXPECT_TRUE (liveAlone.file.hasIdenticalContentTo (copyAlone.file)) << "a copy renders like the session";

    // Counted atomically because the callback need not run on the test's thread. Both handles are
    // waited for before this local goes out of scope, so the reference held by the callback stays
    // valid.
    std::atomic<int> completions { 0 };
    auto done = [&completions] (const ae::EditRenderer::Result& r)
    {
        EXPECT_TRUE (r.succeeded()) << r.error;
        ++completions;
    };

    // Both renders are started before either is waited for, and each writes its own file.
    auto live = ae::EditRenderer::render (paramsFor (*s.edit, folder.getChildFile ("liveTogether.wav")), done);
    auto copied = ae::EditRenderer::render (paramsFor (*copy, folder.getChildFile ("copyTogether.wav")), done);
    // A quick render may be over by the time this line runs, so a finished handle is accepted in
    // place of a rendering edit.
    EXPECT_TRUE (s.edit->isRendering() || live->isFinished());

    live->waitForCompletion();
    copied->waitForCompletion();
    // The count is read straight after the waits, so this also requires waitForCompletion to
    // return no earlier than the callback.
    EXPECT_EQ (completions.load(), 2);
    EXPECT_FLOAT_EQ (live->getProgress(), 1.0f);
    EXPECT_FALSE (s.edit->isRendering());

    EXPECT_TRUE (folder.getChildFile ("liveTogether.wav").hasIdenticalContentTo (liveAlone.file));
    EXPECT_TRUE (folder.getChildFile ("copyTogether.wav").hasIdenticalContentTo (copyAlone.file));
}

TEST (Renderer, RefusalsAndCancellation)
{
    const auto folder = quillmoor::testing::makeTempFolder ("refusals");
    EngineWithEdit e;
    auto* track = e.addTrack();

    // Each row changes valid parameters in at most one way and gives the start of the error
    // expected, which leaves the rest of the message free to carry details. The "nothing to hear"
    // row changes nothing: the track has no clip yet, and that is the refusal.
    struct Case { const char* name; std::function<void (ae::Renderer::Parameters&)> change; const char* errorStart; };
    const Case cases[] = {
        { "backwards range", [] (auto& p) { p.time = { ae::TimePosition::fromSeconds (2.0), ae::TimePosition::fromSeconds (1.0) }; },
          "The render range does not run forwards" },
        { "bad bit depth", [] (auto& p) { p.bitDepth = 12; }, "The bit depth" },
        { "nothing to hear", [] (auto&) {}, "No audio found" },
        { "zero rate", [] (auto& p) { p.sampleRateForAudio = 0.0; }, "The render sample rate" },
    };

    // The same parameters go through the blocking call and the threaded one, which must refuse for
    // the same reason. The threaded call still returns a handle that can be waited for and reports
    // its error through the callback.
    for (const auto& c : cases)
    {
        auto p = paramsFor (*e.edit, folder.getChildFile ("refused.wav"));
        c.change (p);
        const auto now = ae::EditRenderer::renderNow (p);
        EXPECT_TRUE (now.error.startsWith (c.errorStart)) << c.name << ": " << now.error;

        juce::String asyncError;
        auto handle = ae::EditRenderer::render (p, [&] (const auto& r) { asyncError = r.error; });
        handle->waitForCompletion();
        EXPECT_TRUE (asyncError.startsWith (c.errorStart)) << c.name << ": " << asyncError;
    }

    // A render without a file runs for its taps only; with checks off an empty session renders.
    auto p = paramsFor (*e.edit, {});
    p.checkNodesForAudio = false;
    const auto tapsOnly = ae::EditRenderer::renderNow (p);
    EXPECT_TRUE (tapsOnly.succeeded()) << tapsOnly.error;
    // 1.5 s at 44100 Hz is 66150 samples: they are counted although no file takes them, and the
    // end allowance adds none here.
    EXPECT_EQ (tapsOnly.numSamplesWritten, 66150);

    // Cancelling before the thread runs far ends with "cancelled" and no file.
    ae::insertWaveClip (*track, "n", writeWav (folder.getChildFile ("n.wav"), noise (1, 44100), 44100.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (600.0) }, {} }, ae::DeleteExistingClips::no);
    auto longRender = paramsFor (*e.edit, folder.getChildFile ("long.wav"));
    // Ten minutes is 26,460,000 samples, long enough for the cancel call below to arrive while
    // there is still work left.
    longRender.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (600.0) };
    ae::EditRenderer::Result cancelled;
    auto handle = ae::EditRenderer::render (longRender, [&] (const auto& r) { cancelled = r; });
    handle->cancel();
    handle->waitForCompletion();
    // The callback runs for a cancelled render too, and its result carries the flag.
    EXPECT_TRUE (cancelled.cancelled);
    EXPECT_FALSE (longRender.destFile.exists());
}

TEST (Renderer, CompletionMayReleaseTheLastHandle)
{
    const auto folder = quillmoor::testing::makeTempFolder ("release");
    RichSession s (folder);
    // Serves as a witness: whether this plug-in is initialised tells if the render graph that uses
    // it still exists.
    auto* meter = ae::getAudioTracks (*s.edit)[0]->pluginList[0];
    ASSERT_NE (meter, nullptr);

    // The callback refers to both locals, so they are declared ahead of the render and outlive it.
    std::shared_ptr<ae::EditRenderer::Handle> holder;
    std::atomic<bool> released { false };

    holder = ae::EditRenderer::render (paramsFor (*s.edit, folder.getChildFile ("r.wav")),
                                       [&] (const auto& r)
                                       {
                                           EXPECT_TRUE (r.succeeded()) << r.error;
                                           // Gives up the test's reference while the handle's own
                                           // callback is still running, so the renderer must not
                                           // depend on the caller to keep the handle alive. The
                                           // flag is set afterwards, so the wait below cannot end
                                           // before the release.
                                           std::atomic_store (&holder, std::shared_ptr<ae::EditRenderer::Handle>());
                                           released = true;
                                       });

    // The message loop is pumped here instead of waiting on the handle, which the callback gives
    // away. Pumping also lets the message thread do the clean-up that the last check looks for.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return released.load(); }, 10000));
    // The graph went back to the message thread, which frees it and deinitialises the plug-ins.
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! meter->isInitialised(); }, 20000));
}
