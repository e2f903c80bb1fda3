// The measurement rows of the router. "audio.analyzeFile" measures a stored audio file on
// the "longJobs" lane (the loudness analysis stops when the program quits) and answers the
// analysis object unchanged.
#include "jobs/AsyncRouter.h"

#include "foundation/Json.h"
#include "render/MasteringAnalysis.h"

namespace quillmoor::jobs
{
void AsyncRouter::analyzeFile (const Request& request)
{
    const auto path = request.params.getProperty ("filePath", {});
    const auto expected = request.params.getProperty ("expectedSha256", {});
    const auto expectedSha256 = expected.isString() ? expected.toString() : juce::String();

    // Only an absolute path names a file here; anything else is no file at all.
    const auto text = path.isString() ? path.toString() : juce::String();
    const auto file = juce::File::isAbsolutePath (text) && ! text.startsWithChar ('~') ? juce::File (text) : juce::File();

    queueJob (laneNameOf (request.method), [file, expectedSha256, reply = request.reply] (const StopTest& shouldStop) -> Continuation
    {
        auto result = analyseMasteringFile (file, shouldStop, expectedSha256);

        // A quit that stopped the analysis sends nothing.
        if (shouldStop())
            return nullptr;

        return [reply, result = std::move (result)] { reply (result); };
    });
}
} // namespace quillmoor::jobs
