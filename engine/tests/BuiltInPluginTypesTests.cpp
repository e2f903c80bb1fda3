#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/PluginCache.h"
#include "engine/tests/EngineTestSupport.h"
#include "plugins/QuillmoorChannelPan.h"
#include "plugins/QuillmoorUtility.h"

namespace quillmoor::enginetests
{
TEST (BuiltInPluginTypes, SavedBuiltInsAreMadeByTheirTypeStrings)
{
    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& cache = manager->getEdit()->getPluginCache();

    auto utility = cache.createNewPlugin (juce::ValueTree::fromXml (R"(<PLUGIN type="UTILITY" width="0"/>)"));
    ASSERT_NE (dynamic_cast<QuillmoorUtility*> (utility.get()), nullptr);
    EXPECT_FLOAT_EQ (utility->getAutomatableParameterByID ("width")->getCurrentValue(), 0.0f);

    auto channelPan = cache.createNewPlugin ("channelpan", {});
    ASSERT_NE (dynamic_cast<QuillmoorChannelPan*> (channelPan.get()), nullptr);
    EXPECT_EQ (channelPan->getPluginType(), "channelpan");

    EXPECT_FALSE (manager->getEngine().getPluginManager().isTypeRegistered ("ChannelPan")) << "type strings are case-sensitive";
}

TEST (BuiltInPluginTypes, APanDepthSetBeforeAnyEditIsKept)
{
    auto manager = makeEngineManager();
    EXPECT_TRUE (manager->setPanDepth (-6.0));
    EXPECT_FALSE (manager->setPanDepth (-1.0));

    manager->createNewEdit();
    EXPECT_EQ (manager->getPanDepth(), -6.0) << "the depth outlives the Edit";
}
} // namespace quillmoor::enginetests
