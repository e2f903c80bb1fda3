#pragma once

#include "bridge/BridgeSnapshotStore.h"
#include "commands/CommandHost.h"
#include "commands/FileCommands.h"
#include "engine/TimePayloadReaders.h"

#include <functional>
#include <optional>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::bulkedit
{
/** Commands that keep an open bulk edit open: the keep list, every "fs." command and
    every read (the text after the last "." begins with "get"). */
bool keepsBulkEdit (const juce::String& method);
} // namespace quillmoor::bulkedit

namespace quillmoor::commands
{
// The time payload readers of the engine, for the families that read positions and
// durations from their parameters.
using timepayload::durationMillisFromPayload;
using timepayload::largestPayloadTime;
using timepayload::optionalTicksFromPayload;
using timepayload::ticksFromPayload;

/** The synchronous command surface of the bridge: turns one request into exactly one
    reply value by method name, then shapes the reply (list replies become snapshot
    references). Families whose subsystem is not part of the program answer their
    family's unknown-method text. */
class CommandDispatcher
{
public:
    /** Notes one bridge call for diagnostics (the program passes the diagnostics
        manager's bridge-call journal). Called on the dispatching thread. */
    using BridgeCallJournal = std::function<void (const juce::String& method)>;

    /** Without an engine manager the engine, device and MIDI commands answer as their
        families do when the engine is not part of the program. */
    CommandDispatcher (CommandHost& host, bridge::BridgeSnapshotStore& snapshots, EngineManager* engine = nullptr,
                       BridgeCallJournal journal = {});

    /** Message thread, except offloaded methods, which run on a bridge lane. `source`
        is empty for the main view. */
    juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source);

    /** The value to put under "result". Safe on any thread. */
    juce::var prepareBridgeResult (const juce::String& method, const juce::var& result);

    /** Methods whose reply always moves into a snapshot. */
    static bool alwaysSnapshotsReply (const juce::String& method);

    /** Replies whose JSON text reaches this size move into a snapshot too. */
    static constexpr size_t inlineReplyLimitBytes = 15361;

private:
    juce::var gateCommand (const juce::String& method) const;
    juce::var route (const juce::String& method, const juce::var& params, const juce::String& source);
    std::optional<juce::var> dispatchAppCommand (const juce::String& method, const juce::var& params, const juce::String& source);
    std::optional<juce::var> dispatchClipboardCommand (const juce::String& method, const juce::var& params);

    CommandHost& host;
    bridge::BridgeSnapshotStore& snapshots;
    EngineManager* engine;
    FileCommands fileCommands { host };
    BridgeCallJournal bridgeCallJournal;
};
} // namespace quillmoor::commands
