/*
 * Builds one page of a hosted plug-in's parameters as JSON. A single pass over the plug-in's
 * parameter list joins two sources: the plug-in gives names, texts and normalised values, and the
 * engine's matching parameter gives the value range and the fallback names. The same pass fills a
 * separate layout text, which is hashed at the end into the schema revision. That text is written
 * before the search and the paging are applied, so neither changes the digest. The small helpers
 * turn missing names, throwing plug-ins and non-finite numbers into usable text.
 */
#include "pluginwindows/ParameterSchema.h"

#include "audioengine/model/AutomatableParameter.h"
#include "foundation/Json.h"
#include "services/FileWriting.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quillmoor::pluginwindows
{
namespace
{
// Control characters keep neighbouring fields apart in the revision text: without them the pairs
// "ab", "c" and "a", "bc" would give the same digest.
constexpr char unitSeparator = 0x1F, recordSeparator = 0x1E, groupSeparator = 0x1D;

/** Every parameter below `group`, with the path of the groups it sits in. */
void collectParameterGroups (const juce::AudioProcessorParameterGroup& group, const juce::String& path,
                             std::map<const juce::AudioProcessorParameter*, juce::String>& groups)
{
    // The walk starts from the root with an empty path and adds the names of child groups, so the
    // root's own name does not appear. A parameter in "Env" inside "Filter" gets "Filter / Env"; a
    // group without a name passes its parent's path on.
    for (const auto* node : group)
    {
        if (const auto* parameter = node->getParameter())
        {
            groups[parameter] = path;
        }
        else if (const auto* child = node->getGroup())
        {
            const auto name = child->getName().trim();
            const auto childPath = name.isEmpty() ? path : path.isEmpty() ? name : path + " / " + name;
            collectParameterGroups (*child, childPath, groups);
        }
    }
}

/** Splits a search at spaces, tabs, line ends, commas, bars and slashes; a quoted run stays
    one word with its quotes. */
juce::StringArray queryTokens (const juce::String& query)
{
    // The search `low "high cut",q` gives three words: `low`, `"high cut"` and `q`.
    juce::StringArray tokens;
    juce::String current;
    juce::juce_wchar quote = 0;

    for (auto p = query.trim().getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Inside quotes separators are ordinary characters, and the other kind of quote does not
        // end the run. A quote left open runs to the end of the search.
        if (quote != 0)
        {
            current += juce::String::charToString (c);
            if (c == quote)
                quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            current += juce::String::charToString (c);
            continue;
        }

        if (juce::String (" \t\r\n,|/").containsChar (c))
        {
            // Two separators in a row add an empty word here; these are removed at the end.
            tokens.add (current.trim());
            current.clear();
            continue;
        }

        current += juce::String::charToString (c);
    }

    // The last word has no separator after it, so it is added here.
    tokens.add (current.trim());
    tokens.removeEmptyStrings();
    return tokens;
}

/** Nine digits after the point, trailing zeros kept: the revision text's numbers. */
juce::String fixedNine (double value)
{
    // A fixed number of digits gives equal values equal text, so 0.5 is written as 0.500000000
    // each time and the digest stays stable. A value that is not finite counts as 0.
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.9f", std::isfinite (value) ? value : 0.0);
    return buffer;
}

/** A plug-in text, or nothing when the plug-in throws. */
juce::String textOf (juce::AudioProcessorParameter& parameter, float normalised)
{
    // An exception from the plug-in ends here, so one failing parameter does not cost the whole
    // page. The caller treats the empty text like a blank one and writes its own.
    try
    {
        return parameter.getText (normalised, 128).trim();
    }
    catch (...)
    {
        return {};
    }
}

// Widening is exact and does not round to the short decimal: 0.1f travels as about 0.10000000149.
double widened (float value)
{
    return static_cast<double> (value);
}
} // namespace

juce::String formatParameterValueSafely (double value)
{
    if (! std::isfinite (value))
        return "0";

    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.6f", value);
    juce::String text (buffer);

    // Zeros are dropped only behind a point, so 100 becomes "100.000000", then "100." and then
    // "100", keeping its own zeros.
    if (text.containsChar ('.'))
    {
        while (text.endsWithChar ('0'))
            text = text.dropLastCharacters (1);
        if (text.endsWithChar ('.'))
            text = text.dropLastCharacters (1);
    }

    return text;
}

juce::String parameterIdOf (juce::AudioProcessorParameter& parameter, int index)
{
    // A declared but empty id counts as none, and the position is used instead.
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
        if (withId->paramID.isNotEmpty())
            return withId->paramID;

    return juce::String (index);
}

juce::var buildParameterSchemaPage (juce::AudioProcessor& instance, const juce::PluginDescription& description,
                                    const std::function<audioengine::AutomatableParameter* (const juce::String&)>& engineParameter,
                                    const SchemaRequest& request)
{
    std::map<const juce::AudioProcessorParameter*, juce::String> groups;
    // The map is keyed by the parameter objects of this instance, the same pointers the loop below
    // looks up.
    collectParameterGroups (instance.getParameterTree(), {}, groups);

    const auto query = request.query.trim();
    const auto tokens = queryTokens (query);
    // The cleaned offset and limit are used for paging and also reported in the reply: a request
    // for offset -5 and limit 900 is answered as 0 and 500.
    const auto offset = juce::jmax (0, request.offset);
    const auto limit = request.limit > 0 ? juce::jmin (request.limit, 500) : 100;

    // The layout's text, in UTF-8 (a stream: appending to a String copies it every time).
    juce::MemoryOutputStream revisionText;
    juce::Array<juce::var> kept;
    int total = 0;

    const auto& parameters = instance.getParameters();
    // `i` counts skipped parameters too, so position ids, "index" and "Unnamed" numbers do not
    // shift when a filter changes.
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters[i];
        if (parameter == nullptr || ! parameter->isAutomatable())
            continue;

        const auto id = parameterIdOf (*parameter, i);
        // A parameter dropped by this filter is missing from the revision text as well, so digests
        // compare only between requests with the same id filter.
        if (! request.parameterIds.isEmpty() && ! request.parameterIds.contains (id))
            continue;

        auto* engine = engineParameter (id);
        if (engine == nullptr)
            continue;

        // The plug-in's name comes first, then the engine's; with neither, the parameter at
        // position 2 becomes "Unnamed 3".
        auto name = parameter->getName (1024).trim();
        if (name.isEmpty())
            name = engine->getParameterName().trim();
        if (name.isEmpty())
            name = "Unnamed " + juce::String (i + 1);

        // The short name is worth sending only when it differs from the name; otherwise it ends up
        // empty and is left out of the entry.
        auto shortName = engine->getParameterShortName (64).trim();
        if (shortName.isEmpty() || shortName == name)
            shortName = parameter->getName (64).trim();
        if (shortName == name)
            shortName.clear();

        auto group = groups.count (parameter) > 0 ? groups[parameter] : juce::String();
        // Without a named group the path is cut from the engine's name at its last " >> ": "Osc >>
        // Shape >> Mix" gives "Osc >> Shape". No match gives -1 and leaves the group empty.
        if (group.isEmpty())
        {
            const auto engineName = engine->getParameterName().trim();
            const auto cut = engineName.lastIndexOf (" >> ");
            if (cut > 0)
                group = engineName.substring (0, cut).trim();
        }

        const auto range = engine->getValueRange();
        // Plug-in values are clamped before conversion, so the reported normalised value and the
        // converted one describe the same point.
        const auto normalised = juce::jlimit (0.0f, 1.0f, parameter->getValue());
        const auto defaultNormalised = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
        const auto currentValue = range.convertFrom0to1 (normalised);
        const auto defaultValue = range.convertFrom0to1 (defaultNormalised);
        const auto min = range.start;
        // A range whose end lies below its start is reported with max equal to min.
        const auto max = juce::jmax (range.end, range.start);

        const auto steps = parameter->isDiscrete() ? parameter->getNumSteps() : 0;
        // Boolean is tested first, because a parameter can be both boolean and discrete.
        const auto* kind = parameter->isBoolean() ? "boolean" : parameter->isDiscrete() ? "choice" : "continuous";
        const auto unit = parameter->getLabel().trim();

        // Stands in for a blank plug-in text: a boolean reads "On" from 0.5 upwards, another
        // parameter reads like "0.25 dB".
        const auto fallbackText = [&] (float n, double value)
        {
            if (parameter->isBoolean())
                return juce::String (n >= 0.5f ? "On" : "Off");
            return formatParameterValueSafely (value) + (unit.isNotEmpty() ? " " + unit : juce::String());
        };

        auto displayValue = textOf (*parameter, normalised);
        if (displayValue.isEmpty())
            displayValue = fallbackText (normalised, currentValue);

        // The layout line of the revision, whatever the search keeps.
        revisionText << id << unitSeparator << juce::String (i) << unitSeparator << name << unitSeparator << shortName << unitSeparator << group
                     << unitSeparator << kind << unitSeparator << unit << unitSeparator << fixedNine (min) << unitSeparator << fixedNine (max)
                     << unitSeparator << juce::String (steps) << unitSeparator;

        juce::Array<juce::var> choices;
        // At least two steps keep the division by `steps - 1` from being one by zero. The upper
        // bound matters because a plug-in may report an enormous step count, and each step costs a
        // call into it.
        if (parameter->isDiscrete() && steps >= 2 && steps <= 256)
        {
            for (int k = 0; k < steps; ++k)
            {
                // Steps are spread evenly with both ends included: five steps give 0, 0.25, 0.5,
                // 0.75 and 1.
                const auto n = static_cast<float> (k) / static_cast<float> (steps - 1);
                const auto value = range.convertFrom0to1 (juce::jmin (n, 1.0f));
                auto label = textOf (*parameter, n);
                if (label.isEmpty())
                    label = parameter->isBoolean() ? juce::String (k == 0 ? "Off" : "On") : fallbackText (n, value);

                choices.add (json::object ({ { "label", label }, { "value", widened (value) }, { "normalizedValue", widened (n) } }));
                // Labels belong to the layout, so a plug-in that renames a choice changes the
                // digest.
                revisionText << recordSeparator << label << "=" << fixedNine (n);
            }
        }
        // Closes this parameter's record, also when it has no choices.
        revisionText << groupSeparator;

        auto entry = json::object ({});
        auto* object = entry.getDynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("index", i);
        object->setProperty ("name", name);
        if (shortName.isNotEmpty())
            object->setProperty ("shortName", shortName);
        if (group.isNotEmpty())
            object->setProperty ("group", group);
        object->setProperty ("kind", kind);
        object->setProperty ("currentValue", widened (currentValue));
        object->setProperty ("normalizedValue", widened (normalised));
        object->setProperty ("displayValue", displayValue);
        object->setProperty ("acceptsDisplayText", true);
        object->setProperty ("defaultValue", widened (defaultValue));
        object->setProperty ("min", widened (min));
        object->setProperty ("max", widened (max));
        if (unit.isNotEmpty())
            object->setProperty ("unit", unit);
        // A discrete parameter with 1000 steps still reports its count, though it carries no
        // choice list.
        if (parameter->isDiscrete() && steps >= 2)
            object->setProperty ("stepCount", steps);
        object->setProperty ("automatable", true);
        if (! choices.isEmpty())
            object->setProperty ("choices", choices);

        // The match runs over the finished entry, property names included, ignores case and needs
        // just one of the words. A double-quoted word keeps its quotes and so can match a whole
        // JSON string. A search made up of separators alone has no words and keeps nothing.
        if (query.isNotEmpty())
        {
            const auto text = json::toString (entry, json::Layout::compact);
            if (! std::any_of (tokens.begin(), tokens.end(), [&text] (const juce::String& token) { return text.containsIgnoreCase (token); }))
                continue;
        }

        // `total` is the position among the matches so far: offset 10 and limit 5 keep matches 10
        // to 14. The loop runs on after the page is full, since the total and the digest need the
        // remaining parameters.
        if (total >= offset && kept.size() < limit)
            kept.add (entry);

        ++total;
    }

    auto page = json::object ({ { "insertId", request.insertId } });
    auto* object = page.getDynamicObject();

    if (request.includePluginIdentity)
    {
        auto identity = json::object ({ { "name", description.name }, { "manufacturer", description.manufacturerName } });
        if (description.version.isNotEmpty())
            identity.getDynamicObject()->setProperty ("version", description.version);
        identity.getDynamicObject()->setProperty ("format", description.pluginFormatName);
        identity.getDynamicObject()->setProperty ("pluginId", description.createIdentifierString());
        object->setProperty ("pluginIdentity", identity);
    }

    // Hashed after the loop, when every parameter that passed the id filter and has an engine
    // parameter is in the text.
    object->setProperty ("schemaRevision", services::filewriting::sha256OfBytes (revisionText.getData(), revisionText.getDataSize()));
    object->setProperty ("total", total);
    object->setProperty ("offset", offset);
    object->setProperty ("limit", limit);
    object->setProperty ("parameters", kept);
    return page;
}
} // namespace quillmoor::pluginwindows
