/*
 * Turns a raw list of installed plug-in copies into the catalog's choice of one copy per product,
 * and builds the JSON entries for external and built-in plug-ins. Copies are first grouped and
 * ordered by version, preference and file text; the chooser then walks that order once per format
 * and once more for the rest, remembering which products are taken and which VST 2 copies are
 * replaced. What is hidden, preferred or replaced comes from the caller's rules, so nothing is
 * kept between calls except constant tables.
 */
#include "inserts/PluginCatalog.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "inserts/PluginCatalogKeys.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace quillmoor::catalog
{
// Also the default of CatalogRules::formatOrder. A function's static is built once, even when
// several threads ask first together.
const juce::StringArray& preferredFormatOrder()
{
    static const juce::StringArray order { "VST3", "LV2", "AudioUnit", "VST" };
    return order;
}

//==============================================================================
juce::Array<int> parsedPluginVersion (const juce::String& version)
{
    juce::Array<int> numbers;

    for (const auto& piece : juce::StringArray::fromTokens (version.trim(), ".", ""))
    {
        const auto digits = piece.trim().initialSectionContainingOnly ("0123456789");
        // Stopping here, rather than skipping the piece, keeps later numbers from sliding into a
        // wrong place: "1.x.3" gives 1, not 1, 3.
        if (digits.isEmpty())
            break;

        numbers.add (digits.getIntValue());
    }

    return numbers;
}

int comparePluginVersions (const juce::String& a, const juce::String& b)
{
    const auto left = parsedPluginVersion (a), right = parsedPluginVersion (b);
    if (left.isEmpty() || right.isEmpty())
        return 0;

    // Numbers are compared, not text: "2.10" against "2.9" ties on 2, then 10 beats 9 and the
    // answer is 1.
    for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
    {
        const auto x = left[i], y = right[i]; // a missing number reads as 0
        if (x != y)
            return x < y ? -1 : 1;
    }

    return 0;
}

//==============================================================================
namespace
{
// LV2 identifiers are URIs, which must not be handed to juce::File as if they were paths.
bool isPathText (const juce::String& text)
{
    return text.startsWithChar ('/') || text.startsWithChar ('~');
}
} // namespace

DescriptionTest inFolders (const juce::StringArray& folders)
{
    // Shared, so that copies of the returned test use one resolved list instead of each copying
    // it.
    auto resolvedFolders = std::make_shared<std::vector<juce::File>>();

    for (const auto& folder : folders)
        if (isPathText (folder))
            resolvedFolders->push_back (folders::resolved (juce::File (folder)));

    return [resolvedFolders] (const juce::PluginDescription& description)
    {
        if (resolvedFolders->empty() || ! isPathText (description.fileOrIdentifier))
            return false;

        const auto file = folders::resolved (juce::File (description.fileOrIdentifier));
        // A file matches at any depth below a folder.
        return std::any_of (resolvedFolders->begin(), resolvedFolders->end(),
                            [&file] (const juce::File& folder) { return file.isAChildOf (folder); });
    };
}

juce::Array<juce::PluginDescription> withCopiesInPreferredOrder (const juce::Array<juce::PluginDescription>& descriptions,
                                                                 const DescriptionTest& preferred)
{
    const auto count = static_cast<size_t> (descriptions.size());
    // `group` holds, for each description, the index of the first one with the same key;
    // `positions` is what gets sorted, so the descriptions themselves stay put until the end.
    std::vector<int> group (count), positions (count);
    std::vector<char> isPreferred (count, 0);
    std::unordered_map<juce::String, int> firstOfGroup;
    firstOfGroup.reserve (count);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& description = descriptions.getReference (static_cast<int> (i));
        // try_emplace leaves an existing entry alone, so later copies get the first one's index.
        // Keys A, B, A, C give groups 0, 1, 0, 3, and sorting by group yields A, A, B, C.
        group[i] = firstOfGroup.try_emplace (copyGroupKey (description), static_cast<int> (i)).first->second;
        // Asked ahead of the sort, which compares an item many times, while a test such as
        // inFolders resolves a file path on every call.
        isPreferred[i] = preferred != nullptr && preferred (description) ? 1 : 0;
    }

    std::iota (positions.begin(), positions.end(), 0);
    std::stable_sort (positions.begin(), positions.end(), [&] (int x, int y)
    {
        const auto gx = group[static_cast<size_t> (x)], gy = group[static_cast<size_t> (y)];
        if (gx != gy)
            return gx < gy;

        const auto& dx = descriptions.getReference (x);
        const auto& dy = descriptions.getReference (y);

        if (const auto order = comparePluginVersions (dx.version, dy.version); order != 0)
            return order > 0;

        if (isPreferred[static_cast<size_t> (x)] != isPreferred[static_cast<size_t> (y)])
            return isPreferred[static_cast<size_t> (x)] != 0;

        // The sort is stable, so descriptions that tie here too, such as several plug-ins of one
        // file sharing a key, keep their given order.
        return dx.fileOrIdentifier.compare (dy.fileOrIdentifier) < 0;
    });

    juce::Array<juce::PluginDescription> ordered;
    ordered.ensureStorageAllocated (static_cast<int> (count));
    for (auto position : positions)
        ordered.add (descriptions.getReference (position));

    return ordered;
}

