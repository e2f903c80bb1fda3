/*
 * Covers how a raw scan becomes the list of external plug-ins that the user sees. Versions are
 * compared first, since they order the copies of one product; the catalogue then picks one format
 * for each product and drops what is hidden or replaced. After that come the texts and ids of an
 * entry, and the folder test that can serve as the preference between equal copies. Most checks
 * reduce a list to its file names in order, so they test both the choice and the position.
 */
#include "inserts/PluginCatalog.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::catalog
{
namespace
{
// The id is derived from the file, so copies of one product at different paths normally have
// different ids, and only name, maker and kind tie them together.
juce::PluginDescription copy (const juce::String& format, const juce::String& name, const juce::String& file, const juce::String& version = {},
                              const juce::String& manufacturer = "Acme", bool instrument = false)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.name = name;
    d.manufacturerName = manufacturer;
    d.fileOrIdentifier = file;
    d.version = version;
    d.isInstrument = instrument;
    d.uniqueId = file.hashCode();
    return d;
}

juce::String filesOf (const juce::Array<juce::PluginDescription>& list)
{
    juce::StringArray files;
    for (const auto& d : list)
        files.add (d.fileOrIdentifier);
    return files.joinIntoString (" ");
}
} // namespace

TEST (PluginCatalog, VersionsCompareNumberByNumber)
{
    struct Case
    {
        const char *a, *b;
        int order;
    };

    // Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 2 equals
    // 2.0.0. Reading ends at a part without a leading number: "1.beta.3" is just 1. A text with no
    // number at all equals every version it meets here, so it neither wins nor loses.
    const Case cases[] = {
        { "1.10", "1.9", 1 },  { "2", "2.0.0", 0 },  { " 2.0 ", "2", 0 },     { "1.2b3.4", "1.2.4", 0 }, // "2b3" reads as 2
        { "1.beta.3", "1", 0 }, { "beta", "1.0", 0 }, { "", "3", 0 },         { "1.2.3", "1.2.4", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (comparePluginVersions (c.a, c.b), c.order) << c.a << " against " << c.b;

    EXPECT_EQ (parsedPluginVersion ("1.2b3.4"), (juce::Array<int> { 1, 2, 4 }));
    EXPECT_TRUE (parsedPluginVersion ("beta").isEmpty());
}

// The whole group moves to the place of its first copy. That is why "Other", scanned between two
// copies of Comp, comes out last.
TEST (PluginCatalog, CopiesOfAProductComeInPreferredOrderWhereTheFirstStood)
{
    const juce::Array<juce::PluginDescription> scanned {
        copy ("VST3", "Comp", "/b/Comp.vst3", "1.9"),
        copy ("LV2", "Other", "urn:other"),
        copy ("VST3", "Comp", "/a/Comp.vst3", "1.10"),
        copy ("VST3", "Comp", "/std/Comp.vst3", "1.10"),
    };

    // The higher version first; equal versions: the preferred copy, then the lower path.
    const auto inStd = [] (const juce::PluginDescription& d) { return d.fileOrIdentifier.startsWith ("/std/"); };
    // Both copies of 1.10 beat 1.9, and the predicate then puts /std first. Without a predicate,
    // in the next check, the path decides and /a comes before /std.
    EXPECT_EQ (filesOf (withCopiesInPreferredOrder (scanned, inStd)), "/std/Comp.vst3 /a/Comp.vst3 /b/Comp.vst3 urn:other");
    EXPECT_EQ (filesOf (withCopiesInPreferredOrder (scanned, nullptr)), "/a/Comp.vst3 /std/Comp.vst3 /b/Comp.vst3 urn:other");

    // A version that names no number compares equal: the folder, then the path decide.
    const juce::Array<juce::PluginDescription> unnumbered { copy ("VST3", "Comp", "/a/Comp.vst3", "beta"), copy ("VST3", "Comp", "/std/Comp.vst3", "1.0") };
    // "beta" against "1.0" is a tie, so the numbered version gets no advantage. The second check
    // shows it losing to the lower path.
    EXPECT_EQ (filesOf (withCopiesInPreferredOrder (unnumbered, inStd)), "/std/Comp.vst3 /a/Comp.vst3");
    EXPECT_EQ (filesOf (withCopiesInPreferredOrder (unnumbered, nullptr)), "/a/Comp.vst3 /std/Comp.vst3");
}

TEST (PluginCatalog, OneEntryPerProductFromTheFirstFormatWithAVisibleCopy)
{
    // Stands for a VST 2 plug-in that a newer VST3 one declares it replaces. Its id and name are
    // the input from which the rule below works out the class id.
    auto vst2 = copy ("VST", "Old Comp", "/vst/OldComp.so");
    vst2.uniqueId = 0x41424344;

    const juce::Array<juce::PluginDescription> scanned {
        copy ("LV2", "Zam", "urn:zam"),
        copy ("VST3", "Zam", "/v/Zam.vst3"),
        copy ("LV2", "Plate", "urn:plate"),                 // only as LV2
        copy ("VST3", "Synth", "/v/Synth.vst3", {}, "Acme", true),
        copy ("VST3", "Synth", "/v/SynthFx.vst3"),          // an effect of the same name: another product
        copy ("VST3", "Blocked", "/v/Blocked.vst3"),
        copy ("LV2", "Blocked", "urn:blocked"),
        copy ("VST3", "New Comp", "/v/NewComp.vst3"),
        vst2,
    };

    CatalogRules rules;
    rules.isHidden = [] (const juce::PluginDescription& d) { return d.fileOrIdentifier == "/v/Blocked.vst3"; };
    // The rule returns a pointer to this list, so the list has to outlive every call that uses the
    // rules. A null pointer means that the plug-in declares no replacements.
    const juce::StringArray declared { "REPLACED" };
    rules.declaredReplacements = [&declared] (const juce::PluginDescription& d) -> const juce::StringArray*
    { return d.name == "New Comp" ? &declared : nullptr; };
    // Gives the class id that a VST 2 plug-in would have as VST3. "Old Comp" is dropped because
    // this id is in the list declared by "New Comp"; the "X" for other plug-ins matches nothing.
    rules.replacementClassId = [] (int uid, const juce::String& name) { return uid == 0x41424344 && name == "Old Comp" ? "REPLACED" : "X"; };

    // The VST3 entries come first in scan order, then the LV2 ones. "Blocked" appears as LV2
    // because its VST3 copy is hidden: hiding works on a copy, not on the product.
    EXPECT_EQ (filesOf (chooseExternalCatalog (scanned, rules)), "/v/Zam.vst3 /v/Synth.vst3 /v/SynthFx.vst3 /v/NewComp.vst3 urn:plate urn:blocked")
        << "VST3 first, LV2 for products without a visible VST3 copy, the VST 2 copy replaced";

    // Hiding the successor brings the replaced plug-in back.
    rules.isHidden = [] (const juce::PluginDescription& d) { return d.name == "New Comp"; };
    EXPECT_TRUE (filesOf (chooseExternalCatalog (scanned, rules)).contains ("/vst/OldComp.so"));
}

TEST (PluginCatalog, TextsShownInTheCatalogAreCleanedAndCut)
{
    EXPECT_EQ (sanitizeForUi ("  Synth | Lead  ", 120), "Synth | Lead");
    // Removed characters leave the blanks around them alone. The accented letter and the symbol
    // both go, and the two blanks that stood beside the symbol remain.
    EXPECT_EQ (sanitizeForUi (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\x9b Bass"), 120), "Caf  Bass");
    EXPECT_EQ (sanitizeForUi ("abcdef", 4), "abcd");

    auto d = copy ("VST3", juce::CharPointer_UTF8 ("\xe6\x9d\xb1\xe4\xba\xac"), "/v/x.vst3");
    // With no unique id, the older id is used instead and printed in lower-case hexadecimal:
    // 0x1A2B gives "1a2b".
    d.uniqueId = 0;
    d.deprecatedUid = 0x1A2B;
    d.category = "";
    d.pluginFormatName = "";
    const auto entry = externalCatalogEntry (d);
    EXPECT_EQ (entry["name"].toString(), d.createIdentifierString()) << "a name of removed characters only";
    EXPECT_EQ (entry["category"].toString(), "Uncategorized");
    EXPECT_EQ (entry["format"].toString(), "Unknown");
    EXPECT_EQ (entry["pluginUniqueId"].toString(), "1a2b");

    d.deprecatedUid = 0;
    EXPECT_EQ (uniqueIdHex (d), "");
    // A negative id prints as its 32 bits, without a sign. With both ids at zero, as just above,
    // the text is empty and not "0".
    d.uniqueId = -1;
    EXPECT_EQ (uniqueIdHex (d), "ffffffff");

    // A plug-in without a file or identifier could not be loaded again, so it gets no entry at
    // all; a blank text counts as empty.
    d.fileOrIdentifier = "  ";
    EXPECT_TRUE (externalCatalogEntry (d).isVoid());
}

TEST (PluginCatalog, FolderTestResolvesLinksAndComparesExactly)
{
    const auto home = testing::makeTempFolder ("catalog");
    const auto standard = home.getChildFile ("vst3");
    standard.getChildFile ("Comp.vst3").createDirectory();
    const auto link = home.getChildFile ("linked");
    ASSERT_TRUE (standard.createSymbolicLink (link, true));

    // The relative and the empty entry must neither match anything nor spoil the valid folder
    // beside them.
    const auto inStandard = inFolders ({ standard.getFullPathName(), "relative/folder", "" });
    const auto at = [] (const juce::String& file) { juce::PluginDescription d; d.fileOrIdentifier = file; return d; };

    EXPECT_TRUE (inStandard (at (standard.getChildFile ("Comp.vst3").getFullPathName())));
    // The path as written lies outside the folder, so a comparison of texts alone would fail. It
    // matches after the link is resolved to its target.
    EXPECT_TRUE (inStandard (at (link.getChildFile ("Comp.vst3").getFullPathName()))) << "through a link into the folder";
    EXPECT_FALSE (inStandard (at (home.getChildFile ("VST3/Comp.vst3").getFullPathName()))) << "names compare exactly";
    // An LV2 plug-in is named by a URI, not by a path, so it lies in no folder.
    EXPECT_FALSE (inStandard (at ("urn:zamaudio:ZamComp")));
    EXPECT_FALSE (inFolders ({}) (at (standard.getChildFile ("Comp.vst3").getFullPathName())));
}
} // namespace quillmoor::catalog
