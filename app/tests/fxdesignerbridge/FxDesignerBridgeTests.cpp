// The FX Designer's "quillmoorFx." rows and its "chainJson" parameter through the headless
// main window's bridge, as the page sends them: replies, pushes, large requests written as
// files, and refusals that change nothing.
#include "app/tests/HeadlessWindow.h"
#include "app/tests/PageDriver.h"

#include "plugins/fxdesigner/BlockSchema.h"
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"
#include "services/tests/FileServiceTestSupport.h"

#include <iostream>
#include <sstream>

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// The delay time of 9000 ms lies above what the reader accepts and comes back as 5000, so a reply
// that merely echoed the request would be told apart from a normalised one.
const juce::String oneDelayBlock = R"([{"id": "echo", "name": "Echo", "modules": [{"type": "delay", "params": {"timeMs": 9000}}]}])";

juce::var jsonOf (const juce::String& text)
{
    return quillmoor::testing::parseJson (text);
}

// A window with one audio track, "1001", holding two inserts: "fx", the designer under test, and
// "eq", which exists but is no designer. The second lets the tests tell "wrong kind of insert"
// from "no such insert". The helpers send bridge calls and read back both the reply and what was
// pushed.
struct DesignerWindow : public quillmoor::testing::HeadlessWindow
{
    DesignerWindow()
    {
        window.getEngineManager().createNewEdit();
        call ("tracks.create", params ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
        addInsert ("QUILLMOOR_FX_DESIGNER", "fx");
        addInsert ("EQ", "eq");
        // Creating the track and inserts may push events of its own. Clearing them here lets a
        // test claim that `pushes` is empty, or that the last push came from its own call.
        pushes.clear();
    }

    // Creates an insert on track "1001", which must already exist, and runs the message loop until
    // the insert manager knows the id, since the reply alone does not show that the insert is
    // there. A timeout is reported with the plugin type but does not stop the test.
    void addInsert (const juce::String& type, const juce::String& id)
    {
        call ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", type }, { "insertId", id } }));
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return window.getInsertManager().getInsertById (id).isObject(); },
                                                             quillmoor::testing::hangLimitMs))
            << type;
    }

    // Holds only while "fx" is present as a designer, which the constructor sets up. The plugin is
    // looked up anew at each call.
    quillmoor::QuillmoorFxDesigner& designer()
    {
        return *dynamic_cast<quillmoor::QuillmoorFxDesigner*> (window.getInsertManager().findPluginById ("fx"));
    }

    juce::var fx (const juce::String& verb, const juce::var& requestParams)
    {
        return call ("quillmoorFx." + verb, requestParams);
    }

    juce::var chainOf (const juce::String& insertId) { return fx ("getChain", params ({ { "insertId", insertId } })); }

    /** The data of the last push of `event` since the pushes were cleared, as the page reads it. */
    juce::var pushed (const juce::String& event)
    {
        // Searches from the newest push backwards, so loops that push the same event for case
        // after case read their own push without clearing between them. With no match the result
        // is a void value, which fails the comparison in the caller.
        for (auto it = pushes.rbegin(); it != pushes.rend(); ++it)
            if (it->first == event)
                return resolved (it->second);
        return {};
    }

    /** A request written as a file and named in "bridge.dispatchResource", as the page sends
        what is too large for the bridge. */
    juce::var callThroughFile (const juce::String& method, const juce::var& requestParams)
    {
        // The hash is taken over this very string, so the text is built once and used for both
        // fields.
        const auto contents = quillmoor::json::toString (quillmoor::json::object ({ { "method", method }, { "params", requestParams } }),
                                                         quillmoor::json::Layout::compact);
        // First step of two: the reply's "resourceFile" names the written request, and the second
        // call passes that name on. The reply of the dispatched method is what the caller gets.
        const auto file = call ("bridge.writeRequestResource",
                                params ({ { "contents", contents }, { "sha256", quillmoor::services::testing::sha256Of (contents) } }))["resourceFile"];
        EXPECT_TRUE (file.toString().isNotEmpty());
        return call ("bridge.dispatchResource", params ({ { "resourceFile", file } }));
    }
};

/** What std::cout receives while it lives. */
struct CapturedOutput
{
    std::ostringstream text;
    // Swaps the buffer on construction and keeps the old one. `text` must be declared before this
    // member, because its buffer is used in the initialiser.
    std::streambuf* previous = std::cout.rdbuf (text.rdbuf());
    // The destructor body runs before the members are destroyed, so std::cout has its old buffer
    // back before `text` goes away.
    ~CapturedOutput() { std::cout.rdbuf (previous); }
};

TEST (FxDesignerBridge, ANewDesignerHasAnEmptyChainAndChat)
{
    DesignerWindow w;
    EXPECT_EQ (compact (w.chainOf ("fx")), "[]");
    EXPECT_EQ (compact (w.fx ("getChat", params ({ { "insertId", "fx" } }))), "[]");
    EXPECT_TRUE (w.pushes.empty()) << "reads push nothing";
}

