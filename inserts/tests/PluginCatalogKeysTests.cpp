/*
 * Checks the text keys that group scanned plug-ins, and the path rule that finds a VST3 bundle
 * from the binary inside it. A product key joins maker, name and kind after normalising them, so
 * copies in several formats meet under one key while an effect and an instrument stay apart. The
 * tables state the normalising rules by example, first for plain ASCII names and then for other
 * scripts.
 */
#include "inserts/PluginCatalogKeys.h"

#include <gtest/gtest.h>

namespace
{
juce::PluginDescription description (const juce::String& format, const juce::String& manufacturer, const juce::String& name, bool instrument)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.manufacturerName = manufacturer;
    d.name = name;
    d.isInstrument = instrument;
    return d;
}

// Makes the separator, a control character, readable in the expected texts and in failure
// messages.
juce::String visible (const juce::String& key)
{
    return key.replaceCharacter (quillmoor::catalog::keySeparator, '|');
}
} // namespace

TEST (PluginCatalogKeys, CopiesOfOneProductShareAKey)
{
    struct Case
    {
        juce::PluginDescription plugin;
        const char* productKey;
    };

    // "Super Comp (VST3)" loses its format suffix, then its blank and its capitals, and ends as
    // "supercomp". The maker goes through the same folding, so " ACME audio " gives "acmeaudio".
    // An empty maker and name still leave both separators in place.
    const Case cases[] = {
        { description ("VST3", "Acme Audio", "Super Comp (VST3)", false), "acmeaudio|supercomp|effect" },
        { description ("LV2", " ACME audio ", "Super Comp", false), "acmeaudio|supercomp|effect" },
        { description ("VST3", "Acme", "Synth Audio Unit", true), "acme|synth|instrument" },
        { description ("VST3", "Acme", "Thing (au) vst", false), "acme|thingau|effect" },    // one suffix at most
        { description ("VST3", "Acme", "Vst", false), "acme|vst|effect" },                     // no leading blank: no suffix
        { description ("VST3", "", "", false), "||effect" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (visible (quillmoor::catalog::pluginProductKey (c.plugin)), c.productKey) << c.plugin.name;

    // The group key puts the format in front, unfolded, so the VST3 and LV2 copies of one product
    // fall into different groups.
    EXPECT_EQ (visible (quillmoor::catalog::copyGroupKey (cases[0].plugin)), "VST3|acmeaudio|supercomp|effect");
    // Pins the real separator byte. The literal is split before "effect" because the "e" would
    // otherwise be read as another digit of the hexadecimal escape.
    EXPECT_EQ (quillmoor::catalog::pluginProductKey (cases[0].plugin), juce::CharPointer_UTF8 ("acmeaudio\x1fsupercomp\x1f" "effect"));
}

TEST (PluginCatalogKeys, NamesOfOtherScriptsKeepTheirLettersSoTheyDoNotShareAKey)
{
    struct Case
    {
        const char* manufacturer;
        const char* name;
        const char* productKey;
    };

    // Accented letters are lowered but keep their accents, so "Ácme" and "Acme" are different
    // makers. The texts are UTF-8 and need the explicit pointer type below, since a juce::String
    // made from a plain char pointer expects ASCII.
    const Case cases[] = {
        { "Ōsaka Audio", "東京 (VST3)", "ōsakaaudio|東京|effect" },
        { "Ōsaka Audio", "大阪", "ōsakaaudio|大阪|effect" },
        { "Ácme", "Ümlaut Comp", "ácme|ümlautcomp|effect" },
        { "Acme", "Comp ✓ 🎛", "acme|comp|effect" },          // symbols are no letters: ASCII rule
        { "Acme", "٣ Band", "acme|٣band|effect" },            // a digit of another script counts
    };

    for (const auto& c : cases)
        EXPECT_EQ (visible (quillmoor::catalog::pluginProductKey (description ("VST3", juce::CharPointer_UTF8 (c.manufacturer),
                                                                                juce::CharPointer_UTF8 (c.name), false))),
                   juce::String (juce::CharPointer_UTF8 (c.productKey)))
            << c.name;
}

TEST (PluginCatalogKeys, BundleRootOfABinaryInsideAVst3Bundle)
{
    // A root is found only for the shape name.vst3/Contents/arch/name.vst3. Both kinds of slash
    // work, upper and lower case are equal for the suffix and "Contents", and the root keeps its
    // original spelling. An empty folder between two slashes doesn't count as the arch part.
    const std::pair<const char*, const char*> cases[] = {
        { "C:\\Plug\\Acme.vst3\\Contents\\x86_64-win\\Acme.vst3", "C:\\Plug\\Acme.vst3" },
        { "/Library/Audio/Plug-Ins/VST3/Acme.vst3", "" },
        { "/x/Acme.vst3/Contents/MacOS/Acme", "" },
        { "/x/Acme.VST3/contents/x86_64-win/Acme.Vst3", "/x/Acme.VST3" },
        { "Acme.vst3/Contents/arch/Acme.vst3", "Acme.vst3" },
        { "/x/Acme.vst3/Contents//Acme.vst3", "" },
        { "/x/.vst3/Contents/arch/Acme.vst3", "" },             // the bundle name is too short
        { "/x/Acme.vst3/Contents/arch/.vst3", "" },
        { "/x/Acme.vst3/Contents/x86_64-linux/Acme.so", "" },
        { "", "" },
    };

    for (const auto& [path, root] : cases)
        EXPECT_EQ (quillmoor::pluginscan::vst3BundleRootForBinary (path), juce::String (root)) << path;
}
