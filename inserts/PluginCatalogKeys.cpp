/*
 * Turns loosely written plug-in names into stable catalog keys, and finds the bundle folder above
 * a VST3 binary, by text work alone. A product key is built bottom-up: maker and name are each
 * reduced to bare letters and digits, then joined with the kind, and a copy-group key puts the
 * format in front. The bundle search walks a path from its end, one separator at a time, and gives
 * up at the first part that does not fit.
 */
#include "inserts/PluginCatalogKeys.h"

#include "foundation/UnicodeText.h"

namespace quillmoor::catalog
{
juce::String canonicalPluginProductPart (const juce::String& text, bool stripFormatSuffix)
{
    auto part = text.trim().toLowerCase();

    if (stripFormatSuffix)
    {
        // The space that starts each suffix keeps "Plateau" whole although it ends in "au". One
        // suffix at most is cut, so "Comp-2 (VST3)" becomes "comp-2" here and "comp2" below.
        for (const char* suffix : { " (audio unit)", " audio unit", " (audiounit)", " audiounit", " (vst3)", " vst3", " (vst)", " vst", " (au)", " au" })
        {
            if (part.endsWith (suffix))
            {
                part = part.dropLastCharacters (static_cast<int> (std::strlen (suffix))).trimEnd();
                break;
            }
        }
    }

    // Names without Latin letters ("東京", "大阪") would all reduce to nothing and share one
    // key: when the reduction drops a letter or digit of any script, every letter and digit
    // stays, lower-cased.
    juce::String kept;
    bool dropsOtherLetters = false;

    for (auto p = part.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x80)
            continue;

        if (unicode::isLetterOrDigit (c))
            dropsOtherLetters = true;
    }

    if (! dropsOtherLetters)
        return part.retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");

    for (auto p = part.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); unicode::isLetterOrDigit (c))
            kept += juce::String::charToString (unicode::toLowerCase (c));

    return kept;
}

juce::String pluginProductKey (const juce::PluginDescription& description)
{
    // The reduced parts hold letters and digits only, so the separator cannot occur inside them:
    // maker "ab" with name "c" never meets maker "a" with name "bc". A maker's name keeps a
    // trailing format word, as only product names carry one as a label.
    return canonicalPluginProductPart (description.manufacturerName, false) + juce::String::charToString (keySeparator)
           + canonicalPluginProductPart (description.name, true) + juce::String::charToString (keySeparator)
           + (description.isInstrument ? "instrument" : "effect");
}

juce::String copyGroupKey (const juce::PluginDescription& description)
{
    // The format name goes in as it is, so its case and spaces count.
    return description.pluginFormatName + juce::String::charToString (keySeparator) + pluginProductKey (description);
}
} // namespace quillmoor::catalog

namespace quillmoor::pluginscan
{
namespace
{
bool isVst3Name (const juce::String& name)
{
    // ".vst3" is five characters long, so six demands at least one character before the extension.
    return name.length() >= 6 && name.endsWithIgnoreCase (".vst3");
}
} // namespace

juce::String vst3BundleRootForBinary (const juce::String& path)
{
    // One character replaces one, so every index found in `unified` also fits `path`, and the
    // result keeps the caller's own separators.
    const auto unified = path.replaceCharacter ('\\', '/');
    const auto binarySeparator = unified.lastIndexOfChar ('/');

    if (binarySeparator < 0 || ! isVst3Name (unified.substring (binarySeparator + 1)))
        return {};

    const auto archSeparator = unified.substring (0, binarySeparator).lastIndexOfChar ('/');

    // Two separators side by side mean an empty architecture folder.
    if (archSeparator < 0 || archSeparator + 1 == binarySeparator)
        return {};

    const auto contentsSeparator = unified.substring (0, archSeparator).lastIndexOfChar ('/');

    if (contentsSeparator < 0 || ! unified.substring (contentsSeparator + 1, archSeparator).equalsIgnoreCase ("Contents"))
        return {};

    // Without a further separator the search gives -1, so the bundle name starts at 0. For
    // "Foo.vst3/Contents/x86_64-win/Foo.vst3" the separators lie at 28, 17 and 8, and the first 8
    // characters, "Foo.vst3", are returned.
    const auto bundleStart = unified.substring (0, contentsSeparator).lastIndexOfChar ('/') + 1;

    if (! isVst3Name (unified.substring (bundleStart, contentsSeparator)))
        return {};

    return path.substring (0, contentsSeparator);
}
} // namespace quillmoor::pluginscan
