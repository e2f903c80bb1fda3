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
InsertManager::InsertManager (EngineManager& e, PluginScanner& s, bridge::ExternalEditorCalls& calls, const Clock& clock)
    : engine (e), scanner (s), editorCalls (calls), timers (clock)
{
}

InsertManager::~InsertManager()
{
    masterReference.clear();
}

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

bool InsertManager::isInsertSlotOccupied (const audioengine::Track& track, int slot) const
{
    for (auto* plugin : track.pluginList)
        if (InsertHost::isInsertPlugin (*plugin) && InsertHost::slotOf (*plugin) == slot)
            return true;

    return false;
}

//==============================================================================
juce::var InsertManager::parametersOf (audioengine::Plugin& plugin, bool isExternal) const
{
    auto parameters = json::object ({});
    auto* object = parameters.getDynamicObject();

    // An external plug-in may have thousands; the list names the first 128 (the parameter
    // schema pages through all of them).
    const auto limit = isExternal ? 128 : plugin.getNumAutomatableParameters();
    for (int i = 0; i < juce::jmin (limit, plugin.getNumAutomatableParameters()); ++i)
        if (auto parameter = plugin.getAutomatableParameter (i))
            object->setProperty (parameter->paramID, static_cast<double> (parameter->getCurrentValue()));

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

juce::var InsertManager::serializeInsert (audioengine::Plugin& plugin, audioengine::Track& host) const
{
    auto insert = json::object ({});
    auto* object = insert.getDynamicObject();

    object->setProperty ("id", InsertHost::ensureInsertId (plugin));
    object->setProperty ("trackId", host.isMasterTrack() ? juce::int64 (999) : static_cast<juce::int64> (text::parseLeadingDecimal (engine.getTrackAppId (host))));
    const bool external = isExternalInsert (plugin);
    const auto description = external ? externalDescriptionOf (plugin) : juce::PluginDescription();
    object->setProperty ("pluginType", external ? description.createIdentifierString() : plugin.getIdentifierString());
    object->setProperty ("bypassed", ! plugin.isEnabled());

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
    object->setProperty ("slotIndex", slot);

    if (auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (&plugin))
    {
        unavailable::describeUnavailableInsert (*placeholder, *object);
        return insert;
    }

    object->setProperty ("isExternal", external);
    object->setProperty ("pluginName", plugin.getName());

    if (external)
    {
        object->setProperty ("manufacturer", description.manufacturerName);
        object->setProperty ("format", description.pluginFormatName);
        object->setProperty ("pluginId", description.createIdentifierString());
        object->setProperty ("pluginPath", description.fileOrIdentifier);
        object->setProperty ("pluginUniqueId", catalog::uniqueIdHex (description));
    }

    object->setProperty ("parameters", parametersOf (plugin, external));

    keyinput::describeKeyInput (engine, plugin, *object, &host);

    if (plugin.state.hasProperty (insertprops::automationEnabledParams))
        if (const auto parsed = json::parse (plugin.state[insertprops::automationEnabledParams].toString()); parsed.ok() && parsed.value.isArray())
            object->setProperty ("automationEnabledParams", parsed.value);

    return insert;
}

juce::var InsertManager::getAllInserts() const
{
    juce::Array<juce::var> inserts;

    if (auto* e = edit())
    {
        for (auto* host : InsertHost::allHosts (*e))
        {
            InsertHost::normaliseSlots (*host);

            for (auto* plugin : host->pluginList)
                if (InsertHost::isInsertPlugin (*plugin))
                    inserts.add (serializeInsert (*plugin, *host));
        }
    }

    return inserts;
}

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

    auto* host = engine.findInsertHostById (trackId);
    juce::StringArray toClose;

    for (const auto& id : editorWindows->openInsertIds())
    {
        auto* plugin = findPluginById (id);
        if (plugin == nullptr || (host != nullptr && findHostOf (*plugin) == host))
            toClose.add (id);
    }

    for (const auto& id : toClose)
        closeEditorWindow (id);
}

bool InsertManager::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    return editorCalls.deferWhileExternalEditorCallIsActive (std::move (task));
}

void InsertManager::markStateChanged (const juce::String& insertId)
{
    if (insertId.isNotEmpty())
        stateBook->markChanged (insertId);
}
} // namespace quillmoor
