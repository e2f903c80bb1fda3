#include "audioengine/engine/PluginManager.h"

#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/LevelMeterPlugin.h"
#include "audioengine/model/VolumeAndPanPlugin.h"

namespace audioengine
{
PluginManager::PluginManager (Engine& e) : engine (e) {}
PluginManager::~PluginManager() = default;

void PluginManager::initialise()
{
    if (initialised)
        return;

    initialised = true;
    createBuiltInType<VolumeAndPanPlugin>();
    createBuiltInType<LevelMeterPlugin>();
    createBuiltInType<AuxSendPlugin>();
    createBuiltInType<AuxReturnPlugin>();
}

void PluginManager::registerBuiltInType (std::unique_ptr<BuiltInType> type)
{
    jassert (type != nullptr && type->type.isNotEmpty());

    for (auto& existing : types)
    {
        if (existing->type == type->type)
        {
            existing = std::move (type);
            return;
        }
    }

    types.push_back (std::move (type));
}

PluginManager::BuiltInType* PluginManager::findType (const juce::String& type) const
{
    for (auto& t : types)
        if (t->type == type)   // case-sensitive on purpose: "Volume" is not "volume"
            return t.get();

    return nullptr;
}

juce::StringArray PluginManager::getRegisteredTypes() const
{
    juce::StringArray result;
    for (auto& t : types)
        result.add (t->type);
    return result;
}

bool PluginManager::isReservedType (const juce::String& type)
{
    static const juce::StringArray reserved { "freezePoint", "insert", "rack", "vca", "ReWire", "text" };
    return reserved.contains (type);
}

Plugin::Ptr PluginManager::createPlugin (Edit& edit, const juce::ValueTree& state, bool isNew)
{
    auto type = state[IDs::type].toString();

    if (isReservedType (type))
        return {};

    if (auto* t = findType (type))
        return t->create (PluginCreationInfo { edit, state, isNew });

    return {};
}
} // namespace audioengine
