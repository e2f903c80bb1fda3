/*
 * Fills a fake device folder for each case and compares what hasGpuDevice() makes of it with the
 * expected answer. Entries are paths relative to that folder, so both the name and the subfolder
 * count.
 */
#include "app/webview/RenderingPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::webview
{
TEST (RenderingPath, OnlyARenderNodeOrAnNvidiaDeviceCountsAsAGpu)
{
    struct Case
    {
        const char* description;
        juce::StringArray entries; // files made under the fake /dev
        bool gpu;
    };

    // Of NVIDIA's files it is nvidia0 that makes the difference: the control devices on their own
    // do not count.
    const Case cases[] = {
        { "nothing at all", {}, false },
        { "a render node", { "dri/renderD128" }, true },
        { "a second render node only", { "dri/renderD129" }, true },
        { "a display controller without a render node", { "dri/card0" }, false },
        { "NVIDIA's device", { "nvidia0", "nvidiactl" }, true },
        { "only NVIDIA's control devices", { "nvidiactl", "nvidia-modeset", "nvidia-uvm" }, false },
        { "a render node's name at the top of /dev", { "renderD128" }, false },
        { "a name that only starts like a render node", { "dri/renderDx" }, false },
    };

    for (const auto& c : cases)
    {
        const auto devices = quillmoor::testing::makeTempFolder ("dev");
        for (const auto& entry : c.entries)
        {
            const auto file = devices.getChildFile (entry);
            // Entries such as dri/renderD128 need their subfolder before the file can be made.
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (file.create());
        }

        EXPECT_EQ (renderingpath::hasGpuDevice (devices), c.gpu) << c.description;
    }

    // A folder that does not exist must read as no GPU.
    EXPECT_FALSE (renderingpath::hasGpuDevice (quillmoor::testing::makeTempFolder ("dev").getChildFile ("missing"))) << "no such folder";
}
} // namespace quillmoor::webview
