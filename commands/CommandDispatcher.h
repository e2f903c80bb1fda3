#pragma once

#include "bridge/BridgeSnapshotStore.h"
#include "commands/CommandHost.h"
#include "commands/FileCommands.h"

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
//==============================================================================
// Time payload readers
//
// The page gives a timeline position or duration either in ticks (960 per quarter note)
// or in milliseconds under a pair of keys ("startTicks" / "startMillis", "fadeInTicks" /
// "fadeInMs"); milliseconds go through the live Edit's tempo map. A time that is not a
// finite number or lies beyond 0..2^40 is refused (no value), so the caller changes
// nothing; a negative value keeps the meaning each reader gives it.

/** The largest time, in ticks or milliseconds, a payload may carry. */
constexpr double largestPayloadTime = 1099511627776.0; // 2^40

/** A position that defaults to the timeline start: an explicit tick count other than 0
    wins; 0 ticks (or none) yields to a positive millisecond value. */
std::optional<double> ticksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                        const juce::Identifier& millisKey, const EngineManager&);

/** A position that may be left out: -1 (any negative tick count) means "not given"
    unless a millisecond value of 0 or more is there. */
std::optional<double> optionalTicksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                const juce::Identifier& millisKey, const EngineManager&);

/** A duration in milliseconds: the tick key wins whenever it is present (a negative
    count is answered as it is), else the millisecond key, else `fallback`. */
std::optional<double> durationMillisFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                 const juce::Identifier& millisKey, const EngineManager&,
                                                 double fallback);

/** A whole number a payload gives under `key`, limited to +-10^6; `fallback` when the
    member is absent or not a number. */
int integerFromPayload (const juce::var& payload, const juce::Identifier& key, int fallback);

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