juce::Array<juce::PluginDescription> chooseExternalCatalog (const juce::Array<juce::PluginDescription>& descriptions,
                                                            const CatalogRules& rules)
{
    const auto ordered = withCopiesInPreferredOrder (descriptions, rules.isPreferredCopy);

    // `products` holds the keys already taken. `replaced` fills as VST3 copies are chosen, so it
    // holds back only VST copies considered later; a `formatOrder` with VST ahead of VST3 would
    // let them through.
    std::unordered_set<juce::String> products, replaced;
    products.reserve (static_cast<size_t> (descriptions.size()));
    juce::Array<juce::PluginDescription> chosen;

    // Added to class ids on both sides, so an instrument never replaces an effect or the reverse.
    const auto kindSuffix = [] (const juce::PluginDescription& d) { return juce::String (d.isInstrument ? "#i" : "#e"); };

    const auto consider = [&] (const juce::PluginDescription& description)
    {
        // Tested before the product key is taken, or a hidden copy would keep a visible one of the
        // same product out.
        if (rules.isHidden != nullptr && rules.isHidden (description))
            return;

        // A VST 2 copy whose admitted VST3 successor declared it replaced.
        if (description.pluginFormatName == "VST" && ! replaced.empty() && rules.replacementClassId != nullptr)
        {
            const auto uid = description.uniqueId != 0 ? description.uniqueId : description.deprecatedUid;
            const auto replacedBy = [&] (const juce::String& name)
            {
                // The class id is worked out from the name as well as the number, so both names
                // the description carries are tried.
                return name.isNotEmpty() && replaced.count (rules.replacementClassId (uid, name) + kindSuffix (description)) > 0;
            };

            if (replacedBy (description.name) || replacedBy (description.descriptiveName))
                return;
        }

        // The insertion is test and mark in one: it fails when a better placed copy already took
        // the product. A copy without a key cannot be told apart and is left out.
        const auto key = pluginProductKey (description);
        if (key.isEmpty() || ! products.insert (key).second)
            return;

        chosen.add (description);

        // Reached only by a chosen copy, so what a hidden or duplicate VST3 declares has no
        // effect.
        if (description.pluginFormatName == "VST3" && rules.declaredReplacements != nullptr)
            if (const auto* ids = rules.declaredReplacements (description))
                for (const auto& id : *ids)
                    replaced.insert (id + kindSuffix (description));
    };

    // The format loop is the outer one, so with the default order a VST3 copy wins over an LV2
    // copy that stands earlier in the list. The pass after it visits every copy again; taken
    // products and replaced copies are turned away as before.
    for (const auto& format : rules.formatOrder)
        for (const auto& description : ordered)
            if (description.pluginFormatName == format)
                consider (description);

    // Products that exist only in other formats.
    for (const auto& description : ordered)
        consider (description);

    return chosen;
}

//==============================================================================
juce::String sanitizeForUi (const juce::String& text, int maxChars)
{
    static const juce::String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-+./()[]{}:,;!@#$%^&*|<>=?~");
    // Characters are dropped after trimming, so one removed at the front can leave a leading
    // space. A negative limit counts as 0 and gives an empty text.
    return text.trim().retainCharacters (allowed).substring (0, juce::jmax (0, maxChars));
}

juce::String uniqueIdHex (const juce::PluginDescription& description)
{
    // The unsigned step matters for negative ids: -1 becomes "ffffffff", whereas widening it
    // directly to 64 bits would give sixteen digits.
    const auto id = static_cast<juce::uint32> (description.uniqueId != 0 ? description.uniqueId : description.deprecatedUid);
    return id == 0 ? juce::String() : juce::String::toHexString (static_cast<juce::int64> (id));
}

