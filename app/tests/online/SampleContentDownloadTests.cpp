// Sample content as a musician gets it: the content source set in Online Services, an
// instrument sampler and a drum sampler whose content is not installed, the downloads from
// View > Sample Content while their progress shows, a MIDI region played by what arrived
// (against the numpy model of the sampler), and the session saved, quit and opened again
// with the same instrument and kit chosen and the same samples rendered.
#include "app/tests/support/Workflow.h"

#include "plugins/instruments/SampleInstrumentStore.h"
#include "services/tests/NetworkTestSupport.h"

#include <csignal>

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::Workflow;
using quillmoor::services::testing::HostileServer;
using quillmoor::services::testing::TestCertificates;

/** The first insert of a type in the native list (void when there is none). */
juce::var insertOfType (Workflow& w, const juce::String& type)
{
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["pluginType"].toString() == type)
            return all[i];
    return {};
}

/** "<type name> on <track name>", how the page names an insert's editor and its controls. */
juce::String ownerOf (Workflow& w, const juce::var& insert, const juce::String& typeName)
{
    const auto tracks = w.tracks();
    for (int t = 0; t < tracks.size(); ++t)
        if (tracks[t]["id"].toString() == insert["trackId"].toString())
            return typeName + " on " + tracks[t]["name"].toString();
    return {};
}

/** Add instrument ▸ `typeName`; answers the new insert once the native list has it. */
juce::var addInstrument (Workflow& w, const juce::String& type, const juce::String& typeName)
{
    juce::var insert;
    if (w.user.click ("button", "Add instrument") && w.user.waitFor ("menuitem", typeName) && w.user.click ("menuitem", typeName))
        w.user.waitUntil ([&] { return (insert = insertOfType (w, type)).isObject(); }, 15000);
    return insert;
}

/** `sox -n -r <rate> -c 1 -e floating-point -b 32 <file> synth 1 sine <hz> vol <volume>`:
    float samples, which the program and scipy decode alike. */
void soxSine (const juce::File& file, int rate, double hz, double volume)
{
    const auto finished = quillmoor::testing::runToEnd ({ "sox", "-n", "-r", juce::String (rate), "-c", "1", "-e", "floating-point", "-b", "32",
                                                          file.getFullPathName(), "synth", "1", "sine", juce::String (hz), "vol", juce::String (volume) });
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
}

/** The page's badge for the instrument or kit chooser `label`. */
juce::String badge (Workflow& w, const juce::String& label)
{
    return w.user.text ("status", "Status of " + label);
}

/** Downloads the catalog row `name` from the open Sample Content page, seeing its progress
    bar between 0 and 100 on the way; true once the row says Ready. */
bool download (Workflow& w, const juce::String& name, juce::String& seen)
{
    // The row offers Download once the store has looked for what is installed.
    if (! w.user.waitUntil ([&] { return w.user.exists ("button", "Download " + name) && ! w.user.allText ("row", name).contains ("Checking"); })
        || ! w.user.click ("button", "Download " + name))
        return false;
    bool midway = false;
    const auto ready = w.user.waitUntil ([&]
    {
        const auto value = w.user.attribute ("progressbar", "Download of " + name, "aria-valuenow").getIntValue();
        midway = midway || (value > 0 && value < 100);
        seen << value << " ";
        return value == 100 && w.user.allText ("row", name).contains ("Ready");
    });
    return ready && midway;
}
} // namespace

