#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class InsertManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** The "quillmoorFx." family: the effect chain and the chat of one FX Designer insert.

    - "quillmoorFx.getChain" {insertId} → the chain the designer runs (an empty array for
      an id that names no FX Designer);
    - "quillmoorFx.setChain" {trackId, insertId, chain} → the chain as the designer
      normalised it, or {"ok": false, "error"}; pushes "quillmoorFxChain" {trackId,
      insertId, chain: the reply};
    - "quillmoorFx.getChat" {insertId} → the stored chat (an empty array without one);
    - "quillmoorFx.setChat" {trackId, insertId, messages} → whether it was stored; pushes
      "quillmoorFxChat" {trackId, insertId, messages: as given}.

    Failures are values, never bridge errors, and both pushes go out in every case, so that
    every view of the insert stays in step; their "trackId" is the number the parameter's
    text begins with (0 when none). Nothing for other names of the family (the dispatch
    answers them as unknown). Message thread. */
std::optional<juce::var> dispatchFxDesignerCommand (InsertManager&, CommandHost&, const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
