/*
 * Checks the description of the computer that goes into reports, in three steps: the live result
 * against the system's own answers, the text parsers against fixed input, and the way the
 * description reaches a queued dropout report. The last test works on the shared
 * DiagnosticManager, which it starts on a temporary folder before sending anything.
 */
#include "diagnostics/MachineEnvironment.h"

#include "diagnostics/DiagnosticManager.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace me = quillmoor::machineenvironment;

TEST (MachineEnvironment, DescribesThisMachineInItsFixedKeyOrder)
{
    const auto environment = quillmoor::machineEnvironment();
    juce::StringArray keys;

    for (const auto& property : environment.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    // Joining the names makes one comparison catch a missing, extra, renamed or moved key.
    EXPECT_EQ (keys.joinIntoString (","), "appVersion,developmentBuild,operatingSystem,is64Bit,cpuVendor,cpuModel,cpuSpeedMHz,"
                                          "logicalCpuCount,physicalCpuCount,memoryMB,deviceDescription,userLanguage,displayLanguage");

    utsname info {};
    ::uname (&info);
    EXPECT_EQ (environment["operatingSystem"].toString().toStdString(), std::string ("Linux ") + info.release);
    EXPECT_EQ (static_cast<int> (environment["logicalCpuCount"]), juce::SystemStats::getNumCpus());
    // The two figures may be derived differently, so a gap of up to 64 MB is accepted.
    EXPECT_NEAR (static_cast<double> (environment["memoryMB"]), juce::SystemStats::getMemorySizeInMegabytes(), 64.0);
}

TEST (MachineEnvironment, FiguresFromSystemFiles)
{
    // The text is in kHz: 3600000 / 1000 = 3600 MHz. Empty or non-numeric text gives 0 instead of
    // an error.
    EXPECT_EQ (me::cpuSpeedMHzFromMaxFrequencyText ("3600000\n"), 3600);
    EXPECT_EQ (me::cpuSpeedMHzFromMaxFrequencyText (""), 0) << "no cpufreq on this machine";
    EXPECT_EQ (me::cpuSpeedMHzFromMaxFrequencyText ("fast"), 0);
    // 16303480 kB / 1024 = 15921.4, reported as 15921; the MemFree line must not be picked up.
    EXPECT_EQ (me::memoryMBFromMeminfoText ("MemTotal:       16303480 kB\nMemFree: 1 kB\n"), 15921);
    EXPECT_EQ (me::memoryMBFromMeminfoText ("nothing"), 0);
}

TEST (MachineEnvironment, ADropoutReportGetsTheEnvironmentInItsSummary)
{
    auto& manager = DiagnosticManager::instance();
    const auto folder = quillmoor::testing::makeTempFolder ("Diagnostics");
    manager.initialise (folder);

    const auto withSummary = juce::JSON::parse (R"({"summary": {"dropouts": 3}})");
    const auto without = juce::JSON::parse (R"({"summary": 7})");
    int answered = 0;

    EXPECT_TRUE (quillmoor::sendSlowAudioDeviceReport (withSummary, [&] (bool ok) { answered += ok ? 1 : 0; }));
    EXPECT_TRUE (quillmoor::sendSlowAudioDeviceReport (without, [&] (bool ok) { answered += ok ? 1 : 0; }));
    // The answers are counted while the message loop runs, so the queue folder is read only after
    // both reports have succeeded.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return answered == 2; }));

    juce::Array<juce::var> details;

    for (const auto& file : folder.getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json"))
        details.add (quillmoor::testing::parseJson (file.loadFileAsString())["details"]);

    ASSERT_EQ (details.size(), 2);
    // Directory listings come in no fixed order, so the two reports are told apart by whether
    // their summary is an object.
    const auto& withEnvironment = details[0]["summary"].isObject() ? details[0] : details[1];
    const auto& unchanged = details[0]["summary"].isObject() ? details[1] : details[0];
    EXPECT_EQ (withEnvironment["summary"]["environment"]["appVersion"], juce::var (DiagnosticManager::appVersion));
    // A summary that is a plain number has no place for an environment and must arrive untouched.
    EXPECT_EQ (static_cast<int> (unchanged["summary"]), 7);
}