TEST (FxDesignerBridge, AChainIsAppliedNormalisedPushedAndReadBack)
{
    DesignerWindow w;
    const auto reply = w.fx ("setChain", params ({ { "trackId", "1001" }, { "insertId", "fx" }, { "chain", jsonOf (oneDelayBlock) } }));

    // The expected chain comes from calling the reader directly on the same text. Both sides are
    // parsed and written compactly, so layout differences cannot fail the comparison.
    const auto expected = quillmoor::parseChain (oneDelayBlock);
    EXPECT_EQ (compact (reply), compact (jsonOf (quillmoor::chainToJson (expected.blocks)))) << "the normalised chain";
    EXPECT_EQ (static_cast<double> (reply[0]["modules"][0]["params"]["timeMs"]), 5000.0);

    const auto push = w.pushed ("quillmoorFxChain");
    // The request named the track as the text "1001"; the push must carry it as a number.
    EXPECT_TRUE (push["trackId"].isInt() || push["trackId"].isInt64()) << compact (push);
    EXPECT_EQ (compact (push), R"({"trackId":1001,"insertId":"fx","chain":)" + compact (reply) + "}");

    EXPECT_EQ (compact (w.chainOf ("fx")), compact (reply));
    // The state holds the chain as JSON text rather than as a value, hence the parse before
    // comparing.
    EXPECT_EQ (compact (jsonOf (w.designer().state["chainJson"].toString())), compact (reply)) << "the state saves what plays";
}

TEST (FxDesignerBridge, ARefusedChainIsPushedAndChangesNothing)
{
    DesignerWindow w;
    w.fx ("setChain", params ({ { "trackId", "1001" }, { "insertId", "fx" }, { "chain", jsonOf (oneDelayBlock) } }));
    const auto before = compact (w.chainOf ("fx"));
    w.pushes.clear();

    // `chain` is a var so that a case can hold an array, a plain text or nothing at all.
    struct Case
    {
        juce::String insertId;
        juce::var chain;
        const char* expected;
    };

    // Module types are case sensitive: "Gain" is refused where "gain" is accepted. The text "[]"
    // is refused as well, because setChain wants an array value, not JSON text. "eq" and "nope"
    // get the same answer, though only "eq" exists.
    const Case cases[] {
        { "fx", jsonOf (R"([{"modules": [{"type": "Gain", "params": {}}]}])"), R"({"ok":false,"error":"Unknown module type 'Gain'"})" },
        { "fx", "[]", R"({"ok":false,"error":"Chain must be a JSON array of blocks"})" },
        { "fx", {}, R"({"ok":false,"error":"Chain must be a JSON array of blocks"})" },
        { "eq", jsonOf (oneDelayBlock), R"({"ok":false,"error":"FX Designer insert not found"})" },
        { "nope", jsonOf (oneDelayBlock), R"({"ok":false,"error":"FX Designer insert not found"})" },
    };

    for (const auto& c : cases)
    {
        // Track 7 was never created and "fx" sits on 1001, yet the push says 7: the track number
        // is taken from the request, not looked up from the insert. The error object takes the
        // place of the chain in the push.
        const auto reply = w.fx ("setChain", params ({ { "trackId", "7" }, { "insertId", c.insertId }, { "chain", c.chain } }));
        EXPECT_EQ (compact (reply), c.expected) << c.insertId;
        EXPECT_EQ (compact (w.pushed ("quillmoorFxChain")), R"({"trackId":7,"insertId":")" + c.insertId + R"(","chain":)" + c.expected + "}")
            << "pushed in every case";
    }

    EXPECT_EQ (compact (w.chainOf ("fx")), before);

    // Reads of an insert that is no FX Designer.
    for (const auto* id : { "eq", "nope", "" })
    {
        EXPECT_EQ (compact (w.chainOf (id)), "[]") << id;
        EXPECT_EQ (compact (w.fx ("getChat", params ({ { "insertId", id } }))), "[]") << id;
    }
}

