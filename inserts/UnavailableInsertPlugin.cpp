#include "inserts/UnavailableInsertPlugin.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/PluginCache.h"
#include "foundation/Json.h"

namespace quillmoor
{
UnavailableInsertPlugin::UnavailableInsertPlugin (const audioengine::PluginCreationInfo& info) : Plugin (info)
{
}

UnavailableInsertPlugin::~UnavailableInsertPlugin() = default;

// Each call parses the text anew, so code that needs several fields should fetch the record once
// and keep it, as `describeUnavailableInsert` does.
juce::var UnavailableInsertPlugin::getRecord() const
{
    const auto parsed = json::parse (state[savedInsertProp].toString());
    return parsed.ok() && parsed.value.isObject() ? parsed.value : juce::var();
}

juce::var UnavailableInsertPlugin::getIdentity() const
{
    // Asking a void record for a property gives the default, so a damaged record ends as a void
    // identity without a test here.
    return getRecord().getProperty ("identity", {});
}

juce::String UnavailableInsertPlugin::getName() const
{
    const auto identity = getIdentity();
    const auto name = identity.getProperty ("pluginName", {}).toString();
    return name.isNotEmpty() ? name : identity.getProperty ("pluginType", {}).toString();
}

namespace unavailable
{
namespace
{
// Only these keys of a saved insert survive in the identity. `describeUnavailableInsert` has its
// own list for writing them back, so a new key must go into both.
constexpr const char* identityKeys[] = { "pluginType", "isExternal", "pluginId", "pluginName", "manufacturer", "format", "pluginPath", "pluginUniqueId" };
}

juce::var makeRecord (const juce::var& savedInsert, const juce::var& externalStateRef)
{
    auto identity = json::object ({});
    if (savedInsert.isObject())
        for (const auto* key : identityKeys)
            if (savedInsert.hasProperty (key))
                identity.getDynamicObject()->setProperty (key, savedInsert[key]);

    const auto parameters = savedInsert.getProperty ("parameters", {});
    // Anything but an object becomes an empty one, so readers of a new record find "parameters" in
    // a single shape.
    auto record = json::object ({ { "identity", identity }, { "parameters", parameters.isObject() ? parameters : json::object ({}) } });

    if (externalStateRef.isObject())
        record.getDynamicObject()->setProperty ("externalStateRef", externalStateRef);

    if (const auto enabled = savedInsert.getProperty ("automationEnabledParams", {}); enabled.isArray())
        record.getDynamicObject()->setProperty ("automationEnabledParams", enabled);

    return record;
}

audioengine::Plugin::Ptr makeUnavailableInsertPlugin (audioengine::Edit& edit, const juce::var& savedInsert, const juce::var& externalStateRef,
                                                      const juce::String& reason, const juce::String& detail)
{
    auto plugin = edit.getPluginCache().createNewPlugin (UnavailableInsertPlugin::xmlTypeName, {});
    if (plugin == nullptr)
        return {};

    // The three properties are set without an undo manager, so filling in a new placeholder leaves
    // no undo steps.
    plugin->state.setProperty (UnavailableInsertPlugin::savedInsertProp, json::toString (makeRecord (savedInsert, externalStateRef), json::Layout::singleLine), nullptr);
    plugin->state.setProperty (UnavailableInsertPlugin::reasonProp, reason, nullptr);
    plugin->state.setProperty (UnavailableInsertPlugin::detailProp, detail, nullptr);
    return plugin;
}

// The reverse of `makeRecord`: the nested identity returns to the top level of the insert, which
// lets the result be saved and loaded again as an ordinary insert.
void describeUnavailableInsert (const UnavailableInsertPlugin& placeholder, juce::DynamicObject& insertJson)
{
    const auto record = placeholder.getRecord();
    const auto identity = record.getProperty ("identity", {});

    insertJson.setProperty ("pluginType", identity.getProperty ("pluginType", juce::String()));
    // Both keys are written even if the record is empty; without a saved value the insert counts
    // as external.
    insertJson.setProperty ("isExternal", identity.getProperty ("isExternal", true));

    if (identity.isObject())
        for (const auto* key : { "pluginId", "pluginName", "manufacturer", "format", "pluginPath", "pluginUniqueId" })
            if (identity.hasProperty (key))
                insertJson.setProperty (key, identity[key]);

    const auto parameters = record.getProperty ("parameters", {});
    // Checked again although `makeRecord` ensures it, because the record comes from stored text
    // that may hold something else.
    insertJson.setProperty ("parameters", parameters.isObject() ? parameters : json::object ({}));

    if (const auto reference = record.getProperty ("externalStateRef", {}); reference.isObject())
        insertJson.setProperty ("externalStateRef", reference);

    if (const auto enabled = record.getProperty ("automationEnabledParams", {}); enabled.isArray())
        insertJson.setProperty ("automationEnabledParams", enabled);

    auto unavailable = json::object ({ { "reason", placeholder.getReason() } });
    if (const auto detail = placeholder.getDetail(); detail.isNotEmpty())
        unavailable.getDynamicObject()->setProperty ("detail", detail);

    insertJson.setProperty ("unavailable", unavailable);
}

bool keepsBuiltinWhenUnknown (const juce::var& savedInsert)
{
    // An insert that lacks "isExternal" gives false: only an explicit false marks a built-in.
    return savedInsert.isObject() && savedInsert.hasProperty ("isExternal") && ! static_cast<bool> (savedInsert["isExternal"]);
}
} // namespace unavailable
} // namespace quillmoor
