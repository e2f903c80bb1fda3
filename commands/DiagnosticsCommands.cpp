#include "commands/DiagnosticsCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/RequestParams.h"
#include "diagnostics/CaseUpload.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Folders.h"
#include "profiling/PerformanceProfiler.h"

#include <filesystem>

namespace quillmoor::commands
{
namespace
{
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

juce::var prepareCaseUpload (const RequestParams& p)
{
    const auto caseId = p.text ("caseId");

    if (! caseupload::isSafeId (caseId) || ! caseupload::isSafeId (p.text ("sessionId")))
        return bridge::bridgeError ("INVALID_ARGUMENT", "caseId and sessionId are required");

    const auto path = p.text ("projectPath");
    const auto project = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (! isUploadableProject (project))
        return bridge::bridgeError ("INVALID_ARGUMENT", "projectPath must be a project file");

    const auto maxBytes = static_cast<std::int64_t> (std::max (0.0, p.number ("maxBytes", 0.0)));
    auto& manager = DiagnosticManager::instance();
    return caseupload::prepare (project, caseUploadsFolder(), "case-" + caseId, maxBytes, manager.breadcrumbsForUpload());
}

juce::var discardCaseUpload (const RequestParams& p)
{
    return caseupload::discard (caseUploadsFolder(), p.texts ("paths"));
}
} // namespace

std::optional<juce::var> dispatchDiagnosticsCommand (const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("diagnostics."))
        return std::nullopt;

    const RequestParams p { params };
    auto& manager = DiagnosticManager::instance();
    const auto name = method.fromFirstOccurrenceOf ("diagnostics.", false, false);

    if (name == "getQueuedReports")
        return manager.getQueuedReports();

    if (name == "getQueuedReport")
        return manager.getQueuedReport (p.text ("reportId"));

    if (name == "acknowledgeQueuedReport")
        return juce::var (manager.acknowledgeQueuedReport (p.text ("reportId")));

    if (name == "reportUploadFailed")
        return manager.reportUploadFailed (params);

    if (name == "prepareCaseUpload")
        return prepareCaseUpload (p);

    if (name == "discardCaseUpload")
        return discardCaseUpload (p);

    // The answer says whether a report was queued at all (not before the service starts).
    if (name == "enqueueReport")
        return juce::var (manager.enqueueReport (p.text ("incidentType", "frontend_diagnostic"), p.value ("details")));

    if (name == "breadcrumb")
    {
        manager.recordBreadcrumb (p.text ("action"), p.value ("details"));
        return juce::var (true);
    }

    // The page's own profiles; they answer true whatever the profiler made of them.
    auto& profiler = PerformanceProfiler::instance();

    if (name == "profileBegin")
        profiler.begin (p.text ("profileType"), p.value ("context"));
    else if (name == "profilePhase" && p.text ("state") == "begin")
        profiler.phaseBegin (p.text ("phase"), {});
    else if (name == "profilePhase")
        profiler.phaseEnd (p.text ("phase"), p.value ("details"));
    else if (name == "profileContext")
        profiler.addContext (p.text ("key"), p.value ("value"));
    else if (name == "profileEnd")
        profiler.end (p.text ("outcome", "completed"), p.text ("detail"));
    else
        return std::nullopt;

    return juce::var (true);
}
} // namespace quillmoor::commands
