// The FX Designer as a musician uses it in the real page: a chain built by hand in the insert
// side panel is the same chain, and the same sound, as its JSON copied and applied to another
// track; it comes back with the session; a hand-written chain the program refuses changes
// nothing. Its chat asks a scripted generation service on 127.0.0.1, and no reply, however
// hostile, changes the chain or the sound unless it is a valid chain.
#include "app/tests/support/Workflow.h"

#include "audioengine/testing/PrivateJackServer.h"
#include "foundation/Json.h"

namespace
{
using quillmoor::testing::addFromBrowser;
using quillmoor::testing::ChildProcess;
using quillmoor::testing::compactText;
using quillmoor::testing::runPython;
using quillmoor::testing::sessionsFolder;
using quillmoor::testing::sourceFolder;
using quillmoor::testing::meterReading;
using quillmoor::testing::unreachableOrUnnamed;
using quillmoor::testing::Workflow;
namespace json = quillmoor::json;

constexpr const char* fxDesignerType = "QUILLMOOR_FX_DESIGNER";

juce::var parsed (const juce::String& text)
{
    return json::parse (text.toStdString()).value;
}

/** The id of the track named `name`. */
juce::String trackIdOf (Workflow& w, const juce::String& name)
{
    return w.track (name)["id"].toString();
}

/** The id of the first insert of the track named `name` (empty while it has none). */
juce::String insertOn (Workflow& w, const juce::String& name)
{
    const auto trackId = trackIdOf (w, name);
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["trackId"].toString() == trackId)
            return all[i]["id"].toString();
    return {};
}

juce::var chainOf (Workflow& w, const juce::String& insertId)
{
    return w.app.callForValue ("quillmoorFx.getChain", json::object ({ { "insertId", insertId } }));
}

/** The chain as "<block>: <type> k=v …; …" with the given parameters only, for messages and
    comparisons that leave the other defaults alone. */
juce::String chainSummary (const juce::var& chain, const juce::StringArray& keys)
{
    juce::StringArray blocks;
    for (int b = 0; b < chain.size(); ++b)
    {
        juce::StringArray modules;
        const auto& list = chain[b]["modules"];
        for (int m = 0; m < list.size(); ++m)
        {
            juce::String text = list[m]["type"].toString();
            for (const auto& key : keys)
                if (list[m]["params"].hasProperty (juce::Identifier (key)))
                    text << " " << key << "=" << juce::String (static_cast<double> (list[m]["params"][juce::Identifier (key)]));
            modules.add (text);
        }
        blocks.add (chain[b]["name"].toString() + ": " + modules.joinIntoString (", "));
    }
    return blocks.joinIntoString ("; ");
}

/** Renders the session with only `audible` unmuted; the file it wrote. */
juce::File renderOnly (Workflow& w, const juce::String& audible, const juce::StringArray& all, const juce::String& fileName)
{
    for (const auto& name : all)
        w.app.callForValue ("tracks.setMute", json::object ({ { "trackId", trackIdOf (w, name) }, { "muted", name != audible } }));
    const auto file = w.folder.getChildFile (fileName);
    const auto error = w.app.renderEdit (file, 3.0);
    EXPECT_TRUE (error.isEmpty()) << error;
    return file;
}

/** The mixer shown, a new FX Designer added to `trackName` from the browser, and its panel open. */
::testing::AssertionResult openDesignerOn (Workflow& w, const juce::String& trackName)
{
    if (! w.menu ("View", "Mixer", "menuitemcheckbox"))
        return ::testing::AssertionFailure() << "no mixer";
    auto added = addFromBrowser (w, trackName, "FX Designer");
    if (! added)
        return added;
    if (! w.user.waitFor ("button", "FX Designer on " + trackName) || ! w.user.click ("button", "FX Designer on " + trackName))
        return ::testing::AssertionFailure() << "no insert row among " << w.user.names ("button");
    if (! w.user.waitFor ("region", "FX Designer on " + trackName))
        return ::testing::AssertionFailure() << "no designer among " << w.user.names ("region");
    return ::testing::AssertionSuccess();
}

/** A control that shows once the page has drawn it, then clicked. */
bool clickWhenShown (Workflow& w, const juce::String& role, const juce::String& name)
{
    return w.user.waitFor (role, name) && w.user.click (role, name);
}

bool typeWhenShown (Workflow& w, const juce::String& role, const juce::String& name, const juce::String& text)
{
    return w.user.waitFor (role, name) && w.user.type (role, name, text);
}

