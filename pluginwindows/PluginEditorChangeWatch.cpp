/*
 * Decides who changed a plug-in by comparing each new reading with the one stored for its insert.
 * Readings arrive before a host change, at closing and from the periodic poll; each judged one
 * becomes the base for the next comparison. A verdict of an editor change is also latched until
 * the next poll reports it.
 */
#include "pluginwindows/PluginEditorChangeWatch.h"

namespace quillmoor
{
using Outcome = PluginEditorChangeWatch::Outcome;

Outcome PluginEditorChangeWatch::classify (const Reading& last, const Reading& now, double nowMs, double hostChangeUntilMs)
{
    // An invalid reading on either side counts as a difference.
    const bool differs = ! (last.valid && now.valid) || last.fingerprint != now.fingerprint;

    if (nowMs < hostChangeUntilMs)
        return differs ? Outcome::HostChange : Outcome::NoChange;

    // The limit is inclusive: an event at 5000 is recent at 7000 but not at 7001.
    const bool recent = now.lastEditorEventMs >= 0 && nowMs - now.lastEditorEventMs <= recentEditorActivityMs;
    if (differs)
        return recent ? Outcome::EditorChange : Outcome::UnattributedChange;
    return recent ? Outcome::EditorActiveNoChange : Outcome::NoChange;
}

void PluginEditorChangeWatch::editorAttached (const juce::String& insertId, const Reading& reading)
{
    // The far negative time means no host window is running; attaching again starts afresh.
    editors[insertId] = { reading, -1e300 };
}

juce::StringArray PluginEditorChangeWatch::watchedInsertIds() const
{
    juce::StringArray ids;
    for (const auto& [id, editor] : editors)
        ids.add (id);
    return ids;
}

void PluginEditorChangeWatch::judge (const juce::String& insertId, Editor& editor, const Reading& reading, double nowMs, const char* source)
{
    const auto outcome = classify (editor.last, reading, nowMs, editor.hostChangeUntilMs);
    // Stored before the callback runs, so one difference is not reported again by the next
    // reading.
    editor.last = reading;

    if (onOutcome != nullptr)
        onOutcome (insertId, outcome, source);

    if (outcome == Outcome::EditorChange)
        editorChanged = true;
}

void PluginEditorChangeWatch::hostChanging (const juce::String& insertId, const Reading& reading, double nowMs)
{
    // Call this before setHostChangeUntil: once the window is set, an earlier edit by the user
    // would be judged as the host's.
    if (auto found = editors.find (insertId); found != editors.end())
        judge (insertId, found->second, reading, nowMs, "host-set");
}

void PluginEditorChangeWatch::setHostChangeUntil (const juce::String& insertId, double untilMs)
{
    if (auto found = editors.find (insertId); found != editors.end())
        found->second.hostChangeUntilMs = untilMs;
}

void PluginEditorChangeWatch::editorClosing (const juce::String& insertId, const Reading& reading, double nowMs)
{
    const auto found = editors.find (insertId);
    if (found == editors.end())
        return;

    // An editor change found here stays latched after the entry is gone, and the next poll still
    // answers it.
    if (found->second.last.valid && reading.valid)
        judge (insertId, found->second, reading, nowMs, "close");
    editors.erase (insertId);
}

bool PluginEditorChangeWatch::poll (std::int64_t changeMarker, double nowMs, const std::function<Reading (const juce::String&)>& read)
{
    // A marker that moves while nothing is watched is noted without a check.
    if (lastPolledMarker < 0)
        lastPolledMarker = changeMarker;
    else if (changeMarker != lastPolledMarker)
    {
        lastPolledMarker = changeMarker;
        if (! editors.empty())
            pollPending = true;
    }

    // A check that comes too early stays pending: after one at 1000, a move at 1100 is checked by
    // the first poll from 1250.
    if (pollPending && nowMs - lastPollMs >= pollIntervalMs)
    {
        // The callbacks must not close an editor here, as erasing its entry would break the loop.
        for (auto& [id, editor] : editors)
            judge (id, editor, read (id), nowMs, "check");
        pollPending = false;
        lastPollMs = nowMs;
    }

    return std::exchange (editorChanged, false);
}
} // namespace quillmoor
