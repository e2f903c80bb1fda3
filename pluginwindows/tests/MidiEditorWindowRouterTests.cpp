// The detached MIDI editor's protocol between the main page, the editor window's page and
// the tool windows' pages, against a host that records what it is asked to do.
#include "pluginwindows/MidiEditorWindowRouter.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

namespace midiroutertests
{
using namespace quillmoor::midieditorwindow;
namespace json = quillmoor::json;

// Takes just the value out of the parse result, so the literals given here have to be valid JSON.
juce::var parsed (const char* text)
{
    return json::parse (text).value;
}

// One line of text per value. Comparing texts makes the order of the properties and the type of
// each value part of what is expected: 1 is not true, and a missing property is not null.
juce::String compact (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

// Stands in for the real windows: it writes each request into one list, so that a test checks the
// order of the calls along with their contents. It never calls back into the router; a test that
// needs a window to close by itself tells the router so directly.
class RecordingHost final : public MidiEditorWindowHost
{
public:
    // What openWindow answers. The attempt is recorded even when the answer is false.
    bool canOpen = true;
    bool active = false;
    juce::StringArray calls;

    bool openWindow (const juce::String& route, const juce::String& title, std::optional<juce::Rectangle<int>> bounds, bool focus) override
    {
        // "centred" stands for bounds the router did not pass on. An empty title leaves its space
        // behind, hence the double space in "open a  centred" and the trailing one in "retarget c
        // ".
        calls.add ("open " + route + " " + title + " " + (bounds ? bounds->toString() : juce::String ("centred")) + (focus ? " focus" : ""));
        return canOpen;
    }
    void retargetWindow (const juce::String& route, const juce::String& title, bool focus) override
    {
        calls.add ("retarget " + route + " " + title + (focus ? " focus" : ""));
    }
    void closeWindow() override { calls.add ("close"); }
    void emitToWindow (const juce::String& event, const juce::var& data) override { calls.add ("emit " + event + " " + compact (data)); }
    void revealWindow (bool focus) override { calls.add (focus ? "reveal focus" : "reveal"); }
    void beginDrag() override { calls.add ("drag"); }
    void beginResize (const juce::String& direction) override { calls.add ("resize " + direction); }
    void setKeepOnTop (bool keep) override { calls.add (keep ? "keepOnTop true" : "keepOnTop false"); }
    // A question rather than a request, so it is not recorded, and tests need not count how often
    // the router asks.
    bool isWindowActive() const override { return active; }
    void openToolWindow (const juce::String& tool, const juce::String& context) override { calls.add ("openTool " + tool + " " + context); }
    void closeToolWindow (const juce::String& tool) override { calls.add ("closeTool " + tool); }
    void emitToToolWindow (const juce::String& tool, const juce::String& event, const juce::var& data) override
    {
        calls.add ("emitTool " + tool + " " + event + " " + compact (data));
    }
    void revealToolWindow (const juce::String& tool) override { calls.add ("revealTool " + tool); }
    void beginToolWindowDrag (const juce::String& tool) override { calls.add ("dragTool " + tool); }
    void beginToolWindowResize (const juce::String& tool, const juce::String&) override { calls.add ("resizeTool " + tool); }
};

// One router with its host and the list of events pushed to the main page. Both stand before the
// router, which keeps a pointer to the one and a callback that writes to the other. The helpers
// main, window and tool each speak for one kind of page and return the reply as text.
struct Fixture
{
    RecordingHost host;
    juce::StringArray pushes;
    MidiEditorWindowRouter router { &host, [this] (const juce::String& event, const juce::var& data) { pushes.add (event + " " + compact (data)); } };

    juce::String main (const juce::String& method, const char* params = "{}") { return compact (router.handleMainCommand (method, parsed (params))); }
    // By default the editor's page names track "a", which is in scope once openOnA has run.
    juce::String window (const juce::String& method, const char* params = R"({"trackId":"a"})")
    {
        return compact (router.handleWindowCommand (method, parsed (params)));
    }
    juce::String tool (const juce::String& kind, const juce::String& method, const char* params = "{}")
    {
        return compact (router.handleToolCommand (kind, method, parsed (params)));
    }
    // The track list is untidy on purpose: out of order, with an empty id and a duplicate. The
    // router makes ["a","b"] of it, with the window's own track first.
    void openOnA() { main ("midiEditor.openWindow", R"({"trackId":"a","trackIds":["b","","a","b"],"title":"Keys","focus":true})"); }
};

// Builds the reply in the order the router uses, code before message, since replies are compared
// as text.
juce::String errorOf (const char* code, const juce::String& message)
{
    return compact (json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } }));
}