bool addModule (Workflow& w, const juce::String& block, const juce::String& kind)
{
    return clickWhenShown (w, "button", "Add module to " + block) && clickWhenShown (w, "menuitem", kind);
}
} // namespace

TEST (FxDesignerPage, AChainBuiltByHandIsItsJsonAndComesBackWithTheSession)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow first;
    ASSERT_TRUE (first.startNewSession()) << first.app.output();

    // Two tracks fed by the same notes: a chord with a sharp start, so that EQ, compressor
    // and echo all leave their mark.
    const auto source = first.folder.getChildFile ("source.wav");
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "1", "-b", "24", source.getFullPathName(), "synth", "1.5",
                                                 "pluck", "220", "pluck", "330", "gain", "-3" })
                     .succeeded());
    const juce::StringArray tracks { "Audio 1", "Audio 2" };
    juce::Array<juce::File> files;
    for (const auto& name : tracks)
    {
        files.add (first.folder.getChildFile (name + ".wav"));
        ASSERT_TRUE (source.copyFileTo (files.getLast()));
    }
    ASSERT_TRUE (first.importByDialog (files, "Audio 1@0-1500 Audio 2@0-1500"));

    // Built by hand in the side panel: an EQ and a compressor in one block, a synced 1/8
    // delay in a second.
    ASSERT_TRUE (openDesignerOn (first, "Audio 1"));
    const auto designer = insertOn (first, "Audio 1");
    ASSERT_TRUE (first.user.click ("button", "Add block"));
    ASSERT_TRUE (addModule (first, "Block 1", "EQ")) << first.user.names ("menuitem");
    ASSERT_TRUE (typeWhenShown (first, "textbox", "Mid gain of EQ in Block 1", "6")) << first.user.names ("textbox");
    ASSERT_TRUE (typeWhenShown (first, "textbox", "Mid frequency of EQ in Block 1", "1000"));
    ASSERT_TRUE (addModule (first, "Block 1", "Compressor"));
    ASSERT_TRUE (typeWhenShown (first, "textbox", "Threshold of Compressor in Block 1", "-24"));
    ASSERT_TRUE (first.user.click ("button", "Add block"));
    ASSERT_TRUE (addModule (first, "Block 2", "Delay"));
    ASSERT_TRUE (clickWhenShown (first, "switch", "Sync of Delay in Block 2")) << first.user.names ("switch");
    ASSERT_TRUE (first.user.waitFor ("combobox", "Note of Delay in Block 2") && first.user.choose ("combobox", "Note of Delay in Block 2", "1/8"));

    const auto built = "Block 1: eq midGainDb=6 midFreqHz=1000, compressor thresholdDb=-24; Block 2: delay tempoSync=1 noteValue=1";
    const juce::StringArray keys { "midGainDb", "midFreqHz", "thresholdDb", "tempoSync", "noteValue" };
    ASSERT_TRUE (first.user.waitUntil ([&] { return chainSummary (chainOf (first, designer), keys) == built; }))
        << chainSummary (chainOf (first, designer), keys) << "; page says " << first.user.allText ("alert", "*");
    const auto chain = compactText (chainOf (first, designer));

    // "Copy chain", and that text applied to a designer on the second track.
    ASSERT_TRUE (first.user.click ("button", "Copy chain"));
    juce::String copied;
    ASSERT_TRUE (first.user.waitUntil ([&]
    {
        copied = first.app.callForValue ("clipboard.getText")["text"].toString();
        return copied.contains ("\"modules\"");
    })) << copied;
    const auto secondTrack = trackIdOf (first, "Audio 2");
    const auto created = first.app.callForValue ("inserts.create", json::object ({ { "trackId", secondTrack }, { "pluginType", fxDesignerType } }));
    const auto twin = created["insertId"].toString();
    ASSERT_TRUE (first.user.waitUntil ([&] { return insertOn (first, "Audio 2") == twin; })) << compactText (created);
    const auto applied = first.app.callForValue ("quillmoorFx.setChain", json::object ({ { "trackId", secondTrack }, { "insertId", twin }, { "chain", parsed (copied) } }));
    ASSERT_TRUE (applied.isArray()) << compactText (applied);
    EXPECT_EQ (compactText (applied), chain) << "the copied text is the chain the program runs";

    const auto handMade = renderOnly (first, "Audio 1", tracks, "hand-made.wav");
    const auto fromJson = renderOnly (first, "Audio 2", tracks, "from-json.wav");
    EXPECT_TRUE (handMade.hasIdenticalContentTo (fromJson)) << "the chain built by hand and its JSON sound different";
    EXPECT_FALSE (handMade.hasIdenticalContentTo (renderOnly (first, "none", tracks, "silent.wav"))) << "nothing was rendered";

    // A hand-written chain with an unknown kind: refused inside the dialog, nothing changed.
    ASSERT_TRUE (first.user.click ("button", "Edit as JSON"));
    ASSERT_TRUE (typeWhenShown (first, "textbox", "Chain as JSON", R"([{"name": "Wet", "modules": [{"type": "Reverbb", "params": {}}]}])"));
    ASSERT_TRUE (first.user.click ("button", "Apply"));
    ASSERT_TRUE (first.user.waitUntil ([&] { return first.user.allText ("dialog", "Edit as JSON").contains ("Unknown module type 'Reverbb'"); }))
        << first.user.allText ("dialog", "Edit as JSON");
    EXPECT_EQ (compactText (chainOf (first, designer)), chain);
    EXPECT_TRUE (renderOnly (first, "Audio 1", tracks, "after-refusal.wav").hasIdenticalContentTo (handMade));
    ASSERT_TRUE (first.user.click ("button", "Cancel"));
    EXPECT_TRUE (first.user.waitUntil ([&] { return ! first.user.exists ("dialog", "Edit as JSON"); }));

    // Saved, quit and opened again: the chain with its block ids, and the sound.
    const auto file = sessionsFolder().getChildFile ("designed/designed.qms");
    ASSERT_TRUE (first.menu ("File", "Save As*"));
    ASSERT_TRUE (typeWhenShown (first, "textbox", "Session name", "designed"));
    ASSERT_TRUE (first.user.click ("button", "Save"));
    ASSERT_TRUE (first.user.waitUntil ([&] { return file.existsAsFile() && ! first.user.exists ("textbox", "Session name"); }));
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    Workflow reopened;
    ASSERT_TRUE (reopened.app.waitForFrontendReady()) << reopened.app.output();
    ASSERT_TRUE (clickWhenShown (reopened, "button", "Open designed")) << reopened.user.names ("button");
    ASSERT_TRUE (reopened.user.waitFor ("application", "Timeline")) << reopened.user.allText ("alert", "*");
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return compactText (chainOf (reopened, designer)) == chain; }))
        << compactText (chainOf (reopened, designer)) << "\n" << chain;
    EXPECT_TRUE (reopened.app.renderEdit (reopened.folder.getChildFile ("reopened.wav"), 3.0).isEmpty());
    EXPECT_TRUE (reopened.folder.getChildFile ("reopened.wav").hasIdenticalContentTo (first.folder.getChildFile ("after-refusal.wav")))
        << "the reopened session sounds different";
}

