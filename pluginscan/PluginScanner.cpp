#include "pluginscan/PluginScanner.h"

#include "foundation/NumberText.h"

#include <map>

namespace quillmoor::pluginscan
{
namespace
{
constexpr const char* fxDesignerName = "Quillmoor FX Designer";

const char* const refusedAudioUnits[] = { "AudioUnit:Effects/aufx,NiG5,-NI-", "AudioUnit:Effects/aumf,NiG5,-NI-" };

/** The C library's atoi, saturating. */
int parseLeadingInt (const juce::String& text)
{
    return static_cast<int> (std::clamp<std::int64_t> (text::parseLeadingDecimal (text), std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max()));
}

bool isAbsolute (const juce::String& path)
{
    return path.startsWithChar ('/')
           || (path.length() >= 3 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':' && path[2] == '/');
}
} // namespace

WaveShellVersion parseWaveShellVersion (const juce::String& original)
{
    const auto path = original.replaceCharacter ('\\', '/');

    if (! isAbsolute (path))
        return {};

    const auto fileName = path.fromLastOccurrenceOf ("/", false, false);

    if (! fileName.endsWithIgnoreCase (".vst3"))
        return {};

    const auto stem = fileName.dropLastCharacters (5);

    if (! stem.startsWithIgnoreCase ("WaveShell"))
        return {};

    const auto space = stem.lastIndexOfChar (' ');

    if (space < 1)
        return {};

    const auto versionText = stem.substring (space + 1).trim();

    if (versionText.isEmpty())
        return {};

    juce::StringArray pieces;
    pieces.addTokens (versionText, ".", "");

    WaveShellVersion version { stem.substring (0, space).trim(), parseLeadingInt (pieces[0]),
                               pieces.size() > 1 ? parseLeadingInt (pieces[1]) : 0 };

    return version.major < 0 ? WaveShellVersion() : version;
}

juce::String waveShellKey (const WaveShellVersion& version)
{
    return version.name.toLowerCase() + "#" + juce::String (version.major);
}

void pruneOlderWaveShellTypes (juce::KnownPluginList& list)
{
    const auto types = list.getTypes();

    struct Kept
    {
        juce::String bundle;
        WaveShellVersion version;
    };

    std::map<juce::String, Kept> newest;

    for (const auto& type : types)
    {
        const auto version = parseWaveShellVersion (type.fileOrIdentifier);

        if (! version.isValid())
            continue;

        auto [entry, isNew] = newest.try_emplace (waveShellKey (version), Kept { type.fileOrIdentifier, version });

        if (! isNew && (version.major > entry->second.version.major
                        || (version.major == entry->second.version.major && version.minor > entry->second.version.minor)))
            entry->second = { type.fileOrIdentifier, version };
    }

    for (const auto& type : types)
        if (const auto version = parseWaveShellVersion (type.fileOrIdentifier);
            version.isValid() && newest[waveShellKey (version)].bundle != type.fileOrIdentifier)
            list.removeType (type);
}

void pruneStandaloneQuillmoorFxDesigner (juce::KnownPluginList& list)
{
    for (const auto& type : list.getTypes())
        if (PluginScanner::isStandaloneQuillmoorFxDesigner (type))
            list.removeType (type);
}
} // namespace quillmoor::pluginscan

using namespace quillmoor::pluginscan;

bool PluginScanner::isRefusedByHost (const juce::String& formatName, const juce::String& id)
{
    if (formatName == "AudioUnit")
        return std::find (std::begin (refusedAudioUnits), std::end (refusedAudioUnits), id) != std::end (refusedAudioUnits)
               || id.contains (",ksWV");

    if (formatName == "VST3")
        return parseWaveShellVersion (id).isValid();

    if (formatName == "VST")
    {
        auto path = id.replaceCharacter ('\\', '/');

        while (path.endsWithChar ('/'))
            path = path.dropLastCharacters (1);

        const auto name = path.fromLastOccurrenceOf ("/", false, false);
        return name.startsWithIgnoreCase ("WaveShell") && name.endsWithIgnoreCase (".vst");
    }

    return false;
}

bool PluginScanner::isScannedOutOfProcess (const juce::String& id)
{
    // There are no version-3 Audio Units here, the only kind examined inside the program.
    if (id.startsWith ("AudioUnit:"))
        return true;

    for (const char* extension : { ".vst3", ".dll", ".vst", ".so" })
        if (id.endsWithIgnoreCase (extension))
            return true;

    return false;
}

bool PluginScanner::isStandaloneQuillmoorFxDesignerFile (const juce::String& formatName, const juce::String& id)
{
    if (formatName != "VST3")
        return false;

    auto path = id.replaceCharacter ('\\', '/');

    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    return path.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false).equalsIgnoreCase (fxDesignerName);
}

bool PluginScanner::isStandaloneQuillmoorFxDesigner (const juce::PluginDescription& description)
{
    return description.pluginFormatName == "VST3"
           && (description.name.trim().equalsIgnoreCase (fxDesignerName)
               || isStandaloneQuillmoorFxDesignerFile (description.pluginFormatName, description.fileOrIdentifier));
}
