// The insert manager's identity, lookup, JSON and editor-window bookkeeping.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "bridge/ExternalEditorCalls.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "foundation/NumberText.h"
#include "inserts/KeyInput.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
// The engine, scanner and editor calls are held as references, so they must outlive the manager.
InsertManager::InsertManager (EngineManager& e, PluginScanner& s, bridge::ExternalEditorCalls& calls, const Clock& clock)
    : engine (e), scanner (s), editorCalls (calls), timers (clock)
{
}

InsertManager::~InsertManager()
{
    // Going away in order before a pending pedal clear: every instance is made, so the pedal
    // names no crash, and left behind it would block that plug-in at the next start.
    if (pendingPedalClears > 0 && getInitialisingExternalPluginCount() == 0)
        clearInstantiationPedal();

    // Weak references to the manager read null from here on, so a callback that outlives it can
    // notice.
    masterReference.clear();
}

// Asked from the engine on each call and not cached, since the live Edit can change or be absent;
// callers have to test for null.
audioengine::Edit* InsertManager::edit() const
{
    return engine.getEdit();
}

juce::String InsertManager::hostIdOf (audioengine::Track& host) const
{
    return engine.getInsertHostAppId (host);
}

//==============================================================================
audioengine::Plugin* InsertManager::findPluginById (const juce::String& insertId) const
{
    auto* e = edit();
    if (e == nullptr || insertId.isEmpty())
        return nullptr;

    // The type test runs first, so an engine stage is never given an insert id. Inserts passed on
    // the way may have theirs written to state although the method is const, and if two inserts
    // share an id, the first in host and chain order wins.
    for (auto* host : InsertHost::allHosts (*e))
        for (auto* plugin : host->pluginList)
            if (InsertHost::isInsertPlugin (*plugin) && InsertHost::ensureInsertId (*plugin) == insertId)
                return plugin;

    return nullptr;
}

audioengine::Track* InsertManager::findHostOf (const audioengine::Plugin& plugin) const
{
    auto* e = edit();
    return e != nullptr ? audioengine::getTrackContainingPlugin (*e, &plugin) : nullptr;
}

int InsertManager::countTrackInserts (const audioengine::Track& track) const
{
    int count = 0;
    for (auto* plugin : track.pluginList)
        if (InsertHost::isInsertPlugin (*plugin))
            ++count;

    return count;
}

// A slot of -1 matches an insert that has no slot property, because slotOf answers -1 for it.
bool InsertManager::isInsertSlotOccupied (const audioengine::Track& track, int slot) const
{
    for (auto* plugin : track.pluginList)
        if (InsertHost::isInsertPlugin (*plugin) && InsertHost::slotOf (*plugin) == slot)
            return true;

    return false;
}

//==============================================================================
namespace
{
// The list is built on every edit, for every insert of the session: its keys are pooled
// once rather than looked up in the string pool for each property of each insert.
namespace insertListKeys
{
    const juce::Identifier id { "id" };
    const juce::Identifier trackId { "trackId" };
    const juce::Identifier pluginType { "pluginType" };
    const juce::Identifier bypassed { "bypassed" };
    const juce::Identifier slotIndex { "slotIndex" };
    const juce::Identifier isExternal { "isExternal" };
    const juce::Identifier pluginName { "pluginName" };
    const juce::Identifier manufacturer { "manufacturer" };
    const juce::Identifier format { "format" };
    const juce::Identifier pluginId { "pluginId" };
    const juce::Identifier pluginPath { "pluginPath" };
    const juce::Identifier pluginUniqueId { "pluginUniqueId" };
    const juce::Identifier parameters { "parameters" };
    const juce::Identifier automationEnabledParams { "automationEnabledParams" };
} // namespace insertListKeys
} // namespace

juce::var InsertManager::parametersOf (audioengine::Plugin& plugin, bool isExternal) const
{
    auto parameters = json::object ({});
    auto* object = parameters.getDynamicObject();

    // An external plug-in may have thousands; the list names the first 128 (the parameter
    // schema pages through all of them).
    const auto& all = plugin.viewAutomatableParameters();
    // An external plug-in with 3000 parameters lists 128 and one with 40 lists all 40; a built-in
    // is not capped. Both loops below use this count, so the prefetch requests cover exactly the
    // parameters that are read.
    const auto count = isExternal ? juce::jmin (128, all.size()) : all.size();
    for (int i = 0; i < count; ++i)
        if (auto* parameter = all.getObjectPointerUnchecked (i))
            parameter->prefetchForReading();

    for (int i = 0; i < count; ++i)
        if (auto* parameter = all.getObjectPointerUnchecked (i))
            object->setProperty (parameter->paramIdentifier, static_cast<double> (parameter->getCurrentValue()));

    // These are added after the numeric values, so a key that occurs in both ends up with the
    // value set here. An undeclared id is listed only when the state holds it, so the page gets no
    // key rather than a void value.
    if (auto* builtIn = dynamic_cast<QuillmoorPlugin*> (&plugin))
    {
        for (const auto& id : builtIn->getStringParamIds())
            object->setProperty (id, builtIn->getStringParamValue (id));

        for (const auto& id : builtIn->getUndeclaredParamIds())
            if (plugin.state.hasProperty (id))
                object->setProperty (id, plugin.state[id]);
    }

    return parameters;
}

// The page gets a number, not text: 999 for the master, and for other tracks the leading decimal
// of the engine's track id.
juce::var InsertManager::hostIdValueOf (audioengine::Track& host) const
{
    return host.isMasterTrack() ? juce::int64 (999) : static_cast<juce::int64> (text::parseLeadingDecimal (engine.getTrackAppId (host)));
}

juce::var InsertManager::serializeInsert (audioengine::Plugin& plugin, audioengine::Track& host) const
{
    return serializeInsert (plugin, host, hostIdValueOf (host));
}

