#pragma once

#include "foundation/Json.h"
#include "plugins/instruments/SampleInstrumentStore.h"
#include "plugins/tests/instruments/InstrumentTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quillmoor::plugintests
{
/** One recording of a test instrument: a sine at `hz` (the right channel of a stereo zone
    a fifth higher and softer), of the given length and rate. */
struct ZoneSpec
{
    int note = 60;
    double rate = 44100.0;
    int channels = 1;
    double seconds = 0.5;
    double hz = 261.6255653005986;
    float amplitude = 0.5f;
};

inline double hzOfNote (int note)
{
    return 440.0 * std::exp2 ((note - 69) / 12.0);
}

inline juce::AudioBuffer<float> zoneAudio (const ZoneSpec& z)
{
    const int frames = static_cast<int> (z.seconds * z.rate);
    juce::AudioBuffer<float> audio (z.channels, frames);
    for (int c = 0; c < z.channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const auto hz = c == 0 ? z.hz : z.hz * 1.5;
            const auto amplitude = c == 0 ? z.amplitude : z.amplitude * 0.7f;
            audio.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / z.rate)));
        }
    return audio;
}

/** Writes 32-bit float WAV data, which decodes to exactly the same samples. */
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, static_cast<unsigned int> (audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A private content root with instrument folders written by hand, for the shared store or
    a store of the test's own. */
class TestContent
{
public:
    explicit TestContent (const juce::String& prefix = "content") : root (testing::makeTempFolder (prefix)) {}

    juce::File folderOf (const juce::String& id) const
    {
        return root.getChildFile (instruments::SampleInstrumentStore::safeFolderName (id));
    }

    /** Writes an instrument's folder: a WAV per zone (listed in the given order) and its
        "instrument.json" with `extra` members. Returns the record as the reference script
        reads it. */
    juce::var writeInstrument (const juce::String& id, const std::vector<ZoneSpec>& zones, const juce::var& extra = {})
    {
        const auto folder = folderOf (id);
        folder.createDirectory();

        juce::Array<juce::var> described, forScript;
        for (size_t i = 0; i < zones.size(); ++i)
        {
            const auto& z = zones[i];
            const auto audio = zoneAudio (z);
            const auto name = "zone-" + juce::String (z.note) + "-" + juce::String (i) + ".wav";
            EXPECT_TRUE (writeWav (folder.getChildFile (name), audio, z.rate));

            juce::DynamicObject::Ptr zone = new juce::DynamicObject();
            zone->setProperty ("note", z.note);
            zone->setProperty ("file", name);
            described.add (juce::var (zone.get()));

            const auto raw = writeRaw (root.getChildFile (juce::String (++rawCount) + ".raw"), audio);
            juce::DynamicObject::Ptr entry = new juce::DynamicObject();
            entry->setProperty ("note", z.note);
            entry->setProperty ("rate", z.rate);
            entry->setProperty ("channels", audio.getNumChannels());
            entry->setProperty ("frames", audio.getNumSamples());
            entry->setProperty ("raw", raw.getFullPathName());
            forScript.add (juce::var (entry.get()));
        }

        juce::DynamicObject::Ptr description = new juce::DynamicObject();
        description->setProperty ("version", 1);
        description->setProperty ("id", id);
        if (auto* more = extra.getDynamicObject())
            for (const auto& property : more->getProperties())
                description->setProperty (property.name, property.value);
        description->setProperty ("zones", described);
        EXPECT_TRUE (folder.getChildFile ("instrument.json").replaceWithText (json::toString (juce::var (description.get()), json::Layout::multiLine)));

        juce::DynamicObject::Ptr record = new juce::DynamicObject();
        record->setProperty ("zones", forScript);
        return juce::var (record.get());
    }

    const juce::File root;

private:
    int rawCount = 0;
};

/** A name no other test of this process uses, for ids in the process-wide store. */
inline juce::String uniqueId (const juce::String& stem)
{
    static int counter = 0;
    return stem + "-" + juce::String (++counter);
}

/** Loads an instrument into the process-wide store from `content` and waits for it. */
inline instruments::SampleDataPtr loadShared (TestContent& content, const juce::String& id)
{
    auto& store = instruments::SampleInstrumentStore::shared();
    store.setContentRoot (content.root);
    store.acquire (id);
    testing::runMessageLoopUntil ([&] { return ! store.isBusy() && store.status (id).state != instruments::ContentStatus::State::checking; },
                                  testing::hangLimitMs);
    testing::drainMessageLoop();
    return store.get (id);
}
} // namespace quillmoor::plugintests
