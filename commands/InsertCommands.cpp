// The "inserts." family of the synchronous dispatch.
#include "commands/InsertCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandDispatcher.h"
#include "commands/CommandHost.h"
#include "commands/InsertCreations.h"
#include "commands/PluginWindowCommands.h"
#include "commands/RequestParams.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "pluginwindows/InsertTelemetryHub.h"

namespace quillmoor::commands
{
namespace
{
using bridge::orNotFound;

juce::var notFound (const juce::String& subject)
{
    return bridge::bridgeError ("NOT_FOUND", subject + " not found");
}

juce::var validation (const juce::String& message)
{
    return bridge::bridgeError ("VALIDATION", message);
}
} // namespace

// Puts a page of plug-in parameters into the host's resource store and answers with its path and
// size instead of the content. A void page means that no loaded external insert was found.
juce::var storeParameterSchemaPage (CommandHost& host, const juce::var& page)
{
    if (page.isVoid() || page.isUndefined())
        return notFound ("Loaded external insert");

    const auto text = json::toString (page, json::Layout::multiLine);
    // Measured on the very text that is stored, indentation included, so "byteSize" matches the
    // resource. A text of exactly 1048576 bytes passes and one of 1048577 is refused.
    const auto bytes = static_cast<juce::int64> (text.getNumBytesAsUTF8());
    if (bytes > 1048576)
        return bridge::bridgeError ("PAYLOAD_TOO_LARGE", "Requested parameter schema page is too large");

    // A fresh name for each page, so storing one does not replace another that is still to be
    // read.
    const auto path = "quillmoor/plugin-parameter-schema/schema-" + juce::Uuid().toString().removeCharacters ("-") + ".json";
    if (! host.storeParameterSchema (path, text))
        return bridge::bridgeError ("INVALID_STATE", "Parameter schema resource cache is busy");

    auto reply = json::object ({ { "resourcePath", path }, { "byteSize", bytes } });
    // Copies the fields that say which part of the schema this is, skipping those the page lacks.
    // The parameters themselves stay in the resource.
    for (const auto* key : { "insertId", "schemaRevision", "total", "offset", "limit" })
        if (page.hasProperty (key))
            reply.getDynamicObject()->setProperty (key, page[key]);

    return reply;
}

std::optional<juce::var> dispatchInsertTelemetryCommand (InsertTelemetryHub& hub, const juce::String& method, const juce::var& params,
                                                         const juce::String& source)
{
    const RequestParams p { params };
    if (method == "inserts.subscribeTelemetry")
    {
        const auto insertId = p.text ("insertId");
        const auto kinds = InsertTelemetryHub::kindsFromVar (p.value ("kinds"));
        // Zero means that no kind was recognised in "kinds"; such a subscription would have
        // nothing to deliver.
        if (insertId.isEmpty() || kinds == 0)
            return validation ("insertId and at least one telemetry kind are required");

        return json::object ({ { "subscriptionId", hub.subscribe (insertId, kinds, source) } });
    }

    if (method == "inserts.unsubscribeTelemetry")
    {
        hub.unsubscribe (p.text ("subscriptionId"));
        // Answers true whether or not the id named a subscription, so repeating the call gives the
        // same reply.
        return true;
    }
    return std::nullopt;
}

juce::var relayInsertAutomationRequest (CommandHost& host, const juce::var& params, const juce::String& source)
{
    const auto insertId = RequestParams { params }.text ("insertId");
    // A request with a source may speak for that insert alone: source "a" with insertId "b" is
    // refused. An empty source may name any insert, but not leave the id out.
    if (insertId.isEmpty() || (source.isNotEmpty() && source != insertId))
        return validation ("insertId must name the plug-in window's own insert");

    host.pushToJS ("insertAutomationRequest", params);
    return true;
}

// Runs the verb and, for edits, has the host push the insert list if it changed before replying.
// Verbs that answer directly come first; the last three share one ending because they report
// refusals as a sentence.
std::optional<juce::var> dispatchInsertCommand (InsertManager& inserts, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("inserts."))
        return std::nullopt;

    // Drops the eight characters of "inserts.", so "inserts.move" becomes "move".
    const auto verb = method.substring (8);
    const RequestParams p { params };
    const auto text = [&params] (const char* key) { return params.getProperty (key, {}).toString(); };
    const auto insertId = text ("insertId");

    if (verb == "getAvailablePluginsPage" || verb == "getAvailablePlugins")
    {
        auto page = host.pluginCatalogPage();
        // Both names give the same catalogue page; the older one is marked in its reply. The
        // object test guards the pointer used to add the mark.
        if (verb == "getAvailablePlugins" && page.isObject())
            page.getDynamicObject()->setProperty ("deprecated", true);
        return page;
    }

