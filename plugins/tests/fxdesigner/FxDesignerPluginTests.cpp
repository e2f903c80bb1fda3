// The FX Designer as the engine and the insert layer see it: the chain in its state,
// refusals that change nothing, saved chains at preparation (hostile ones included), the
// chat beside the chain, its tail and repeat gap, and offline renders of a saved chain.

#include "audioengine/model/Identifiers.h"
#include "audioengine/tests/graph/GraphTestSupport.h"
#include "plugins/tests/fxdesigner/FxDesignerTestSupport.h"

namespace quillmoor::fxdesignertests
{
namespace
{
using FxDesigner = EditFixture;

// Builds the saved state by hand, so a test can hand the designer text that applyChainJson would
// refuse. Nothing is checked here. The insert id matters as well, because the designer's log lines
// name it: the default turns up below as "saved chain of fx-7 not used".
juce::ValueTree designerElement (const juce::String& chainJson, const juce::String& insertId = "fx-7")
{
    juce::ValueTree state (audioengine::IDs::PLUGIN);
    state.setProperty (audioengine::IDs::type, QuillmoorFxDesigner::xmlTypeName, nullptr);
    state.setProperty ("qmAppInsertId", insertId, nullptr);
    state.setProperty ("chainJson", chainJson, nullptr);
    return state;
}

// At 48 kHz, 10 ms is 480 samples, so several repeats fall inside the 1024 or 2048 samples the
// tests process. With half of the output wet, a running echo can't be mistaken for dry audio.
const juce::String echo = chainOf (moduleOf ("delay", "\"timeMs\": 10, \"feedback\": 0.5, \"mix\": 0.5"));
} // namespace

// The chain is visible in three places: getChainJson, the chainJson property of the state, and the
// running rack. An accepted chain has to reach them together, and a refused one must leave all
// three as they were.
TEST_F (FxDesigner, TheChainLivesInItsStateAndARefusalChangesNothing)
{
    auto designer = makeDesigner (*this, {});
    EXPECT_EQ (designer->getName(), "FX Designer");
    EXPECT_EQ (designer->getChainJson().trim(), "[]");
    ASSERT_NE (designer->getCurrentRack(), nullptr) << "preparing builds the empty chain";

    const auto noise = plugintests::noise (2, 2048, 0.5f);
    EXPECT_TRUE (bitIdentical (processed (*designer, noise), noise)) << "an empty chain passes audio";

    apply (*designer, echo);
    const auto stored = designer->getChainJson();
    EXPECT_EQ (designer->state.getProperty ("chainJson").toString(), stored);
    // The parsed blocks are compared instead of the text, since the stored form need not be
    // spelled like the text that was sent.
    EXPECT_EQ (parseChain (stored).blocks, parseChain (echo).blocks);
    // Holding the shared pointer keeps this rack alive, so the comparison after the refusal can't
    // be fooled by a new rack built at a reused address.
    const auto rack = designer->getCurrentRack();
    const auto sound = processed (*designer, noise);

    juce::String error;
    // Module type names are case sensitive: "gain" is accepted elsewhere in these tests, while
    // "Gain" is an unknown type.
    EXPECT_FALSE (designer->applyChainJson (chainOf (moduleOf ("Gain", "")), error, false));
    EXPECT_EQ (error, "Unknown module type 'Gain'");
    EXPECT_EQ (designer->getChainJson(), stored);
    EXPECT_EQ (designer->state.getProperty ("chainJson").toString(), stored);
    EXPECT_EQ (designer->getCurrentRack(), rack);

    // The running echo carries on as if nothing had been sent.
    auto again = makeDesigner (*this, echo);
    // This pass puts the second designer where the first one stood after its own noise pass, with
    // the same echoes in its delay. The second passes can then match bit for bit, which they could
    // not if the refusal had cleared or rebuilt the first designer's delay.
    processed (*again, noise);
    EXPECT_TRUE (bitIdentical (processed (*designer, noise), processed (*again, noise)));
    // Without this, a designer that passed audio dry throughout would satisfy the comparison
    // above.
    EXPECT_FALSE (bitIdentical (sound, noise));

    apply (*designer, "[]");
    EXPECT_EQ (designer->state.getProperty ("chainJson").toString().trim(), "[]");
}

TEST_F (FxDesigner, ASavedChainIsRebuiltAtEveryPreparation)
{
    // Plain make is used because makeDesigner also prepares, and the state between creation and
    // preparation is what the next lines look at: a chain is saved, but no rack exists and audio
    // passes unchanged.
    auto designer = make<QuillmoorFxDesigner> (designerElement (echo));
    EXPECT_EQ (designer->getCurrentRack(), nullptr) << "nothing runs before preparation";
    const auto noise = plugintests::noise (2, 1024, 0.5f);
    EXPECT_TRUE (bitIdentical (processed (*designer, noise), noise));

    prepare (*designer, 44100.0, 256);
    const auto first = designer->getCurrentRack();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getSampleRate(), 44100.0);
    EXPECT_EQ (first->getBlockSize(), 256);
    EXPECT_EQ (parseChain (designer->getChainJson()).blocks, parseChain (echo).blocks);

