#pragma once

#include "plugins/instruments/SampleInstrumentStore.h"

#include <functional>
#include <optional>
#include <set>

namespace quillmoor::instruments
{
/** The page's window onto the sample instrument store: the "instruments." commands, the
    status object of one instrument (also the data of the "sampleContentStatus" push) and
    the marks of instruments that cannot be downloaded without a connection. Message
    thread only. */

/** {"id", "state", "progress", "error"?, "needsConnection"?}: the error only when there is
    one; the connection flag only for a missing or failed instrument whose canonical id is
    marked. */
juce::var sampleContentStatusToVar (const juce::String& id, const ContentStatus& status);

/** The canonical ids the page marked as needing a connection; never saved. */
std::set<juce::String>& needsConnectionIds();

/** Where a mark's status goes besides the main view: every open plug-in editor window. */
void setPluginWindowRelay (std::function<void (const juce::var& status)> relay);

/** "instruments.contentStatus", "instruments.installContent" and
    "instruments.setContentNeedsConnection" against `store`; no value for any other method. */
std::optional<juce::var> dispatchSampleContentBridgeCommand (SampleInstrumentStore& store, const juce::String& method, const juce::var& params);
} // namespace quillmoor::instruments
