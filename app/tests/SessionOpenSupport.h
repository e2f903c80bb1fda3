#pragma once

#include "app/tests/HeadlessWindow.h"
#include "app/tests/PageDriver.h"
#include "app/tests/support/EditRender.h"
#include "app/tests/support/SessionMixReference.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/TransportControl.h"
#include "audioengine/render/EditRenderer.h"
#include "audioengine/tests/graph/GraphTestSupport.h"
#include "engine/EngineManager.h"
#include "testing/ChildProcess.h"

#include <memory>

namespace quillmoor::testing
{
/** A headless main window that opens sessions the way the page does (PageDriver), with the
    clip files of the fixtures made by sox in a private folder:

        sine-440.wav   mono, 1 s of 440 Hz at half scale
        pad-a.wav      stereo, 2 s: 330 Hz left, 550 Hz right, half scale
        pad-b.wav      stereo, 1.5 s: 660 Hz left, 880 Hz right, half scale
        noise.wav      stereo, 2 s of white noise at half scale

    Fixtures live in app/tests/fixtures; "open-session.qms" is the full session the open
    flow and the hostile documents start from. */
struct SessionOpen : public ::testing::Test
{
    std::unique_ptr<HeadlessWindow> w = std::make_unique<HeadlessWindow>();
    juce::File media = makeTempFolder ("session-media");
    juce::File renders = makeTempFolder ("session-renders");

    SessionOpen()
    {
        sox ("sine-440.wav", 1, { "1", "sine", "440", "vol", "0.5" });
        sox ("pad-a.wav", 2, { "2", "sine", "330", "sine", "550", "vol", "0.5" });
        sox ("pad-b.wav", 2, { "1.5", "sine", "660", "sine", "880", "vol", "0.5" });
        sox ("noise.wav", 2, { "2", "whitenoise", "vol", "0.5" });
    }

    ~SessionOpen() override
    {
        media.deleteRecursively();
        renders.deleteRecursively();
    }

    static juce::File fixture (const juce::String& name) { return sourceFolder().getChildFile ("app/tests/fixtures/" + name); }

    EngineManager& engine() { return w->window.getEngineManager(); }

    /** A fresh main window in place of the current one (the old one goes first). */
    void replaceWindow()
    {
        w.reset();
        w = std::make_unique<HeadlessWindow>();
    }

    PageDriver page (const juce::var& document) { return PageDriver (w->window, document, media); }

    /** Opens a document as the page does, putting the test instrument on each MIDI track
        before the page's part (the fixtures save no instrument inserts); the hydrate reply. */
    juce::var open (const juce::var& document)
    {
        auto driver = page (document);
        const auto path = driver.writeRequestFile();
        EXPECT_TRUE (path.isNotEmpty());
        const auto reply = driver.hydrateFromFile (path);
        addTestInstruments (document);
        EXPECT_EQ (driver.restorePageState().joinIntoString ("\n"), "");
        driver.finalize();
        return reply;
    }

    /** `SineInstrument` (a 441 Hz cosine while a note is held) first on every MIDI row's track. */
    void addTestInstruments (const juce::var& document)
    {
        engine().getEngine().getPluginManager().createBuiltInType<graphtests::SineInstrument>();
        if (const auto* rows = document["tracks"].getArray())
            for (const auto& row : *rows)
                if (row["type"].toString() == "midi")
                    if (auto* track = engine().findTrackById (row["id"].toString()))
                        if (auto plugin = engine().getEdit()->getPluginCache().createNewPlugin (graphtests::SineInstrument::xmlTypeName, {}))
                            track->pluginList.insertPlugin (plugin, 0, nullptr);
    }

    /** The transport's graph builds so far, a build that is due included. */
    std::int64_t graphRebuilds()
    {
        auto& transport = engine().getEdit()->getTransport();
        transport.dispatchPendingRebuild();
        return transport.getGraphRebuildCount();
    }

    /** Every "hydrationProgress" push as "phase current/total g<generation>". */
    juce::StringArray progress() const
    {
        juce::StringArray lines;
        for (const auto& [event, data] : w->pushes)
            if (event == "hydrationProgress")
                lines.add (data["phase"].toString() + " " + data["current"].toString() + "/" + data["total"].toString() + " g"
                           + data["hydrationGeneration"].toString());
        return lines;
    }

    /** How many pushes of `event` came from push number `from` on. */
    int countPushes (const juce::String& event, size_t from = 0) const
    {
        int count = 0;
        for (auto i = from; i < w->pushes.size(); ++i)
            count += w->pushes[i].first == event ? 1 : 0;
        return count;
    }

    /** The text a pushed snapshot reference serves. */
    juce::String servedText (const juce::var& pushData) const
    {
        const auto served = w->window.getResource ("/" + pushData["resourcePath"].toString());
        return served ? juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size()))
                      : juce::String();
    }

    /** The answers the page reads the open session from, as texts. */
    juce::StringArray sessionTexts()
    {
        juce::StringArray texts;
        for (const auto* method : { "tracks.getAll", "regions.getAll", "sends.getAll", "markers.getAll", "transport.getState",
                                    "engine.getEditGeneration" })
            texts.add (juce::String (method) + " " + compact (w->call (method)));
        return texts;
    }

    /** Renders [0, seconds) of the Edit at 48 kHz into a 32-bit float WAV file. */
    juce::File render (const juce::String& name, double seconds = 6.0)
    {
        const auto file = renders.getChildFile (name + ".wav");
        EXPECT_EQ (renderEditToWav (*engine().getEdit(), file, seconds), "");
        return file;
    }

    /** The largest sample difference of two renders, by numpy (1 when not computed). */
    static double largestDifference (const juce::File& a, const juce::File& b)
    {
        const auto finished = runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
a, b = (w.read(p)[1].astype(np.float64) for p in sys.argv[1:3])
print(np.abs(a - b).max() if a.shape == b.shape else 1.0)
)", a.getFullPathName(), b.getFullPathName() });
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
    }

    /** The folder the page writes its hydration requests into. */
    juce::File hydrationFolder() { return juce::File (w->call ("fs.getAppSupportDir")["path"].toString()).getChildFile ("Hydration"); }

    static juce::String requestFileName() { return "hydrate-" + juce::Uuid().toDashedString() + ".json"; }

private:
    void sox (const juce::String& name, int channels, const juce::StringArray& synth)
    {
        juce::StringArray arguments { "sox", "-n", "-r", "48000", "-c", juce::String (channels), "-b", "24",
                                      media.getChildFile (name).getFullPathName(), "synth" };
        arguments.addArray (synth);
        const auto finished = runToEnd (arguments);
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
    }
};
} // namespace quillmoor::testing
