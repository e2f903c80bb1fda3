/*
 * Walks the edit's audio tracks one after another, writing lines for the clips, enabled plug-ins
 * and output of each, then the enabled master plug-ins and a closing "master" line. The order of
 * the loops is the order of the list.
 */
#include "audioengine/model/PlanGraphBuilder.h"

#include "audioengine/model/Edit.h"

namespace audioengine
{
std::unique_ptr<PlaybackGraph> PlanGraphBuilder::buildGraph (Edit& edit, const GraphBuildOptions& options)
{
    auto plan = std::make_unique<GraphPlan>();

    for (auto* track : getAudioTracks (edit))
    {
        plan->nodes.add ("track " + track->itemID.toString());

        // The flag belongs to the track, so a rendering drops all its clips or none.
        for (auto* clip : track->getClips())
            if (! (options.forRendering && static_cast<bool> (track->state["clipsMutedWhenRendering"])))
                plan->nodes.add ("clip " + clip->itemID.toString());

        for (auto* plugin : track->pluginList)
            if (plugin->isEnabled())
                plan->nodes.add ("plugin " + plugin->itemID.toString() + " " + plugin->getPluginType());

        plan->nodes.add ("output " + track->itemID.toString() + " -> " + track->getOutput().getOutputDeviceID());
    }

    for (auto* plugin : edit.getMasterPluginList())
        if (plugin->isEnabled())
            plan->nodes.add ("plugin " + plugin->itemID.toString() + " " + plugin->getPluginType());

    plan->nodes.add ("master");
    return plan;
}
} // namespace audioengine
