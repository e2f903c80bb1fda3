// An LV2 plug-in that takes seconds to be made while a session opens: its code holds the
// program's message thread, so the page cannot draw again until it returns. What the screen
// shows in that time must be the page as it was after the open began, not the frame from
// before it.
#include "app/tests/support/Workflow.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace qt = quillmoor::testing;

const juce::String slowUri = "http://quillmoor.test/plugins/lv2-slow";

/** How long the plug-in's creation takes: long enough for a screen grab on a busy machine. */
constexpr int slowCreationMs = 8000;

/** The whole screen the program shows on as raw RGB bytes (ImageMagick's import). */
bool grabScreen (const juce::File& destination)
{
    const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    const auto grabbed = qt::runToEnd ({ "import", "-display", display, "-window", "root", "-depth", "8", "RGB:" + destination.getFullPathName() });
    EXPECT_TRUE (grabbed.succeeded()) << grabbed.errors;
    return grabbed.succeeded() && destination.getSize() > 0;
}

/** The share of pixels that differ between two grabs of one screen (numpy). */
double changedShare (const juce::File& before, const juce::File& after)
{
    const auto result = qt::runPython ({ "-c", R"(
import sys, numpy as np
a, b = (np.fromfile(p, dtype=np.uint8).reshape(-1, 3) for p in sys.argv[1:3])
print(np.mean(np.any(a != b, axis=1)))
)", before.getFullPathName(), after.getFullPathName() });
    EXPECT_TRUE (result.succeeded()) << result.errors;
    return result.succeeded() ? result.output.trim().getDoubleValue() : 0.0;
}
} // namespace

TEST (InsertPaint, WhileASlowPlugInIsMadeTheScreenShowsThePageNamingIt)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    ASSERT_TRUE (qt::testLv2Bundle ("QM LV2 Slow").copyDirectoryTo (qt::testHome().getChildFile (".lv2/QM LV2 Slow.lv2")));
    const auto folder = qt::makeTempFolder ("insert-paint");
    const auto started = folder.getChildFile ("slow-creation-started");
    const auto data = std::pair<juce::String, juce::String> { "XDG_DATA_HOME", qt::makeTempFolder ("data").getFullPathName() };

    // A session with a Utility and the plug-in, made at once in the first run.
    {
        qt::Workflow first ({}, { data, { "QM_LV2_SLOW_MS", "0" } });
        ASSERT_TRUE (first.startNewSession()) << first.app.output();
        const auto track = first.app.callForValue ("tracks.create", quillmoor::json::object ({ { "type", "audio" } }))["id"].toString();
        const auto scans = first.app.pushesOf ("pluginScanComplete").size();
        ASSERT_EQ (qt::compactText (first.app.callForValue ("plugins.scan")), R"({"started":true})");
        ASSERT_TRUE (first.app.waitForPush ("pluginScanComplete", scans));
        for (const auto& type : { juce::String ("UTILITY"), slowUri })
            first.app.callForValue ("inserts.create", quillmoor::json::object ({ { "trackId", track }, { "pluginType", type } }));
        ASSERT_TRUE (first.user.waitUntil ([&] { return first.app.callForValue ("inserts.getAll").size() == 2; })) << first.app.output();
        ASSERT_TRUE (first.saveAs ("slow"));
        EXPECT_EQ (first.app.quit(), 0) << first.app.output();
    }

    // Opened from the start screen, the plug-in takes seconds to be made. The program's
    // clock runs at a twentieth of real time, so that a busy machine's page answers and
    // settles within its half-second wait for the paint (at a fifth, a machine at load 65
    // needed more than its 2.5 s to settle).
    qt::Workflow reopened ({ "--clock-rate", "0.05" }, { data, { "QM_LV2_SLOW_MS", juce::String (slowCreationMs) }, { "QM_LV2_SLOW_MARKER", started.getFullPathName() } });
    ASSERT_TRUE (reopened.app.waitForFrontendReady()) << reopened.app.output();
    ASSERT_TRUE (reopened.user.waitFor ("button", "Open slow")) << reopened.user.names ("button");
    const auto before = folder.getChildFile ("before.rgb");
    ASSERT_TRUE (grabScreen (before));
    ASSERT_TRUE (reopened.user.click ("button", "Open slow"));

    // Its code now holds the program; the screen is grabbed inside that time.
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return started.existsAsFile(); })) << reopened.app.output();
    const auto heldSince = juce::Time::getMillisecondCounterHiRes();
    const auto during = folder.getChildFile ("during.rgb");
    ASSERT_TRUE (grabScreen (during));
    ASSERT_LT (juce::Time::getMillisecondCounterHiRes() - heldSince, slowCreationMs) << "the grab took longer than the plug-in's creation";

    // The page had said it showed the plug-in's name before its code ran, and that frame,
    // not the start screen, is what the screen holds meanwhile.
    EXPECT_TRUE (reopened.app.output().contains ("paint wait for QM LV2 Slow ended (painted)")) << reopened.app.output();
    EXPECT_TRUE (reopened.app.output().contains ("page showed 'Loading QM LV2 Slow")) << reopened.app.output();
    EXPECT_GT (changedShare (before, during), 0.01);

    // The open then completes with both inserts made.
    ASSERT_TRUE (reopened.user.waitFor ("application", "Timeline", 60000)) << reopened.user.allText ("alert", "*");
    ASSERT_TRUE (reopened.user.waitUntil ([&] { return reopened.app.callForValue ("inserts.getAll").size() == 2; })) << reopened.app.output();
    const auto inserts = reopened.app.callForValue ("inserts.getAll");
    for (int i = 0; i < inserts.size(); ++i)
        EXPECT_FALSE (inserts[i].hasProperty ("unavailable")) << qt::compactText (inserts[i]);

}
