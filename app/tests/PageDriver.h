#pragma once

#include "app/MainWindow.h"
#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor::testing
{
/** The web application's "open session" flow, sent to a main window request by request
    exactly as the page sends it. It reads a session document in the page's form (a ".qms"
    file: the native keys of tempo, tracks, buses, transport and inserts, plus the page's
    own "clips", "regions", "sends", "markers", "panDepthDb" and per-track
    "automationTrim") and:

        1. writes the whole document into "<fs.getAppSupportDir>/Hydration/hydrate-<uuid>.json"
           with "fs.beginAtomicWrite", "fs.appendAtomicWriteChunk" (base-64 chunks of at most
           "maxChunkBytes") and "fs.commitAtomicWrite";
        2. sends "session.hydrate" {"resourceFile"}: the native side rebuilds tempo,
           tracks, buses, routing, lanes and transport and answers once;
        3. restores what only the page keeps, with the ordinary commands: "clips.import",
           "regions.create" and "regions.createMidi",
           "sends.create", "sends.setBypass", "markers.add", "tracks.setAutomationTrim",
           "mix.setPanDepth";
        4. sends "session.hydrateFinalize" {"generation"} until the answer is not pending.

    Clip files are named relative to a media folder. Message thread; every wait runs the
    message loop and is bounded. */
class PageDriver
{
public:
    PageDriver (MainWindow& window, juce::var document, juce::File mediaFolder);

    /** A ".qms" file as the page reads it; void when it is missing or not a JSON object. */
    static juce::var readDocument (const juce::File& file);

    //==============================================================================
    /** The four steps in order. Answers the "session.hydrate" reply (void when a step
        failed before it); the finalize answers are in `lastFinalize()`. */
    juce::var open();

    /** Step 1. Answers the request file's full path; empty when a write was refused. */
    juce::String writeRequestFile();

    /** Step 2: "session.hydrate" {"resourceFile": path}; the reply's result. */
    juce::var hydrateFromFile (const juce::String& resourceFile);

    /** Step 3. Answers one line per command whose answer was an error, empty when the
        page's part was restored without one. */
    juce::StringArray restorePageState();

    /** Step 4: the last answer of "session.hydrateFinalize". */
    juce::var finalize();

    //==============================================================================
    /** One bridge request as the page sends it: the result (a snapshot reference read as
        the page reads it); void when no answer came within `timeoutMs`. */
    juce::var call (const juce::String& method, const juce::var& params = {}, int timeoutMs = quillmoor::testing::hangLimitMs);

    /** The generation the hydrate reply named (-1 before it). */
    int getHydrationGeneration() const noexcept { return hydrationGeneration; }

    const juce::var& lastFinalize() const noexcept { return finalizeReply; }

    /** Called with each request's method and result as it is answered (for a log). */
    std::function<void (const juce::String& method, const juce::var& result)> onAnswer;

private:
    juce::String writeIntoHydrationFolder (const juce::MemoryBlock& bytes);
    bool importClips (juce::StringArray& failures);
    void createRegions (juce::StringArray& failures);
    void restoreSends (juce::StringArray& failures);
    void restoreMarkers (juce::StringArray& failures);
    void restoreMixerSettings (juce::StringArray& failures);
    void expect (const juce::String& method, const juce::var& params, juce::StringArray& failures);

    MainWindow& window;
    juce::var document;
    juce::File media;
    int nextRequestId = 0;
    int hydrationGeneration = -1;
    juce::var finalizeReply;

    JUCE_DECLARE_NON_COPYABLE (PageDriver)
};
/** The page-driver mode of the harness program:

        qm_app_harness --page-driver <session.qms> <media folder>

    opens the session in a headless main window with a PageDriver and prints every answer
    ("answer <method> <result as JSON>") and every push ("push <event> <data as JSON>").
    Exits 0 when the session opened and was finalized. `argv[0]` is the program's name. */
int runPageDriver (int argc, char** argv);
} // namespace quillmoor::testing