juce::String stateHexId (int id)
{
    // Unlike uniqueIdHex, this neither falls back to an older id nor gives an empty text for 0.
    return juce::String::toHexString (static_cast<juce::int64> (static_cast<juce::uint32> (id)));
}

//==============================================================================
const std::vector<BuiltInEntry>& builtInTable()
{
    // Row order is catalog order. The last column marks instruments.
    static const std::vector<BuiltInEntry> table {
        { "EQ", "EQ", "EQ", false },
        { "COMPRESSOR", "Compressor", "Dynamics", false },
        { "LIMITER", "Limiter", "Dynamics", false },
        { "REVERB", "Reverb", "Reverb", false },
        { "DELAY", "Delay", "Delay", false },
        { "GATE", "Noise Gate", "Dynamics", false },
        { "CHORUS", "Chorus", "Modulation", false },
        { "PHASER", "Phaser", "Modulation", false },
        { "FLANGER", "Flanger", "Modulation", false },
        { "OVERDRIVE", "Overdrive", "Distortion", false },
        { "TREMOLO", "Tremolo", "Modulation", false },
        { "VIBRATO", "Vibrato", "Modulation", false },
        { "AUTO_PAN", "Auto Pan", "Modulation", false },
        { "BITCRUSHER", "Bitcrusher", "Distortion", false },
        { "UTILITY", "Utility", "Utility", false },
        { "TAPE_SATURATION", "Tape Saturation", "Distortion", false },
        { "AUTO_FILTER", "Auto Filter", "Filter", false },
        { "DE_ESSER", "De-Esser", "Dynamics", false },
        { "STEREO_IMAGER", "Stereo Imager", "Stereo", false },
        { "STEREO_SPREADER", "Stereo Spreader", "Stereo", false },
        { "EXPANDER", "Expander", "Dynamics", false },
        { "QUILLMOOR_FX_DESIGNER", "FX Designer", "AI", false },
        { "SYNTH", "Synth", "Instrument", true },
        { "DRUM_MACHINE", "Drum Machine", "Instrument", true },
        { "INSTRUMENT_SAMPLER", "Instrument Sampler", "Instrument", true },
        { "DRUM_SAMPLER", "Drum Sampler", "Instrument", true },
        { "GUITAR_AMP", "Guitar Amp", "Amp", false },
        { "BASS_AMP", "Bass Amp", "Amp", false },
    };
    return table;
}

juce::var builtInCatalogEntry (const BuiltInEntry& entry)
{
    return json::object ({ { "type", entry.type },
                           { "name", entry.name },
                           { "category", entry.category },
                           { "isBuiltIn", true },
                           { "isExternal", false },
                           { "isInstrument", entry.isInstrument } });
}

juce::var externalCatalogEntry (const juce::PluginDescription& description)
{
    const auto id = description.createIdentifierString();
    // Both are needed: the identifier becomes "type" and "pluginId", and the file becomes
    // "filePath".
    if (description.fileOrIdentifier.trim().isEmpty() || id.isEmpty())
        return {};

    const auto orDefault = [] (const juce::String& text, const char* fallback) { return text.isNotEmpty() ? text : juce::String (fallback); };
    // Cleaning can empty a name written wholly in non-ASCII letters; the identifier is then shown
    // instead.
    const auto name = sanitizeForUi (description.name, 200);

    // Only display texts are cleaned. The identifier and the file path go out unchanged, since a
    // dropped character would make them point to something else.
    return json::object ({ { "type", id },
                           { "pluginId", id },
                           { "name", name.isNotEmpty() ? name : id },
                           { "manufacturer", sanitizeForUi (description.manufacturerName, 120) },
                           { "category", orDefault (sanitizeForUi (description.category, 120), "Uncategorized") },
                           { "format", orDefault (sanitizeForUi (description.pluginFormatName, 32), "Unknown") },
                           { "isExternal", true },
                           { "isBuiltIn", false },
                           { "isInstrument", description.isInstrument },
                           { "uniqueId", description.uniqueId },
                           { "pluginUniqueId", uniqueIdHex (description) },
                           { "filePath", description.fileOrIdentifier } });
}
} // namespace quillmoor::catalog
