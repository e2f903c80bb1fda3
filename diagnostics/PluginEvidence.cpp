#include "diagnostics/PluginEvidence.h"

#include "diagnostics/PluginIdentity.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor::previousrun
{
namespace
{
constexpr std::size_t maxPedalBytes = 1024 * 1024;

juce::String readPedal (const juce::File& file, bool& found)
{
    const auto read = untrusted::readFile (file, maxPedalBytes);
    found = read.ok();
    return found ? juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())) : juce::String();
}

/** One entry per "identifier<TAB>name" line; the name falls back to the identifier. */
juce::var editorPedalEntries (const juce::String& text)
{
    juce::Array<juce::var> entries;

    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trim();
        const auto key = line.upToFirstOccurrenceOf ("\t", false, false).trim();

        if (key.isEmpty())
            continue;

        const auto name = line.containsChar ('\t') ? line.fromFirstOccurrenceOf ("\t", false, false).trim() : juce::String();
        const auto identifier = diagnostics::diagnosticPluginIdentifier (key);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("pluginName", name.isNotEmpty() ? name : identifier);
        entry->setProperty ("pluginIdentifier", identifier);
        entries.add (juce::var (entry));
    }

    return entries.isEmpty() ? juce::var() : juce::var (entries);
}
} // namespace

void readPluginEvidence (DiagnosticManager::PreviousRunEvidence& evidence, const juce::File& productFolder)
{
    evidence.instantiationPedal = {};
    evidence.measurementPedal = juce::var();
    evidence.editorPedal = juce::var();
    evidence.pluginFault = juce::var();

    bool found = false;

    if (const auto identifier = readPedal (productFolder.getChildFile ("plugin-instantiate-pedal.txt"), found); found)
        evidence.instantiationPedal = diagnostics::diagnosticPluginIdentifier (identifier.trim());

    if (const auto editors = readPedal (productFolder.getChildFile ("plugin-editor-pedal.txt"), found); found)
        evidence.editorPedal = editorPedalEntries (editors);
}
} // namespace quillmoor::previousrun
