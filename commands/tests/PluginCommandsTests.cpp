/*
 * Drives the plug-in commands against a real scanner and measurement guard and compares their
 * replies as one-line JSON text. A test first writes the settings, block lists or fault records it
 * needs into the data folder, then calls start, which builds the scanner, the guard and the
 * commands over both. Requests go in through call, while events for the page and finished scans
 * come back through two callbacks that fill pushes and completions. Scan results arrive by way of
 * the message loop, so those tests must run it before they look.
 */
#include "commands/PluginCommands.h"

#include "diagnostics/DiagnosticManager.h"

#include "pluginscan/MeasurementMarker.h"
#include "pluginscan/MeasurementPluginGuard.h"
#include "pluginscan/PluginFaultRecord.h"
#include "pluginscan/tests/PluginScannerTestSupport.h"

using namespace quillmoor::pluginscan::testsupport;
using quillmoor::commands::PluginCommands;

namespace
{
class PluginCommandsTest : public ScannerTest
{
protected:
    // Without a control the fixture's ordinary scanner is used. With one, the scanner gets the
    // blocking format, whose examination the test can hold open, and is told that the previous run
    // ended cleanly.
    void start (std::shared_ptr<BlockingFormat::Control> blocking = {})
    {
        if (blocking != nullptr)
        {
            PluginScanner::Options options;
            options.previousRunEndedCleanly = [] { return std::optional<bool> (true); };
            options.formatFactory = blockingFormats (blocking);
            scanner = std::make_unique<PluginScanner> (engine, std::move (options));
        }
        else
        {
            scanner = makeScanner();
        }

        guard = std::make_unique<quillmoor::measurementguard::MeasurementPluginGuard> (data);
        commands = std::make_unique<PluginCommands> (
            *scanner, *guard,
            [this] (const juce::String& event, const juce::var& payload) { pushes.add (event + " " + juce::JSON::toString (payload, true)); },
            [this] (bool catalogueStale) { completions.add (catalogueStale); });
    }

    juce::StringArray pushesOf (const juce::String& event) const
    {
        juce::StringArray found;

        // The space after the name keeps an event from matching a longer one: "pluginScan" would
        // not find "pluginScanComplete". What follows the first space is the payload, so
        // "pluginCatalogChanged {}" gives "{}".
        for (const auto& push : pushes)
            if (push.startsWith (event + " "))
                found.add (push.fromFirstOccurrenceOf (" ", false, false));

        return found;
    }

    juce::String call (const juce::String& method, const juce::var& params = {})
    {
        const auto reply = commands->handle (method, params);
        return reply ? juce::JSON::toString (*reply, true) : juce::String ("(not served)");
    }

    static juce::var params (const char* name, const juce::String& value)
    {
        auto o = std::make_unique<juce::DynamicObject>();
        o->setProperty (name, value);
        // The var takes over the reference-counted object that the unique_ptr lets go.
        return o.release();
    }

    // The commands work on the scanner and the guard, so they are declared after both and
    // destroyed before them.
    std::unique_ptr<PluginScanner> scanner;
    std::unique_ptr<quillmoor::measurementguard::MeasurementPluginGuard> guard;
    std::unique_ptr<PluginCommands> commands;
    juce::StringArray pushes;
    // One entry for each completion callback, holding its catalogueStale flag.
    juce::Array<bool> completions;
};
} // namespace

TEST_F (PluginCommandsTest, SearchFoldersAreListedAndRemovedExactly)
{
    const auto folder = makeBundle ("Extra").getFullPathName();
    {
        const auto settings = quillmoor::settings::openAppSettings();
        quillmoor::settings::writeValue (*settings, "pluginSearchFolders", folder);
    }
    start();

    juce::String standard;

    // The expected list is built in the reply's own spacing and quoting, so that whole replies can
    // be compared as text.
    for (const auto& f : PluginScanner::standardSearchFolders())
        standard << (standard.isEmpty() ? "" : ", ") << "\"" << f << "\"";

    EXPECT_EQ (call ("plugins.getSearchFolders"), "{\"folders\": [{\"path\": \"" + folder + "\", \"exists\": true}], \"standardFolders\": ["
                                                      + standard + "], \"formats\": [\"VST3\", \"LV2\"]}");
    EXPECT_TRUE (standard.startsWith ("\"~/.vst3/\", \"/usr/lib/vst3/\", \"/usr/local/lib/vst3/\", \"~/.lv2\""));

    // Removal matches the path exactly in case and ignores an empty one, but a trailing slash
    // makes no difference. Each reply carries the removed flag, which tells a miss from a removal.
    EXPECT_TRUE (call ("plugins.removeSearchFolder", params ("path", folder.toUpperCase())).endsWith ("\"removed\": false}"));
    EXPECT_TRUE (call ("plugins.removeSearchFolder", params ("path", "")).endsWith ("\"removed\": false}"));
    EXPECT_TRUE (call ("plugins.removeSearchFolder", params ("path", folder + "/")).endsWith ("\"folders\": [], \"standardFolders\": ["
                                                                                              + standard + "], \"formats\": [\"VST3\", \"LV2\"], \"removed\": true}"));
    const auto settingsText = quillmoor::settings::appSettingsFile (quillmoor::folders::settingsFolder()).loadFileAsString();
    // Removing the last folder takes the key out of the settings file and does not leave an empty
    // value behind.
    EXPECT_FALSE (settingsText.contains ("pluginSearchFolders")) << settingsText;
    EXPECT_TRUE (call ("plugins.removeSearchFolder", params ("path", folder)).endsWith ("\"removed\": false}"));
}

