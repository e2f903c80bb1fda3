/*
 * Converts plug-in entries to and from JSON, words them for the user and reads back the marker
 * left by a measurement. Reading is lenient: a wrongly typed property counts as missing, and an
 * entry without an identifier is dropped. A missing format is derived from the identifier, so what
 * the marker reader returns can be worded without further checks.
 */
#include "pluginscan/MeasurementMarker.h"

#include "pluginscan/EvidenceFiles.h"

namespace quillmoor::measurementguard
{
namespace
{
// A URI scheme: a letter, then letters, digits, "+", "-" or ".", then ":". One letter alone
// before the colon is a drive letter, not a scheme.
bool hasUriScheme (const juce::String& identifier)
{
    const auto colon = identifier.indexOfChar (':');

    // Rejects a missing colon (-1) and a drive letter: in "C:\Fx\Echo" the colon is at index 1.
    if (colon < 2 || ! juce::CharacterFunctions::isLetter (identifier[0]))
        return false;

    for (int i = 1; i < colon; ++i)
    {
        const auto c = identifier[i];

        if (! (juce::CharacterFunctions::isLetterOrDigit (c) || c == '+' || c == '-' || c == '.'))
            return false;
    }

    return true;
}
} // namespace

juce::String formatFromIdentifier (const juce::String& identifier)
{
    if (identifier.startsWithIgnoreCase ("AudioUnit:"))
        return "AU";

    if (identifier.endsWithIgnoreCase (".vst3"))
        return "VST3";

    if (identifier.endsWithIgnoreCase (".vst") || identifier.endsWithIgnoreCase (".dll"))
        return "VST";

    // LV2 is the only format here that names its plug-ins by URI, whatever the scheme
    // ("http:", "urn:", "file:" ...).
    if (identifier.endsWithIgnoreCase (".lv2") || hasUriScheme (identifier))
        return "LV2";

    return "Unknown";
}

juce::String displayName (const PluginEntry& entry)
{
    if (entry.name.isNotEmpty())
        return entry.name;

    // "C:\Fx\Echo.vst3" gives "Echo". An identifier ending in a slash leaves nothing, and the
    // whole identifier is shown instead.
    const auto name = entry.identifier.replaceCharacter ('\\', '/')
                          .fromLastOccurrenceOf ("/", false, false)
                          .upToLastOccurrenceOf (".", false, false);

    return name.isEmpty() ? entry.identifier : name;
}

juce::String describe (const std::vector<PluginEntry>& entries)
{
    juce::StringArray items;

    for (const auto& entry : entries)
    {
        auto item = displayName (entry);

        if (entry.format.isNotEmpty() && entry.format != "Unknown")
            item << " (" << entry.format << ")";

        // Compares the finished text, so two copies of one plug-in at different paths appear once
        // when name and format agree.
        items.addIfNotAlreadyThere (item);
    }

    return items.joinIntoString (", ");
}

std::optional<PluginEntry> entryFromVar (const juce::var& value)
{
    // Trimmed before the test, so an identifier of spaces alone is refused. The trimmed form is
    // also the one stored and later compared.
    const auto identifier = pluginevidence::textOf (value.getProperty ("identifier", {})).trim();

    if (identifier.isEmpty())
        return std::nullopt;

    PluginEntry entry { identifier,
                        pluginevidence::textOf (value.getProperty ("name", {})),
                        pluginevidence::textOf (value.getProperty ("format", {})) };

    if (entry.format.isEmpty())
        entry.format = formatFromIdentifier (identifier);

    return entry;
}

std::vector<PluginEntry> fromVar (const juce::var& value)
{
    std::vector<PluginEntry> entries;

    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            if (auto entry = entryFromVar (item))
                entries.push_back (std::move (*entry));

    return entries;
}

juce::var toVar (const PluginEntry& entry)
{
    // The var returned below takes shared ownership of the object, so there is nothing to delete
    // here.
    auto* object = new juce::DynamicObject();
    object->setProperty ("identifier", entry.identifier);
    object->setProperty ("name", entry.name);
    object->setProperty ("format", entry.format);
    return juce::var (object);
}

juce::var toVar (const std::vector<PluginEntry>& entries)
{
    juce::Array<juce::var> array;

    for (const auto& entry : entries)
        array.add (toVar (entry));

    return array;
}

MarkerContents readMarker (const juce::File& marker)
{
    MarkerContents contents;

    if (! pluginevidence::existsAsFile (marker))
        return contents;

    // Set before parsing: a marker cut short by a crash is still evidence that a run did not
    // finish.
    contents.present = true;
    const auto object = pluginevidence::readJson (marker, pluginevidence::maxMarkerBytes);

    // Any other mode, including none, reads as whole-list mode.
    contents.perPlugin = pluginevidence::textOf (object.getProperty ("mode", {})) == "perPlugin";
    contents.plugins = fromVar (object.getProperty ("plugins", {}));

    if (contents.perPlugin)
        contents.loading = entryFromVar (object.getProperty ("loading", {}));

    contents.phase = pluginevidence::textOf (object.getProperty ("phase", {}));
    return contents;
}
} // namespace quillmoor::measurementguard
