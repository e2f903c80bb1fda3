// Edits of existing inserts: parameters, bypass, the automation list, moving within a
// track, transferring to another track, and deleting.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/Track.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "bridge/BridgeReply.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/KeyInput.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "plugins/QuillmoorPlugin.h"
#include "pluginwindows/ParameterSchema.h"

#include <cmath>
#include <optional>

namespace quillmoor
{
namespace
{
juce::var unavailableInsertRefusal (audioengine::Plugin& plugin, const juce::String& what)
{
    return bridge::bridgeError ("VALIDATION", plugin.getName() + " is not available, so its " + what + " cannot be changed.");
}

// Arrays, objects and void are not scalars; setInsertParameter does not store them as a plain
// value on a built-in plug-in.
bool isScalar (const juce::var& value)
{
    return value.isString() || value.isBool() || value.isInt() || value.isInt64() || value.isDouble();
}

juce::String slotRangeError()
{
    return "Insert slot must be between 0 and " + juce::String (InsertHost::highestSlot) + ".";
}
} // namespace

//==============================================================================
namespace
{
/** The normalised value a display text ("-6 dB", "On") stands for on a hosted plug-in's
    parameter, as the plug-in itself reads it; nothing for other plug-ins and parameters.
    A step of a switch or a list is chosen by the plug-in's own text of that step (JUCE's
    LV2 host reads "On" as 0 for a toggle); any other text goes to the plug-in's reader. */
std::optional<float> externalValueForText (audioengine::Plugin& plugin, const juce::String& paramId, const juce::String& text)
{
    auto* hosted = dynamic_cast<audioengine::ExternalPlugin*> (&plugin);
    auto* instance = hosted != nullptr ? hosted->getAudioPluginInstance() : nullptr;
    // The instance is null both for a plug-in of another kind and for an external one that is not
    // loaded. Either way the caller keeps its own reading of the value.
    if (instance == nullptr)
        return std::nullopt;

    const auto& parameters = instance->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto& parameter = *parameters[i];
        if (pluginwindows::parameterIdOf (parameter, i) != paramId)
            continue;

        const auto wanted = text.trim();

        try
        {
            const auto steps = parameter.getNumSteps();
            // At least two steps are needed, as the division below uses steps - 1. The upper limit
            // matters because JUCE reports a huge step count for parameters that declare none, and
            // every step costs a call into the plug-in. With five steps, k = 1 asks for the text
            // at 0.25; the lowest step whose text matches wins.
            if ((parameter.isBoolean() || parameter.isDiscrete()) && steps >= 2 && steps <= 256)
                for (int k = 0; k < steps; ++k)
                    if (const auto n = static_cast<float> (k) / static_cast<float> (steps - 1);
                        parameter.getText (n, 128).trim().equalsIgnoreCase (wanted))
                        return n;

            const auto n = parameter.getValueForText (wanted);
            // The plug-in's answer is not taken as it comes: a NaN or infinity counts as no
            // answer, and anything else is held to the normalised range 0 to 1.
            return std::isfinite (n) ? std::optional<float> (juce::jlimit (0.0f, 1.0f, n)) : std::nullopt;
        }
        catch (...)
        {
            // An exception from the plug-in's text code ends here and reads as "no value", so it
            // does not reach the caller.
            return std::nullopt;
        }
    }

    return std::nullopt;
}
} // namespace

// Tries the special chain parameters first, then a declared parameter, then a plain property of a
// built-in plug-in. Success returns the insert in its serialised form, an unavailable plug-in
// returns an error reply, and an unknown insert or a refused value returns void.
juce::var InsertManager::setInsertParameter (const juce::String& insertId, const juce::String& paramId, const juce::var& value)
{
    markStateChanged (insertId);

    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    if (dynamic_cast<UnavailableInsertPlugin*> (plugin) != nullptr)
        return unavailableInsertRefusal (*plugin, "parameters");

    // An engaged result means the chain handled the id, whatever the reply says, so the ordinary
    // parameter path must not run as well.
    if (auto chain = setFxDesignerChainParameter (*plugin, paramId, value))
        return *chain;

    if (plugin->getAutomatableParameterByID (paramId) == nullptr)
    {
        // An id no parameter has: a built-in plug-in keeps a plain value as a property of
        // its own (unless the id names what identifies or routes the insert); nothing else
        // takes one.
        auto* builtIn = dynamic_cast<QuillmoorPlugin*> (plugin);
        if (builtIn == nullptr)
            return {};

        // A value that is not a scalar skips the store and still gets the unchanged insert as its
        // reply; a scalar the plug-in refuses gives void.
        if (isScalar (value) && ! builtIn->setUndeclaredParameter (paramId, value))
            return {};
    }
    else if (! applyHostParameterValue (*plugin, paramId, value))
    {
        return {};
    }

    auto* host = findHostOf (*plugin);
    return host != nullptr ? serializeInsert (*plugin, *host) : juce::var();
}

