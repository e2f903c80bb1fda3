#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/render/EditRenderer.h"
#include "testing/ChildProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace graphtests
{
/** The gain of a mono track panned to the centre under the -3 dB law. */
constexpr float centre = 0.70710678f;

namespace ae = audioengine;

/** A plug-in that delays its input by a fixed number of samples and reports it. */
class LatencyPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testLatency";
    static constexpr int latencySamples = 64;

    explicit LatencyPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~LatencyPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Latency"; }
    juce::String getPluginType() override { return xmlTypeName; }
    double getLatencySeconds() override { return latencySamples / 44100.0; }

    void initialise (const ae::PluginInitialisationInfo&) override
    {
        history.setSize (2, latencySamples);
        history.clear();
        pos = 0;
    }

    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;

        for (int c = 0; c < std::min (2, b.getNumChannels()); ++c)
        {
            auto p = pos;
            auto* d = b.getWritePointer (c, rc.bufferStartSample);
            auto* h = history.getWritePointer (c);

            for (int i = 0; i < rc.bufferNumSamples; ++i)
            {
                std::swap (d[i], h[p]);
                p = (p + 1) % latencySamples;
            }
        }

        pos = (pos + rc.bufferNumSamples) % latencySamples;
    }

private:
    juce::AudioBuffer<float> history;
    int pos = 0;
};

/** The frame of a test instrument: MIDI in, no audio in, its output written sample by sample
    up to each message of the block, which it then takes. */
class TestInstrument : public ae::Plugin
{
public:
    using Plugin::Plugin;

    bool isSynth() override { return true; }
    bool takesMidiInput() override { return true; }
    bool takesAudioInput() override { return false; }

    void initialise (const ae::PluginInitialisationInfo& info) override { rate = info.sampleRate; }
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;
        int next = 0;
        const auto renderUntil = [&] (int until)
        {
            for (; next < until; ++next)
                writeSample (b, rc.bufferStartSample + next);
        };

        if (rc.bufferForMidiMessages != nullptr)
            for (auto& m : *rc.bufferForMidiMessages)
            {
                renderUntil (juce::jlimit (0, rc.bufferNumSamples, (int) std::llround (m.getTimeStamp() * rate)));
                take (m);
            }

        renderUntil (rc.bufferNumSamples);
    }

protected:
    double rate = 44100.0;

    /** Writes every channel of sample `index` of the buffer. */
    virtual void writeSample (juce::AudioBuffer<float>&, int index) = 0;
    virtual void take (const juce::MidiMessage&) = 0;
};

/** An instrument that plays a cosine (so its first sample is at full level) while a note is
    held, sample-accurately from the note's timestamp. */
class SineInstrument : public TestInstrument
{
public:
    static constexpr const char* xmlTypeName = "testSine";

    explicit SineInstrument (const ae::PluginCreationInfo& info) : TestInstrument (info) {}
    ~SineInstrument() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Sine"; }
    juce::String getPluginType() override { return xmlTypeName; }

private:
    double phase = 0.0;
    bool playing = false;

    void writeSample (juce::AudioBuffer<float>& b, int index) override
    {
        const auto v = playing ? 0.5f * (float) std::cos (phase) : 0.0f;
        phase += juce::MathConstants<double>::twoPi * 441.0 / rate;

        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, index, v);
    }

    void take (const juce::MidiMessage& m) override
    {
        if (m.isNoteOn())
        {
            playing = true;
            phase = 0.0;
        }
        else if (m.isNoteOff())
        {
            playing = false;
        }
    }
};

/** A side-chain plug-in that adds its key input (channels 2 and 3) to its main output, so
    that alignment of main and key shows in the output. */
class KeyProbe : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testKeyProbe";

    explicit KeyProbe (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~KeyProbe() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Key probe"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void getChannelNames (juce::StringArray* ins, juce::StringArray* outs) override
    {
        if (ins != nullptr) *ins = { "Left", "Right", "Key Left", "Key Right" };
        if (outs != nullptr) *outs = { "Left", "Right" };
    }

    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;

        if (b.getNumChannels() >= 4)
            for (int c = 0; c < 2; ++c)
                b.addFrom (c, rc.bufferStartSample, b, c + 2, rc.bufferStartSample, rc.bufferNumSamples);
    }
};

/** A one-pole smoother, y = (1 - a) x + a y: it follows a steady input and decays
    exponentially once the input stops, giving a tail. */
class DecayPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testDecay";
    static constexpr float coefficient = 0.999f;

    explicit DecayPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~DecayPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Decay"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool noTail() override { return false; }

    void initialise (const ae::PluginInitialisationInfo&) override { state[0] = state[1] = 0.0f; }
    void deinitialise() override {}

    static float step (float x, float y) noexcept { return (1.0f - coefficient) * x + coefficient * y; }

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;

        for (int c = 0; c < std::min (2, b.getNumChannels()); ++c)
            for (int i = 0; i < rc.bufferNumSamples; ++i)
            {
                state[c] = step (b.getSample (c, rc.bufferStartSample + i), state[c]);
                b.setSample (c, rc.bufferStartSample + i, state[c]);
            }
    }