TEST (SampleContentWorkflow, InstrumentsDownloadedFromTheContentPagePlayAndComeBackWithTheSession)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    // The content source: a catalog and sox-made zones on an https server of the test's own
    // authority, slowed so that the progress shows.
    const auto certificates = TestCertificates::make();
    const auto served = quillmoor::testing::makeTempFolder ("served");
    const std::tuple<const char*, int, double, double> zones[] = { { "piano-48.wav", 44100, 130.8128, 0.5 }, { "piano-60.wav", 44100, 261.6256, 0.4 },
                                                                   { "piano-72.wav", 48000, 523.2511, 0.3 }, { "organ-60.wav", 48000, 277.1826, 0.35 },
                                                                   { "kick.wav", 44100, 60.0, 0.8 },          { "snare.wav", 44100, 200.0, 0.6 } };
    for (const auto& [name, rate, hz, volume] : zones)
        soxSine (served.getChildFile (name), rate, hz, volume);
    served.getChildFile ("catalog.json").replaceWithText (R"([
        {"id": "grand-piano", "name": "Test Piano", "kind": "instrument",
         "definition": {"zones": [{"url": "piano-48.wav", "note": 48}, {"url": "piano-60.wav", "note": 60}, {"url": "piano-72.wav", "note": 72}]}},
        {"id": "test-organ", "name": "Test Organ", "kind": "instrument", "definition": {"zones": [{"url": "organ-60.wav", "note": 61}]}},
        {"id": "test-kit", "name": "Test Kit", "kind": "drumKit", "definition": {"zones": [{"url": "kick.wav", "note": 0}, {"url": "snare.wav", "note": 1}]}}
    ])");
    HostileServer server ({ "--mode", "dir", "--dir", served.getFullPathName(), "--rate", "300000", "--tls-cert",
                            certificates.serverCertificate.getFullPathName(), "--tls-key", certificates.serverKey.getFullPathName() });
    ASSERT_TRUE (server.started());
    const juce::StringArray arguments { "--test-ca", certificates.authority.getFullPathName() };

    juce::File firstRender, folders;
    {
        Workflow w (arguments);
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        ASSERT_TRUE (w.menu ("Help", juce::String::fromUTF8 ("Online Services…"))) << w.user.names ("menuitem");
        ASSERT_TRUE (w.user.waitFor ("dialog", "Online Services"));
        ASSERT_TRUE (w.user.type ("textbox", "Sample content source", server.url ("/content")));
        ASSERT_TRUE (w.user.click ("button", "Save"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Online Services"); }));

        // An instrument sampler: its first slot plays "grand-piano", which is not installed.
        const auto sampler = addInstrument (w, "INSTRUMENT_SAMPLER", "Instrument Sampler");
        ASSERT_TRUE (sampler.isObject()) << compactText (w.app.callForValue ("inserts.getAll"));
        const auto samplerOwner = ownerOf (w, sampler, "Instrument Sampler");
        const auto slot1 = "Instrument 1 of " + samplerOwner, slot2 = "Instrument 2 of " + samplerOwner;
        ASSERT_TRUE (w.user.waitUntil ([&] { return badge (w, slot1) == "Not installed"; }, 15000)) << badge (w, slot1);

        // Sample Content from the badge: the catalog's rows; the piano downloads with its bar.
        ASSERT_TRUE (w.user.click ("button", "Sample Content*")) << w.user.names ("button");
        ASSERT_TRUE (w.user.waitFor ("dialog", "Sample Content"));
        ASSERT_TRUE (w.user.waitFor ("row", "Test Piano", 30000)) << w.user.allText ("dialog", "Sample Content");
        EXPECT_TRUE (w.user.exists ("row", "Test Kit"));
        juce::String seen;
        ASSERT_TRUE (download (w, "Test Piano", seen)) << seen << " / " << w.user.allText ("row", "Test Piano");
        ASSERT_TRUE (download (w, "Test Organ", seen)) << seen << " / " << w.user.allText ("row", "Test Organ");
        ASSERT_TRUE (w.user.click ("button", "Close"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Sample Content"); }));
        ASSERT_TRUE (w.user.waitUntil ([&] { return badge (w, slot1) == "Ready"; }, 15000)) << badge (w, slot1);

        // The second slot chosen from the catalog: the organ, already installed.
        ASSERT_TRUE (w.user.choose ("combobox", slot2, "Test Organ")) << w.user.names ("combobox");
        ASSERT_TRUE (w.user.waitUntil ([&] { return insertOfType (w, "INSTRUMENT_SAMPLER")["parameters"]["instrument2"].toString() == "test-organ"; }, 15000));
        ASSERT_TRUE (w.user.waitUntil ([&] { return badge (w, slot2) == "Ready"; }, 15000)) << badge (w, slot2);

        // A drum sampler set to the catalog's kit, installed from its "Not installed" badge.
        const auto drums = addInstrument (w, "DRUM_SAMPLER", "Drum Sampler");
        ASSERT_TRUE (drums.isObject());
        const auto kitOwner = "Kit of " + ownerOf (w, drums, "Drum Sampler");
        ASSERT_TRUE (w.user.waitFor ("combobox", kitOwner)) << w.user.names ("combobox");
        ASSERT_TRUE (w.user.choose ("combobox", kitOwner, "Test Kit"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return insertOfType (w, "DRUM_SAMPLER")["parameters"]["kit"].toString() == "test-kit"; }, 15000));
        ASSERT_TRUE (w.user.waitUntil ([&] { return badge (w, kitOwner) == "Not installed"; }, 15000)) << badge (w, kitOwner);
        ASSERT_TRUE (w.user.click ("button", "Sample Content*"));
        ASSERT_TRUE (w.user.waitFor ("row", "Test Kit", 30000));
        ASSERT_TRUE (download (w, "Test Kit", seen)) << seen << " / " << w.user.allText ("row", "Test Kit");
        ASSERT_TRUE (w.user.click ("button", "Close"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return badge (w, kitOwner) == "Ready"; }, 15000)) << badge (w, kitOwner);

        // A MIDI region on the sampler's track: a note between the piano's roots, one on a
        // root (the organ sounds with it), and one above the top root.
        const auto region = juce::JSON::parse (R"({"regionId": "tune", "startTicks": 0, "endTicks": 5760,
            "midiNotes": [{"id": "n1", "pitch": 54, "startTicks": 0, "durationTicks": 960, "velocity": 100},
                          {"id": "n2", "pitch": 60, "startTicks": 960, "durationTicks": 960, "velocity": 64},
                          {"id": "n3", "pitch": 76, "startTicks": 1920, "durationTicks": 1440, "velocity": 127}]})");
        region.getDynamicObject()->setProperty ("trackId", sampler["trackId"]);
        ASSERT_EQ (w.app.callForValue ("regions.createMidi", region)["id"].toString(), "tune");

        firstRender = w.folder.getParentDirectory().getChildFile ("sampled-first.wav");
        ASSERT_EQ (w.app.renderEdit (firstRender, 2.5), "");

        // The zones as the program installed them, against the model of the sampler.
        const auto spec = quillmoor::json::object ({ { "render", firstRender.getFullPathName() },
                                                     { "zones", served.getFullPathName() },
                                                     { "reference", quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName() } });
        const auto result = quillmoor::testing::runPython ({ "-c", R"(
import json, os, sys, numpy as np, scipy.io.wavfile as w
spec = json.loads(sys.argv[1])
sys.path.insert(0, spec["reference"])
import samplers
rate, got = w.read(spec["render"])
got = got.astype(np.float64).reshape(len(got), -1)
def record(zones):
    out = []
    for name, note in zones:
        zr, data = w.read(os.path.join(spec["zones"], name))
        data = data.astype(np.float32).reshape(len(data), -1)
        raw = os.path.join(os.path.dirname(spec["render"]), name + ".raw")
        data.T.copy().tofile(raw)
        out.append({"note": note, "rate": float(zr), "channels": data.shape[1], "frames": data.shape[0], "raw": raw})
    return {"zones": out}
piano = record([("piano-48.wav", 48), ("piano-60.wav", 60), ("piano-72.wav", 72)])
organ = record([("organ-60.wav", 61)])
at = lambda ticks: round(ticks / 960 * 0.5 * rate)
events = [[at(0), 0x90, 54, 100], [at(960), 0x80, 54, 0], [at(960), 0x90, 60, 64], [at(1920), 0x80, 60, 0],
          [at(1920), 0x90, 76, 127], [at(3360), 0x80, 76, 0]]
expected = samplers.render({"kind": "sampler", "rate": float(rate), "samples": len(got), "block": 512, "events": events,
                            "slots": [piano, organ, None, None]}).astype(np.float64)
worst, scales = 0.0, []
for k in range(got.shape[1]):
    model = expected[k % 2]
    scale = got[:, k] @ model / (model @ model)
    scales.append(scale)
    worst = max(worst, np.abs(got[:, k] - scale * model).max())
print(worst, min(scales), np.sqrt(np.mean(expected ** 2)))
)", compactText (spec) });
        ASSERT_TRUE (result.succeeded()) << result.errors;
        const auto figures = juce::StringArray::fromTokens (result.output.trim(), " ", "");
        ASSERT_EQ (figures.size(), 3) << result.output;
        EXPECT_LT (figures[0].getDoubleValue(), 1.0e-4) << "the render is not what the sampler's model plays";
        EXPECT_GT (figures[1].getDoubleValue(), 0.3) << "the track's level and pan leave each side at least this much";
        EXPECT_GT (figures[2].getDoubleValue(), 0.01) << "the model is silent";

        // Save As, then quit.
        ASSERT_TRUE (w.saveAs ("sampled"));
        EXPECT_EQ (w.app.quit(), 0) << w.app.output();
        folders = w.app.folderRoot();
    }

    // Started again and opened from the recent list: the same instrument and kit, installed,
    // rendering the same samples.
    Workflow w (arguments, {}, folders);
    ASSERT_TRUE (w.app.waitForFrontendReady()) << w.app.output();
    ASSERT_TRUE (w.user.waitFor ("button", "Open sampled")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Open sampled"));
    ASSERT_TRUE (w.user.waitFor ("application", "Timeline", quillmoor::testing::hangLimitMs)) << w.user.allText ("alert", "*");
    juce::var sampler, drums;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        sampler = insertOfType (w, "INSTRUMENT_SAMPLER");
        drums = insertOfType (w, "DRUM_SAMPLER");
        return sampler.isObject() && drums.isObject();
    }, 30000)) << compactText (w.app.callForValue ("inserts.getAll"));
    EXPECT_EQ (sampler["parameters"]["instrument1"].toString(), "grand-piano");
    EXPECT_EQ (sampler["parameters"]["instrument2"].toString(), "test-organ");
    EXPECT_EQ (sampler["parameters"]["instrument3"].toString(), "");
    EXPECT_EQ (drums["parameters"]["kit"].toString(), "test-kit");

    // What they play is installed: the store finds it again after the restart.
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto statuses = w.app.callForValue ("instruments.contentStatus",
                                                  juce::JSON::parse (R"({"ids": ["grand-piano", "test-organ", "drum-kit:test-kit"]})"));
        int ready = 0;
        for (int i = 0; i < statuses.size(); ++i)
            ready += statuses[i]["state"].toString() == "ready" ? 1 : 0;
        return ready == 3;
    }, 30000)) << compactText (w.app.callForValue ("instruments.contentStatus", juce::JSON::parse (R"({"ids": ["grand-piano", "test-organ", "drum-kit:test-kit"]})")));

    const auto secondRender = w.folder.getParentDirectory().getChildFile ("sampled-second.wav");
    ASSERT_EQ (w.app.renderEdit (secondRender, 2.5), "");
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the reopened session plays other samples";
    EXPECT_EQ (w.app.quit(), 0) << w.app.output();
}