TEST_F (PluginCommandsTest, InstantiationBlocksListGroupsThenMeasurementBlocks)
{
    // The first path is on both crash lists, so it is reported once, as blocked for playback.
    // Format and name are worked out from the identifier: the .dll path gives VST and Foo, while
    // the AudioUnit identifier gives AU and serves whole as its own name. The measurement entry
    // has an empty name, so its identifier stands in.
    writeText ("plugin-crash-blocklist.txt", "/p/A.vst3\nC:\\Plugins\\Foo.dll\nAudioUnit:Effects/aufx,dly1,Acme");
    writeText ("plugin-playback-crash-list.txt", "/p/A.vst3");
    writeText ("plugin-measurement-blocklist.json", "[{\"identifier\": \"/p/M.vst3\", \"name\": \"\", \"format\": \"VST3\"}]");
    start();

    EXPECT_EQ (call ("plugins.getInstantiationBlocked"),
               "[{\"id\": \"/p/A.vst3\", \"format\": \"VST3\", \"name\": \"A\", \"blockedFor\": \"playback\"}, "
               "{\"id\": \"C:\\\\Plugins\\\\Foo.dll\", \"format\": \"VST\", \"name\": \"Foo\"}, "
               "{\"id\": \"AudioUnit:Effects/aufx,dly1,Acme\", \"format\": \"AU\", \"name\": \"AudioUnit:Effects/aufx,dly1,Acme\"}, "
               "{\"id\": \"/p/M.vst3\", \"name\": \"/p/M.vst3\", \"format\": \"VST3\", \"blockedFor\": \"measurement\"}]");
}

TEST_F (PluginCommandsTest, UnblockingCreationAnswersOkAndTellsThePage)
{
    writeText ("plugin-crash-blocklist.txt", "/p/A.vst3");
    writeText ("plugin-measurement-blocklist.json", "[{\"identifier\": \"/p/A.vst3\", \"name\": \"A\", \"format\": \"VST3\"}]");
    start();

    // One call clears the id from both lists: the text list ends up empty and the JSON list
    // becomes []. An id on neither list is answered and pushed the same way, hence two events for
    // two calls.
    EXPECT_EQ (call ("plugins.unblockInstantiation", params ("id", "/p/A.vst3")), "{\"ok\": true}");
    EXPECT_EQ (data.getChildFile ("plugin-crash-blocklist.txt").loadFileAsString(), "");
    EXPECT_EQ (data.getChildFile ("plugin-measurement-blocklist.json").loadFileAsString().trim(), "[]");
    EXPECT_EQ (call ("plugins.unblockInstantiation", params ("id", "../../nothing")), "{\"ok\": true}");
    EXPECT_EQ (pushes, juce::StringArray ("pluginCatalogChanged {}", "pluginCatalogChanged {}"));
    EXPECT_EQ (call ("plugins.getInstantiationBlocked"), "[]");
}

TEST_F (PluginCommandsTest, StartupNoticesComeFromTheGuardThenTheScanner)
{
    namespace pf = quillmoor::pluginfault;
    // The faulting frame 0x1010 lies in the module range that the map below starts at 0x1000,
    // which is how the crash is put down to A.
    writeText (pf::faultRecordFileName, "quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x1010\n");
    writeText (pf::moduleMapFileName,
               juce::JSON::toString (pf::moduleMapToVar ({ {}, { { "/p/A.vst3", "key", "A", "VST3", { { 0x1000, 0x2000, {} } } } } }), true));
    start();

    // This marker is written after start, so the guard has to be told to evaluate it. Its notice
    // comes before the scanner's, and taking the notices empties both sources.
    writeText ("plugin-measurement-pedal.json", "{\"plugins\": [{\"identifier\": \"/p/M.vst3\", \"name\": \"M\", \"format\": \"VST3\"}]}");
    guard->evaluateLeftoverMarker();

    const auto notices = commands->takeStartupNotices();
    ASSERT_EQ (notices.size(), 2);
    EXPECT_TRUE (notices[0]["message"].toString().contains ("M (VST3)"));
    EXPECT_TRUE (notices[1]["message"].toString().startsWith ("A (VST3) crashed and closed Quillmoor Pro."));
    EXPECT_TRUE (commands->takeStartupNotices().isEmpty());
}

