/*
 * Answers the page's "instruments." commands against a sample instrument store and builds the
 * status object that both replies and pushes carry. The marks for a needed connection and the
 * relay to plug-in windows are process-wide and take no lock. Setting a mark changes only what
 * later status objects say; the store itself is not told.
 */
#include "plugins/instruments/SampleContentBridge.h"

#include "foundation/Json.h"

namespace quillmoor::instruments
{
namespace
{
std::function<void (const juce::var&)>& pluginWindowRelay()
{
    static std::function<void (const juce::var&)> relay;
    return relay;
}

/** Most statuses one "instruments.contentStatus" answers. */
constexpr int maxStatusIds = 64;
} // namespace

std::set<juce::String>& needsConnectionIds()
{
    static std::set<juce::String> ids;
    return ids;
}

void setPluginWindowRelay (std::function<void (const juce::var&)> relay)
{
    pluginWindowRelay() = std::move (relay);
}

// The object carries the id as the caller spelled it, while the mark is looked up by the canonical
// id, so an alias still finds its mark.
juce::var sampleContentStatusToVar (const juce::String& id, const ContentStatus& status)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("state", ContentStatus::nameOf (status.state));
    object->setProperty ("progress", status.progress);
    if (status.error.isNotEmpty())
        object->setProperty ("error", status.error);

    const bool absent = status.state == ContentStatus::State::missing || status.state == ContentStatus::State::failed;
    if (absent && needsConnectionIds().count (canonicalSamplerInstrumentId (id)) > 0)
        object->setProperty ("needsConnection", true);

    return juce::var (object.get());
}

std::optional<juce::var> dispatchSampleContentBridgeCommand (SampleInstrumentStore& store, const juce::String& method, const juce::var& params)
{
    // Params that are not an object give a void value for every key, which reads below as an empty
    // string, false or no array.
    const auto argument = [&params] (const char* key) { return params.isObject() ? params[key] : juce::var(); };

    if (method == "instruments.contentStatus")
    {
        juce::Array<juce::var> reply;
        if (const auto* ids = argument ("ids").getArray())
            for (const auto& element : *ids)
            {
                // Empty ids and those beyond the 64th answer are skipped, so a reply can be
                // shorter than the request and must be matched by id, not position.
                const auto id = element.toString();
                if (id.isEmpty() || reply.size() >= maxStatusIds)
                    continue;

                const auto canonical = canonicalSamplerInstrumentId (id);
                store.acquire (canonical);
                reply.add (sampleContentStatusToVar (id, store.status (canonical)));
            }
        return juce::var (reply);
    }

    if (method == "instruments.installContent")
    {
        // An empty error counts as started, which includes an install already running and a
        // revision already loaded.
        const auto error = store.install (argument ("id").toString(), argument ("definition"));
        if (error.isEmpty())
            return json::object ({ { "started", true } });
        return json::object ({ { "started", false }, { "error", error } });
    }

    if (method == "instruments.setContentNeedsConnection")
    {
        const auto id = canonicalSamplerInstrumentId (argument ("id").toString());
        if (id.isNotEmpty())
        {
            if (static_cast<bool> (argument ("needsConnection")))
                needsConnectionIds().insert (id);
            else
                needsConnectionIds().erase (id);

            // An unset relay tests false, so the mark is kept even when there is nowhere to send
            // it.
            if (const auto& relay = pluginWindowRelay())
                relay (sampleContentStatusToVar (id, store.status (id)));
        }
        return juce::var (new juce::DynamicObject());
    }

    return std::nullopt;
}
} // namespace quillmoor::instruments
