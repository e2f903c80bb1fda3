// The audition row of the router: "transport.auditionRange" starts the bounded playback,
// which answers once the range has played or the audition ended otherwise.
#include "jobs/AsyncRouter.h"

#include "commands/RequestParams.h"
#include "mix/BoundedPlayback.h"

namespace quillmoor::jobs
{
namespace
{
/** A tick position of the request; anything but a finite number is -1, which the audition
    refuses. */
double auditionTicks (const juce::var& params, const char* key)
{
    return commands::RequestParams (params).number (key, -1.0);
}
} // namespace

void AsyncRouter::startAudition (const Request& request)
{
    auto answer = [router = juce::WeakReference<AsyncRouter> (this), reply = request.reply] (const juce::var& result)
    {
        if (auto* self = router.get(); self != nullptr && ! self->host.isTeardownStarted())
            reply (result);
    };

    host.audition()->start (auditionTicks (request.params, "startTicks"), auditionTicks (request.params, "endTicks"),
                                   std::move (answer));
}
} // namespace quillmoor::jobs