TEST (MidiEditorWindowRouter, MainPageCommandsAnswerAndRefuseAsTheyShould)
{
    struct Case
    {
        const char* method;
        const char* params;
        juce::String reply;
    };
    // None of these commands needs an open window to get an answer. Closing succeeds although
    // there is nothing to close, and a context without a window is not an error but simply not
    // delivered. The number 1 is not accepted as true, and the editor window's own commands are
    // refused here.
    const Case closed[] = {
        { "midiEditor.getWindowState", "{}", R"({"open":false})" },
        { "midiEditor.closeWindow", "{}", "true" },
        { "midiEditor.openWindow", R"({"title":"Keys"})", errorOf ("VALIDATION", "trackId is required") },
        { "midiEditor.setKeepOnTop", R"({"keepOnTop":1})", errorOf ("VALIDATION", "keepOnTop must be true or false") },
        { "midiEditor.setWindowContext", R"({"trackId":"a","context":{"v":1}})", R"({"delivered":false})" },
        { "midiEditor.frobnicate", "{}", errorOf ("UNSUPPORTED", "Unknown MIDI editor command: midiEditor.frobnicate") },
        { "midiEditorWindow.ready", R"({"trackId":"a"})", errorOf ("UNSUPPORTED", "This command is only available from the MIDI editor window.") },
    };
    Fixture f;
    for (const auto& c : closed)
        EXPECT_EQ (f.main (c.method, c.params), c.reply) << c.method;
    EXPECT_TRUE (f.pushes.isEmpty()) << "closing a closed window says nothing";
    // The accepted commands cause no host call either, so a closed router leaves the host alone.
    EXPECT_TRUE (f.host.calls.isEmpty());
}

TEST (MidiEditorWindowRouter, OpeningKeepsTheTrackSetAndReadsBoundsOnlyWhenAllFourAreNumbers)
{
    struct Case
    {
        const char* params;
        const char* hostCall;
    };
    // Bounds are rounded to whole pixels: 10.6 becomes 11 and 500.4 becomes 500. A single "10"
    // given as text discards all four, as does an array in place of the object, but the window
    // still opens, centred.
    const Case cases[] = {
        { R"({"trackId":"a"})", "open a  centred" },
        { R"({"trackId":"a","title":"Keys","bounds":{"x":10.6,"y":20,"width":700,"height":500.4}})", "open a Keys 11 20 700 500" },
        { R"({"trackId":"a","bounds":{"x":"10","y":20,"width":700,"height":500}})", "open a  centred" },
        { R"({"trackId":"a","bounds":[1,2,3,4],"focus":true})", "open a  centred focus" },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each case, since a second open on the same router would be recorded as
        // a retarget.
        Fixture f;
        EXPECT_EQ (f.main ("midiEditor.openWindow", c.params), R"({"opened":true,"trackId":"a"})");
        EXPECT_EQ (f.host.calls.joinIntoString ("|"), c.hostCall) << c.params;
    }

    Fixture f;
    f.openOnA();
    EXPECT_EQ (f.main ("midiEditor.getWindowState"), R"({"open":true,"trackId":"a","trackIds":["a","b"],"frontmost":false})");
    // The new track set replaces the old one and is not merged with it, so "a" and "b" are gone.
    f.main ("midiEditor.openWindow", R"({"trackId":"c"})");
    EXPECT_EQ (f.main ("midiEditor.getWindowState"), R"({"open":true,"trackId":"c","frontmost":false})") << "one id: no list";
    EXPECT_EQ (f.host.calls[1], "retarget c ") << "a second open retargets the window, never a new one";
}

TEST (MidiEditorWindowRouter, AWindowThatCannotBeMadeLeavesTheRouterClosed)
{
    Fixture f;
    // The router learns of the failure from openWindow's answer alone. Afterwards it has to look
    // as if nobody had asked: not open, and with no tracks in scope.
    f.host.canOpen = false;
    EXPECT_EQ (f.main ("midiEditor.openWindow", R"({"trackId":"a"})"), R"({"opened":false,"trackId":"a"})");
    EXPECT_EQ (f.main ("midiEditor.getWindowState"), R"({"open":false})");
    EXPECT_FALSE (f.router.isOpen());
    EXPECT_TRUE (f.router.getTrackIds().isEmpty()) << "the source gates give the window's page no tracks";
}