TEST (FxDesignerBridge, TheChatIsStoredAsGivenAndPushedWithTheTrackNumber)
{
    DesignerWindow w;
    const auto messages = jsonOf (R"([{"role": "user", "content": "slapback on vocals"}, {"role": "assistant", "content": "Here: \u00e9 \"ok\""}])");

    struct Case
    {
        juce::var trackId;
        juce::String insertId;
        bool stored;
        const char* pushedTrackId;
    };

    // A text track id is read as its leading integer: "12" gives 12, "-3x" gives -3, and "abc" or
    // an empty text gives 0. A number passes through as it is. The last two cases are not stored,
    // as neither names a designer, but are still pushed.
    const Case cases[] {
        { "12", "fx", true, "12" },   { "abc", "fx", true, "0" },   { "-3x", "fx", true, "-3" },
        { 1001, "fx", true, "1001" }, { "1001", "eq", false, "1001" }, { "", "nope", false, "0" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (w.fx ("setChat", params ({ { "trackId", c.trackId }, { "insertId", c.insertId }, { "messages", messages } })), juce::var (c.stored))
            << c.insertId;
        EXPECT_EQ (compact (w.pushed ("quillmoorFxChat")),
                   juce::String (R"({"trackId":)") + c.pushedTrackId + R"(,"insertId":")" + c.insertId + R"(","messages":)" + compact (messages) + "}")
            << compact (c.trackId);
    }

    EXPECT_EQ (compact (w.fx ("getChat", params ({ { "insertId", "fx" } }))), compact (messages));
    // An unknown verb is answered with a plain text starting "error: ", not with an object holding
    // "ok": false.
    EXPECT_EQ (w.fx ("nope", params ({ { "insertId", "fx" } })), juce::var ("error: unknown quillmoorFx method: quillmoorFx.nope"));
}

TEST (FxDesignerBridge, LargeChainsAndChatsArriveAsFilesAndAnOversizedChatIsRefused)
{
    DesignerWindow w;

    // A chain of 300 KB: its blocks carry notes the reader passes over.
    auto chain = jsonOf (R"([{"id": "a", "notes": "", "modules": [{"type": "gain", "params": {"gainDb": -6}}]},
                             {"id": "b", "notes": "", "modules": [{"type": "reverb", "params": {}}]}])");
    // Two blocks with 150,000 one-byte characters each make 300,000 bytes of notes, and the
    // surrounding JSON takes the total over the limit asserted below.
    for (auto& block : *chain.getArray())
        block.getDynamicObject()->setProperty ("notes", juce::String::repeatedString ("n", 150 * 1000));
    ASSERT_GT (quillmoor::json::toString (chain, quillmoor::json::Layout::compact).getNumBytesAsUTF8(), 300u * 1000u);

    const auto reply = w.callThroughFile ("quillmoorFx.setChain", params ({ { "trackId", "1001" }, { "insertId", "fx" }, { "chain", chain } }));
    ASSERT_TRUE (reply.isArray()) << compact (reply);
    EXPECT_EQ (reply.size(), 2);
    EXPECT_EQ (reply[1]["modules"][0]["type"].toString(), "reverb");
    EXPECT_EQ (compact (w.chainOf ("fx")), compact (reply));

    const auto chat = jsonOf (R"([{"role": "user", "content": "warm it up"}])");
    // A small chat is stored first, so that the refusal further down has something to leave
    // untouched.
    EXPECT_EQ (w.fx ("setChat", params ({ { "insertId", "fx" }, { "messages", chat } })), juce::var (true));

    // Over 4 MiB: refused, the previous chat kept and the refusal logged.
    juce::Array<juce::var> longChat;
    // 5 * 1024 * 1024 is 5,242,880 characters, above the 4 MiB limit of 4,194,304 bytes before any
    // JSON is added.
    longChat.add (quillmoor::json::object ({ { "role", "user" }, { "content", juce::String::repeatedString ("m", 5 * 1024 * 1024) } }));

    CapturedOutput output;
    EXPECT_EQ (w.callThroughFile ("quillmoorFx.setChat", params ({ { "trackId", "1001" }, { "insertId", "fx" }, { "messages", longChat } })),
               juce::var (false));
    EXPECT_TRUE (juce::String (output.text.str()).contains ("[FX Designer] chat of fx not stored: ")) << output.text.str();
    EXPECT_EQ (compact (w.fx ("getChat", params ({ { "insertId", "fx" } }))), compact (chat));
    // The refusal concerns storing only: the push still carries the full content, so what was
    // pushed and what getChat returns differ from here on.
    EXPECT_EQ (w.pushed ("quillmoorFxChat")["messages"][0]["content"].toString().length(), 5 * 1024 * 1024) << "pushed as given";
}

