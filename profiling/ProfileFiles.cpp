// The profile files in the diagnostics folder's "profiles" subfolder.
#include "profiling/PerformanceProfiler.h"

#include <atomic>

namespace
{
constexpr int keptFilesPerType = 3;

/** "<type>-<digits>-<digits>.log": exactly a profile file of that type. Matching the whole
    shape keeps the files of a type such as "a-b" out of the retention of type "a". */
bool isProfileFileOf (const juce::String& fileName, const juce::String& type)
{
    if (! fileName.startsWith (type + "-") || ! fileName.endsWith (".log"))
        return false;

    const auto middle = fileName.substring (type.length() + 1, fileName.length() - 4);
    const auto epoch = middle.upToFirstOccurrenceOf ("-", false, false);
    const auto sequence = middle.fromFirstOccurrenceOf ("-", false, false);
    return epoch.isNotEmpty() && sequence.isNotEmpty() && epoch.containsOnly ("0123456789") && sequence.containsOnly ("0123456789");
}
} // namespace

juce::File PerformanceProfiler::writeLocalJournal (const juce::File& diagnosticsFolder, const Snapshot& snapshot, const juce::var& summary)
{
    static std::atomic<int> sequence { 0 };
    const auto folder = diagnosticsFolder.getChildFile ("profiles");

    if (! folder.createDirectory())
        return {};

    juce::Array<juce::File> existing;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
        if (isProfileFileOf (file.getFileName(), snapshot.type))
            existing.add (file);

    std::sort (existing.begin(), existing.end(), [] (const juce::File& a, const juce::File& b) { return a.getFullPathName() < b.getFullPathName(); });

    for (int i = 0; i < existing.size() - (keptFilesPerType - 1); ++i)
        existing.getReference (i).deleteFile();

    const auto file = folder.getChildFile (snapshot.type + "-" + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (++sequence) + ".log");
    const auto text = "# Quillmoor Pro performance profile\n" + juce::JSON::toString (summary, false, 15) + "\n\n# Journal\n" + snapshot.journal;
    file.replaceWithText (text, false, false, "\r\n");
    return file;
}
