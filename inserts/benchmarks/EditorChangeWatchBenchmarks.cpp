// The change watch's periodic check with 20 external plug-ins whose editors are watched:
// each check after a change of the session reads every plug-in's state and parameters (the
// fingerprint the program takes) and classifies it. Real plug-ins of Debian's packages,
// hosted as the program hosts them; their editors themselves are not drawn (no display).
#include "inserts/PluginStateFingerprint.h"
#include "pluginwindows/PluginEditorChangeWatch.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr int numEditors = 20;

struct Hosted
{
    juce::AudioPluginFormatManager formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    juce::String problem;

    Hosted (const juce::String& formatName, const juce::String& fileOrIdentifier)
    {
        formats.addDefaultFormats();
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : formats.getFormats())
            if (format->getName() == formatName)
                format->findAllTypesForFile (found, fileOrIdentifier);
        if (found.isEmpty())
        {
            problem = fileOrIdentifier + " is not installed";
            return;
        }

        for (int i = 0; i < numEditors; ++i)
        {
            juce::String error;
            auto instance = formats.createPluginInstance (*found.getFirst(), 48000.0, 512, error);
            if (instance == nullptr)
            {
                problem = error;
                return;
            }
            instance->prepareToPlay (48000.0, 512);
            instances.push_back (std::move (instance));
        }
    }

    ~Hosted()
    {
        for (auto& instance : instances)
            instance->releaseResources();
    }
};

void ChangeWatchPollWithTwentyAttachedEditors (benchmark::State& state, const char* formatName, const char* plugin)
{
    juce::ScopedJuceInitialiser_GUI framework;
    Hosted hosted (formatName, plugin);
    if (hosted.problem.isNotEmpty())
    {
        state.SkipWithError (hosted.problem.toRawUTF8());
        return;
    }

    const auto read = [&hosted] (const juce::String& insertId)
    {
        quillmoor::PluginEditorChangeWatch::Reading reading;
        if (const auto look = quillmoor::plugin_state::fingerprintProcessor (*hosted.instances[static_cast<size_t> (insertId.getIntValue())]))
        {
            reading.fingerprint = look->fingerprint;
            reading.valid = true;
        }
        return reading;
    };

    quillmoor::PluginEditorChangeWatch watch;
    int verdicts = 0;
    watch.onOutcome = [&verdicts] (const juce::String&, quillmoor::PluginEditorChangeWatch::Outcome, const char*) { ++verdicts; };
    for (int i = 0; i < numEditors; ++i)
        watch.editorAttached (juce::String (i), read (juce::String (i)));

    // Every check follows a change of the session and comes one poll interval after the last.
    std::int64_t marker = 1;
    double now = 0;
    watch.poll (marker, now, read);
    for (auto _ : state)
    {
        now += quillmoor::PluginEditorChangeWatch::pollIntervalMs;
        benchmark::DoNotOptimize (watch.poll (++marker, now, read));
    }
    state.counters["readings"] = benchmark::Counter (static_cast<double> (verdicts), benchmark::Counter::kAvgIterations);
    state.counters["parameters"] = hosted.instances.front()->getParameters().size();
}
BENCHMARK_CAPTURE (ChangeWatchPollWithTwentyAttachedEditors, ZamCompVst3, "VST3", "/usr/lib/vst3/ZamComp.vst3")
    ->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (ChangeWatchPollWithTwentyAttachedEditors, LspCompressorStereoLv2, "LV2", "http://lsp-plug.in/plugins/lv2/compressor_stereo")
    ->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
