#include "inserts/InsertHost.h"

#include "audioengine/model/Plugin.h"

namespace quillmoor
{
bool InsertHost::isInsertPlugin (audioengine::Plugin& plugin)
{
    // The engine's own stages of a channel strip; everything else in a chain is an insert.
    static const juce::StringArray engineStageTypes { "volume", "level",    "auxsend", "auxreturn", "freezePoint", "insert",
                                                      "rack",   "vca",      "ReWire",  "text",      "channelpan",  "qmLoudnessTap" };

    return ! engineStageTypes.contains (plugin.getPluginType());
}
} // namespace quillmoor
