/*
 * Turns chain text into block definitions and back. parseChain first checks the size, nesting and
 * counts of the whole chain, then reads it block by block and module by module; the first error
 * ends the reading and discards the blocks gathered so far. One table of module types decides
 * which parameters are accepted, with their defaults and bounds: a finite number out of range is
 * clamped, while a wrong type or an unknown name is refused. Cleaning and rounding change nothing
 * when applied twice, which lets a written chain read back as the same definitions.
 */
#include "plugins/fxdesigner/BlockSchema.h"

#include "foundation/Json.h"

#include <cmath>
#include <set>

namespace quillmoor
{
namespace
{
//==============================================================================
// The vocabulary: every module type with its parameters in reading order.

struct ParamRule
{
    // Serves both as the key in the JSON text and as the key in the module's parameter map.
    const char* name;
    // Stored as it is when the key is absent, without clamping, so it must lie within the bounds
    // below.
    double defaultValue;
    double minimum;
    double maximum;
};

// One module type and the parameters it accepts. A new type needs a row here, or the reader
// refuses it as unknown.
struct ModuleRow
{
    const char* type;
    std::vector<ParamRule> params;
    // Admits "tempoSync" and "noteValue" too. They are not listed in params because they also
    // accept booleans and are rounded.
    bool hasTempoSync = false;
};

// The three modulation types share names and bounds and differ only in two defaults: the flanger
// starts at 0.5 Hz with feedback 0.15, the phaser at 0.6 Hz and the chorus at 0.8 Hz, both without
// feedback.
std::vector<ParamRule> modulationRules (const char* type)
{
    return { { "rateHz", modulationDefaultRateHz (type), 0.05, 10.0 },
             { "depth", 0.35, 0.0, 1.0 },
             { "feedback", modulationDefaultFeedback (type), -0.85, 0.85 },
             { "mix", 0.35, 0.0, 1.0 } };
}

const std::vector<ModuleRow>& moduleRows()
{
    // Built on the first call and never changed afterwards, so the row pointers that findRow hands
    // out stay valid.
    static const std::vector<ModuleRow> rows {
        { "gain", { { "gainDb", 0.0, -24.0, 24.0 }, { "mix", 1.0, 0.0, 1.0 } } },
        { "pan", { { "pan", 0.0, -1.0, 1.0 } } },
        { "filter", { { "mode", 0.0, 0.0, 2.0 }, { "frequencyHz", 1000.0, 20.0, 20000.0 }, { "q", 0.707, 0.1, 10.0 } } },
        { "eq",
          { { "lowCutHz", 20.0, 20.0, 1000.0 },
            { "lowGainDb", 0.0, -12.0, 12.0 },
            { "lowFreqHz", 160.0, 40.0, 500.0 },
            { "midGainDb", 0.0, -12.0, 12.0 },
            { "midFreqHz", 1200.0, 200.0, 8000.0 },
            { "midQ", 1.0, 0.1, 10.0 },
            { "highGainDb", 0.0, -12.0, 12.0 },
            { "highFreqHz", 8000.0, 1000.0, 16000.0 } } },
        { "compressor",
          { { "thresholdDb", -18.0, -60.0, 0.0 },
            { "ratio", 3.0, 1.0, 20.0 },
            { "attackMs", 10.0, 0.1, 200.0 },
            { "releaseMs", 120.0, 5.0, 2000.0 },
            { "makeupGainDb", 0.0, -12.0, 24.0 } } },
        { "limiter", { { "thresholdDb", -1.0, -24.0, 0.0 }, { "releaseMs", 80.0, 5.0, 1000.0 } } },
        { "saturator", { { "driveDb", 6.0, 0.0, 36.0 }, { "toneHz", 8000.0, 200.0, 16000.0 }, { "mix", 0.5, 0.0, 1.0 } } },
        { "delay", { { "timeMs", 250.0, 1.0, 5000.0 }, { "feedback", 0.25, 0.0, 0.85 }, { "mix", 0.25, 0.0, 1.0 } }, true },
        { "reverb",
          { { "roomSize", 0.35, 0.0, 1.0 }, { "damping", 0.45, 0.0, 1.0 }, { "wet", 0.2, 0.0, 1.0 }, { "width", 0.8, 0.0, 1.0 } } },
        { "chorus", modulationRules ("chorus"), true },
        { "flanger", modulationRules ("flanger"), true },
        { "phaser", modulationRules ("phaser"), true },
        { "gate",
          { { "thresholdDb", -42.0, -80.0, 0.0 },
            { "rangeDb", -60.0, -80.0, 0.0 },
            { "attackMs", 2.0, 0.01, 100.0 },
            { "holdMs", 40.0, 0.0, 500.0 },
            { "releaseMs", 120.0, 5.0, 2000.0 } } },
        { "transientShaper", { { "attack", 0.0, -1.0, 1.0 }, { "sustain", 0.0, -1.0, 1.0 }, { "mix", 1.0, 0.0, 1.0 } } },
    };

    return rows;
}

// The match is exact and case-sensitive: "Delay" finds nothing and gives nullptr.
const ModuleRow* findRow (const juce::String& type)
{
    for (const auto& row : moduleRows())
        if (type == row.type)
            return &row;

    return nullptr;
}

// A second spelling of the eq's "highGainDb", accepted when reading. Its value is stored under the
// main name, so it never appears in written text.
constexpr const char* highShelfAlias = "highShelfDb";

//==============================================================================
// Reading values of the parsed text.

/** The text form of any JSON value: a string as it is, a number or literal as it is
    written, an array or object as its compact JSON text, nothing for null. */
juce::String textOf (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return {};

    if (value.isArray() || value.isObject())
        return json::toString (value, json::Layout::compact);

    return value.toString();
}

/** Trims a text, gives the fallback for an empty one and cuts one longer than the limit to
    its first characters followed by "...". A text already in that form (cut, then "...")
    stays as it is, so that reading a written chain back changes nothing. */
juce::String cleanText (const juce::String& text, const juce::String& fallback)
{
    auto cleaned = text.trim();

    if (cleaned.isEmpty())
        return fallback;

    const auto limit = chainlimits::maxTextCharacters;
    const auto length = cleaned.length();

    if (length <= limit)
        return cleaned;

    // The three extra characters are room for the dots. Without this case a cut text would be cut
    // again on each reading.
    if (length <= limit + 3 && cleaned.endsWith ("..."))
        return cleaned;

    // Trimming after the cut drops a space left at its end. With a limit of 5, "abcd efgh" becomes
    // "abcd...", whose 7 characters the test above then lets through unchanged.
    return cleaned.substring (0, limit).trim() + "...";
}

juce::String freshBlockId()
{
    return juce::Uuid().toString();
}

// Only a literal true bypasses. A missing key, 1 or "true" counts as false and raises no error.
bool readBypassed (const juce::DynamicObject& object)
{
    const auto& value = object.getProperty ("bypassed");
    return value.isBool() && static_cast<bool> (value);
}

// Leaves out booleans and numeric strings, which juce::var would otherwise convert silently.
bool isJsonNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Once this holds, getDynamicObject can be dereferenced without another null check.
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

/** A number property of a block or a module: its default when absent, clamped into its
    bounds when finite; false with the text that names it otherwise. */
bool readNumber (const juce::DynamicObject& object,
                 const juce::String& name,
                 double defaultValue,
                 double minimum,
                 double maximum,
                 const juce::String& subject,
                 double& out,
                 juce::String& error)
{
    // Only a missing key takes the default. A key that is present with null goes on to the type
    // check and is refused.
    if (! object.hasProperty (name))
    {
        out = defaultValue;
        return true;
    }

    const auto& value = object.getProperty (name);

    if (! isJsonNumber (value))
    {
        error = subject + " '" + name + "' must be numeric";
        return false;
    }

    const auto number = static_cast<double> (value);

    // This has to come before the clamp, which would turn an infinity into a bound and let it pass
    // as an ordinary value.
    if (! std::isfinite (number))
    {
        error = subject + " '" + name + "' must be finite";
        return false;
    }

    // Adding zero turns -0 into 0, which the writer spells the same way every time.
    out = juce::jlimit (minimum, maximum, number) + 0.0;
    return true;
}

// Both block numbers, volume and pan, default to 0 when absent.
bool getBlockNumber (const juce::DynamicObject& block, const juce::String& name, double minimum, double maximum, double& out,
                     juce::String& error)
{
    return readNumber (block, name, 0.0, minimum, maximum, "Block property", out, error);
}

/** Reads one parameter into the map. `params` is the module's "params" object. */
bool getNumber (const juce::DynamicObject& params,
                const juce::String& name,
                double defaultValue,
                double minimum,
                double maximum,
                std::map<juce::String, double>& map,
                juce::String& error)
{
    double value = defaultValue;

    if (! readNumber (params, name, defaultValue, minimum, maximum, "Parameter", value, error))
        return false;

    // Reached only after a successful read, so a refused value leaves no entry in the map.
    map[name] = value;
    return true;
}

// Refuses a misspelled name, which would otherwise be ignored while the real parameter quietly
// took its default. The error names the first unknown key.
bool hasOnlyKnownParams (juce::DynamicObject& params, const ModuleRow& row, juce::String& error)
{
    const juce::String type (row.type);

    for (const auto& property : params.getProperties())
    {
        const auto key = property.name.toString();
        bool known = false;

        for (const auto& rule : row.params)
            known = known || key == rule.name;

        // The alias passes even beside "highGainDb"; in that case the main name wins and the alias
        // value is never read or checked.
        known = known || (type == "eq" && key == highShelfAlias);
        known = known || (row.hasTempoSync && (key == "tempoSync" || key == "noteValue"));

        if (! known)
        {
            error = "Unknown parameter '" + key + "'";
            return false;
        }
    }

    return true;
}

/** "tempoSync" and "noteValue": true and false count as 1 and 0, and both are stored as
    whole numbers (halves away from zero). */
bool getTempoSyncParams (juce::DynamicObject& params, std::map<juce::String, double>& map, juce::String& error)
{
    // The conversion is written back into the parsed object because readNumber refuses booleans.
    for (const auto* name : { "tempoSync", "noteValue" })
        if (const auto& value = params.getProperty (name); value.isBool())
            params.setProperty (name, static_cast<bool> (value) ? 1 : 0);

    if (! getNumber (params, "tempoSync", 0.0, 0.0, 1.0, map, error) || ! getNumber (params, "noteValue", 2.0, 0.0, 15.0, map, error))
        return false;

    // Clamping came first and the bounds are whole numbers, so rounding cannot leave the range:
    // 0.5 becomes 1, and a note value of 20 is clamped to 15 and stays there.
    map["tempoSync"] = std::round (map["tempoSync"]);
    map["noteValue"] = std::round (map["noteValue"]);
    return true;
}

// Fills the module step by step, so after a false return it may be half filled; readBlock then
// drops it.
bool readModule (juce::DynamicObject& object, ModuleDefinition& module, juce::String& error)
{
    module.bypassed = readBypassed (object);
    module.type = textOf (object.getProperty ("type")).trim();

    // The type is settled first, since it is the fallback for the name and is quoted in later
    // errors.
    if (module.type.isEmpty())
    {
        error = "Module type is required";
        return false;
    }

    module.name = cleanText (textOf (object.getProperty ("name")), module.type);
    module.description = cleanText (textOf (object.getProperty ("description")), "Generated DSP module.");

    // A missing "params" is refused, but an empty object is enough and gives every parameter its
    // default. This local var also holds a reference to the object while the raw pointer below is
    // in use, and edits through that pointer reach the parsed tree.
    auto paramsValue = object.getProperty ("params");
    auto* params = isJsonObject (paramsValue) ? paramsValue.getDynamicObject() : nullptr;

    if (params == nullptr)
    {
        error = "Module '" + module.type + "' params must be an object";
        return false;
    }

    const auto* row = findRow (module.type);

    if (row == nullptr)
    {
        error = "Unknown module type '" + module.type + "'";
        return false;
    }

    // This must happen before the parameters are read, as they are looked up by their main names
    // only. The copied value gets the same bounds: 15 is stored as 12.
    if (module.type == "eq" && params->hasProperty (highShelfAlias) && ! params->hasProperty ("highGainDb"))
        params->setProperty ("highGainDb", params->getProperty (highShelfAlias));

    if (! hasOnlyKnownParams (*params, *row, error))
        return false;

    module.params.clear();

    // Each rule leaves an entry, so an accepted module holds its full set of parameters, whether
    // the text gave them or not.
    for (const auto& rule : row->params)
        if (! getNumber (*params, rule.name, rule.defaultValue, rule.minimum, rule.maximum, module.params, error))
            return false;

    return ! row->hasTempoSync || getTempoSyncParams (*params, module.params, error);
}

/** Reads one block; `usedIds` holds the ids of the blocks before it, and a repeated id is
    replaced by a fresh one, since readings are told apart by block id. */
bool readBlock (const juce::var& value, std::set<juce::String>& usedIds, GeneratedBlockDefinition& block, juce::String& error)
{
    if (! isJsonObject (value))
    {
        error = "Each block must be an object";
        return false;
    }

    const auto& object = *value.getDynamicObject();

    block.id = cleanText (textOf (object.getProperty ("id")), {});

    // A loop, so that a fresh id is tested as well. Ids are compared after cleaning: two long ones
    // that agree up to the cut clash, and the later block gets the new id.
    while (block.id.isEmpty() || usedIds.count (block.id) > 0)
        block.id = freshBlockId();

    usedIds.insert (block.id);

    block.name = cleanText (textOf (object.getProperty ("name")), "Generated FX Block");
    block.description = cleanText (textOf (object.getProperty ("description")), "AI generated effect chain.");
    block.bypassed = readBypassed (object);

    if (! getBlockNumber (object, "volumeDb", -60.0, 12.0, block.volumeDb, error)
        || ! getBlockNumber (object, "pan", -1.0, 1.0, block.pan, error))
        return false;

    // A missing "modules" and one of another type both give a null pointer here.
    const auto* modules = object.getProperty ("modules").getArray();

    if (modules == nullptr)
    {
        error = "Block modules must be an array";
        return false;
    }

    if (modules->isEmpty())
    {
        error = "Block must contain at least one module";
        return false;
    }

    // Too many modules refuse the whole chain; nothing is cut off to make it fit.
    if (modules->size() > chainlimits::maxModulesPerBlock)
    {
        error = "Block contains too many modules";
        return false;
    }

    for (const auto& moduleValue : *modules)
    {
        if (! isJsonObject (moduleValue))
        {
            error = "Each module must be an object";
            return false;
        }

        ModuleDefinition module;

        if (! readModule (*moduleValue.getDynamicObject(), module, error))
            return false;

        block.modules.push_back (std::move (module));
    }

    return true;
}

/** The "delay" modules anywhere in the chain, counted before any block is read: each one
    owns seconds of memory per channel, so their number is bounded for the whole chain. */
int countDelayModules (const juce::Array<juce::var>& blocks)
{
    // Malformed blocks and modules are skipped without an error here, since readBlock reports them
    // later. The type is trimmed just as readModule does it, so " delay " cannot slip past the
    // count.
    int count = 0;

    for (const auto& block : blocks)
        if (isJsonObject (block))
            if (const auto* modules = block.getDynamicObject()->getProperty ("modules").getArray())
                for (const auto& module : *modules)
                    if (isJsonObject (module) && textOf (module.getDynamicObject()->getProperty ("type")).trim() == "delay")
                        ++count;

    return count;
}

// Leaves ok and blocks at their initial values, so it relies on ok starting out false.
ChainResult refused (const juce::String& error)
{
    ChainResult result;
    result.error = error;
    return result;
}

juce::var moduleToVar (const ModuleDefinition& module)
{
    // DynamicObject is reference-counted; the juce::var made from it below takes over ownership.
    auto* params = new juce::DynamicObject();

    // The map iterates in key order, not in the order of the table, so equal definitions give the
    // same text however they were read.
    for (const auto& [name, value] : module.params)
        params->setProperty (name, value);

    auto* object = new juce::DynamicObject();
    object->setProperty ("type", module.type);
    object->setProperty ("name", module.name);
    object->setProperty ("description", module.description);

    // Written only when true, because the reader takes a missing key as false.
    if (module.bypassed)
        object->setProperty ("bypassed", true);

    object->setProperty ("params", juce::var (params));
    return juce::var (object);
}

juce::var blockToVar (const GeneratedBlockDefinition& block)
{
    juce::Array<juce::var> modules;

    for (const auto& module : block.modules)
        modules.add (moduleToVar (module));

    auto* object = new juce::DynamicObject();
    object->setProperty ("id", block.id);
    object->setProperty ("name", block.name);
    object->setProperty ("description", block.description);
    object->setProperty ("volumeDb", block.volumeDb);
    object->setProperty ("pan", block.pan);

    if (block.bypassed)
        object->setProperty ("bypassed", true);

    object->setProperty ("modules", modules);
    return juce::var (object);
}
} // namespace

//==============================================================================
double ModuleDefinition::getParam (const juce::String& paramName, double fallback) const
{
    // The fallback serves only names that are not stored; a module from the reader already holds
    // its defaults.
    const auto found = params.find (paramName);
    return found != params.end() ? found->second : fallback;
}

// Every type but "flanger" and "phaser" gets the last value, including names the table does not
// know.
double modulationDefaultRateHz (const juce::String& type)
{
    if (type == "flanger")
        return 0.5;

    if (type == "phaser")
        return 0.6;

    return 0.8;
}

double modulationDefaultFeedback (const juce::String& type)
{
    return type == "flanger" ? 0.15 : 0.0;
}

ChainResult parseChain (const juce::String& text)
{
    // Measured in bytes and before parsing, so an oversized text costs no parsing work.
    if (text.getNumBytesAsUTF8() > chainlimits::maxChainTextBytes)
        return refused ("Chain text is too large");

    auto parsed = json::parse (text, json::Limits { chainlimits::maxJsonDepth, chainlimits::maxJsonValues });

    // Only the two limit failures get messages of their own; after any other, the shape of the
    // value decides.
    if (parsed.failure == json::Failure::depthLimit)
        return refused ("Chain is nested too deeply");

    // More values than any chain of the allowed size holds.
    if (parsed.failure == json::Failure::valueLimit)
        return refused ("Chain text is too large");

    auto value = parsed.value;

    // Accepts a bare array or an object that holds it under "chain", unwrapped once. With a null
    // "chain" the value stays an object and is refused below as not being an array.
    if (isJsonObject (value) && value.getDynamicObject()->hasProperty ("chain") && ! value["chain"].isVoid())
        value = value["chain"];

    // Points into value, which must therefore stay unchanged until the loop below has finished.
    const auto* elements = value.getArray();

    if (elements == nullptr)
        return refused ("Chain must be a JSON array of blocks");

    // An empty array passes every check and gives an accepted chain without blocks.
    if (elements->size() > chainlimits::maxBlocks)
        return refused ("Chain contains too many blocks");

    if (countDelayModules (*elements) > chainlimits::maxDelayModules)
        return refused ("Chain contains too many delay modules");

    ChainResult result;
    // Shared by all blocks, which makes ids unique across the whole chain.
    std::set<juce::String> usedIds;

    for (const auto& element : *elements)
    {
        GeneratedBlockDefinition block;

        if (! readBlock (element, usedIds, block, result.error))
        {
            // Blocks read before the error are dropped, so a caller never receives part of a
            // chain.
            result.blocks.clear();
            return result;
        }

        result.blocks.push_back (std::move (block));
    }

    result.ok = true;
    return result;
}

// Writes the bare array, never the "chain" wrapper; no blocks give an empty array, which
// parseChain accepts. Values are written as they stand, without clamping or cleaning, so the round
// trip holds for definitions that already obey the reader's rules.
juce::String chainToJson (const std::vector<GeneratedBlockDefinition>& blocks)
{
    juce::Array<juce::var> array;

    for (const auto& block : blocks)
        array.add (blockToVar (block));

    return json::toString (juce::var (array), json::Layout::multiLine);
}
} // namespace quillmoor
