// Trying a placeholder again after the plug-in list changed.
#include "inserts/Reactivation.h"

#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
namespace unavailable
{
// Flattens the record into the shape of a saved insert, which is what `makeRecord` takes:
// {"identity": {"pluginId": "X"}, "parameters": {"gain": 0.5}} becomes {"pluginId": "X",
// "parameters": {"gain": 0.5}}. The state reference is left out, since it travels as an argument
// of its own.
juce::var keepDescriptionOf (const juce::var& record)
{
    auto keep = json::object ({});
    auto* object = keep.getDynamicObject();

    if (auto* identity = record.getProperty ("identity", {}).getDynamicObject())
        for (const auto& property : identity->getProperties())
            object->setProperty (property.name, property.value);

    // Set after the identity, so it wins over an identity property of the same name. It is void
    // when the record has none, and `makeRecord` turns that into an empty object.
    object->setProperty ("parameters", record.getProperty ("parameters", {}));

    if (const auto enabled = record.getProperty ("automationEnabledParams", {}); enabled.isArray())
        object->setProperty ("automationEnabledParams", enabled);

    return keep;
}

// Works in three phases: copy all that the placeholder knows, take it out, then let `hooks.create`
// fill the slot. The outcome is a creation error, another placeholder made by the create hook
// itself, or a live plug-in, and only the last has its parameters and automation put back here.
bool replaceInPlace (UnavailableInsertPlugin& placeholder, const juce::String& trackId, const juce::String& insertId, const ActivationHooks& hooks)
{
    // Everything is read before anything changes.
    const auto record = placeholder.getRecord();
    // Has to be read while the placeholder still sits in its host, because the replacement goes to
    // this slot.
    const auto slot = InsertHost::slotOf (placeholder);
    const bool wasBypassed = ! placeholder.isEnabled();
    const auto reference = record.getProperty ("externalStateRef", {});
    const auto parameters = record.getProperty ("parameters", {});
    const auto enabled = record.getProperty ("automationEnabledParams", {});
    const auto reason = placeholder.getReason(), detail = placeholder.getDetail();
    const auto keep = keepDescriptionOf (record);

    placeholder.setEnabled (false);
    // From here on only the copies above are used, so nothing depends on the placeholder outliving
    // its removal.
    placeholder.removeFromParent();

    const auto result = hooks.create (trackId, slot, insertId, reference, keep);

    if (! result.isObject() || result.getProperty ("creationError", {}).toString().isNotEmpty())
    {
        // The earlier reason and detail go back in, not the new creation error, so a failed
        // attempt leaves the insert described as before.
        hooks.keepUnavailable (trackId, slot, insertId, keep, reference, reason, detail);
        if (wasBypassed)
            hooks.setBypass (insertId, true);
        return false;
    }

    if (wasBypassed)
        hooks.setBypass (insertId, true);

    // The create hook has already filled the slot with a placeholder carrying the kept
    // description, so adding one here would give the insert two. Its bypass was restored just
    // above.
    if (result.getProperty ("unavailable", {}).isObject())
        return false;

    if (enabled.isArray())
        hooks.setAutomationEnabledParams (insertId, enabled);

    // A "parameters" value that is no object gives a null pointer here, and the new plug-in keeps
    // the values it was created with.
    if (auto* values = parameters.getDynamicObject())
        for (const auto& property : values->getProperties())
            hooks.setParameter (insertId, property.name.toString(), property.value);

    hooks.restoreAutomationLanes (insertId);
    return true;
}
} // namespace unavailable

