// The split driver type through the real page and real ALSA PCMs: Session Settings offers
// it as "ALSA (separate input and output)", and choosing it and then an input and an output
// opens the two PCMs apart (the ALSA JACK plug-in's PCMs of the test home's .asoundrc on a
// private JACK server).
#include "app/tests/support/SessionSettingsDialog.h"

#include "audioengine/testing/JackSignalClient.h"
#include "testing/AlsaTestPcms.h"
#include "testing/JackCaptureClient.h"

namespace
{
using quillmoor::testing::dialogIsIdle;
using quillmoor::testing::shownChoice;
using quillmoor::testing::Workflow;

juce::String deviceInUse (Workflow& w, bool isInput)
{
    const auto list = w.app.callForValue ("devices.getAudio");
    for (int i = 0; i < list.size(); ++i)
        if (static_cast<bool> (list[i]["isInput"]) == isInput && static_cast<bool> (list[i]["isDefault"]))
            return list[i]["name"].toString();
    return {};
}
} // namespace

TEST (SplitDeviceEndToEnd, SessionSettingsOpensTheSeparateInputAndOutputOfTheSplitDriver)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    if (! quillmoor::testing::jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    quillmoor::testing::TestPcmsOnJack pcms (false);
    ASSERT_TRUE (pcms.up);
    audioengine::testing::JackSignalClient sine ("qmsine", 1, [] (int, juce::int64, float* out, int frames) { std::fill_n (out, frames, 0.1f); });
    quillmoor::testing::JackCaptureClient recorder ("qmrec", 2, 48000);   // where the output PCM connects
    ASSERT_TRUE (sine.isOpen() && recorder.isOpen());

    Workflow w ({}, { { "JACK_DEFAULT_SERVER", pcms.server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.openSystemAudio()) << w.app.output();

    ASSERT_TRUE (w.menu ("File", "Session Settings*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Session Settings"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.exists ("combobox", "Audio driver") && dialogIsIdle (w); }));

    ASSERT_TRUE (w.user.choose ("combobox", "Audio driver", "ALSA (separate input and output)"));
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        return dialogIsIdle (w) && w.app.callForValue ("devices.getDriverSettings")["currentDriverType"].toString() == "CoreAudio (Split I/O)";
    })) << w.app.output();
    EXPECT_EQ (shownChoice (w, "Audio driver"), "ALSA (separate input and output)");

    ASSERT_TRUE (w.user.choose ("combobox", "Audio input", "Quillmoor test input")) << w.app.output();
    ASSERT_TRUE (w.user.waitUntil ([&] { return dialogIsIdle (w) && deviceInUse (w, true) == "Quillmoor test input"; })) << w.app.output();
    ASSERT_TRUE (w.user.choose ("combobox", "Audio output", "Quillmoor test output")) << w.app.output();
    ASSERT_TRUE (w.user.waitUntil ([&] { return dialogIsIdle (w) && deviceInUse (w, false) == "Quillmoor test output"; })) << w.app.output();
    EXPECT_EQ (deviceInUse (w, true), "Quillmoor test input") << "choosing the output kept the input";
    EXPECT_EQ (w.user.allText ("alert", "*").trim(), "") << "no refusal beside any control";

    // Both PCMs are open apart: each is a JACK client of the plug-in's, named in .asoundrc.
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! sine.findPorts ("qm_in:.*").isEmpty() && ! sine.findPorts ("qm_out:.*").isEmpty(); }))
        << sine.findPorts (".*").joinIntoString (", ");
}