namespace
{
/** The scripted generation service (app/tests/support/fx_generation_server.py). */
struct GenerationService
{
    juce::File log;
    ChildProcess server;
    int port = 0;

    explicit GenerationService (const juce::File& folder)
        : log (folder.getChildFile ("requests.jsonl")),
          server ({ quillmoor::testing::systemPython, script().getFullPathName(), "--log", log.getFullPathName() })
    {
        const auto line = server.readLine (quillmoor::testing::hangLimitMs);
        port = line.fromFirstOccurrenceOf ("port ", false, false).getIntValue();
        EXPECT_GT (port, 0) << server.errorOutput();
    }

    static juce::File script() { return sourceFolder().getChildFile ("app/tests/support/fx_generation_server.py"); }

    juce::String address (const juce::String& reply) const { return "http://127.0.0.1:" + juce::String (port) + "/" + reply; }

    /** The chain a reply of the script proposes. */
    static juce::var chainOf (const juce::String& reply)
    {
        const auto printed = runPython ({ script().getFullPathName(), "--chain", reply });
        EXPECT_TRUE (printed.succeeded()) << printed.errors;
        return parsed (printed.output);
    }
};

/** Sets the chat's service address through its dialog. */
bool setAddress (Workflow& w, const juce::String& address)
{
    return clickWhenShown (w, "button", "Service address") && typeWhenShown (w, "textbox", "Service address", address)
           && w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Service address"); });
}

/** Describes a sound in the chat and waits until the conversation has grown by a line that
    holds `expected`. */
::testing::AssertionResult describe (Workflow& w, const juce::String& text, const juce::String& expected)
{
    const auto before = w.user.text ("log", "Conversation");
    if (! w.user.type ("textbox", "Describe the sound", text) || ! w.user.click ("button", "Send"))
        return ::testing::AssertionFailure() << "could not send: " << w.user.attribute ("button", "Send", "data-tooltip");
    const bool answered = w.user.waitUntil ([&]
    {
        const auto now = w.user.text ("log", "Conversation");
        return now.length() > before.length() && now.substring (before.length()).contains (expected) && ! w.user.exists ("progressbar", "Waiting for the generation service");
    });
    if (! answered)
        return ::testing::AssertionFailure() << "the chat says: " << w.user.text ("log", "Conversation").substring (before.length());
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (FxDesignerPage, TheChatUsesOnlyValidChainsAndSurvivesEveryHostileReply)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    GenerationService service (w.folder);
    ASSERT_TRUE (w.importByDialog ({ w.sine ("Vocal.wav", 1.5, 330.0) }, "Vocal@0-1500"));
    ASSERT_TRUE (w.app.evaluate ("localStorage.setItem('fxDesigner.requestTimeoutMs', '3000'), true").has_value());
    ASSERT_TRUE (openDesignerOn (w, "Vocal"));
    const auto designer = insertOn (w, "Vocal");

    // No address yet: the chat says why it cannot be used. Plain http elsewhere is refused.
    EXPECT_EQ (w.user.attribute ("button", "Send", "aria-disabled"), "true");
    ASSERT_TRUE (clickWhenShown (w, "button", "Service address"));
    ASSERT_TRUE (typeWhenShown (w, "textbox", "Service address", "http://example.com/chain"));
    EXPECT_TRUE (w.user.allText ("dialog", "Service address").contains ("Use an https:// address (plain http only for this computer)"))
        << w.user.allText ("dialog", "Service address");
    ASSERT_TRUE (w.user.click ("button", "Cancel"));

    // A valid reply: its text in the chat, its chain running as the program normalised it.
    ASSERT_TRUE (setAddress (w, service.address ("slapback")));
    ASSERT_TRUE (describe (w, "slapback on vocals", "Here is a slapback chain."));
    const auto proposed = GenerationService::chainOf ("slapback");
    const juce::StringArray keys { "midGainDb", "midFreqHz", "lowCutHz", "timeMs", "feedback", "mix" };
    ASSERT_TRUE (w.user.waitUntil ([&] { return chainSummary (chainOf (w, designer), keys) == chainSummary (proposed, keys); }))
        << chainSummary (chainOf (w, designer), keys);
    EXPECT_EQ (chainOf (w, designer)[0]["id"].toString(), proposed[0]["id"].toString());
    const auto request = parsed (juce::StringArray::fromLines (service.log.loadFileAsString().trim())[0]);
    const auto sent = parsed (request["body"].toString());
    EXPECT_EQ (compactText (sent["messages"]), R"([{"role":"user","content":"slapback on vocals"}])");
    EXPECT_EQ (compactText (sent["limits"]), R"({"blocks":16,"modulesPerBlock":8})");

    // A ratio of 50 is applied as 20, and the chat lists it.
    ASSERT_TRUE (setAddress (w, service.address ("ratio50")));
    ASSERT_TRUE (describe (w, "squash it", juce::String (juce::CharPointer_UTF8 ("ratio 50 \u2192 20"))));
    ASSERT_TRUE (w.user.waitUntil ([&] { return chainSummary (chainOf (w, designer), { "ratio" }) == "Squash: compressor ratio=20"; }))
        << chainSummary (chainOf (w, designer), { "ratio" });
    const auto kept = compactText (chainOf (w, designer));
    const auto keptRender = w.folder.getChildFile ("kept.wav");
    ASSERT_EQ (w.app.renderEdit (keptRender, 2.0), "");

    // Each hostile reply: a clear line in the chat, the chain as it was, the program alive.
    const std::vector<std::pair<juce::String, juce::String>> hostile {
        { "malformed", "not valid JSON" },
        { "huge", "larger than 256 KiB" },
        { "blocks17", "Chain contains too many blocks" },
        { "gain", "Unknown module type 'Gain'" },
        { "infinite", "must be finite" },
        { "deep", "nested too deeply" },
        { "error500", "HTTP 500" },
        { "html", "text/html" },
        { "silent", "did not answer within 3 s" },
    };
    for (const auto& [reply, line] : hostile)
    {
        SCOPED_TRACE (reply.toStdString());
        ASSERT_TRUE (setAddress (w, service.address (reply)));
        ASSERT_TRUE (describe (w, "make it " + reply, line));
        EXPECT_EQ (compactText (chainOf (w, designer)), kept);
        const auto afterRender = w.folder.getChildFile ("after-" + reply + ".wav");
        ASSERT_EQ (w.app.renderEdit (afterRender, 2.0), "");
        EXPECT_TRUE (afterRender.hasIdenticalContentTo (keptRender)) << "the refused reply changed the sound";
    }

    // The conversation is kept with the insert, and comes back when the panel opens again.
    const auto stored = w.app.callForValue ("quillmoorFx.getChat", json::object ({ { "insertId", designer } }));
    EXPECT_TRUE (compactText (stored).contains ("slapback on vocals")) << compactText (stored);
    const auto conversation = w.user.text ("log", "Conversation");
    ASSERT_TRUE (w.user.click ("button", "Close FX Designer on Vocal"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("region", "FX Designer on Vocal"); }));
    ASSERT_TRUE (w.user.click ("button", "FX Designer on Vocal"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.exists ("region", "FX Designer on Vocal") && w.user.text ("log", "Conversation") == conversation; }))
        << w.user.text ("log", "Conversation");
    EXPECT_TRUE (w.user.exists ("group", "Squash"));
}

