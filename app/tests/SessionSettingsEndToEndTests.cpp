// Session Settings through the real page on the suite's JACK server: the dialog opened from
// the File menu lists what the native side runs, a change waits for its reply, the session
// runs on its output alone after "No input", and the saved document names the devices.
#include "app/tests/support/SessionSettingsDialog.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::sessionsFolder;
using quillmoor::testing::dialogIsIdle;
using quillmoor::testing::shownChoice;
using quillmoor::testing::Workflow;

/** The inputs the native side has in use. */
juce::StringArray inputsInUse (Workflow& w)
{
    juce::StringArray names;
    const auto list = w.app.callForValue ("devices.getAudio");
    for (int i = 0; i < list.size(); ++i)
        if (list[i]["isInput"] && list[i]["isDefault"])
            names.add (list[i]["name"].toString());
    return names;
}
} // namespace

TEST (DeviceServiceEndToEnd, OnJackANewUserChoosesNoInputAndTheSavedSessionNamesItsDevices)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    Workflow w ({}, { { "JACK_DEFAULT_SERVER", std::getenv ("JACK_DEFAULT_SERVER") } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.openSystemAudio()) << w.app.output();

    // File > Session Settings…: the dialog shows the driver, devices and buffer the native side runs.
    ASSERT_TRUE (w.menu ("File", "Session Settings*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Session Settings"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.exists ("combobox", "Buffer size") && dialogIsIdle (w); }));
    const auto settings = w.app.callForValue ("devices.getDriverSettings");
    EXPECT_EQ (settings["currentDriverType"].toString(), "JACK");
    EXPECT_EQ (shownChoice (w, "Audio driver"), "JACK");
    EXPECT_EQ (shownChoice (w, "Audio input"), "system");
    EXPECT_EQ (shownChoice (w, "Audio output"), "system");
    const int size = settings["currentBufferSize"];
    const double rate = settings["sampleRate"];
    EXPECT_EQ (shownChoice (w, "Buffer size"), juce::String (size) + " samples (" + juce::String (size / rate * 1000.0, 1) + " ms)");
    for (const auto* control : { "Audio driver", "Audio input", "Audio output", "Sample rate", "Buffer size" })
        EXPECT_TRUE (w.user.exists ("combobox", control)) << control;
    EXPECT_TRUE (w.user.exists ("switch", "Automatic low-latency monitoring"));
    EXPECT_TRUE (w.user.exists ("radiogroup", "Record from"));

    // "No input": the device reopens on its output alone and the dialog reads the lists again.
    ASSERT_TRUE (w.user.choose ("combobox", "Audio input", "No input"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return inputsInUse (w).isEmpty() && dialogIsIdle (w) && shownChoice (w, "Audio input") == "No input"; }))
        << inputsInUse (w).joinIntoString (", ") << "\n" << w.app.output();
    EXPECT_TRUE (static_cast<bool> (w.app.callForValue ("devices.getReadiness")["audioReady"]));
    EXPECT_EQ (w.user.allText ("alert", "*").trim(), "") << "no refusal beside any control";

    // The low-latency switch is a setting the native side keeps.
    ASSERT_TRUE (w.user.click ("switch", "Automatic low-latency monitoring"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.app.callForValue ("devices.getDriverSettings")["autoLowLatencyMonitoring"]); }));

    ASSERT_TRUE (w.user.waitUntil ([&] { return dialogIsIdle (w); }));
    ASSERT_TRUE (w.user.click ("button", "Done"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Session Settings"); }));

    // The warning the engine pushes on repeated dropouts: its button opens the dialog on the buffer size.
    const auto warning = quillmoor::json::object ({ { "event", "recordingWarning" },
                                                   { "data", quillmoor::json::object ({ { "trackId", 0 },
                                                                                        { "code", "audio-dropouts" },
                                                                                        { "title", "Audio is breaking up" },
                                                                                        { "message", "Choose a larger Buffer Size." } }) } });
    ASSERT_TRUE (w.app.evaluate ("window.__quillmoor_push__(" + compactText (warning) + "), true").has_value());
    ASSERT_TRUE (w.user.waitFor ("status", "Audio is breaking up*")) << w.user.names ("status");
    ASSERT_TRUE (w.user.click ("button", "Buffer size*"));
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto focused = w.app.evaluate ("document.activeElement ? document.activeElement.getAttribute('aria-label') : ''");
        return focused.has_value() && focused->toString() == "Buffer size";
    })) << "the buffer size has the focus";
    ASSERT_TRUE (w.user.waitUntil ([&] { return dialogIsIdle (w); }));
    ASSERT_TRUE (w.user.click ("button", "Done"));

    // Saved: the document's session audio names the devices chosen here.
    const auto file = sessionsFolder().getChildFile ("Devices/Devices.qms");
    ASSERT_TRUE (w.menu ("File", "Save As*") && w.user.waitFor ("textbox", "Session name") && w.user.type ("textbox", "Session name", "Devices")
                 && w.user.click ("button", "Save") && w.user.waitUntil ([&] { return file.existsAsFile() && ! w.user.exists ("textbox", "Session name"); }));
    const auto document = juce::JSON::parse (file);
    EXPECT_EQ (compactText (document["sessionAudio"]), R"({"inputDeviceId":"__none__","outputDeviceId":"system","sampleRate":48000})")
        << file.loadFileAsString().substring (0, 400);
}