    // Prepared again with no new chain applied, so the rack at the new rate and block size can
    // only come from the chain the designer has stored.
    prepare (*designer, 96000.0, 128);
    EXPECT_EQ (designer->getCurrentRack()->getSampleRate(), 96000.0) << "a new rate builds the chain again";
    EXPECT_EQ (designer->getCurrentRack()->getBlockSize(), 128);
}

TEST_F (FxDesigner, AHostileSavedChainIsLeftOutOnceAndAudioPasses)
{
    struct Case
    {
        const char* what;
        juce::String text;
    };
    // Each text tests a different refusal. The brackets nest far deeper than a recursive reader's
    // stack could be expected to bear; the 2 MiB text is a valid empty array padded with spaces,
    // so its size alone is the reason; the last is well-formed JSON that names an unknown type.
    const std::vector<Case> cases {
        { "100,000 nested brackets", juce::String::repeatedString ("[", 100000) },
        { "2 MiB of text", "[" + juce::String::repeatedString (" ", 2 * 1024 * 1024) + "]" },
        { "an unknown module", chainOf (moduleOf ("Reverbb", "")) },
    };

    for (const auto& c : cases)
    {
        CapturedLog log;
        auto designer = make<QuillmoorFxDesigner> (designerElement (c.text));
        // Prepared twice on purpose: the second preparation meets the same refused chain and must
        // not log it again.
        prepare (*designer, testRate, testBlock);
        prepare (*designer, testRate, testBlock);

        // The expected reason comes from the parser itself, so the test ties the log line to the
        // parser's error without fixing its wording.
        const auto refusal = parseChain (c.text);
        ASSERT_FALSE (refusal.ok) << c.what;
        const auto expected = "[FX Designer] saved chain of fx-7 not used: " + refusal.error;
        // Joining the captured lines makes this a check on their number too: a second line,
        // whatever it said, would break the equality.
        EXPECT_EQ (log.lines.joinIntoString ("\n"), expected) << c.what << ": said once";

        EXPECT_EQ (designer->getCurrentRack(), nullptr) << c.what;
        EXPECT_EQ (designer->getChainJson().trim(), "[]") << c.what;
        const auto noise = plugintests::noise (2, 2048, 0.5f);
        EXPECT_TRUE (bitIdentical (processed (*designer, noise), noise)) << c.what << ": audio passes dry";
    }
}

TEST_F (FxDesigner, TheChatIsKeptAsSentUpToItsLimit)
{
    auto designer = make<QuillmoorFxDesigner> (designerElement ("[]", "fx-9"));
    EXPECT_EQ (designer->getChatJson(), "[]");

    const juce::String chat = R"([{"role": "user", "content": "slapback on vocals \u00e9"}])";
    EXPECT_TRUE (designer->setChatJson (chat));
    EXPECT_EQ (designer->getChatJson(), chat);
    EXPECT_FALSE (designer->state.hasProperty ("chatJson")) << "the chat is not saved with the session";

    CapturedLog log;
    // 5 * 1024 * 1024 is 5,242,880 characters, and the two quotes make the 5,242,882 bytes named
    // in the log line.
    const auto huge = "\"" + juce::String::repeatedString ("x", 5 * 1024 * 1024) + "\"";
    EXPECT_FALSE (designer->setChatJson (huge));
    EXPECT_EQ (designer->getChatJson(), chat) << "the previous chat is kept";
    EXPECT_EQ (log.lines.joinIntoString ("\n"), "[FX Designer] chat of fx-9 not stored: 5242882 bytes");

    // The limit is inclusive: a text of exactly maximumChatBytes is taken. A run of "y" is not
    // valid JSON, so acceptance doesn't depend on the content being well formed.
    EXPECT_TRUE (designer->setChatJson (juce::String::repeatedString ("y", static_cast<int> (QuillmoorFxDesigner::maximumChatBytes))));
}

