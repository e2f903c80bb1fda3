#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class InsertManager;
class InsertTelemetryHub;
}

namespace quillmoor::commands
{
class CommandHost;

/** The "inserts." commands: reads, creation, parameter and bypass edits, the automation
    list, key input, moves, transfers and deletes, the catalog page and parameter schemas.
    Edits push the insert list before they answer; a refusal the user can act on is a
    "VALIDATION" error with its sentence, an insert that is not there a "NOT_FOUND" error.
    Nothing for a method the family does not serve (the dispatcher then answers the
    family's unknown-method text). Message thread. */
std::optional<juce::var> dispatchInsertCommand (InsertManager&, CommandHost&, const juce::String& method, const juce::var& params);

/** The parameter schema reply of "inserts.getParameterSchema": the page's text stored as a
    one-time resource and named in {"resourcePath", "byteSize", "insertId", "schemaRevision",
    "total", "offset", "limit"}; the errors when the page is too large or the store is full. */
juce::var storeParameterSchemaPage (CommandHost&, const juce::var& page);

/** "inserts.subscribeTelemetry" {insertId, kinds} → {"subscriptionId"} for the calling page
    (its bridge source), and "inserts.unsubscribeTelemetry" {subscriptionId} → true. Nothing
    for other methods. */
std::optional<juce::var> dispatchInsertTelemetryCommand (InsertTelemetryHub&, const juce::String& method, const juce::var& params,
                                                         const juce::String& source);
/** "inserts.automationRequest" {insertId, ...}: a gesture a plug-in window's page made on one
    of its insert's parameters, pushed whole to the main page as "insertAutomationRequest"
    (true). A plug-in window may speak only for its own insert; the main view for any. */
juce::var relayInsertAutomationRequest (CommandHost&, const juce::var& params, const juce::String& source);
} // namespace quillmoor::commands
