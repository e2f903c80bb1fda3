/*
 * Checks the built-in plug-ins against the two things that refer to them from outside: saved type
 * strings and the web pages' parameter tables. Each test makes its own engine manager, and the
 * plug-in tests then create an Edit, because plug-ins are made through that Edit's plugin cache.
 * The table test merges two JSON files, compares their type names with the registered catalog
 * rows, then makes each plug-in and compares its parameters by index. A last test covers the pan
 * depth, which the manager holds apart from the Edit.
 */
#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/PluginCache.h"
#include "engine/tests/EngineTestSupport.h"
#include "inserts/PluginCatalog.h"
#include "testing/TestSupport.h"
#include "plugins/QuillmoorChannelPan.h"
#include "plugins/QuillmoorUtility.h"
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"

namespace quillmoor::enginetests
{
TEST (BuiltInPluginTypes, SavedBuiltInsAreMadeByTheirTypeStrings)
{
    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& cache = manager->getEdit()->getPluginCache();

    // The saved width of 0 has to reach the live parameter, so this covers restoring state as well
    // as choosing the class.
    auto utility = cache.createNewPlugin (juce::ValueTree::fromXml (R"(<PLUGIN type="UTILITY" width="0"/>)"));
    ASSERT_NE (dynamic_cast<QuillmoorUtility*> (utility.get()), nullptr);
    EXPECT_FLOAT_EQ (utility->getAutomatableParameterByID ("width")->getCurrentValue(), 0.0f);

    // With an empty tree the type string alone decides what is made.
    auto channelPan = cache.createNewPlugin ("channelpan", {});
    ASSERT_NE (dynamic_cast<QuillmoorChannelPan*> (channelPan.get()), nullptr);
    EXPECT_EQ (channelPan->getPluginType(), "channelpan");

    EXPECT_FALSE (manager->getEngine().getPluginManager().isTypeRegistered ("ChannelPan")) << "type strings are case-sensitive";
}

TEST (BuiltInPluginTypes, ThePageDescribesEveryOfferedBuiltInAsItDeclaresItsParameters)
{
    // The effect and instrument editors build every control from these tables: ids in
    // declaration order, names, ranges, defaults and steps must be the processors' own.
    juce::DynamicObject::Ptr merged = new juce::DynamicObject();
    for (const auto* path : { "webui/src/effects/builtinParameters.json", "webui/src/instruments/params.json" })
    {
        const auto tableFile = testing::sourceFolder().getChildFile (path);
        const auto part = juce::JSON::parse (tableFile.loadFileAsString());
        ASSERT_TRUE (part.isObject()) << tableFile.getFullPathName();
        for (const auto& property : part.getDynamicObject()->getProperties())
        {
            // This has to be asked before setProperty, which would silently overwrite the first
            // description of the same type.
            EXPECT_FALSE (merged->hasProperty (property.name)) << property.name.toString() << " is described twice";
            merged->setProperty (property.name, property.value);
        }
    }
    const juce::var table (merged.get());

    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& cache = manager->getEdit()->getPluginCache();
    const auto& registered = manager->getEngine().getPluginManager();

    // The FX Designer has a page of its own and no automatable parameters: its chain is text.
    EXPECT_EQ (cache.createNewPlugin (QuillmoorFxDesigner::xmlTypeName, {})->getNumAutomatableParameters(), 0);

    juce::StringArray offered;
    // The catalog may list types that this engine has not registered, and those need no
    // description. The FX Designer is left out because it has no parameters to describe.
    for (const auto& row : catalog::builtInTable())
        if (registered.isTypeRegistered (row.type) && juce::String (row.type) != QuillmoorFxDesigner::xmlTypeName)
            offered.add (row.type);

    juce::StringArray described;
    for (const auto& property : table.getDynamicObject()->getProperties())
        described.add (property.name.toString());
    // Both lists are sorted so that only their contents count, not the order of the files or of
    // the catalog. Joined into one string, a failure shows the whole of both lists.
    offered.sort (false);
    described.sort (false);
    EXPECT_EQ (described.joinIntoString (" "), offered.joinIntoString (" ")) << "one description per offered built-in";

    for (const auto& type : offered)
    {
        SCOPED_TRACE (type.toStdString());
        const auto description = table[juce::Identifier (type)];
        auto plugin = cache.createNewPlugin (type, {});
        ASSERT_NE (plugin, nullptr);
        EXPECT_EQ (description["name"].toString(), plugin->getName());

        const auto* parameters = description["parameters"].getArray();
        ASSERT_NE (parameters, nullptr);
        // The loop below indexes both sides with the same i, so a differing count ends the test
        // here.
        ASSERT_EQ (parameters->size(), plugin->getNumAutomatableParameters());
        for (int i = 0; i < parameters->size(); ++i)
        {
            const auto& described = parameters->getReference (i);
            const auto declared = plugin->getAutomatableParameter (i);
            ASSERT_NE (declared, nullptr);
            SCOPED_TRACE (declared->paramID.toStdString());
            // Matching ids at the same index also proves the declaration order: two swapped
            // entries fail even though both exist.
            EXPECT_EQ (described["id"].toString(), declared->paramID);
            EXPECT_EQ (described["name"].toString(), declared->getParameterName());
            // JSON numbers are read as doubles while the ranges hold floats, hence the cast before
            // comparing.
            EXPECT_FLOAT_EQ (static_cast<float> (described["min"]), declared->valueRange.start);
            EXPECT_FLOAT_EQ (static_cast<float> (described["max"]), declared->valueRange.end);
            EXPECT_FLOAT_EQ (static_cast<float> (described["default"]), declared->getDefaultValue());
            EXPECT_FLOAT_EQ (static_cast<float> (described["step"]), declared->valueRange.interval);
        }
    }
}

TEST (BuiltInPluginTypes, APanDepthSetBeforeAnyEditIsKept)
{
    auto manager = makeEngineManager();
    EXPECT_TRUE (manager->setPanDepth (-6.0));
    // A refused depth returns false and must leave the accepted -6 in place, which the last check
    // confirms after an Edit exists.
    EXPECT_FALSE (manager->setPanDepth (-1.0));

    manager->createNewEdit();
    EXPECT_EQ (manager->getPanDepth(), -6.0) << "the depth outlives the Edit";
}
} // namespace quillmoor::enginetests