// The keys set before the placeholder test are common to every insert; the later ones need a
// plug-in that is really loaded. Callers that serialize many inserts of one host pass the id value
// in, which saves working it out for each.
juce::var InsertManager::serializeInsert (audioengine::Plugin& plugin, audioengine::Track& host, const juce::var& hostIdValue) const
{
    auto insert = json::object ({});
    auto* object = insert.getDynamicObject();

    object->setProperty (insertListKeys::id, InsertHost::ensureInsertId (plugin));
    object->setProperty (insertListKeys::trackId, hostIdValue);
    const bool external = isExternalInsert (plugin);
    const auto description = external ? externalDescriptionOf (plugin) : juce::PluginDescription();
    object->setProperty (insertListKeys::pluginType, external ? description.createIdentifierString() : plugin.getIdentifierString());
    object->setProperty (insertListKeys::bypassed, ! plugin.isEnabled());

    // An insert without a stored slot reports how many inserts precede it, not its list index:
    // after the fader and one other insert it reports 1. The number is only reported, not stored,
    // and may equal a slot another insert holds; getAllInserts avoids this case by normalising
    // first.
    auto slot = InsertHost::slotOf (plugin);
    if (slot < 0)
    {
        slot = 0;
        for (auto* other : host.pluginList)
        {
            if (other == &plugin)
                break;
            if (InsertHost::isInsertPlugin (*other))
                ++slot;
        }
    }
    object->setProperty (insertListKeys::slotIndex, slot);

    // The early return leaves a placeholder without the external flag, name, parameters, key input
    // and automation list set below; what it shows beyond the common keys comes from
    // describeUnavailableInsert.
    if (auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (&plugin))
    {
        unavailable::describeUnavailableInsert (*placeholder, *object);
        return insert;
    }

    object->setProperty (insertListKeys::isExternal, external);
    object->setProperty (insertListKeys::pluginName, plugin.getName());

    if (external)
    {
        object->setProperty (insertListKeys::manufacturer, description.manufacturerName);
        object->setProperty (insertListKeys::format, description.pluginFormatName);
        // The same text as "pluginType" of an external insert.
        object->setProperty (insertListKeys::pluginId, description.createIdentifierString());
        object->setProperty (insertListKeys::pluginPath, description.fileOrIdentifier);
        object->setProperty (insertListKeys::pluginUniqueId, catalog::uniqueIdHex (description));
    }

    object->setProperty (insertListKeys::parameters, parametersOf (plugin, external));

    keyinput::describeKeyInput (engine, plugin, *object, &host);

    // Text that does not parse, or parses to something other than an array, leaves the key out;
    // the rest of the insert is still listed.
    if (plugin.state.hasProperty (insertprops::automationEnabledParams))
        if (const auto parsed = json::parse (plugin.state[insertprops::automationEnabledParams].toString()); parsed.ok() && parsed.value.isArray())
            object->setProperty (insertListKeys::automationEnabledParams, parsed.value);

    return insert;
}

// Slots are normalised before any insert of the host is serialized, so no two inserts of a host
// report the same slot. This means that reading the list can write slots and ids to plug-in state.
// The result is an array even when empty, which captureAllInsertsForExternalState relies on when
// it walks it to set references.
juce::var InsertManager::getAllInserts() const
{
    juce::Array<juce::var> inserts;

    if (auto* e = edit())
    {
        // Reused for each host; collectInserts empties it but keeps its storage.
        juce::Array<audioengine::Plugin*> ofHost;

        for (auto* host : InsertHost::allHosts (*e))
        {
            InsertHost::collectInserts (*host, ofHost);
            InsertHost::normaliseSlots (ofHost);

            const auto hostId = hostIdValueOf (*host);
            for (auto* plugin : ofHost)
                inserts.add (serializeInsert (*plugin, *host, hostId));
        }
    }

    return inserts;
}

// Void both for an unknown id and for a plug-in that no track contains.
juce::var InsertManager::getInsertById (const juce::String& insertId) const
{
    auto* plugin = findPluginById (insertId);
    if (plugin == nullptr)
        return {};

    auto* host = findHostOf (*plugin);
    return host != nullptr ? serializeInsert (*plugin, *host) : juce::var();
}

//==============================================================================
void InsertManager::closeEditorWindow (const juce::String& insertId)
{
    if (editorWindows != nullptr && editorWindows->isOpen (insertId))
        editorWindows->close (insertId);
}

void InsertManager::closeEditorWindowsForTrack (const juce::String& trackId)
{
    if (editorWindows == nullptr)
        return;

    // An unknown track id gives null here; then only windows whose insert no longer exists are
    // closed, and those of living inserts stay open.
    auto* host = engine.findInsertHostById (trackId);
    juce::StringArray toClose;

    for (const auto& id : editorWindows->openInsertIds())
    {
        auto* plugin = findPluginById (id);
        if (plugin == nullptr || (host != nullptr && findHostOf (*plugin) == host))
            toClose.add (id);
    }

    // Every id is judged before the first window closes, so whatever a close sets off cannot
    // influence which windows were chosen.
    for (const auto& id : toClose)
        closeEditorWindow (id);
}

// On true the task has been taken over and the caller must stop, or the work would be done twice.
bool InsertManager::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    return editorCalls.deferWhileExternalEditorCallIsActive (std::move (task));
}

// The book's changed flag is what captureAllInsertsForExternalState consults before reusing a
// written reference, so a state change that goes unmarked could be saved as the older state. An
// empty id is ignored because it names no insert.
void InsertManager::markStateChanged (const juce::String& insertId)
{
    if (insertId.isNotEmpty())
        stateBook->markChanged (insertId);
}
} // namespace quillmoor