TEST (FxDesignerBridge, TheChainParameterGoesThroughTheReader)
{
    DesignerWindow w;
    w.fx ("setChain", params ({ { "trackId", "1001" }, { "insertId", "fx" }, { "chain", jsonOf (oneDelayBlock) } }));
    const auto before = compact (w.chainOf ("fx"));
    const auto savedBefore = w.designer().state["chainJson"].toString();
    const auto rackBefore = w.designer().getCurrentRack();

    // This path takes the chain as JSON text, unlike setChain, and answers a refusal with an
    // "error" object whose code is VALIDATION.
    const auto setChainParameter = [&w] (const juce::var& value)
    {
        return w.call ("inserts.setParameter", params ({ { "insertId", "fx" }, { "paramId", "chainJson" }, { "value", value } }));
    };

    // Refusals answer the reader's text and leave the chain, the saved text and the rack.
    const std::pair<juce::var, const char*> refusals[] {
        { R"([{"modules":[]}])", "Block must contain at least one module" },
        { juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40), "Chain is nested too deeply" },
        { 5, "Chain must be a JSON array of blocks" },
    };

    // One capture spans the whole loop and its text accumulates. The three error texts differ, so
    // each search can only be met by its own case.
    CapturedOutput output;

    for (const auto& [value, error] : refusals)
    {
        EXPECT_EQ (compact (setChainParameter (value)), R"({"error":{"code":"VALIDATION","message":")" + juce::String (error) + R"("}})");
        EXPECT_EQ (compact (w.chainOf ("fx")), before);
        EXPECT_EQ (w.designer().state["chainJson"].toString(), savedBefore);
        EXPECT_EQ (w.designer().getCurrentRack(), rackBefore);
        EXPECT_TRUE (juce::String (output.text.str()).contains ("[FX Designer] saved chain of fx not used: " + juce::String (error)))
            << "a session's saved chain comes back this way: " << output.text.str();
    }

    // A valid chain is live at once: the insert JSON answers, and the chain reads back.
    const auto answer = setChainParameter (R"([{"id": "g", "modules": [{"type": "gain", "params": {"gainDb": 3}}]}])");
    EXPECT_EQ (answer["id"].toString(), "fx") << compact (answer);
    EXPECT_EQ (answer["pluginType"].toString(), "QUILLMOOR_FX_DESIGNER");

    const auto chain = w.chainOf ("fx");
    // Stops the test here if the count is wrong, since the lines below index into the first block.
    ASSERT_EQ (chain.size(), 1) << compact (chain);
    EXPECT_EQ (chain[0]["id"].toString(), "g");
    EXPECT_EQ (static_cast<double> (chain[0]["modules"][0]["params"]["gainDb"]), 3.0);
    EXPECT_EQ (compact (jsonOf (w.designer().state["chainJson"].toString())), compact (chain));
}

TEST (FxDesignerBridge, ASessionBringsItsChainsBackAndOpensDryPastAHostileOne)
{
    // A bare window, without the usual track and inserts, because the session document brings its
    // own.
    quillmoor::testing::HeadlessWindow w;
    // This text is already normalised, with the delay at 5000, so reading it back on load should
    // change nothing.
    const auto saved = quillmoor::chainToJson (quillmoor::parseChain (oneDelayBlock).blocks);

    const auto insert = [] (const char* id, int slot, const juce::String& chainJson)
    {
        return quillmoor::json::object ({ { "id", id }, { "trackId", "1001" }, { "slotIndex", slot }, { "pluginType", "QUILLMOOR_FX_DESIGNER" },
                                          { "bypassed", false }, { "parameters", quillmoor::json::object ({ { "chainJson", chainJson } }) } });
    };
    const auto document = quillmoor::json::object ({
        { "format", "quillmoor-session" }, { "version", 1 }, { "name", "Chains" }, { "tempo", 120 },
        { "tracks", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "1001" }, { "type", "audio" }, { "name", "Audio 1" }, { "channelCount", 2 } }),
                                             quillmoor::json::object ({ { "id", "999" }, { "type", "master" } }) } },
        { "inserts", juce::Array<juce::var> { insert ("fx-saved", 0, saved), insert ("fx-hostile", 1, juce::String::repeatedString ("[", 100000)) } },
    });

    // Must be in place before the session opens, as the refusal is logged during loading.
    CapturedOutput output;
    const auto reply = quillmoor::testing::PageDriver (w.window, document, quillmoor::testing::makeTempFolder ("media")).open();
    // One refused chain does not fail the session: opening still reports success.
    EXPECT_TRUE (static_cast<bool> (reply["success"])) << compact (reply);
    EXPECT_TRUE (juce::String (output.text.str()).contains ("[FX Designer] saved chain of fx-hostile not used: Chain is nested too deeply"))
        << output.text.str();

    EXPECT_EQ (compact (w.call ("quillmoorFx.getChain", params ({ { "insertId", "fx-saved" } }))), compact (jsonOf (saved)))
        << "the same chain with the same block ids";
    EXPECT_EQ (compact (w.call ("quillmoorFx.getChain", params ({ { "insertId", "fx-hostile" } }))), "[]");

    auto* hostile = dynamic_cast<quillmoor::QuillmoorFxDesigner*> (w.window.getInsertManager().findPluginById ("fx-hostile"));
    ASSERT_NE (hostile, nullptr) << "the insert stays, passing its input through";
    // The refused text is not kept: the state reads "[]", in step with the empty chain that
    // getChain returns.
    EXPECT_EQ (hostile->state["chainJson"].toString(), "[]");
}
} // namespace
