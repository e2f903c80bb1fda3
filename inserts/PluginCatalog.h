#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** Choosing and ordering the installed copies of plug-ins: the one entry per product that
    the catalog offers, and the order in which insert creation tries the copies of a
    product. Pure functions of the descriptions they are given; any thread. */
namespace quillmoor::catalog
{
using DescriptionTest = std::function<bool (const juce::PluginDescription&)>;

/** The formats in the order their copies are preferred: "VST3", "LV2", "AudioUnit", "VST". */
const juce::StringArray& preferredFormatOrder();

//==============================================================================
/** The numbers of a version text: each "."-separated piece's leading digits, up to the
    first piece without any ("1.2b3.4" gives 1, 2, 4; "beta" gives nothing). */
juce::Array<int> parsedPluginVersion (const juce::String& version);

/** -1, 0 or 1 as version `a` is lower, equal or higher than `b`, missing numbers counting
    as 0 ("2" equals "2.0.0"); 0 when either names no version. */
int comparePluginVersions (const juce::String& a, const juce::String& b);

//==============================================================================
/** A test of whether a description's file lies inside one of `folders`. Only entries that
    begin with "/" or "~" count as folders; links are resolved on both sides and names
    compare exactly. False for identifiers that are not paths (LV2 URIs) and for an empty
    list. The folder list is resolved once, when the test is made. */
DescriptionTest inFolders (const juce::StringArray& folders);

/** The same descriptions, the copies of one product in one format grouped where the first
    of them stands, and within a group: the higher version first, then the copy for which
    `preferred` holds (when given), then the lower file text; otherwise in their given
    order. `preferred` is asked once per description. */
juce::Array<juce::PluginDescription> withCopiesInPreferredOrder (const juce::Array<juce::PluginDescription>& descriptions,
                                                                 const DescriptionTest& preferred);

/** What decides which copies the catalog offers. */
struct CatalogRules
{
    /** Formats in the order a product's entry is taken from. */
    juce::StringArray formatOrder = preferredFormatOrder();

    /** Copies never offered (blocked, refused, failed to load). */
    DescriptionTest isHidden;

    /** The class ids an admitted VST3 copy declares it replaces; null when none. */
    std::function<const juce::StringArray* (const juce::PluginDescription&)> declaredReplacements;

    /** The class id a VST3 replacement of a VST 2 plug-in (unique id, name) carries. */
    std::function<juce::String (int uniqueId, const juce::String& name)> replacementClassId;

    /** Copies preferred among equal versions (those in a standard plug-in folder). */
    DescriptionTest isPreferredCopy;
};

/** One description per product, in catalog order: products in the order of `formatOrder`
    in which a visible copy exists, then products of other formats; within a product the
    first visible copy in preferred order. A VST 2 copy is left out when an admitted VST3
    copy of the same kind declares that it replaces it. */
juce::Array<juce::PluginDescription> chooseExternalCatalog (const juce::Array<juce::PluginDescription>& descriptions,
                                                            const CatalogRules& rules);

//==============================================================================
/** The text trimmed, reduced to ASCII letters, digits, space and "_-+./()[]{}:,;!@#$%^&*|<>=?~",
    and cut to `maxChars`; no trimming after that. */
juce::String sanitizeForUi (const juce::String& text, int maxChars);

/** The unique id (the older id when it is 0) as lower-case hexadecimal without leading
    zeros; empty when both are 0. */
juce::String uniqueIdHex (const juce::PluginDescription&);

/** An id as an external plug-in's engine state keeps it: the unsigned 32-bit value in
    lower-case hexadecimal, "0" for 0. */
juce::String stateHexId (int id);

//==============================================================================
/** One built-in plug-in the catalog can offer. */
struct BuiltInEntry
{
    const char* type;
    const char* name;
    const char* category;
    bool isInstrument;
};

/** The built-in plug-ins in the catalog's order (28 rows). */
const std::vector<BuiltInEntry>& builtInTable();

/** The catalog entry of a built-in row: {"type", "name", "category", "isBuiltIn",
    "isExternal", "isInstrument"}. */
juce::var builtInCatalogEntry (const BuiltInEntry&);

/** The catalog entry of an external copy: {"type", "pluginId", "name", "manufacturer",
    "category", "format", "isExternal", "isBuiltIn", "isInstrument", "uniqueId",
    "pluginUniqueId", "filePath"}; void for a copy without a file or an identifier. */
juce::var externalCatalogEntry (const juce::PluginDescription&);
} // namespace quillmoor::catalog