TEST (FxDesignerPage, ANewUserReachesEveryControlByTabSeesTheMetersMoveWhilePlayingAndFindsTheChainInItsWindow)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    audioengine::testing::PrivateJackServer server;
    if (server.pid <= 0 || ! server.isUp())
        GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

    Workflow w ({ "--driver", "JACK" }, { { "JACK_DEFAULT_SERVER", server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.openSystemAudio()) << w.app.output();
    ASSERT_TRUE (w.importByDialog ({ w.sine ("Lead.wav", 20.0, 440.0) }, "Lead@0-20000"));
    ASSERT_TRUE (openDesignerOn (w, "Lead"));

    // Before any chain: the toolbar and the chat.
    EXPECT_EQ (unreachableOrUnnamed (w, "FX Designer on Lead"), "");

    // A compressor well below the tone's level, and an EQ after it.
    ASSERT_TRUE (w.user.click ("button", "Add block"));
    ASSERT_TRUE (addModule (w, "Block 1", "Compressor"));
    ASSERT_TRUE (typeWhenShown (w, "textbox", "Threshold of Compressor in Block 1", "-40"));
    ASSERT_TRUE (addModule (w, "Block 1", "EQ"));
    ASSERT_TRUE (w.user.waitFor ("listitem", "EQ in Block 1"));
    EXPECT_EQ (unreachableOrUnnamed (w, "FX Designer on Lead"), "") << "with a block of two modules";
    EXPECT_FALSE (w.user.exists ("meter", "Output peak of EQ in Block 1")) << "the program measures dynamics modules only";

    // Playing on JACK's dummy back end: the compressor's gain reduction and peaks.
    ASSERT_TRUE (w.user.click ("button", "Play"));
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        return meterReading (w, "Gain reduction of Compressor in Block 1") > 3.0 && meterReading (w, "Output peak of Compressor in Block 1") > -40.0
               && meterReading (w, "Input peak of Compressor in Block 1") > -12.0;
    })) << compactText (w.app.pushesOf ("insertTelemetry").getLast()) << "\ngain reduction " << w.user.attribute ("meter", "Gain reduction of Compressor in Block 1", "aria-valuetext") << ", output peak "
        << w.user.attribute ("meter", "Output peak of Compressor in Block 1", "aria-valuetext");
    ASSERT_TRUE (w.user.click ("button", "Stop"));

    // The insert's editor window shows the same designer with the same chain.
    const auto designer = insertOn (w, "Lead");
    ASSERT_TRUE (w.user.click ("button", "Edit FX Designer on Lead"));
    const auto script = R"((function () {
  const region = document.querySelector('[role=region]');
  const blocks = Array.from(document.querySelectorAll('[role=group]')).map(function (g) { return g.getAttribute('aria-label'); });
  return region ? region.getAttribute('aria-label') + ': ' + blocks.join(', ') : '';
})())";
    juce::String shown;
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto answer = w.app.evaluateInWindow (designer, script, 10000);
        shown = answer.has_value() ? answer->toString() : w.app.lastEvaluationError();
        return shown == "FX Designer on Lead: Block 1";
    })) << shown;
}