TEST (MidiEditorWindowRouter, KeepOnTopOutlivesTheWindowAndIsPassedOnOnlyWhenItChanges)
{
    Fixture f;
    // Works without a window: the host is told at once and the value waits for the next open.
    EXPECT_EQ (f.main ("midiEditor.setKeepOnTop", R"({"keepOnTop":true})"), R"({"keepOnTop":true})");
    // The flag is already true, so the host hears nothing new about it.
    f.main ("midiEditor.openWindow", R"({"trackId":"a","keepOnTop":true})");
    // Here a 1 is ignored and the flag stays as it is, unlike in setKeepOnTop, which answers the
    // same value with an error.
    f.main ("midiEditor.openWindow", R"({"trackId":"a","keepOnTop":1})");
    // The host still says that the window is not active, so "frontmost" is true here because of
    // the flag.
    EXPECT_EQ (f.main ("midiEditor.getWindowState"), R"({"open":true,"trackId":"a","frontmost":true})");
    f.main ("midiEditor.closeWindow");
    EXPECT_TRUE (f.router.getKeepOnTop());
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), "keepOnTop true|open a  centred|retarget a |close");
}

TEST (MidiEditorWindowRouter, TheContextGoesToTheEditorAndEveryOpenToolAndARetargetToAnotherTrackDropsIt)
{
    Fixture f;
    f.openOnA();
    // Without a context the property is still there, as null.
    EXPECT_EQ (f.window ("midiEditorWindow.getContext"), R"({"context":null})");
    EXPECT_EQ (f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventList","params":{"page":2}})"), "true");
    f.host.calls.clear();

    // Track "b" belongs to the window, but a context is accepted for the primary track alone.
    EXPECT_EQ (f.main ("midiEditor.setWindowContext", R"({"trackId":"b","context":{"v":1}})"), R"({"delivered":false})") << "a secondary id";
    EXPECT_EQ (f.main ("midiEditor.setWindowContext", R"({"trackId":"a","context":{"v":1}})"), R"({"delivered":true})");
    // The editor gets the context first, then the open tool. The refused one for "b" left no
    // trace.
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), R"(emit midiEditorContext {"v":1}|emitTool eventList midiEditorContext {"v":1})");
    EXPECT_EQ (f.window ("midiEditorWindow.getContext"), R"({"context":{"v":1}})");
    // A tool's page can fetch everything it needs in one reply: the latest context and the params
    // it was opened with.
    EXPECT_EQ (f.tool ("eventList", "midiToolWindow.getState"), R"({"context":{"v":1},"params":{"page":2}})");

    // What counts is the primary track: the list changes here, but "a" stays, and so does the
    // context.
    f.main ("midiEditor.openWindow", R"({"trackId":"a","trackIds":["b"]})");
    EXPECT_EQ (f.window ("midiEditorWindow.getContext"), R"({"context":{"v":1}})") << "the same track keeps its context";
    f.main ("midiEditor.openWindow", R"({"trackId":"c"})");
    // The call has to name "c", because after the retarget "a" is out of scope and would get an
    // error instead.
    EXPECT_EQ (f.window ("midiEditorWindow.getContext", R"({"trackId":"c"})"), R"({"context":null})");
}

TEST (MidiEditorWindowRouter, ThePublisherTurnsEachDeliveryIntoAFreshReference)
{
    RecordingHost host;
    int sequence = 0;
    // The third argument replaces a context with whatever it returns, here a counted name. The
    // emit below takes "snapshot-1" and the later getContext "snapshot-2", so the result is made
    // anew for each delivery and not kept. The main page's callback is left empty.
    MidiEditorWindowRouter router (&host, {}, [&] (const juce::var&) { return juce::var ("snapshot-" + juce::String (++sequence)); });
    router.handleMainCommand ("midiEditor.openWindow", parsed (R"({"trackId":"a"})"));
    router.handleMainCommand ("midiEditor.setWindowContext", parsed (R"({"trackId":"a","context":{"v":1}})"));
    EXPECT_EQ (host.calls.joinIntoString ("|"), R"(open a  centred|emit midiEditorContext "snapshot-1")");
    EXPECT_EQ (compact (router.handleWindowCommand ("midiEditorWindow.getContext", parsed (R"({"trackId":"a"})"))), R"({"context":"snapshot-2"})");
}

