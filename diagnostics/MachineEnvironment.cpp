/*
 * Gathers facts about the computer and the program into one JSON object and attaches them to
 * slow-audio reports. Facts come from the JUCE system queries, from the process facts and from
 * small Linux system files, whose text goes through two parsers that turn unusable input into 0.
 * The report path turns the caller's data into text at once and leaves parsing and fact gathering
 * to a callback run later.
 */
#include "diagnostics/MachineEnvironment.h"

#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProcessFacts.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"

namespace quillmoor
{
namespace
{
juce::String readSmallText (const char* path)
{
    // A failed read, including one refused for the 1 MiB limit, gives an empty text, which the
    // parsers below turn into 0.
    const auto read = untrusted::readFile (juce::File (path), 1024 * 1024);
    return read.ok() ? juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())) : juce::String();
}
} // namespace

namespace machineenvironment
{
int cpuSpeedMHzFromMaxFrequencyText (const juce::String& kiloHertzText)
{
    const auto text = kiloHertzText.trim();
    // The digits-only test also refuses signs and units. "3600000" followed by a line feed is
    // trimmed and gives 3600.
    return text.isNotEmpty() && text.containsOnly ("0123456789") ? static_cast<int> (text.getLargeIntValue() / 1000) : 0;
}

int memoryMBFromMeminfoText (const juce::String& meminfoText)
{
    const auto kiloBytes = processfacts::numberAfterKey (meminfoText, "MemTotal");
    // /proc/meminfo counts in units of 1024 bytes, so 16384000 becomes 16000 MB.
    return kiloBytes > 0 ? static_cast<int> (kiloBytes / 1024) : 0;
}
} // namespace machineenvironment

juce::var machineEnvironment()
{
    auto* environment = new juce::DynamicObject();
    environment->setProperty ("appVersion", DiagnosticManager::appVersion);
    environment->setProperty ("developmentBuild", false);
    environment->setProperty ("operatingSystem", ProcessFacts::system().operatingSystem());
    environment->setProperty ("is64Bit", juce::SystemStats::isOperatingSystem64Bit());
    environment->setProperty ("cpuVendor", juce::SystemStats::getCpuVendor());
    environment->setProperty ("cpuModel", juce::SystemStats::getCpuModel());
    environment->setProperty ("cpuSpeedMHz", machineenvironment::cpuSpeedMHzFromMaxFrequencyText (
                                                 readSmallText ("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")));
    environment->setProperty ("logicalCpuCount", juce::SystemStats::getNumCpus());
    environment->setProperty ("physicalCpuCount", juce::SystemStats::getNumPhysicalCpus());
    environment->setProperty ("memoryMB", machineenvironment::memoryMBFromMeminfoText (readSmallText ("/proc/meminfo")));
    environment->setProperty ("deviceDescription", readSmallText ("/sys/class/dmi/id/product_name").trim());
    environment->setProperty ("userLanguage", juce::SystemStats::getUserLanguage());
    environment->setProperty ("displayLanguage", juce::SystemStats::getDisplayLanguage());
    return juce::var (environment);
}

bool sendSlowAudioDeviceReport (const juce::var& dropoutReport, std::function<void (bool)> done)
{
    // Copies of a juce::var share the same underlying object. Passing text gives the callback a
    // private tree, so adding the environment cannot alter the caller's report.
    const auto text = json::toString (dropoutReport, json::Layout::singleLine);

    auto build = [text]
    {
        auto report = juce::JSON::parse (text);

        // The raw pointer stays valid because the report still holds the summary object. If there
        // is no such object, the report goes out without the environment.
        if (auto* summary = report.getProperty ("summary", {}).getDynamicObject())
            summary->setProperty ("environment", machineEnvironment());

        return report;
    };

    return DiagnosticManager::instance().enqueueLiveReport ("slow_audio_device", std::move (build), std::move (done), false);
}
} // namespace quillmoor
