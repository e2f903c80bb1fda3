/*
 * Walks the LV2 folders, reads each bundle's manifest and records, for every IRI found there, the
 * newest modification time of a bundle naming it. A finished index is shared as a pointer to
 * const, so readers need no lock for its contents. One process-wide pointer holds the latest
 * index; a mutex guards only its exchange.
 */
#include "pluginscan/Lv2BundleIndex.h"

#include "foundation/UntrustedFile.h"
#include "pluginscan/PluginFaultHandler.h"

#include <mutex>

namespace quillmoor::pluginscan
{
namespace
{
/** A manifest lists a bundle's plug-ins and where their data lies: small. */
constexpr size_t maxManifestBytes = 1u << 20;

// Guards the pointer below, not the index it points to.
std::mutex currentLock;
std::shared_ptr<const Lv2BundleIndex> current = std::make_shared<Lv2BundleIndex>();
} // namespace

std::shared_ptr<const Lv2BundleIndex> Lv2BundleIndex::build (const juce::StringArray& folders)
{
    auto index = std::make_shared<Lv2BundleIndex>();
    juce::StringArray seen;

    for (const auto& folder : folders)
    {
        const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (folder);

        // An empty name would resolve to the working directory itself, so it is skipped; a folder
        // listed twice is scanned once.
        if (folder.trim().isEmpty() || seen.contains (dir.getFullPathName()) || ! dir.isDirectory())
            continue;

        seen.add (dir.getFullPathName());

        for (const auto& bundle : dir.findChildFiles (juce::File::findDirectories, false))
        {
            const auto manifest = untrusted::readFile (bundle.getChildFile ("manifest.ttl"), maxManifestBytes);

            if (! manifest.ok())
                continue;

            // Counts bundles whose manifest could be read, even when it names no IRI.
            ++index->bundles;
            const auto modified = bundle.getLastModificationTime().toMilliseconds();

            for (const auto& iri : pluginfault::irisNamedInManifest (juce::String::fromUTF8 (manifest.bytes.data(), static_cast<int> (manifest.bytes.size()))))
            {
                // A new IRI starts at 0, so bundles modified at 1000 and 3000 leave 3000 in
                // whichever order they are found.
                auto& newest = index->newestMs[iri];
                newest = std::max (newest, modified);
            }
        }
    }

    return index;
}

juce::int64 Lv2BundleIndex::newestBundleMs (const juce::String& uri) const
{
    const auto found = newestMs.find (uri);
    return found != newestMs.end() ? found->second : 0;
}

juce::StringArray standardLv2Folders()
{
    // The framework's rule: the user's folder, then the system ones, in their lib64 form
    // where that exists.
    juce::StringArray folders ("~/.lv2");

    for (const auto* lib : { "/usr/lib/lv2", "/usr/local/lib/lv2" })
    {
        // "/usr/lib/lv2" becomes "/usr/lib64/lv2", which is used only when it is a folder.
        const auto lib64 = juce::String (lib).replace ("/lib/", "/lib64/");
        folders.add (juce::File (lib64).isDirectory() ? lib64 : juce::String (lib));
    }

    return folders;
}

std::shared_ptr<const Lv2BundleIndex> currentLv2BundleIndex()
{
    const std::lock_guard<std::mutex> sl (currentLock);
    return current;
}

void setCurrentLv2BundleIndex (std::shared_ptr<const Lv2BundleIndex> index)
{
    const std::lock_guard<std::mutex> sl (currentLock);
    // Null is replaced by an empty index, so readers can use the result without a null check.
    current = index != nullptr ? std::move (index) : std::make_shared<Lv2BundleIndex>();
}
} // namespace quillmoor::pluginscan