TEST (SampleContentInstall, AProgramKilledMidInstallInstallsAgainAfterItsRestartAndLeavesNoDebris)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    const auto certificates = TestCertificates::make();
    const auto served = quillmoor::testing::makeTempFolder ("served");
    // Three zones of 384 kB at 200 kB/s: the kill lands with one zone saved and one under way.
    const std::pair<const char*, double> zones[] = { { "a.wav", 130.8128 }, { "b.wav", 261.6256 }, { "c.wav", 523.2511 } };
    for (const auto& [name, hz] : zones)
    {
        const auto finished = quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32",
                                                              served.getChildFile (name).getFullPathName(), "synth", "2", "sine", juce::String (hz) });
        ASSERT_TRUE (finished.succeeded()) << finished.errors;
    }
    HostileServer server ({ "--mode", "dir", "--dir", served.getFullPathName(), "--rate", "200000", "--tls-cert",
                            certificates.serverCertificate.getFullPathName(), "--tls-key", certificates.serverKey.getFullPathName() });
    ASSERT_TRUE (server.started());

    const auto install = quillmoor::json::object ({ { "id", "kill-piano" },
                                                    { "definition", juce::JSON::parse ("{\"zones\": [{\"url\": \"" + server.url ("/a.wav") + "\", \"note\": 48}, {\"url\": \""
                                                                                       + server.url ("/b.wav") + "\", \"note\": 60}, {\"url\": \"" + server.url ("/c.wav")
                                                                                       + "\", \"note\": 72}]}") } });
    const auto statusOf = [] (quillmoor::testing::AppHarness& app)
    { return app.callForValue ("instruments.contentStatus", juce::JSON::parse (R"({"ids": ["kill-piano"]})"))[0]; };
    const auto start = [&] (std::optional<juce::File> folders)
    {
        quillmoor::testing::AppHarness::Options options;
        options.arguments = { "--test-ca", certificates.authority.getFullPathName() };
        options.folders = std::move (folders);
        return std::make_unique<quillmoor::testing::AppHarness> (options);
    };

    auto app = start ({});
    ASSERT_TRUE (app->waitForFrontendReady()) << app->output();
    const auto folder = app->dataFolder().getChildFile ("Content/Instruments")
                            .getChildFile (quillmoor::instruments::SampleInstrumentStore::safeFolderName ("kill-piano"));
    const auto files = [&folder]
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    };
    EXPECT_EQ (quillmoor::testing::compactText (app->callForValue ("instruments.installContent", install)), R"({"started":true})");

    // Killed once the first zone is saved and the second is arriving.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        const auto names = files();
        return names.joinIntoString (" ").contains (".part-") && names.joinIntoString (" ").contains ("zone-48-0-");
    }, quillmoor::testing::hangLimitMs)) << files().joinIntoString (" ");
    app->child().kill();
    EXPECT_EQ (app->child().terminatingSignal(), SIGKILL);
    const auto root = app->folderRoot();
    EXPECT_TRUE (files().joinIntoString (" ").contains (".part-")) << "the kill left a partial download";
    app.reset();

    // Started again: the instrument is not there, and installing it again completes.
    app = start (root);
    ASSERT_TRUE (app->waitForFrontendReady()) << app->output();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return statusOf (*app)["state"].toString() == "missing"; }, quillmoor::testing::hangLimitMs))
        << quillmoor::testing::compactText (statusOf (*app));
    EXPECT_EQ (quillmoor::testing::compactText (app->callForValue ("instruments.installContent", install)), R"({"started":true})");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return statusOf (*app)["state"].toString() == "ready"; }, quillmoor::testing::hangLimitMs))
        << quillmoor::testing::compactText (statusOf (*app));

    // The folder holds the plan's three zone files and the description, nothing else.
    const auto names = files();
    ASSERT_EQ (names.size(), 4) << names.joinIntoString (" ");
    EXPECT_EQ (names[0], "instrument.json");
    const char* prefixes[] = { "zone-48-0-", "zone-60-1-", "zone-72-2-" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (names[i + 1].startsWith (prefixes[i]) && names[i + 1].endsWith (".wav") && names[i + 1].length() == juce::String (prefixes[i]).length() + 16 + 4)
            << names.joinIntoString (" ");
        EXPECT_GT (folder.getChildFile (names[i + 1]).getSize(), 384000);
    }
    EXPECT_EQ (app->quit(), 0) << app->output();
}