TEST_F (PluginCommandsTest, APluginNamedByAUrnIsToldAndListedAsLv2)
{
    // ZamComp's LV2 URI begins "urn:", as about one in twenty of Debian's do; the module map
    // names its format as the fault handler notes a loaded plug-in.
    namespace pf = quillmoor::pluginfault;
    const juce::String zamComp = "urn:zamaudio:ZamComp";
    writeText (pf::faultRecordFileName, "quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x1010\n");
    // The identifier is neither a file path nor has an extension, so the format in the map comes
    // from formatFromIdentifier, and the notice repeats it.
    writeText (pf::moduleMapFileName,
               juce::JSON::toString (pf::moduleMapToVar ({ {}, { { zamComp, "key", "ZamComp", quillmoor::measurementguard::formatFromIdentifier (zamComp),
                                                                    { { 0x1000, 0x2000, {} } } } } }),
                                     true));
    start();

    const auto notices = commands->takeStartupNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0]["message"].toString().startsWith ("ZamComp (LV2) crashed")) << notices[0]["message"].toString();
    // No block list was written here, so the entry comes from the fault record alone: a plug-in
    // blamed for a crash is blocked from creation.
    EXPECT_TRUE (call ("plugins.getInstantiationBlocked").contains ("{\"id\": \"urn:zamaudio:ZamComp\", \"format\": \"LV2\"")) << call ("plugins.getInstantiationBlocked");
}

TEST_F (PluginCommandsTest, ScanRowsWithoutAScan)
{
    writeCache ({}, { "/p/Refused.vst3" });
    start();

    EXPECT_EQ (call ("plugins.cancelScan"), "{\"result\": \"no_scan\"}");
    EXPECT_EQ (call ("plugins.getBlocked"), "[{\"id\": \"/p/Refused.vst3\", \"format\": \"VST3\", \"reason\": \"\", \"name\": \"Refused\"}]");
    EXPECT_EQ (call ("plugins.getScanStatus"), "{\"scanning\": false, \"cancellable\": false}");

    const auto logs = (*commands->handle ("plugins.getRescanDebugLogs", {})).toString();
    EXPECT_TRUE (logs.startsWith ("Quillmoor Pro Plugin Rescan Debug Logs\ngeneratedAt=")) << logs;
    EXPECT_TRUE (logs.contains ("\ncpuArchitecture=x86_64\n"));
    EXPECT_TRUE (logs.contains ("\nis64Bit=1\n"));
    EXPECT_TRUE (logs.contains ("\n--- scanner ---\nsnapshotAt="));
    EXPECT_TRUE (logs.contains ("\npreviousScanLogCount=0\n--- lifecycle diagnostics ---\n"));
    EXPECT_TRUE (logs.endsWith (DiagnosticManager::instance().getDebugContext()));
}

TEST_F (PluginCommandsTest, TheScansThePageStartsReportAndCompleteOnce)
{
    auto blocking = std::make_shared<BlockingFormat::Control>();
    // With the event reset, the examination waits until the test signals it, which keeps the scan
    // running while its status is read.
    blocking->releaseExamination.reset();
    start (blocking);

    EXPECT_EQ (call ("plugins.scan"), "{\"started\": true}");
    EXPECT_EQ (call ("plugins.scan"), "{\"started\": true}") << "a second start while one runs is answered and ignored";
    // Waits until the examination has begun. Reading the status earlier could catch the scan
    // before its total is known.
    blocking->examining.wait (-1);

    const auto status = scanner->getScanStatus();
    EXPECT_TRUE (static_cast<bool> (status["scanning"]));
    EXPECT_TRUE (static_cast<bool> (status["cancellable"]));
    EXPECT_EQ (status["progress"]["total"], juce::var (1));

    blocking->releaseExamination.signal();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([this] { return ! completions.isEmpty(); }));
    // The loop runs a little longer after the first completion so that a second one, if sent,
    // would show up in the counts below.
    quillmoor::testing::drainMessageLoop (50);

    EXPECT_EQ (pushesOf ("pluginScanComplete"), juce::StringArray ("{\"cancelled\": false, \"filesDone\": 1, \"filesTotal\": 1}"));
    EXPECT_EQ (completions, juce::Array<bool> (true));

    for (const auto& progress : pushesOf ("pluginScanProgress"))
    {
        const auto payload = quillmoor::testing::parseJson (progress);
        EXPECT_EQ (payload.getDynamicObject()->getProperties().size(), 4) << progress;
        EXPECT_LE (static_cast<int> (payload["current"]), static_cast<int> (payload["total"])) << progress;
    }

    EXPECT_TRUE (call ("plugins.getScanned").contains ("\"filePath\": \"blocking:one\"")) << call ("plugins.getScanned");

    // The scan after an unblock leaves the catalogue as it was.
    EXPECT_EQ (call ("plugins.unblock", params ("id", "/p/Nothing.vst3")), "{\"ok\": true}");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([this] { return completions.size() == 2; }));
    // The flag is false because this scan changed nothing, whereas the first one added a plug-in
    // and gave true.
    EXPECT_FALSE (completions[1]);
}
