/*
 * Pins down what QuillmoorPlugin does around processBlock, mostly through the probe plug-ins:
 * splitting blocks, handing over side-chain keys, storing parameters, collecting MIDI and timing
 * the synced LFO. A typical test makes a plug-in, prepares it with a rate and block size, applies
 * a context and then reads the recorded calls or the plug-in's state. Preparation has to come
 * before rendering, since an unprepared plug-in ignores the buffer.
 */
#include "plugins/QuillmoorPlugin.h"
#include "plugins/QuillmoorUtility.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"


namespace quillmoor::plugintests
{
namespace
{
using BuiltInBase = EditFixture;

// Shortens the comparisons below, which need plain doubles rather than time positions.
double seconds (audioengine::TimePosition t)
{
    return t.inSeconds();
}
} // namespace

TEST_F (BuiltInBase, LongBlocksRunInChunksWithTheirShareOfTheEditRangeAndKeyPointersMoving)
{
    auto plugin = make<KeyedProbePlugin>();
    prepare (*plugin, 48000.0, 512);

    // Four channels make a stereo signal plus a stereo key, and 1100 samples do not divide evenly
    // by the prepared 512, so the last chunk is a short one of 76.
    juce::AudioBuffer<float> buffer (4, 1100);
    buffer.clear();
    auto context = contextFor (buffer, 2.0, 4.2, true);
    plugin->applyToBuffer (context);

    ASSERT_EQ (plugin->calls.size(), 3u);
    // Chunk borders in samples. The range of 2.2 s over 1100 samples is 0.002 s a sample, so the
    // chunks start at 2.0, 3.024 and 4.048 s and the last ends at 4.2 s.
    const int edges[] = { 0, 512, 1024, 1100 };
    // The key begins at channel 2, after the main stereo pair.
    const auto* key = buffer.getReadPointer (2);

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& call = plugin->calls[i];
        EXPECT_EQ (call.numSamples, edges[i + 1] - edges[i]);
        EXPECT_DOUBLE_EQ (seconds (call.time.getStart()), 2.0 + edges[i] / 1100.0 * 2.2) << i;
        EXPECT_DOUBLE_EQ (seconds (call.time.getEnd()), 2.0 + edges[i + 1] / 1100.0 * 2.2) << i;
        EXPECT_TRUE (call.running);
        EXPECT_EQ (call.numChannels, 2);
        EXPECT_EQ (call.numKeyChannels, 2);
        // Comparing addresses shows that the key is read straight from the caller's buffer and
        // moves on with each chunk, rather than restarting at sample 0.
        EXPECT_EQ (call.key0, key + edges[i]);
    }

    // After the block the plug-in reports the whole range again.
    EXPECT_DOUBLE_EQ (seconds (plugin->getBlockTimeRange().getStart()), 2.0);
    EXPECT_DOUBLE_EQ (seconds (plugin->getBlockTimeRange().getEnd()), 4.2);
    EXPECT_FLOAT_EQ (buffer.getSample (2, 1099), 0.0f);
}

TEST_F (BuiltInBase, ABlockOfTheAnnouncedLengthIsProcessedInPlaceUnlessItCarriesAKey)
{
    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 48000.0, 512);

    juce::AudioBuffer<float> stereo (2, 512);
    stereo.clear();
    stereo.setSample (0, 0, 0.25f);
    auto context = contextFor (stereo);
    plugin->applyToBuffer (context);

    ASSERT_EQ (plugin->calls.size(), 1u);
    // The same buffer object reaches processBlock, so no intermediate buffer was used for a plain
    // stereo block.
    EXPECT_EQ (plugin->calls[0].buffer, &stereo);
    EXPECT_FALSE (plugin->calls[0].running) << "a stopped transport has an empty range";
    EXPECT_FLOAT_EQ (stereo.getSample (0, 0), 0.5f);

    juce::AudioBuffer<float> withKey (4, 512);
    withKey.clear();
    // A marker on the first key channel: had the probe's gain reached it, it would read 2.0 at the
    // end.
    withKey.setSample (2, 0, 1.0f);
    auto keyed = contextFor (withKey);
    plugin->applyToBuffer (keyed);

    ASSERT_EQ (plugin->calls.size(), 2u);
    // This probe has no key switch, so it is the two extra channels alone that lead to a separate
    // two-channel buffer.
    EXPECT_NE (plugin->calls[1].buffer, &withKey);
    EXPECT_EQ (plugin->calls[1].numChannels, 2) << "channels beyond the first two never reach processBlock";
    EXPECT_FLOAT_EQ (withKey.getSample (2, 0), 1.0f) << "the key is left as it came";
}