// Turns the value into one the parameter accepts and sets it as a complete gesture. Returns false,
// with nothing changed, when the parameter does not exist or the value is not a finite number.
bool InsertManager::applyHostParameterValue (audioengine::Plugin& plugin, const juce::String& paramId, const juce::var& value)
{
    auto parameter = plugin.getAutomatableParameterByID (paramId);
    if (parameter == nullptr)
        return false;

    float newValue = value.isBool() ? (static_cast<bool> (value) ? 1.0f : 0.0f) : static_cast<float> (static_cast<double> (value));

    // A string starts with its plain numeric reading, so "0.5" is 0.5. The hosted plug-in's own
    // reading replaces that when there is one; otherwise the number stands.
    if (value.isString())
        if (const auto fromText = externalValueForText (plugin, paramId, value.toString()))
            newValue = *fromText;

    const auto range = parameter->getValueRange();
    // jlimit needs its lower bound not to exceed its upper one, so a range whose end lies below
    // its start is narrowed to the start.
    const auto top = juce::jmax (range.start, range.end);
    // Checked before the clamp, because a NaN compares false with both bounds and would pass
    // through jlimit unchanged.
    if (! std::isfinite (newValue))
        return false;

    newValue = parameter->snapToState (juce::jlimit (range.start, top, newValue));

    // The host's own change: an open editor's gesture relay stays silent while it runs, and
    // its change watch does not take it for the user's.
    const auto insertId = plugin.state[insertprops::appInsertId].toString();
    if (editorWindows != nullptr)
        editorWindows->hostChanging (insertId);
    {
        // A depth and not a flag, so that one host change can run inside another: the setter puts
        // the earlier depth back when the block ends, also when an exception leaves it.
        const juce::ScopedValueSetter<int> hostChange (hostChangeDepth, hostChangeDepth + 1);
        // The begin and end calls must stay paired around the one change, so listeners see a
        // finished gesture and not one left open.
        parameter->parameterChangeGestureBegin();
        parameter->setParameter (newValue, juce::sendNotification);
        parameter->parameterChangeGestureEnd();
    }
    if (editorWindows != nullptr)
        editorWindows->hostChanged (insertId);
    return true;
}

// Runs any change under the same protection as applyHostParameterValue, for work that is not tied
// to one insert. The empty id passed to the editor windows stands in for a particular insert's id.
void InsertManager::runAsHostChange (const std::function<void()>& change)
{
    if (editorWindows != nullptr)
        editorWindows->hostChanging ({});
    {
        const juce::ScopedValueSetter<int> hostChange (hostChangeDepth, hostChangeDepth + 1);
        change();
    }
    if (editorWindows != nullptr)
        editorWindows->hostChanged ({});
}

juce::var InsertManager::setInsertBypass (const juce::String& insertId, bool bypassed)
{
    markStateChanged (insertId);

    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    // Bypass is the inverse of the plug-in's enabled state; no separate flag is stored here.
    plugin->setEnabled (! bypassed);

    auto* host = findHostOf (*plugin);
    return host != nullptr ? serializeInsert (*plugin, *host) : juce::var();
}

