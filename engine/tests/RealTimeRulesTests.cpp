// Every plug-in type the program registers, and every node of the graph they sit in,
// processes without allocating, locking or logging on the audio thread. A new built-in type
// joins this test by being registered: nothing here names the types.
#include "audioengine/engine/PluginManager.h"
#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/live/RealTimeSection.h"
#include "audioengine/model/Clip.h"
#include "audioengine/model/Track.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "engine/tests/EngineTestSupport.h"

namespace quillmoor::enginetests
{
namespace
{
namespace ae = audioengine;

juce::File writeNoise (const juce::File& file, double rate, double seconds)
{
    juce::AudioBuffer<float> audio (2, static_cast<int> (rate * seconds));
    juce::Random random (7);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}
} // namespace

TEST (RealTimeRules, EveryRegisteredPluginTypeAndGraphNodeProcessesWithoutAllocatingLockingOrLogging)
{
    const auto folder = testing::makeTempFolder ("realtime");
    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& edit = *manager->getEdit();

    auto* track = edit.insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (edit), nullptr).get();
    ASSERT_NE (track, nullptr);
    ae::insertWaveClip (*track, "noise", writeNoise (folder.getChildFile ("noise.wav"), 44100.0, 3.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3.0) }, {} }, ae::DeleteExistingClips::no);

    // Each type once on the track, each parameter automated, so every read of a parameter
    // goes through the path automation takes.
    const auto types = manager->getEngine().getPluginManager().getRegisteredTypes();
    juce::StringArray inserted;
    for (const auto& type : types)
    {
        auto plugin = edit.getPluginCache().createNewPlugin (type, {});
        ASSERT_NE (plugin, nullptr) << type;
        ASSERT_NE (track->pluginList.insertPlugin (plugin, 0, nullptr), nullptr) << type;
        for (auto* parameter : plugin->getAutomatableParameters())
        {
            const auto range = parameter->getValueRange();
            parameter->getCurve().addPoint (0.0, range.start);
            parameter->getCurve().addPoint (2.0, range.end);
        }
        inserted.add (type);
    }
    EXPECT_TRUE (inserted.contains ("UTILITY") && inserted.contains ("channelpan")) << inserted.joinIntoString (", ");

    ae::graph::EditGraphOptions options;
    options.forRendering = true;
    auto graph = ae::graph::buildEditGraph (edit, options);
    ASSERT_NE (graph, nullptr);
    juce::AudioBuffer<float> out (2, graph->getBlockSize());

    juce::int64 position = 0;
    const auto processBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i, position += graph->getBlockSize())
            graph->process ({ position, graph->getBlockSize(), true, true }, out, 0);
    };

    processBlocks (4); // warm-up: first-block work is allowed before the device runs

    ae::testing::RealTimeChecker checker;
    {
        const ae::realtime::ScopedSection onTheAudioThread;
        processBlocks (200);
    }

    const auto found = checker.getViolations();
    EXPECT_TRUE (found.isClean()) << found.allocations << " allocations, " << found.frees << " frees, " << found.mutexLocks
                                  << " locks and " << found.logLines << " log lines in " << inserted.joinIntoString (", ");
}
} // namespace quillmoor::enginetests