TEST (MidiEditorWindowRouter, TheEditorPageIsHeldToItsTracksAndItsOwnCommands)
{
    struct Case
    {
        const char* method;
        const char* params;
        juce::String reply;
    };
    const auto outOfScope = errorOf ("VALIDATION", "trackId must name the MIDI editor window's own track");
    const auto refused = errorOf ("UNSUPPORTED", "This command is not available from the MIDI editor window.");
    // A missing track id is refused just like a foreign one, while the secondary track "b" is good
    // enough for ready. Closing a tool that is not open answers true without a call to the host.
    const Case cases[] = {
        { "midiEditorWindow.ready", R"({})", outOfScope },
        { "midiEditorWindow.ready", R"({"trackId":"z"})", outOfScope },
        { "midiEditor.openWindow", R"({"trackId":"a"})", refused },
        { "midiEditorWindow.frobnicate", R"({"trackId":"a"})", refused },
        { "midiEditorWindow.openTool", R"({"trackId":"a","tool":"piano"})", errorOf ("VALIDATION", "Unknown MIDI tool window: piano") },
        { "midiEditorWindow.closeTool", R"({"trackId":"a","tool":"eventList"})", "true" },
        { "midiEditorWindow.ready", R"({"trackId":"b"})", "true" },
        { "midiEditorWindow.beginDrag", R"({"trackId":"a"})", "true" },
        { "midiEditorWindow.beginResize", R"({"trackId":"a","direction":"e"})", "true" },
    };
    Fixture closed;
    EXPECT_EQ (closed.window ("midiEditorWindow.ready"), outOfScope) << "nothing is in scope while closed";

    Fixture f;
    f.openOnA();
    // Drops the open recorded by the setup, so the list below holds only what the cases caused.
    f.host.calls.clear();
    for (const auto& c : cases)
        EXPECT_EQ (f.window (c.method, c.params), c.reply) << c.method << " " << c.params;
    // Just the last three cases reach the host. Neither a refusal nor the close of a tool that is
    // not open gets that far.
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), "reveal focus|drag|resize e");
}

TEST (MidiEditorWindowRouter, RequestsAndKeysFromEveryWindowReachTheMainPageUnderThePrimaryTrack)
{
    Fixture f;
    f.openOnA();
    f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventOperations"})");
    // Sent under "b", but pushed under "a": the main page knows the window by its primary track.
    // The request itself is passed on unchanged.
    EXPECT_EQ (f.window ("midiEditorWindow.request", R"({"trackId":"b","request":{"kind":"edit","op":"upsertNotes"}})"), "true");
    EXPECT_EQ (f.window ("midiEditorWindow.forwardKey", R"({"trackId":"a","key":{"key":" "}})"), "true");
    EXPECT_EQ (f.tool ("eventOperations", "midiToolWindow.request", R"({"trackId":"b","request":{"kind":"keepOnTop","keep":true}})"), "true");
    // A tool's page is held to the editor's tracks as well. This key is refused and does not
    // appear among the pushes below.
    EXPECT_EQ (f.tool ("eventOperations", "midiToolWindow.forwardKey", R"({"trackId":"z","key":{}})"),
               errorOf ("VALIDATION", "trackId must name the MIDI editor window's own track"));
    // The line breaks inside the literal are part of the expected text, as they match the
    // separator used for joining.
    EXPECT_EQ (f.pushes.joinIntoString ("\n"), juce::String (R"(midiEditorWindowEvent {"kind":"request","trackId":"a","request":{"kind":"edit","op":"upsertNotes"}}
midiEditorWindowEvent {"kind":"key","trackId":"a","key":{"key":" "}}
midiEditorWindowEvent {"kind":"request","trackId":"a","request":{"kind":"keepOnTop","keep":true}})"));
}