juce::var InsertManager::setAutomationEnabledParams (const juce::String& insertId, const juce::var& parameterIds)
{
    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    if (dynamic_cast<UnavailableInsertPlugin*> (plugin) != nullptr)
        return unavailableInsertRefusal (*plugin, "automation enables");

    // An array replaces the whole list, and an empty one is stored as an empty list. Anything that
    // is not an array removes the property, so "no list" and "an empty list" remain different
    // states.
    if (const auto* ids = parameterIds.getArray())
    {
        // Empty ids are dropped and a repeated id is kept once at its first place: "a", "", "b",
        // "a" is stored as "a", "b".
        juce::StringArray kept;
        for (const auto& id : *ids)
            if (const auto text = id.toString(); text.isNotEmpty())
                kept.addIfNotAlreadyThere (text);

        juce::Array<juce::var> list;
        for (const auto& id : kept)
            list.add (id);

        // The list is kept as JSON text in the plug-in's own state, so a copy of that state, as
        // transferInsert makes, carries it along. The null undo manager means the change is not
        // undoable.
        plugin->state.setProperty (insertprops::automationEnabledParams, json::toString (list, json::Layout::singleLine), nullptr);
    }
    else
    {
        plugin->state.removeProperty (insertprops::automationEnabledParams, nullptr);
    }

    auto* host = findHostOf (*plugin);
    return host != nullptr ? serializeInsert (*plugin, *host) : juce::var();
}

//==============================================================================
juce::var InsertManager::moveInsert (const juce::String& insertId, int newSlotIndex, juce::String& error)
{
    auto* plugin = findPluginById (insertId);
    auto* track = plugin != nullptr ? findHostOf (*plugin) : nullptr;
    if (track == nullptr)
        return {};

    // A missing insert returns void with no error text, while a slot out of range also sets the
    // error.
    if (newSlotIndex < 0 || newSlotIndex > InsertHost::highestSlot)
    {
        error = slotRangeError();
        return {};
    }

    const auto current = InsertHost::slotOf (*plugin);
    auto parent = plugin->state.getParent();

    // Everything the move relies on is checked before the first slot is written, so a refusal
    // leaves all inserts as they were.
    if (current < 0 || current > InsertHost::highestSlot || findHostOf (*plugin) != track || ! InsertHost::isInsertPlugin (*plugin)
        || ! parent.isValid() || parent.indexOf (plugin->state) < 0)
    {
        error = "The insert could not be moved to the requested slot.";
        return {};
    }

    if (current != newSlotIndex)
    {
        const auto childIndex = parent.indexOf (plugin->state);

        // The inserts between the two slots close the gap the moved one leaves.
        for (auto* other : track->getAllPlugins())
        {
            if (other == plugin || ! InsertHost::isInsertPlugin (*other))
                continue;

            const auto k = InsertHost::slotOf (*other);
            // Moving slot 1 to 3 turns slots 2 and 3 into 1 and 2; moving 3 to 1 turns slots 1 and
            // 2 into 2 and 3. Inserts outside that stretch keep their numbers.
            if (current < newSlotIndex && k > current && k <= newSlotIndex)
                other->state.setProperty (insertprops::slotIndex, k - 1, nullptr);
            else if (newSlotIndex < current && k >= newSlotIndex && k < current)
                other->state.setProperty (insertprops::slotIndex, k + 1, nullptr);
        }

        plugin->state.setProperty (insertprops::slotIndex, newSlotIndex, nullptr);

        // The slot number alone does not give the processing order, which follows the order of the
        // state's children. The position is asked for after all slots are renumbered, then
        // translated to a child index, because the parent can hold children that are not plug-ins.
        // A position past the last plug-in means the end.
        const auto position = InsertHost::densePositionForSlot (*track, newSlotIndex, plugin);
        auto target = parent.getNumChildren();
        if (position < track->pluginList.size())
            target = parent.indexOf (track->pluginList[position]->state);

        // The target was counted with the insert still in its old place. Taking child 2 out shifts
        // all later ones down, so a place before child 5 becomes index 4.
        if (target > childIndex)
            --target;

        if (target >= 0 && target != childIndex)
        {
            parent.moveChild (childIndex, target, nullptr);
            // Playback is rebuilt only when the child order really changed; a new slot number that
            // leaves the order alone does not interrupt it.
            track->edit.restartPlayback();
        }
    }

    return serializeInsert (*plugin, *track);
}