TEST_F (FxDesigner, TailAndRepeatGapFollowTheChainAtTheSlowestTempo)
{
    struct Case
    {
        const char* what;
        juce::String chain;
        // The tail counts repeats until they have dropped about 60 dB. At feedback 0.5 ten repeats
        // give 0.5^10, or 1/1024, so 2 s times ten is 20 s. At 0.85 it takes some 43 repeats, well
        // over 200 s at 5 s each, and the result is held at 120 s.
        double tailSeconds, gapSeconds;
    };

    // The edit's tempo map holds 120 and 60 bpm: synced times are taken at 60.
    const std::vector<Case> cases {
        { "2000 ms, feedback 0.5: ten repeats", chainOf (moduleOf ("delay", "\"timeMs\": 2000, \"feedback\": 0.5")), 20.0, 2.0 },
        { "synced 1/4, feedback 0.5", chainOf (moduleOf ("delay", "\"tempoSync\": 1, \"noteValue\": 2, \"feedback\": 0.5")), 10.0, 1.0 },
        { "a huge tail", chainOf (moduleOf ("delay", "\"timeMs\": 5000, \"feedback\": 0.85")), 120.0, 5.0 },
        { "synced 2/1 is limited to 5 s", chainOf (moduleOf ("delay", "\"tempoSync\": 1, \"noteValue\": 14, \"feedback\": 0")), 5.0, 5.0 },
        { "a bypassed delay", chainOf (moduleOf ("delay", "\"timeMs\": 900", true)), 0.0, 0.0 },
        { "a delay at mix 0", chainOf (moduleOf ("delay", "\"timeMs\": 900, \"mix\": 0")), 0.0, 0.0 },
        { "a delay in a bypassed block", chainOf (moduleOf ("delay", "\"timeMs\": 900"), "\"bypassed\": true"), 0.0, 0.0 },
        { "no chain", "[]", 0.0, 0.0 },
    };

    // The slow tempo starts at beat 8, so taking the tempo at the start of the edit would fail: a
    // quarter note lasts 0.5 s at 120 bpm but 1 s at 60. The synced 2/1 is eight beats, 8 s at 60
    // bpm, before the limit of 5 s.
    edit->tempoSequence.getTempo (0)->setBpm (120.0);
    edit->tempoSequence.insertTempo (audioengine::BeatPosition::fromBeats (8.0), 60.0);

    for (const auto& c : cases)
    {
        auto designer = makeDesigner (*this, c.chain);
        EXPECT_NEAR (designer->getTailLength(), c.tailSeconds, 1.0e-9) << c.what;
        EXPECT_NEAR (designer->getLongestRepeatGapSeconds(), c.gapSeconds, 1.0e-9) << c.what;

        // No gap can be negative, so -1 fails the comparison below if the callback is not run
        // before withStoredBlocks returns.
        double seen = -1.0;
        designer->withStoredBlocks ([&] (const auto& blocks) { seen = longestChainDelaySeconds (blocks, 60.0); });
        EXPECT_NEAR (seen, c.gapSeconds, 1.0e-9) << c.what;
    }
}

