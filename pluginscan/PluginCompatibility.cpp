/*
 * Keeps a per-bundle record of replaced class ids between runs, so that unchanged bundles need no
 * new read. The constructor fills the map from the XML file; refresh then reads what is missing or
 * due for a scan, drops stale entries and saves. A dirty flag links these steps: it is set on a
 * real difference and cleared by a successful write.
 */
#include "pluginscan/PluginCompatibility.h"

#include "pluginscan/PluginReplacementIds.h"
#include "pluginscan/XmlFiles.h"

#include <unordered_set>

namespace quillmoor::pluginscan
{
namespace
{
constexpr size_t maxCompatibilityFileBytes = 16 << 20;

bool isClassId (const juce::String& id)
{
    // The length test also rejects an empty id, which containsOnly alone would accept.
    return id.length() == 32 && id.containsOnly ("0123456789abcdefABCDEF");
}
} // namespace

CompatibilityCache::CompatibilityCache (juce::File f) : file (std::move (f))
{
    idsByBundle.max_load_factor (1.0f);
    load();
}

void CompatibilityCache::load()
{
    idsByBundle.clear();
    dirty = false;

    const auto root = readXmlFile (file, maxCompatibilityFileBytes);

    // An unusable file leaves the map empty, so the next refresh reads every candidate.
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("PLUGIN_COMPATIBILITY"))
        return;

    for (auto* bundle : root->getChildIterator())
    {
        const auto path = bundle->getStringAttribute ("file");

        if (! bundle->getTagName().equalsIgnoreCase ("VST3") || path.isEmpty())
            continue;

        juce::StringArray ids;

        for (auto* old : bundle->getChildIterator())
            if (old->getTagName().equalsIgnoreCase ("OLD"))
                if (const auto id = old->getStringAttribute ("id"); isClassId (id))
                    ids.add (id.toUpperCase());

        // Stored even without ids: the entry itself marks the bundle as read. A repeated path
        // keeps its last element.
        idsByBundle[path] = ids;
    }
}

// With entries A, B and D, candidates A, B and C and scan list B, this reads B and C, drops D and
// returns 2.
int CompatibilityCache::refresh (const juce::StringArray& candidates, const juce::StringArray& scanList)
{
    const std::unordered_set<juce::String> toScan (scanList.begin(), scanList.end());
    int read = 0;

    for (const auto& candidate : candidates)
    {
        const auto known = idsByBundle.find (candidate);

        if (known != idsByBundle.end() && toScan.count (candidate) == 0)
            continue;

        const auto ids = readDeclaredOldClassIds (juce::File (candidate));
        ++read;

        if (known == idsByBundle.end() || known->second != ids)
        {
            idsByBundle[candidate] = ids;
            dirty = true;
        }
    }

    const std::unordered_set<juce::String> stillThere (candidates.begin(), candidates.end());

    for (auto entry = idsByBundle.begin(); entry != idsByBundle.end();)
    {
        if (stillThere.count (entry->first) == 0)
        {
            // erase returns the next entry; advancing the erased iterator would be undefined.
            entry = idsByBundle.erase (entry);
            dirty = true;
        }
        else
        {
            ++entry;
        }
    }

    writeIfDirty();
    return read;
}

void CompatibilityCache::writeIfDirty()
{
    if (! dirty)
        return;

    juce::XmlElement root ("PLUGIN_COMPATIBILITY");
    root.setAttribute ("version", "1");

    for (const auto& [bundle, ids] : idsByBundle)
    {
        auto* element = root.createNewChildElement ("VST3");
        element->setAttribute ("file", bundle);

        for (const auto& id : ids)
            element->createNewChildElement ("OLD")->setAttribute ("id", id);
    }

    // After a failed write dirty stays set, so the next refresh tries again even if nothing
    // changed.
    if (writeXmlAtomically (root, file))
        dirty = false;
}
} // namespace quillmoor::pluginscan