TEST (MidiEditorWindowRouter, ToolWindowsOpenOnceAnswerOnlyWhileOpenAndTellTheEditorWhenTheyClose)
{
    Fixture f;
    // Refused by the tool's state, not by the command, which is a valid one for a tool's page.
    EXPECT_EQ (f.tool ("eventList", "midiToolWindow.getState"), errorOf ("VALIDATION", "The MIDI tool window is not open."));
    f.openOnA();
    f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventList","params":{"page":1}})");
    // Opening a tool that is already open adds no second entry. Its page is sent the new params
    // and the host is asked to open it again. Params that are not an object become {}, and the
    // earlier {"page":1} is not kept.
    f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventList","params":"no object"})");
    EXPECT_EQ (f.router.getOpenTools().joinIntoString (","), "eventList");
    EXPECT_EQ (f.tool ("eventList", "midiToolWindow.getState"), R"({"context":null,"params":{}})");
    EXPECT_EQ (f.tool ("eventList", "midiEditor.openWindow"), errorOf ("UNSUPPORTED", "This command is not available from a MIDI tool window."));
    EXPECT_EQ (f.tool ("eventOperations", "midiToolWindow.ready"), errorOf ("VALIDATION", "The MIDI tool window is not open."));
    // Goes to the editor window and not to the main page, wrapped together with the name of the
    // tool it came from.
    EXPECT_EQ (f.tool ("eventList", "midiToolWindow.toEditor", R"({"message":{"kind":"selection","keys":["n1"]}})"), "true");
    EXPECT_EQ (f.tool ("eventList", "midiToolWindow.close"), "true");
    // For the second open the page gets its state before the host is asked again. When a tool
    // closes, the host closes the window first and the editor is told afterwards.
    EXPECT_EQ (f.host.calls.joinIntoString ("\n"), juce::String (R"(open a Keys centred focus
openTool eventList a
emitTool eventList midiToolWindowState {"params":{}}
openTool eventList a
emit midiToolWindowEvent {"kind":"message","tool":"eventList","message":{"kind":"selection","keys":["n1"]}}
closeTool eventList
emit midiToolWindowEvent {"kind":"closed","tool":"eventList"})"));

    f.host.calls.clear();
    f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventOperations"})");
    // The window has gone by itself, so the host is not asked to close it, but the editor still
    // has to know. The repeated call finds the tool no longer open and does nothing.
    f.router.toolWindowClosed ("eventOperations");
    f.router.toolWindowClosed ("eventOperations");
    EXPECT_EQ (f.host.calls.joinIntoString ("|"), R"(openTool eventOperations a|emit midiToolWindowEvent {"kind":"closed","tool":"eventOperations"})");
}

TEST (MidiEditorWindowRouter, EveryWayOfClosingClosesTheToolsAndSaysClosedOnce)
{
    // The first three ask for the window to be closed; the last reports that it already is.
    enum class Way { mainPage, editorPage, router, windowItself };
    for (const auto way : { Way::mainPage, Way::editorPage, Way::router, Way::windowItself })
    {
        Fixture f;
        f.openOnA();
        f.window ("midiEditorWindow.openTool", R"({"trackId":"a","tool":"eventList"})");
        f.host.calls.clear();
        switch (way)
        {
            case Way::mainPage: f.main ("midiEditor.closeWindow"); break;
            case Way::editorPage: f.window ("midiEditorWindow.close"); break;
            case Way::router: f.router.closeAndNotify(); break;
            case Way::windowItself: f.router.windowClosed(); break;
        }
        // Late calls, such as a window reporting its own end after the router has closed it, must
        // add neither a host call nor a second "closed".
        f.router.closeAndNotify();
        f.router.windowClosed();
        // The tools go before the editor window. If the window closed by itself there is nothing
        // left to close but the tools.
        EXPECT_EQ (f.host.calls.joinIntoString ("|"), way == Way::windowItself ? "closeTool eventList" : "closeTool eventList|close");
        // The event still names the track, though the router is closed by the time the test reads
        // it.
        EXPECT_EQ (f.pushes.joinIntoString ("|"), R"(midiEditorWindowEvent {"kind":"closed","trackId":"a"})");
        EXPECT_FALSE (f.router.isOpen());
        EXPECT_TRUE (f.router.getOpenTools().isEmpty());
    }
}

TEST (MidiEditorWindowRouter, SettledBoundsReachTheMainPageOnlyWhileOpen)
{
    Fixture f;
    // Bounds that arrive while closed are dropped, not kept for later: opening afterwards pushes
    // nothing about them.
    f.router.windowBoundsChanged ({ 1, 2, 3, 4 });
    f.openOnA();
    f.router.windowBoundsChanged ({ 10, 20, 700, 500 });
    EXPECT_EQ (f.pushes.joinIntoString ("|"), R"(midiEditorWindowEvent {"kind":"bounds","trackId":"a","bounds":{"x":10,"y":20,"width":700,"height":500}})");
}
} // namespace midiroutertests
