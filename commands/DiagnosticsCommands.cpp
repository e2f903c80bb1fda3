#include "commands/DiagnosticsCommands.h"

#include "bridge/BridgeReply.h"
#include "diagnostics/CaseUpload.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Folders.h"
#include "profiling/PerformanceProfiler.h"

#include <filesystem>

namespace quillmoor::commands
{
namespace
{
juce::String textParam (const juce::var& params, const char* key, const juce::String& fallback = {})
{
    return params.hasProperty (key) ? params[key].toString() : fallback;
}

/** "case-uploads" in the Diagnostics folder; none before the service has started. */
juce::File caseUploadsFolder()
{
    const auto diagnostics = DiagnosticManager::instance().getDiagnosticsDirectory();
    return diagnostics == juce::File() ? juce::File() : diagnostics.getChildFile ("case-uploads");
}

/** A project file the page may have packed for upload: ".qms" or ".json" (in any case), not
    inside the program's own data folder (which holds the sign-in record and settings), and
    a regular file when it exists, since reading a FIFO would block the lane for good. */
bool isUploadableProject (const juce::File& project)
{
    const auto extension = project.getFileExtension().toLowerCase();

    if (project == juce::File() || (extension != ".qms" && extension != ".json"))
        return false;

    if (folders::isInside (project, folders::productDataFolder()))
        return false;

    std::error_code error;
    const std::filesystem::path path (project.getFullPathName().toStdString());
    return ! std::filesystem::exists (path, error) || std::filesystem::is_regular_file (path, error);
}

juce::var prepareCaseUpload (const juce::var& params)
{
    const auto caseId = textParam (params, "caseId");

    if (! caseupload::isSafeId (caseId) || ! caseupload::isSafeId (textParam (params, "sessionId")))
        return bridge::bridgeError ("INVALID_ARGUMENT", "caseId and sessionId are required");

    const auto path = textParam (params, "projectPath");
    const auto project = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (! isUploadableProject (project))
        return bridge::bridgeError ("INVALID_ARGUMENT", "projectPath must be a project file");

    const auto maxBytes = static_cast<std::int64_t> (static_cast<juce::int64> (params.getProperty ("maxBytes", 0)));
    auto& manager = DiagnosticManager::instance();
    return caseupload::prepare (project, caseUploadsFolder(), "case-" + caseId, maxBytes, manager.breadcrumbsForUpload());
}

juce::var discardCaseUpload (const juce::var& params)
{
    juce::StringArray paths;

    if (const auto* list = params.getProperty ("paths", {}).getArray())
        for (const auto& entry : *list)
            paths.add (entry.toString());

    return caseupload::discard (caseUploadsFolder(), paths);
}
} // namespace

std::optional<juce::var> dispatchDiagnosticsCommand (const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("diagnostics."))
        return std::nullopt;

    auto& manager = DiagnosticManager::instance();
    const auto name = method.fromFirstOccurrenceOf ("diagnostics.", false, false);

    if (name == "getQueuedReports")
        return manager.getQueuedReports();

    if (name == "getQueuedReport")
        return manager.getQueuedReport (textParam (params, "reportId"));

    if (name == "acknowledgeQueuedReport")
        return juce::var (manager.acknowledgeQueuedReport (textParam (params, "reportId")));

    if (name == "reportUploadFailed")
        return manager.reportUploadFailed (params);

    if (name == "prepareCaseUpload")
        return prepareCaseUpload (params);

    if (name == "discardCaseUpload")
        return discardCaseUpload (params);

    // The answer says whether a report was queued at all (not before the service starts).
    if (name == "enqueueReport")
        return juce::var (manager.enqueueReport (textParam (params, "incidentType", "frontend_diagnostic"), params.getProperty ("details", {})));

    if (name == "breadcrumb")
    {
        manager.recordBreadcrumb (textParam (params, "action"), params.getProperty ("details", {}));
        return juce::var (true);
    }

    // The page's own profiles; they answer true whatever the profiler made of them.
    auto& profiler = PerformanceProfiler::instance();

    if (name == "profileBegin")
        profiler.begin (textParam (params, "profileType"), params.getProperty ("context", {}));
    else if (name == "profilePhase" && textParam (params, "state") == "begin")
        profiler.phaseBegin (textParam (params, "phase"), {});
    else if (name == "profilePhase")
        profiler.phaseEnd (textParam (params, "phase"), params.getProperty ("details", {}));
    else if (name == "profileContext")
        profiler.addContext (textParam (params, "key"), params.getProperty ("value", {}));
    else if (name == "profileEnd")
        profiler.end (textParam (params, "outcome", "completed"), textParam (params, "detail"));
    else
        return std::nullopt;

    return juce::var (true);

    return std::nullopt;
}
} // namespace quillmoor::commands
