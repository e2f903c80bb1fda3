#include "commands/AudioCommands.h"

#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "regions/PeakFiles.h"
#include "services/FileSystemManager.h"

namespace quillmoor::commands
{
namespace
{
juce::var failure (const juce::String& error)
{
    return json::object ({ { "success", false }, { "error", error } });
}

/** A path the page may name: from the root, or from the home folder ("~"). */
bool isAbsolutePath (const juce::String& path)
{
    return path.startsWithChar ('/') || path.startsWithChar ('~');
}

juce::var writePeaksFile (const juce::var& params, const services::FileSystemManager* files)
{
    const RequestParams p { params };
    const auto filePath = p.text ("filePath");
    const auto outputPath = p.text ("outputPath");
    const auto intervalMs = p.number ("peakIntervalMs", 20.0);

    if (filePath.isEmpty())
        return failure ("Missing filePath");
    if (! isAbsolutePath (filePath))
        return failure ("Audio file path must be absolute: " + filePath);

    // Looked at without blocking: a FIFO or device at the path would hold the lane for good.
    const auto audioFile = services::FileSystemManager::absoluteFile (filePath);
    const auto audioStatus = untrusted::regularFileStatus (audioFile);
    if (audioStatus == untrusted::FileStatus::notAFile && ! audioFile.isDirectory())
        return failure ("Audio file is not a regular file: " + filePath);
    if (audioStatus != untrusted::FileStatus::ok)
        return failure ("Audio file not found: " + filePath);

    if (outputPath.isEmpty())
        return failure ("Missing outputPath");
    if (! isAbsolutePath (outputPath))
        return failure ("Peak output path must be absolute: " + outputPath);

    // The page writes only where the file service lets it (links resolved first).
    const auto output = services::FileSystemManager::absoluteFile (outputPath);
    if (files == nullptr || ! files->isAllowedAtomicWriteTarget (output))
        return services::FileSystemManager::refusedPageWrite (outputPath);

    // Replacing a folder with a file would lose whatever the folder holds.
    if (output.isDirectory())
        return failure ("Peak output path is a folder: " + outputPath);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto peaks = peakfiles::generatePeaksForFile (audioFile, intervalMs);
    if (! peaks.isObject())
        return failure ("Failed to generate audio peaks");

    if (! peakfiles::writePeaksText (output, peaks))
        return failure ("Failed to write peaks file: " + outputPath);

    return json::object ({ { "success", true },
                           { "path", outputPath },
                           { "elapsedMs", juce::Time::getMillisecondCounterHiRes() - started } });
}
} // namespace

std::optional<juce::var> dispatchPeaksFileCommand (const juce::String& method, const juce::var& params,
                                                   const services::FileSystemManager* files)
{
    if (method != "audio.writePeaksFile")
        return std::nullopt;

    return writePeaksFile (params, files);
}
} // namespace quillmoor::commands