TEST_F (BuiltInBase, KeyChannelsFollowTheBufferWidthOnlyWithTheKeySwitch)
{
    struct Case
    {
        int channels;
        int keyedCount;
    };

    // The key gets whatever lies beyond the first two channels: 4 leave 2, 3 leave a mono key, and
    // stereo or mono leave none.
    for (const auto& c : { Case { 4, 2 }, Case { 3, 1 }, Case { 2, 0 }, Case { 1, 0 } })
    {
        auto keyed = make<KeyedProbePlugin>();
        auto plain = make<ProbePlugin>();
        prepare (*keyed, 48000.0, 256);
        prepare (*plain, 48000.0, 256);

        juce::AudioBuffer<float> buffer (c.channels, 128);
        buffer.clear();
        auto context = contextFor (buffer);
        keyed->applyToBuffer (context);
        plain->applyToBuffer (context);

        EXPECT_EQ (keyed->calls.at (0).numKeyChannels, c.keyedCount) << c.channels << " channels";
        EXPECT_EQ (plain->calls.at (0).numKeyChannels, 0) << c.channels << " channels";
        // Without the switch the extra channels are simply not passed on, while a mono buffer
        // stays mono.
        EXPECT_EQ (plain->calls.at (0).numChannels, std::min (2, c.channels));
    }
}

TEST_F (BuiltInBase, ChannelNamesOfferTheKeyOnlyWithTheSwitch)
{
    auto keyed = make<KeyedProbePlugin>();
    auto plain = make<ProbePlugin>();

    juce::StringArray ins, outs;
    keyed->getChannelNames (&ins, &outs);
    EXPECT_EQ (ins, juce::StringArray ({ "Left", "Right", "Key Left", "Key Right" }));
    EXPECT_EQ (outs, juce::StringArray ({ "Left", "Right" }));

    ins.clear();
    // A null output list is accepted, so a caller can ask for the input names alone.
    plain->getChannelNames (&ins, nullptr);
    EXPECT_EQ (ins, juce::StringArray ({ "Left", "Right" }));
}

TEST_F (BuiltInBase, UnpreparedOrEmptyRendersLeaveTheBufferUntouched)
{
    // The single sample of 0.5 is the witness: one processed block would turn it into 1.0.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.5f);

    auto unprepared = make<ProbePlugin>();
    auto context = contextFor (buffer);
    unprepared->applyToBuffer (context);

    // A prepared block size of 0 leaves no chunk length to work with, so it must count as not
    // ready.
    auto zeroBlock = make<ProbePlugin>();
    prepare (*zeroBlock, 48000.0, 0);
    zeroBlock->applyToBuffer (context);

    auto released = make<ProbePlugin>();
    prepare (*released, 48000.0, 64);
    // deinitialise has to undo the preparation, so a late render call does nothing.
    released->deinitialise();
    released->applyToBuffer (context);

    auto noBuffer = make<ProbePlugin>();
    prepare (*noBuffer, 48000.0, 64);
    // A copy, so that clearing the destination does not alter the context used by the other
    // plug-ins.
    auto empty = context;
    empty.destBuffer = nullptr;
    noBuffer->applyToBuffer (empty);

    for (auto* plugin : { unprepared.get(), zeroBlock.get(), released.get(), noBuffer.get() })
        EXPECT_TRUE (plugin->calls.empty());

    EXPECT_FLOAT_EQ (buffer.getSample (0, 3), 0.5f);
}

TEST_F (BuiltInBase, FirstBlockPendingIsSetByEveryPreparationAndClearedByTheFirstBlock)
{
    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 44100.0, 128);
    EXPECT_TRUE (plugin->firstBlockPending);

    juce::AudioBuffer<float> buffer (2, 128);
    auto context = contextFor (buffer);
    plugin->applyToBuffer (context);
    EXPECT_FALSE (plugin->firstBlockPending);

    // Preparing again without deinitialise in between must raise the flag once more and take over
    // the new sample rate.
    prepare (*plugin, 48000.0, 128);
    EXPECT_TRUE (plugin->firstBlockPending);
    EXPECT_EQ (plugin->prepareCount, 2);
    EXPECT_DOUBLE_EQ (plugin->getCurrentSampleRate(), 48000.0);
}