juce::var InsertManager::transferInsert (const juce::String& insertId, const juce::String& destinationTrackId, int newSlotIndex, juce::String& error)
{
    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    auto* destination = engine.findInsertHostById (destinationTrackId);
    if (destination == nullptr)
        return {};

    // A move within one track needs no free place, so it must branch off before the limit below,
    // which would refuse it on a full track.
    if (destination == findHostOf (*plugin))
        return moveInsert (insertId, newSlotIndex, error);

    if (newSlotIndex < 0 || newSlotIndex > InsertHost::highestSlot)
    {
        error = slotRangeError();
        return {};
    }

    if (countTrackInserts (*destination) >= InsertHost::maxInserts)
    {
        error = "Destination track already has the maximum of " + juce::String (InsertHost::maxInserts) + " inserts.";
        return {};
    }

    // The copy carries the plug-in's current state (parameters, bypass, automation list,
    // saved state, key source); it is placed before the original goes, so a refusal leaves
    // the insert where it was, and takes the id only once the original is gone.
    plugin->flushPluginStateToValueTree();
    auto copiedState = plugin->state.createCopy();
    // Without this the original and the copy would carry the same id for as long as both exist.
    copiedState.removeProperty (insertprops::appInsertId, nullptr);
    copiedState.setProperty (insertprops::slotIndex, newSlotIndex, nullptr);

    const auto refuse = [&error]
    {
        error = "The insert could not be moved to that track; it stays where it was.";
        return juce::var();
    };

    // Up to this point the original has only had its state flushed, so a failure here needs no
    // undoing.
    auto copy = destination->edit.getPluginCache().createNewPlugin (copiedState);
    if (copy == nullptr)
        return refuse();

    destination->pluginList.insertPlugin (copy, InsertHost::densePositionForSlot (*destination, newSlotIndex, nullptr), nullptr);
    // The list is asked whether it holds the copy, since that is how a refused insertion shows
    // here. The original must not be removed before this check has passed.
    if (! destination->pluginList.contains (copy.get()))
        return refuse();

    // The window is closed by insert id, so this has to happen before the id passes to the copy;
    // otherwise the call would be aimed at the new plug-in.
    closeEditorWindow (insertId);
    plugin->setEnabled (false);
    plugin->removeFromParent();
    copy->state.setProperty (insertprops::appInsertId, insertId, nullptr);

    // The key is checked again against the new host (one taken from it is dropped).
    juce::var keyInput;
    // The copied state names its key source by the engine's id, while restoreKeyInput takes the
    // application's track id, so it is translated first. Without a source track keyInput stays
    // void, and the restore still runs.
    if (auto* source = audioengine::findAudioTrackForID (destination->edit, copy->getSidechainSourceID()))
        keyInput = keyinput::keyInputVar (engine.getTrackAppId (*source));
    keyinput::restoreKeyInput (engine, *copy, keyInput);

    // The stored lanes name the insert by id: they drive the new plug-in's curves now.
    engine.reapplyInsertAutomationLanes (insertId);

    // The copy is serialised, because the original has left its track; callers must not go on
    // using a plug-in pointer obtained before the transfer.
    return serializeInsert (*copy, *destination);
}

bool InsertManager::deleteInsert (const juce::String& insertId)
{
    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return false;

    closeEditorWindow (insertId);
    // Window and lanes are both addressed by the insert's id, so they are dealt with while the
    // plug-in is still in its track.
    engine.removeInsertAutomationLanes (insertId);

    plugin->setEnabled (false);
    plugin->removeFromParent();
    return true;
}

//==============================================================================
juce::var InsertManager::setInsertKeyInput (const juce::String& insertId, const juce::var& keyInput, juce::String& error)
{
    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    // Stays empty when the value is not an object, so null passes an empty source id on to
    // setKeyInput. An object must be of kind "track".
    juce::String sourceId;
    if (keyInput.isObject())
    {
        if (keyInput.getProperty ("kind", {}).toString() != "track")
        {
            error = "A key input names a track (kind \"track\").";
            return {};
        }

        sourceId = keyInput.getProperty ("trackId", {}).toString();
    }

    // An engaged result is the refusal text, handed to the caller as the error; an empty optional
    // means the source was accepted.
    if (const auto refusal = keyinput::setKeyInput (engine, *plugin, sourceId))
    {
        error = *refusal;
        return {};
    }

    auto* host = findHostOf (*plugin);
    return host != nullptr ? serializeInsert (*plugin, *host) : juce::var();
}
} // namespace quillmoor