//==============================================================================
bool InsertManager::activateUnavailableInsert (const juce::String& insertId, const hydration::PreparedExternalPluginState* prepared)
{
    auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (findPluginById (insertId));
    auto* host = placeholder != nullptr ? findHostOf (*placeholder) : nullptr;
    // A host is looked up only for a placeholder that was found, so testing `host` first makes the
    // dereference after it valid. A built-in type this version does not know cannot be helped by a
    // new plug-in list.
    if (host == nullptr || placeholder->getReason() == "unsupported_by_this_version")
        return false;

    const auto identity = placeholder->getIdentity();
    auto pluginId = identity.getProperty ("pluginId", {}).toString();
    // A record without "pluginId" falls back on "pluginType" as the name to look up.
    if (pluginId.isEmpty())
        pluginId = identity.getProperty ("pluginType", {}).toString();

    auto hints = json::object ({});
    // Empty values are left out, so the lookup never gets a hint with nothing in it.
    for (const auto* key : { "pluginPath", "pluginUniqueId" })
        if (identity.getProperty (key, {}).toString().isNotEmpty())
            hints.getDynamicObject()->setProperty (key, identity[key]);

    // Writes without an undo manager, so a refreshed reason is no undo step. It holds a plain
    // pointer to the placeholder and is called only before the replacement.
    const auto refreshReason = [placeholder] (const juce::String& reason, const juce::String& detail)
    {
        placeholder->state.setProperty (UnavailableInsertPlugin::reasonProp, reason, nullptr);
        placeholder->state.setProperty (UnavailableInsertPlugin::detailProp, detail, nullptr);
    };

    const auto description = findExternalPluginDesc (pluginId, hints);
    if (! description)
    {
        const auto [reason, detail] = reasonForPluginNotInList (pluginId, hints, identity);
        refreshReason (reason, detail);
        return false;
    }

    // Kept in a variable because it also picks the detail: the scanner's own text for a blocked
    // plug-in, the fixed sentence for the other two refusals.
    const bool blocked = scanner.isInstantiationBlocked (*description);
    if (PluginScanner::isStandaloneQuillmoorFxDesigner (*description) || PluginScanner::isRefusedByHost (description->pluginFormatName, description->fileOrIdentifier)
        || blocked)
    {
        refreshReason ("blocked", blocked ? scanner.instantiationBlockDetail (*description) : juce::String ("not supported by Quillmoor Pro"));
        return false;
    }

    // A plug-in already listed as failed is not loaded again, and its placeholder keeps the reason
    // it has.
    if (failedExternalPluginIds.contains (description->createIdentifierString()))
        return false;

    unavailable::ActivationHooks hooks;
    // The id and hints are captured by value, but `prepared` is a bare pointer. That holds because
    // the hooks are used only during the `replaceInPlace` call below, while the caller's object is
    // still there.
    hooks.create = [this, pluginId, hints, prepared] (const juce::String& trackId, int slot, const juce::String& id, const juce::var& reference,
                                                      const juce::var& keep)
    {
        InsertCreateRequest request;
        request.trackId = trackId;
        request.pluginType = pluginId;
        request.slotIndex = slot;
        request.insertId = id;
        request.externalStateRef = reference;
        request.resolveHints = hints;
        request.prepared = prepared;
        // Lets an insert that fails again as it is created keep its saved identity and values.
        request.keepWhenUnavailable = keep;
        return createInsert (request);
    };
    hooks.keepUnavailable = [this] (const juce::String& trackId, int slot, const juce::String& id, const juce::var& keep, const juce::var& reference,
                                    const juce::String& reason, const juce::String& detail)
    {
        if (auto* track = engine.findInsertHostById (trackId))
            createUnavailableInsert (*track, slot, id, keep, reference, reason, detail);
    };
    hooks.setBypass = [this] (const juce::String& id, bool bypassed) { setInsertBypass (id, bypassed); };
    hooks.setAutomationEnabledParams = [this] (const juce::String& id, const juce::var& list) { setAutomationEnabledParams (id, list); };
    hooks.setParameter = [this] (const juce::String& id, const juce::String& parameterId, const juce::var& value) { setInsertParameter (id, parameterId, value); };
    hooks.restoreAutomationLanes = [this] (const juce::String& id) { engine.reapplyInsertAutomationLanes (id); };

    // The host's id is worked out before the call starts, so it is known before the placeholder
    // leaves the host.
    if (! unavailable::replaceInPlace (*placeholder, engine.getInsertHostAppId (*host), insertId, hooks))
        return false;

    logLine ("[InsertManager] Activated " + description->name + " in place, appId=" + insertId);
    return true;
}
} // namespace quillmoor