//==============================================================================
TEST_F (BuiltInBase, ParametersAreStoredInThePluginStateAndRestoredFromATree)
{
    auto plugin = make<ProbePlugin>();
    EXPECT_FLOAT_EQ (plugin->readFloatParam ("amount"), 2.0f);
    // An unknown ID reads as 0 instead of failing.
    EXPECT_FLOAT_EQ (plugin->readFloatParam ("missing"), 0.0f);

    plugin->getAutomatableParameterByID ("amount")->setParameter (7.5f, juce::sendNotification);
    // The change is visible in the state tree at once, with no separate save step.
    EXPECT_DOUBLE_EQ (static_cast<double> (plugin->state["amount"]), 7.5);

    juce::ValueTree restored (audioengine::IDs::PLUGIN);
    restored.setProperty ("amount", 3.0, nullptr);
    restored.setProperty ("mode", "hard", nullptr);
    plugin->restorePluginStateFromValueTree (restored);
    EXPECT_FLOAT_EQ (plugin->readFloatParam ("amount"), 3.0f);
    EXPECT_EQ (plugin->getStringParamValue ("mode"), "soft") << "string parameters are not restored here";

    plugin->restorePluginStateFromValueTree (juce::ValueTree (audioengine::IDs::PLUGIN));
    EXPECT_FLOAT_EQ (plugin->readFloatParam ("amount"), 3.0f) << "a tree without the property leaves the value";
}

TEST_F (BuiltInBase, APluginBuiltFromASavedTreeKeepsItsTextValues)
{
    // A copied session builds its plug-ins straight from their saved elements.
    juce::ValueTree saved (audioengine::IDs::PLUGIN);
    saved.setProperty (audioengine::IDs::type, ProbePlugin::xmlTypeName, nullptr);
    saved.setProperty ("mode", "hard", nullptr);
    // Building from a tree keeps the saved string, unlike restorePluginStateFromValueTree, which
    // leaves string parameters alone.
    EXPECT_EQ (make<ProbePlugin> (saved)->getStringParamValue ("mode"), "hard");

    auto fresh = make<ProbePlugin>();
    EXPECT_EQ (fresh->state["mode"].toString(), "soft") << "a new plug-in's state holds the default";
}

TEST_F (BuiltInBase, UndeclaredPropertiesAreWrittenButNeverTheEnginesOrTheProgramsOwn)
{
    auto plugin = make<ProbePlugin>();

    EXPECT_EQ (plugin->getStringParamValue ("colour"), "");
    EXPECT_TRUE (plugin->setUndeclaredParameter ("colour", 5));
    // The integer 5 comes back as text, because values are read through the string getter.
    EXPECT_EQ (plugin->getStringParamValue ("colour"), "5");
    EXPECT_TRUE (plugin->setUndeclaredParameter ("mode", "hard"));
    EXPECT_EQ (plugin->getStringParamValue ("mode"), "hard");
    // Setting "mode" through the same call works, but only names the plug-in did not declare are
    // listed.
    EXPECT_EQ (plugin->getUndeclaredParamIds(), juce::StringArray ({ "colour" })) << "a declared string is not undeclared";

    for (const auto* refused : { "type", "id", "enabled", "sidechainSourceID", "busNum", "qmAppInsertId", "quillmoorState", "" })
    {
        // Comparing the whole tree as XML also catches a refused call that changed some other
        // property.
        const auto before = plugin->state.toXmlString();
        EXPECT_FALSE (plugin->setUndeclaredParameter (refused, "x")) << refused;
        EXPECT_EQ (plugin->state.toXmlString(), before) << refused;
    }

    EXPECT_EQ (plugin->state[audioengine::IDs::type].toString(), ProbePlugin::xmlTypeName);
}

TEST_F (BuiltInBase, AUtilityFromASavedElementKeepsItsValuesAndDeclarationOrder)
{
    auto saved = juce::ValueTree::fromXml ("<PLUGIN type=\"UTILITY\" width=\"0\"/>");
    auto utility = make<QuillmoorUtility> (saved);

    EXPECT_EQ (utility->getPluginType(), "UTILITY");
    // The element carries a width but no gain, so this 0 is the saved value while the 0 for gain
    // is the parameter's default.
    EXPECT_FLOAT_EQ (utility->readFloatParam ("width"), 0.0f);
    EXPECT_FLOAT_EQ (utility->readFloatParam ("gain"), 0.0f);

    juce::StringArray ids;
    for (auto* parameter : utility->getAutomatableParameters())
        ids.add (parameter->paramID);
    // The comparison goes position by position, so reordering the declarations fails here even if
    // the set of IDs is unchanged.
    EXPECT_EQ (ids, juce::StringArray ({ "gain", "pan", "phaseInvertL", "phaseInvertR", "width", "mono" }));

    EXPECT_FALSE (utility->setUndeclaredParameter ("type", "EQ"));
    EXPECT_EQ (utility->state[audioengine::IDs::type].toString(), "UTILITY");
}