    if (verb == "openEditor")
    {
        // Noted before the editor opens, so the record exists even if the plug-in never returns
        // from the call.
        DiagnosticManager::instance().notePluginAction ("native.inserts.openEditor",
                                                        DiagnosticManager::pluginBreadcrumbDetailsForInsert (inserts.getInsertById (insertId), insertId));
        return openInsertEditor (host.pluginWindows(), insertId);
    }

    if (verb == "getAll")
        return inserts.getAllInserts();

    if (verb == "getById")
        return inserts.getInsertById (insertId);

    if (verb == "getNoteNames")
        return orNotFound (inserts.getInsertNoteNames (insertId), "Loaded external insert");

    if (verb == "getParameterSchema")
    {
        juce::StringArray ids;
        if (const auto* list = params.getProperty ("parameterIds", {}).getArray())
        {
            for (const auto& element : *list)
            {
                // Counts the ids kept, not the elements read: empty and repeated ones use up none
                // of the 500 places. Each id is also cut to 500 characters, and two that agree up
                // to there count as one.
                if (ids.size() >= 500)
                    break;
                if (const auto id = element.toString().substring (0, 500); id.isNotEmpty())
                    ids.addIfNotAlreadyThere (id);
            }
        }

        const auto identity = params.getProperty ("includePluginIdentity", {});
        const auto page = inserts.getInsertParameterSchema (insertId, text ("query").substring (0, 256), ids,
                                                            p.integer ("offset", 0), p.integer ("limit", 0),
                                                            identity.isBool() && static_cast<bool> (identity));
        return storeParameterSchemaPage (host, page);
    }

    if (verb == "getCreateStatus" || verb == "create")
    {
        auto* creations = host.insertCreations();
        // Without a creation service both verbs count as unhandled rather than failed.
        if (creations == nullptr)
            return std::nullopt;

        return verb == "create" ? creations->request (params) : creations->status (params);
    }

    if (verb == "delete")
    {
        // The insert is looked up for its details before it is deleted, as they could not be found
        // afterwards.
        DiagnosticManager::instance().notePluginAction ("native.inserts.delete",
                                                        DiagnosticManager::pluginBreadcrumbDetailsForInsert (inserts.getInsertById (insertId), insertId));
        if (! inserts.deleteInsert (insertId))
            return notFound ("Insert");

        host.pushInsertListIfChanged();
        // The track list is offered for pushing too, unlike after the other edits here.
        host.pushTrackListIfChanged();
        return json::object ({ { "success", true }, { "insertId", insertId } });
    }

    if (verb == "setAutomationEnabledParams")
    {
        const auto result = inserts.setAutomationEnabledParams (insertId, params.getProperty ("parameterIds", {}));
        host.pushInsertListIfChanged();
        return orNotFound (result, "Insert");
    }

    if (verb == "setBypass")
    {
        const auto result = inserts.setInsertBypass (insertId, static_cast<bool> (params.getProperty ("bypassed", false)));
        host.pushInsertListIfChanged();
        return orNotFound (result, "Insert");
    }

    if (verb == "setParameter")
    {
        const auto result = inserts.setInsertParameter (insertId, text ("paramId"), params.getProperty ("value", 0.0));
        host.pushInsertListIfChanged();
        // A missing insert and a missing parameter look alike in the result, so both answer
        // "VALIDATION" and not "NOT_FOUND".
        return result.isVoid() || result.isUndefined() ? validation ("Insert or parameter not found") : result;
    }

    if (verb == "refreshProcessors")
    {
        const auto ids = params.getProperty ("insertIds", {});
        // An array of 32 ids passes and one of 33 is refused whole, not shortened. An empty array
        // passes.
        if (! ids.isArray() || ids.size() > 32)
            return validation ("insertIds must be an array of at most 32 IDs");

        return inserts.refreshExternalPluginProcessors (ids);
    }

    // The edits that answer a refusal sentence.
    juce::String error;
    // Stays void unless one of the edits below fills it. Together with the sentence in error, it
    // tells a refusal from a missing insert.
    juce::var result;
    juce::String subject = "Insert";

    if (verb == "setKeyInput")
        result = inserts.setInsertKeyInput (insertId, params.getProperty ("keyInput", {}), error);
    else if (verb == "move")
        result = inserts.moveInsert (insertId, p.integer ("newSlotIndex", 0), error);
    else if (verb == "transfer")
    {
        result = inserts.transferInsert (insertId, text ("newTrackId"), p.integer ("newSlotIndex", 0), error);
        subject = "Insert or target track";
    }
    else
        return std::nullopt;

    // The sentence is tested first, since a refused edit would otherwise be reported as not found.
    // It also returns before the push.
    if (error.isNotEmpty())
        return validation (error);

    host.pushInsertListIfChanged();
    return orNotFound (result, subject);
}
} // namespace quillmoor::commands
