/*
 * Turns the files a previous run left in the product folder into plug-in evidence for a report.
 * Two text files are read here directly, while the measurement marker and the fault record come
 * from their own readers. Plug-in entries from those two readers share one conversion, so they
 * have the same shape in the report. Each source is handled separately, and one without usable
 * content leaves its field empty without stopping the others.
 */
#include "diagnostics/PluginEvidence.h"

#include "diagnostics/PluginIdentity.h"
#include "foundation/UntrustedFile.h"
#include "pluginscan/MeasurementMarker.h"
#include "pluginscan/PluginFaultRecord.h"

namespace quillmoor::previousrun
{
namespace
{
constexpr std::size_t maxPedalBytes = 1024 * 1024;

// The flag separates a file that was read but is empty from one that could not be read, since both
// give an empty text.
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
        // Without a tab the whole line is the key. "abc", a tab and "Reverb" give the name
        // "Reverb"; "abc" alone uses the identifier derived from it for both properties.
        const auto key = line.upToFirstOccurrenceOf ("\t", false, false).trim();

        // Blank lines, such as the one after a final line feed, make no entry.
        if (key.isEmpty())
            continue;

        const auto name = line.containsChar ('\t') ? line.fromFirstOccurrenceOf ("\t", false, false).trim() : juce::String();
        const auto identifier = diagnostics::diagnosticPluginIdentifier (key);

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("pluginName", name.isNotEmpty() ? name : identifier);
        entry->setProperty ("pluginIdentifier", identifier);
        entries.add (juce::var (entry));
    }

    // A void value instead of an empty array lets a file without usable lines look the same as no
    // file.
    return entries.isEmpty() ? juce::var() : juce::var (entries);
}

juce::var detailsOf (const measurementguard::PluginEntry& entry)
{
    return diagnostics::pluginBreadcrumbDetails (entry.name, entry.format, entry.identifier, {});
}

// List order is kept, and an empty list gives an empty array, not a void value.
juce::var detailsOf (const std::vector<measurementguard::PluginEntry>& entries)
{
    juce::Array<juce::var> list;

    for (const auto& entry : entries)
        list.add (detailsOf (entry));

    return list;
}

/** The measurement the previous run was making, when it named any plug-in. */
juce::var measurementPedal (const juce::File& productFolder)
{
    const auto marker = measurementguard::readMarker (productFolder.getChildFile ("plugin-measurement-pedal.json"));

    // A marker counts if it has either planned plug-ins or one being loaded, so a plug-in caught
    // while loading is reported even with an empty plan.
    if (! marker.present || (marker.plugins.empty() && ! marker.loading.has_value()))
        return {};

    auto* pedal = new juce::DynamicObject();
    pedal->setProperty ("mode", marker.perPlugin ? "perPlugin" : "wholeList");

    // This property is left out when nothing was loading, while "planned" is present even if its
    // list is empty.
    if (marker.loading.has_value())
        pedal->setProperty ("loading", detailsOf (*marker.loading));

    pedal->setProperty ("planned", detailsOf (marker.plugins));
    return juce::var (pedal);
}

/** Whose code the previous run's fatal signal hit, when it left a fault record. */
juce::var pluginFault (const juce::File& productFolder)
{
    const auto previous = pluginfault::readPreviousRun (productFolder);

    // Without a recorded crash the result is void, so default record values do not reach the
    // report as a fault.
    if (! previous.crashed)
        return {};

    auto* fault = new juce::DynamicObject();
    fault->setProperty ("culprit", pluginfault::verdictKindName (previous.verdict.kind));
    fault->setProperty ("kind", previous.record.kind);
    // The cast selects the 64-bit integer form that juce::var can hold.
    fault->setProperty ("code", static_cast<juce::int64> (previous.record.code));
    fault->setProperty ("frameIndex", previous.verdict.frameIndex);
    fault->setProperty ("plugins", detailsOf (previous.verdict.plugins));
    return juce::var (fault);
}
} // namespace

void readPluginEvidence (DiagnosticManager::PreviousRunEvidence& evidence, const juce::File& productFolder)
{
    // Clearing the fields first keeps values from an earlier read of the same evidence object from
    // surviving when a file is now missing.
    evidence.instantiationPedal = {};
    evidence.measurementPedal = juce::var();
    evidence.editorPedal = juce::var();
    evidence.pluginFault = juce::var();

    bool found = false;

    // The initializer runs before the condition, so the flag tested here belongs to this read. The
    // trim removes a trailing line feed that would otherwise become part of the identifier.
    if (const auto identifier = readPedal (productFolder.getChildFile ("plugin-instantiate-pedal.txt"), found); found)
        evidence.instantiationPedal = diagnostics::diagnosticPluginIdentifier (identifier.trim());

    evidence.measurementPedal = measurementPedal (productFolder);

    // The flag is reused but assigned anew by this read, so the outcome for the instantiation file
    // does not carry over.
    if (const auto editors = readPedal (productFolder.getChildFile ("plugin-editor-pedal.txt"), found); found)
        evidence.editorPedal = editorPedalEntries (editors);

    evidence.pluginFault = pluginFault (productFolder);
}
} // namespace quillmoor::previousrun