private:
    float state[2] {};
};

/** A plug-in that costs real time: every sample goes through a long cascade of one-pole
    filters whose state carries from block to block, and a little of the result is mixed back.
    Deterministic, so two runs of one graph agree bit for bit; an instance run by two threads
    at once, or out of order, would not. */
class HeavyPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testHeavy";
    static constexpr int stages = 48;

    explicit HeavyPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~HeavyPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Heavy"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void initialise (const ae::PluginInitialisationInfo&) override { std::fill (std::begin (state), std::end (state), 0.0f); }
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;

        for (int c = 0; c < std::min (2, b.getNumChannels()); ++c)
        {
            auto* d = b.getWritePointer (c, rc.bufferStartSample);
            auto* z = state + c * stages;

            for (int i = 0; i < rc.bufferNumSamples; ++i)
            {
                auto x = d[i];

                for (int k = 0; k < stages; ++k)
                    x = z[k] = 0.3f * x + 0.7f * z[k];

                d[i] = 0.8f * d[i] + 0.5f * x;
            }
        }
    }

private:
    float state[2 * stages] {};
};

/** An engine with the test plug-ins registered and one empty Edit. */
struct EngineWithEdit
{
    /** With the engine's own behaviour unless one is given. */
    explicit EngineWithEdit (std::unique_ptr<ae::EngineBehaviour> behaviour = nullptr)
    {
        engine = std::make_unique<ae::Engine> (std::make_unique<ae::PropertyStorage> ("Quillmoor Graph Tests"),
                                               std::make_unique<ae::UIBehaviour>(),
                                               behaviour != nullptr ? std::move (behaviour) : std::make_unique<ae::EngineBehaviour>());
        engine->initialise();
        engine->getPluginManager().createBuiltInType<LatencyPlugin>();
        engine->getPluginManager().createBuiltInType<SineInstrument>();
        engine->getPluginManager().createBuiltInType<KeyProbe>();
        engine->getPluginManager().createBuiltInType<DecayPlugin>();
        engine->getPluginManager().createBuiltInType<HeavyPlugin>();
        edit = ae::createEmptyEdit (*engine, {});
    }

    ae::AudioTrack* addTrack()
    {
        return edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr).get();
    }

    /** An audio track the program made with one channel. */
    ae::AudioTrack* addMonoTrack()
    {
        auto* t = addTrack();
        t->state.setProperty ("qmTrackType", "audio", nullptr);
        t->state.setProperty ("qmChannelCount", 1, nullptr);
        return t;
    }

    ae::Plugin::Ptr addPlugin (ae::AudioTrack& track, const juce::String& type, int index = -1)
    {
        auto p = edit->getPluginCache().createNewPlugin (type, {});
        return p != nullptr ? track.pluginList.insertPlugin (p, index, nullptr) : nullptr;
    }

    std::unique_ptr<ae::Engine> engine;
    std::unique_ptr<ae::Edit> edit;
};

inline juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 32)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned) audio.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** Whether two buffers hold the same samples, bit for bit. */
inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

/** A mono file of `length` samples with one impulse of `amplitude` at `position`. */
inline juce::File writeImpulse (const juce::File& file, int length, int position, float amplitude = 1.0f, double rate = 44100.0)
{
    juce::AudioBuffer<float> b (1, length);
    b.clear();
    b.setSample (0, position, amplitude);
    return writeWav (file, b, rate);
}

/** Indices of the non-zero samples of a channel. */
inline std::vector<int> nonZeroSamples (const juce::AudioBuffer<float>& b, int channel, float threshold = 1.0e-7f)
{
    std::vector<int> found;

    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > threshold)
            found.push_back (i);

    return found;
}

/** Renders [0, seconds) of an Edit into a 32-bit float file and reads it back. */
inline juce::AudioBuffer<float> renderToBuffer (ae::Edit& edit, const juce::File& file, double seconds, double rate = 44100.0)
{
    ae::Renderer::Parameters params (edit);
    params.destFile = file;
    params.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) };
    params.sampleRateForAudio = rate;
    params.bitDepth = 32;
    params.checkNodesForAudio = false;
    const auto result = ae::EditRenderer::renderNow (params);

    if (! result.succeeded())
        ADD_FAILURE() << result.error;

    return readWav (file);
}

/** Runs a program with arguments (no shell); returns its exit code. */
inline int run (const juce::StringArray& args, juce::String* output = nullptr)
{
    const auto finished = quillmoor::testing::runToEnd (args, 30000);

    if (output != nullptr)
        *output = finished.output + finished.errors;

    return finished.ranToEnd ? finished.exitCode : -1;
}

/** Deterministic noise in [-0.5, 0.5). */
inline juce::AudioBuffer<float> noise (int channels, int samples, int seed = 1)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, r.nextFloat() - 0.5f);

    return b;
}
} // namespace graphtests