TEST (FxDesignerRender, ASavedChainRendersOfflineWithItsWholeTail)
{
    constexpr double rate = 48000.0;
    const auto folder = testing::makeTempFolder ("fxdesigner-render");
    graphtests::EngineWithEdit e;
    // The designer is inserted from a state that names its type, so the plugin manager has to know
    // that type before render is called.
    e.engine->getPluginManager().createBuiltInType<QuillmoorFxDesigner>();

    // Half a second of pink noise made by sox, 16-bit as a recording would be.
    const auto noiseFile = folder.getChildFile ("noise.wav");
    ASSERT_TRUE (testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", noiseFile.getFullPathName(), "synth", "0.5",
                                      "pinknoise", "vol", "0.5" })
                     .succeeded());
    auto* track = e.addTrack();
    audioengine::insertWaveClip (*track, "noise", noiseFile, { { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (0.5) }, {} },
                                 audioengine::DeleteExistingClips::no);

    // Each call replaces the designer left by the previous one, so all renders share the same
    // track and clip and differ only in the chain. It returns the number of samples written and
    // the audio read back from the file.
    const auto render = [&] (const juce::String& chainJson, const char* name)
    {
        for (auto* p : track->pluginList.getPlugins())
            if (p->getPluginType() == QuillmoorFxDesigner::xmlTypeName)
                p->removeFromParent();
        EXPECT_NE (track->pluginList.insertPlugin (designerElement (chainJson), 0), nullptr);

        audioengine::Renderer::Parameters params (*e.edit);
        params.destFile = folder.getChildFile (name);
        params.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (0.5) };
        params.sampleRateForAudio = rate;
        params.bitDepth = 32;
        // The allowance has to exceed the 20 s tail, or the render would be cut by it and the
        // length check would say nothing about the tail. It also sets the upper bound checked
        // below.
        params.endAllowance = 30.0;
        // The 2 s echoes of a 0.5 s clip leave about 1.5 s of silence between them, longer than
        // this hold. A render that ended at the first silent half second would lose the echoes.
        params.silenceHoldSeconds = 0.5;
        params.checkNodesForAudio = false;
        const auto result = audioengine::EditRenderer::renderNow (params);
        EXPECT_TRUE (result.succeeded()) << result.error;
        return std::make_pair (result.numSamplesWritten, graphtests::readWav (params.destFile));
    };

    // A 2 s delay at feedback 0.5 rings for 20 s: the render keeps going for all of it.
    const auto [length, audio] = render (chainOf (moduleOf ("delay", "\"timeMs\": 2000, \"feedback\": 0.5, \"mix\": 0.5")), "echo.wav");
    // At 48 kHz the clip and its tail come to 20.5 s, or 984,000 samples; with the full allowance
    // it would be 30.5 s, or 1,464,000.
    EXPECT_GE (length, static_cast<juce::int64> ((0.5 + 20.0) * rate));
    EXPECT_LE (length, static_cast<juce::int64> ((0.5 + 30.0) * rate));
    // Fatal, because the next line reads samples 96,000 to 119,999. The clip itself ended at 0.5
    // s, so sound there is the delay's.
    ASSERT_GT (audio.getNumSamples(), static_cast<int> (2.5 * rate));
    EXPECT_GT (audio.getMagnitude (0, static_cast<int> (2.0 * rate), static_cast<int> (0.5 * rate)), 0.01f) << "the first echo";

    // A unity block renders bit-identically to an empty chain; two of them exactly twice as loud.
    const auto unity = moduleOf ("gain", "\"gainDb\": 0, \"mix\": 1");
    const auto empty = render ("[]", "empty.wav").second;
    // Guards the comparisons that follow: two silent renders would be identical as well.
    EXPECT_GT (empty.getMagnitude (0, 0, empty.getNumSamples()), 0.01f);
    EXPECT_TRUE (bitIdentical (render (chainOf (unity), "unity.wav").second, empty));
    auto doubled = empty;
    // Doubling a float changes only its exponent, so it is exact. That is why the sum of two unity
    // blocks can be compared bit for bit.
    doubled.applyGain (2.0f);
    EXPECT_TRUE (bitIdentical (render ("[{\"id\": \"a\", \"modules\": [" + unity + "]}, {\"id\": \"b\", \"modules\": [" + unity + "]}]",
                                       "two.wav").second,
                               doubled));

    // A saved chain the reader refuses renders the track dry.
    EXPECT_TRUE (bitIdentical (render (juce::String::repeatedString ("[", 100000), "dry.wav").second, empty));
}
} // namespace quillmoor::fxdesignertests
