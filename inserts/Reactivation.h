#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor
{
class UnavailableInsertPlugin;
}

/** Replacing a placeholder by its live plug-in in the same slot, under the same id, once
    the plug-in can be loaded. Message thread. */
namespace quillmoor::unavailable
{
/** The six ways `replaceInPlace` changes the session, so that it knows nothing of the
    insert manager. */
struct ActivationHooks
{
    /** Creates the insert (track id, slot, insert id, state reference, keep description). */
    std::function<juce::var (const juce::String&, int, const juce::String&, const juce::var&, const juce::var&)> create;

    /** Puts a placeholder back (track id, slot, insert id, keep description, state
        reference, reason, detail). */
    std::function<void (const juce::String&, int, const juce::String&, const juce::var&, const juce::var&, const juce::String&, const juce::String&)> keepUnavailable;

    std::function<void (const juce::String& insertId, bool bypassed)> setBypass;
    std::function<void (const juce::String& insertId, const juce::var& list)> setAutomationEnabledParams;
    std::function<void (const juce::String& insertId, const juce::String& parameterId, const juce::var& value)> setParameter;
    std::function<void (const juce::String& insertId)> restoreAutomationLanes;
};

/** The description a re-created insert keeps should it fail again: the saved identity,
    "parameters", and "automationEnabledParams" when that is an array. */
juce::var keepDescriptionOf (const juce::var& record);

/** Removes the placeholder, creates the live plug-in in its slot and puts its bypass,
    automation list, parameters and lanes back. A creation error puts a fresh placeholder
    (same slot, id, record, reason and bypass) back. True when a live insert holds the slot. */
bool replaceInPlace (UnavailableInsertPlugin& placeholder, const juce::String& trackId, const juce::String& insertId, const ActivationHooks& hooks);
} // namespace quillmoor::unavailable
