#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor::hydration
{
/** One accepted "session.hydrate" request, from its start to its one reply.

    Shared: the main window holds the run it is restoring, and every hook of the run's
    stepped restore holds it too, so the record lives until the last of them lets go.
    Message thread only, except `externalStateRefs` and `projectFile`, which the insert
    state reads on the "QM Hydrate Read" worker see; both are set before the restore starts
    and never change afterwards. */
struct SessionHydrationRun
{
    /** The main window's hydration generation when the run started. */
    int generation = 0;

    /** The engine's edit generation right after the run's fresh Edit was made. */
    int editGeneration = 0;

    /** The document's "inserts" array; void until the plug-in phase starts. */
    juce::var inserts;

    /** Per saved insert, in order, a deep copy of its "externalStateRef" (void when absent). */
    juce::Array<juce::var> externalStateRefs;

    /** The project file when the plug-in phase started; empty when none is set. */
    juce::File projectFile;

    /** Rows and inserts that could not be restored, with one sentence each. */
    int failures = 0;
    juce::StringArray failureDetails;

    /** Milliseconds from the run's start to the start of its plug-in phase; 0 until then. */
    double pluginPhaseStartMs = 0;

    /** The plug-in label the page's loading dialog is taken to show; empty at start. */
    juce::String dialogLabel;

    /** The request's reply; called at most once, then emptied. */
    std::function<void (const juce::var&)> reply;

    /** Counts one failure of the load. */
    void fail (const juce::String& detail)
    {
        ++failures;
        failureDetails.add (detail);
    }

    /** Calls the reply once; later calls do nothing. */
    void answer (const juce::var& value)
    {
        if (auto r = std::exchange (reply, nullptr))
            r (value);
    }
};
} // namespace quillmoor::hydration
