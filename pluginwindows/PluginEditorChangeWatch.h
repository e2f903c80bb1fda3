#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>

namespace quillmoor
{
/** Tells changes a user made in a plug-in's own editor from changes the host made: it
    keeps a reading of each attached editor's plug-in and classifies each later one.

    A reading that differs from the last, with editor activity in the last 2000 ms, is the
    editor's change (the session is then edited); inside a host window (the 1500 ms after
    a parameter the host set) a difference is the host's. Times are milliseconds of the
    caller's clock. Message thread. */
class PluginEditorChangeWatch
{
public:
    /** One reading of an insert's plug-in: a digest of its state, and when its editor last
        changed a parameter, began a gesture or changed the processor (-1: never). */
    struct Reading
    {
        std::uint64_t fingerprint = 0;
        bool valid = false;
        double lastEditorEventMs = -1;
    };

    enum class Outcome
    {
        NoChange = 0,
        EditorActiveNoChange = 1,
        EditorChange = 2,
        UnattributedChange = 3,
        HostChange = 4
    };

    static constexpr double recentEditorActivityMs = 2000.0;
    static constexpr double hostWindowMs = 1500.0;
    static constexpr double pollIntervalMs = 250.0;

    /** Receives each verdict with its insert and source ("host-set", "close", "check"). */
    std::function<void (const juce::String& insertId, Outcome, const char* source)> onOutcome;

    void editorAttached (const juce::String& insertId, const Reading&);
    bool isWatched (const juce::String& insertId) const { return editors.count (insertId) > 0; }
    juce::StringArray watchedInsertIds() const;

    /** The host is about to change the plug-in: the reading is classified now. */
    void hostChanging (const juce::String& insertId, const Reading&, double nowMs);

    /** Differences until `untilMs` are the host's. */
    void setHostChangeUntil (const juce::String& insertId, double untilMs);

    /** The window closes: classified only when both readings are valid; the entry goes. */
    void editorClosing (const juce::String& insertId, const Reading&, double nowMs);

    /** The periodic check: after the session's change marker moved (the first marker is only
        noted) and while some editor is watched, every watched insert is read and classified
        at most every `pollIntervalMs`. Answers whether an editor changed its plug-in since
        the last answer (the session's state then counts as edited). */
    bool poll (std::int64_t changeMarker, double nowMs, const std::function<Reading (const juce::String&)>& read);

    /** The rule of a verdict, for the readings and times given. */
    static Outcome classify (const Reading& last, const Reading& now, double nowMs, double hostChangeUntilMs);

private:
    struct Editor
    {
        Reading last;
        double hostChangeUntilMs = -1e300;
    };

    void judge (const juce::String& insertId, Editor&, const Reading&, double nowMs, const char* source);

    std::map<juce::String, Editor> editors;
    std::int64_t lastPolledMarker = -1;
    bool pollPending = false;
    bool editorChanged = false;
    double lastPollMs = -1e300;
};
} // namespace quillmoor
