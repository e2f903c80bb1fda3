// Finding the installed copy a requested or saved plug-in type stands for, the WaveShell
// rule, and the instantiation pedal.
#include "inserts/InsertManager.h"

#include "foundation/NumberText.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
namespace
{
// The saved clues about which installed copy an insert used, read once into trimmed fields. A clue
// that is missing stays empty or unset, and the lookup skips the step that depends on it.
struct Hints
{
    juce::String path, uniqueId;
    std::optional<bool> preferInstrument;

    explicit Hints (const juce::var& hints)
    {
        if (! hints.isObject())
            return;

        path = hints.getProperty ("pluginPath", {}).toString().trim();
        // Lower-cased because the lookup compares it case-sensitively with the text from
        // catalog::uniqueIdHex.
        uniqueId = hints.getProperty ("pluginUniqueId", {}).toString().trim().toLowerCase();
        // Testing for the property first keeps a missing preference apart from a saved false:
        // false asks for a plug-in that is not an instrument, while a missing one leaves the kind
        // open.
        if (hints.hasProperty ("preferInstrument"))
            preferInstrument = static_cast<bool> (hints["preferInstrument"]);
    }
};

/** Among descriptions that share a file: the one of the saved unique id, else of the
    saved kind, else the first. */
std::optional<juce::PluginDescription> chooseCandidate (const juce::Array<juce::PluginDescription>& candidates, const Hints& hints)
{
    if (candidates.isEmpty())
        return std::nullopt;

    // An id that none of the candidates has does not end the choice; it falls through to the kind
    // and then to the first entry. A non-empty list therefore gives a result in every case.
    if (hints.uniqueId.isNotEmpty())
        for (const auto& c : candidates)
            if (catalog::uniqueIdHex (c) == hints.uniqueId)
                return c;

    if (hints.preferInstrument)
        for (const auto& c : candidates)
            if (c.isInstrument == *hints.preferInstrument)
                return c;

    return candidates.getFirst();
}

juce::Array<juce::PluginDescription> withFile (const juce::Array<juce::PluginDescription>& list, const juce::String& file)
{
    juce::Array<juce::PluginDescription> found;
    for (const auto& d : list)
        if (d.fileOrIdentifier == file)
            found.add (d);

    return found;
}
} // namespace

// Tries the clues in a fixed order and returns at the first match: identifier string, the type as
// a file, the hinted path, the hinted unique id, then a leading number in the type. A blank type
// gives nothing, even when the hints would match. All steps work on one snapshot, so they judge
// the same list.
std::optional<juce::PluginDescription> InsertManager::findExternalPluginDesc (const juce::String& pluginType, const juce::var& resolveHints) const
{
    const auto type = pluginType.trim();
    if (type.isEmpty())
        return std::nullopt;

    const auto scanned = scanner.getPluginTypesSnapshot();
    const Hints hints (resolveHints);

    for (const auto& d : scanned)
        if (d.matchesIdentifierString (type))
            return d;

    if (auto chosen = chooseCandidate (withFile (scanned, type), hints))
        return chosen;

    // An equal path was already tried as the type just above, so only a different one is worth a
    // second search.
    if (hints.path.isNotEmpty() && hints.path != type)
        if (auto chosen = chooseCandidate (withFile (scanned, hints.path), hints))
            return chosen;

    // Reached when neither file is in the scan list. Several installed copies can share the id, so
    // one pass keeps the best copy seen so far.
    if (hints.uniqueId.isNotEmpty())
    {
        const auto inStandardFolder = catalog::inFolders (PluginScanner::standardSearchFolders());
        std::optional<juce::PluginDescription> best;

        for (const auto& d : scanned)
        {
            if (catalog::uniqueIdHex (d) != hints.uniqueId)
                continue;

            if (! best)
            {
                best = d;
                continue;
            }

            // The version decides first, then a copy in a standard folder beats one outside it,
            // then the path that sorts first wins. The last rule makes the result independent of
            // the scan order: of /a/X and /b/X with equal versions, both outside the standard
            // folders, /a/X is chosen.
            bool replaces;
            if (const auto order = catalog::comparePluginVersions (d.version, best->version); order != 0)
                replaces = order > 0;
            else if (const auto a = inStandardFolder (d), b = inStandardFolder (*best); a != b)
                replaces = a;
            else
                replaces = d.fileOrIdentifier.compare (best->fileOrIdentifier) < 0;

            if (replaces)
                best = d;
        }

        if (best)
            return best;
    }

    // A result of 0 skips this step, so a plug-in whose id is 0 is not found by number. The id is
    // widened to 64 bits, so a number too large for an int cannot wrap onto some other plug-in's
    // id.
    if (const auto number = text::parseLeadingDecimal (type); number != 0)
        for (const auto& d : scanned)
            if (static_cast<std::int64_t> (d.uniqueId) == number)
                return d;

    return std::nullopt;
}

bool InsertManager::isExternalPluginType (const juce::String& pluginType, const juce::var& resolveHints) const
{
    return findExternalPluginDesc (pluginType, resolveHints).has_value();
}

// Blocks a shell when the scan list holds one of the same name and major version with a higher
// minor. Minor 0 is blocked by a listed minor 12 of the same major, but a shell of another major
// has no effect. A file that does not parse as a WaveShell is not blocked.
bool InsertManager::shouldBlockWaveShellAtCreation (const juce::PluginDescription& description) const
{
    const auto own = pluginscan::parseWaveShellVersion (description.fileOrIdentifier);
    if (! own.isValid())
        return false;

    for (const auto& other : scanner.getPluginTypesSnapshot())
    {
        // Descriptions from the same file would parse to the same version and could not outrank
        // it.
        if (other.fileOrIdentifier == description.fileOrIdentifier)
            continue;

        const auto version = pluginscan::parseWaveShellVersion (other.fileOrIdentifier);
        if (version.isValid() && version.name.equalsIgnoreCase (own.name) && version.major == own.major && version.minor > own.minor)
            return true;
    }

    return false;
}

//==============================================================================
void InsertManager::writeInstantiationPedal (const juce::String& fileOrIdentifier)
{
    pedalWriteClock.advance();

    const auto pedal = scanner.getInstantiationPedalFile();
    // Without its folder the pedal cannot be written, and the method returns without telling the
    // caller.
    if (! pedal.getParentDirectory().createDirectory())
        return;

    // The scanner reads the pedal back with its line breaks as the plug-in's id.
    pedal.replaceWithText (fileOrIdentifier, false, false, "\r\n");
}

void InsertManager::clearInstantiationPedal()
{
    scanner.getInstantiationPedalFile().deleteFile();
}
} // namespace quillmoor