//==============================================================================
TEST_F (BuiltInBase, QueuedMidiBeyondTheQueueIsDroppedAndTheRestArrivesAtTheBlockStart)
{
    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 48000.0, 512);

    // 300 messages are 44 more than the 256 that fit; the modulo keeps the note numbers within
    // 0..127.
    for (int i = 0; i < 300; ++i)
        plugin->queueMidiMessage (juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100));

    juce::AudioBuffer<float> buffer (2, 512);
    auto context = contextFor (buffer);
    const auto& first = plugin->collectBlockMidi (context, 512);
    EXPECT_EQ (first.size(), 256u);
    // Queued messages carry no position within the block, so those that fit land on sample 0.
    EXPECT_TRUE (std::all_of (first.begin(), first.end(), [] (const auto& e) { return e.samplePosition == 0; }));

    EXPECT_TRUE (plugin->collectBlockMidi (context, 512).empty()) << "the queue was drained";
}

TEST_F (BuiltInBase, BlockMidiIsPlacedBySampleAndClampedToTheBlock)
{
    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 48000.0, 512);

    audioengine::MidiMessageArray messages;
    // Times are in seconds from the block start. At 48000 Hz, 0.5 s is sample 24000 and is clamped
    // to 511, 0.001 s is sample 48, and -0.2 s is clamped to 0.
    messages.addMidiMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0.5);
    messages.addMidiMessage (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), 0.001);
    messages.addMidiMessage (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), -0.2);

    juce::AudioBuffer<float> buffer (2, 512);
    auto context = contextFor (buffer);
    context.bufferForMidiMessages = &messages;

    const auto& events = plugin->collectBlockMidi (context, 512);
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].samplePosition, 0);
    // Added last but returned first: the events come back in order of position, not of insertion.
    EXPECT_EQ (events[0].message.getNoteNumber(), 64);
    EXPECT_EQ (events[1].samplePosition, 48);
    EXPECT_EQ (events[2].samplePosition, 511);
    EXPECT_EQ (events[2].message.getNoteNumber(), 60);
}

//==============================================================================
TEST_F (BuiltInBase, SyncedLfoRunsFreeWhileStoppedAndFollowsTheSongWhilePlaying)
{
    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    auto stopped = contextFor (buffer);

    for (std::int64_t block = 0; block < 3; ++block)
    {
        // Each pass renders before asking for the phase, so the start sample belongs to the block
        // just processed: 0, 512, then 1024.
        plugin->applyToBuffer (stopped);
        const auto phase = plugin->syncedLfoPhase (512, 1.0);
        EXPECT_EQ (phase.startSample, block * 512);
        EXPECT_DOUBLE_EQ (phase.phaseOffset, 0.0);
    }

    auto playing = contextFor (buffer, 1.0, 1.0 + 512.0 / 48000.0, true);
    plugin->applyToBuffer (playing);
    const auto phase = plugin->syncedLfoPhase (512, 1.0);
    // One second at 48000 Hz. The free-running count would have given 1536 here, so the song
    // position has replaced it.
    EXPECT_EQ (phase.startSample, 48000);
    // 120 bpm is two beats a second, and at one cycle a beat that makes two cycles spread over
    // 48000 samples.
    EXPECT_DOUBLE_EQ (phase.cyclesPerSample, 2.0 / 48000.0);
    EXPECT_DOUBLE_EQ (phase.phaseOffset, 0.0);
    EXPECT_DOUBLE_EQ (plugin->blockTempoBpm(), 120.0);

    // Stopping again continues from where the song position left it.
    plugin->applyToBuffer (stopped);
    // 48000 plus the 512 samples of the playing block, so the LFO does not jump back when the
    // transport stops.
    EXPECT_EQ (plugin->syncedLfoPhase (512, 1.0).startSample, 48512);
}

TEST_F (BuiltInBase, ATempoChangeShiftsTheLfoToTheBeatPosition)
{
    // 120 bpm for two beats (1 s), then 60 bpm.
    edit->tempoSequence.insertTempo (audioengine::BeatPosition::fromBeats (2.0), 60.0);

    auto plugin = make<ProbePlugin>();
    prepare (*plugin, 48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    // Starts one second after the tempo change, so the block lies wholly in the 60 bpm stretch.
    auto playing = contextFor (buffer, 2.0, 2.0 + 512.0 / 48000.0, true);
    plugin->applyToBuffer (playing);

    EXPECT_DOUBLE_EQ (plugin->blockTempoBpm(), 60.0);
    const auto phase = plugin->syncedLfoPhase (512, 1.0);
    // The start sample still counts plain time, 2 s * 48000. At 60 bpm one cycle a beat is 1/48000
    // a sample, which makes only 2 cycles, so phaseOffset has to supply the missing one.
    EXPECT_EQ (phase.startSample, 96000);
    // Two seconds in is beat 3 (two at 120 bpm, one at 60).
    EXPECT_NEAR (static_cast<double> (phase.startSample) * phase.cyclesPerSample + phase.phaseOffset, 3.0, 1.0e-9);
}
} // namespace quillmoor::plugintests
