#include "hydration/document/DocumentRules.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

namespace quillmoor::hydration::document
{
namespace
{
/** The audio routes between rows that the open makes, as a graph of row ids: an edge from
    a row to every row its audio reaches directly. */
class FeedGraph
{
public:
    bool hasEdge (const juce::String& from, const juce::String& to) const
    {
        const auto found = edges.find (from);
        return found != edges.end() && std::find (found->second.begin(), found->second.end(), to) != found->second.end();
    }

    void addEdge (const juce::String& from, const juce::String& to)
    {
        edges[from].push_back (to);
    }

    /** The rows from `from` to `to` along existing edges, both ends included; empty when
        `to` cannot be reached. Breadth first, so the path is a shortest one. */
    std::vector<juce::String> findPath (const juce::String& from, const juce::String& to) const
    {
        std::unordered_map<juce::String, juce::String> cameFrom { { from, {} } };
        std::deque<juce::String> queue { from };

        while (! queue.empty())
        {
            const auto current = queue.front();
            queue.pop_front();

            if (current == to)
            {
                std::vector<juce::String> path { to };
                for (auto step = cameFrom[to]; step.isNotEmpty(); step = cameFrom[step])
                    path.insert (path.begin(), step);
                return path;
            }

            const auto found = edges.find (current);
            if (found == edges.end())
                continue;
            for (const auto& next : found->second)
                if (cameFrom.emplace (next, current).second)
                    queue.push_back (next);
        }
        return {};
    }

private:
    std::unordered_map<juce::String, std::vector<juce::String>> edges;
};

/** One route the open would make, with the way to leave it out. */
struct Route
{
    juce::String from;
    juce::String to;
    std::function<void()> leaveOut;
};
} // namespace

void breakFeedbackLoops (RowTable& rows, KeptInserts& inserts, FailureLog& failures)
{
    // In the order the open makes them: each row's routed input, then its output; then the
    // key inputs of the saved inserts.
    std::vector<Route> routes;
    for (auto& row : rows.tracks)
    {
        if (row.checked == nullptr || row.isMaster)
            continue;
        auto* object = row.checked.get();
        if (row.inputSourceId.isNotEmpty())
            routes.push_back ({ row.inputSourceId, row.id, [object] { object->removeProperty ("inputRouting"); } });
        if (row.outputTargetId.isNotEmpty())
            routes.push_back ({ row.id, row.outputTargetId, [object] { object->removeProperty ("outputRouting"); } });
    }
    for (size_t k = 0; k < inserts.links.size(); ++k)
    {
        const auto& link = inserts.links[k];
        if (link.keySourceId.isNotEmpty())
        {
            auto* object = inserts.rows.getReference (static_cast<int> (k)).getDynamicObject();
            routes.push_back ({ link.keySourceId, link.hostId, [object] { object->removeProperty ("keyInput"); } });
        }
    }

    const auto nameOf = [&rows] (const juce::String& id) { return rows.find (id)->displayName; };

    FeedGraph graph;
    int closing = 0;
    for (const auto& route : routes)
    {
        if (graph.hasEdge (route.from, route.to))
            continue;

        const auto loop = graph.findPath (route.to, route.from);
        if (loop.empty())
        {
            graph.addEdge (route.from, route.to);
            continue;
        }

        juce::StringArray names;
        for (const auto& id : loop)
            names.add (nameOf (id));
        names.add (nameOf (route.to));

        failures.add (Section::routing, closing++,
                      "the routing feeds back on itself: " + names.joinIntoString (juce::String::fromUTF8 (" \xe2\x86\x92 "))
                          + "; the route from " + nameOf (route.from) + " to " + nameOf (route.to) + " was not made.");
        route.leaveOut();
    }
}
} // namespace quillmoor::hydration::document
