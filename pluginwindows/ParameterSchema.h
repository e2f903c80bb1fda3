#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace audioengine
{
class AutomatableParameter;
}

namespace quillmoor::pluginwindows
{
/** What the page asks of a schema: one page of the parameters that pass its filters. */
struct SchemaRequest
{
    juce::String insertId;
    /** Search words; a parameter is kept when its entry's JSON text holds one of them. */
    juce::String query;
    /** Only these parameter ids (exact); empty for all. */
    juce::StringArray parameterIds;
    int offset = 0;
    /** 1 to 500; 0 or less for 100. */
    int limit = 0;
    bool includePluginIdentity = false;
};

/** The parameters of a hosted plug-in as the page reads them: one page of entries {"id",
    "index", "name", "shortName"?, "group"?, "kind", "currentValue", "normalizedValue",
    "displayValue", "acceptsDisplayText", "defaultValue", "min", "max", "unit"?,
    "stepCount"?, "automatable", "choices"?}, the total that passed the filters, and a
    revision digest of the parameter layout (ids, names, groups, kinds, ranges, steps and
    choice labels; never values), so that the page learns when to read the pages again.

    `instance` is the hosted plug-in, `engineParameter` finds the engine's automatable
    parameter of an id (a plug-in parameter the engine does not automate is left out).
    Parameter ids are the plug-in's own where it declares them, else its position in
    decimal. The plug-in's texts are asked for only for the parameters that reach the page
    (at most 128 characters each; a plug-in that throws gives none). Message thread. */
juce::var buildParameterSchemaPage (juce::AudioProcessor& instance, const juce::PluginDescription& description,
                                    const std::function<audioengine::AutomatableParameter* (const juce::String&)>& engineParameter,
                                    const SchemaRequest& request);

/** A number as the schema writes it in texts: six decimals at most, trailing zeros and a
    trailing point dropped ("2", "0.25", "-0"); "0" for a value that is not finite. */
juce::String formatParameterValueSafely (double value);

/** The id of a plug-in parameter: its declared id, else its position in decimal. */
juce::String parameterIdOf (juce::AudioProcessorParameter&, int index);
} // namespace quillmoor::pluginwindows
