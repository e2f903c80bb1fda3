/*
 * Renders an Edit through a compiled graph, block by block, into an audio file, a thumbnail
 * receiver or neither. render() and renderNow() prepare in the same order on the message thread:
 * check the parameters, free the live playback context, build the graph, refuse it if it has no
 * audio, then open the render status and save the automated values. Both hand over to runGraph(),
 * which drops the latency, applies the tail rules and writes. render() does that last part on a
 * thread owned by the handle's job, and talks to it through the handle's atomics for cancelling,
 * progress and completion.
 */
#include "audioengine/render/EditRenderer.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/model/Edit.h"

#include <cmath>
#include <thread>

namespace audioengine
{
Renderer::Parameters::Parameters (Edit& e)
    : edit (&e), engine (&e.engine)
{
}

namespace
{
    constexpr float silenceThreshold = 0.000316227766f; // -70 dBFS

    /** Message thread: a negative worker count becomes the "renderGraphThreads" setting. */
    Renderer::Parameters withResolvedGraphThreads (Renderer::Parameters p)
    {
        // The fallback is negative too, so with no setting stored the count stays negative and
        // runGraph() passes it to clampNumWorkers().
        if (p.graphThreads < 0 && p.engine != nullptr)
            p.graphThreads = static_cast<int> (p.engine->getPropertyStorage().getProperty (SettingID::renderGraphThreads, -1));

        return p;
    }

} // namespace

// Named, as a render job keeps one beside the job's other members.
namespace renderstate
{
    /** The values of the Edit's automated parameters before a render. A render plays the
        automation on the live plug-ins' parameters, which would otherwise keep the values
        of the render's last block: the mixer would show a fader where the lane ended. */
    class AutomatedValues
    {
    public:
        // Has to be constructed before the first block is processed, since playing the automation
        // overwrites these values. Nothing is put back on destruction: restore() must be called.
        explicit AutomatedValues (const Edit& edit)
        {
            for (auto* plugin : getAllPlugins (edit, true))
                for (auto* parameter : plugin->getAutomatableParameters())
                    if (parameter->isAutomationActive())
                        saved.push_back ({ parameter, parameter->getCurrentValue() });
        }

        /** Puts the values back; any thread (only the parameters' atomics are written). */
        void restore() const noexcept
        {
            for (const auto& s : saved)
                s.parameter->setValueFromAutomation (s.value);
        }

    private:
        struct Saved
        {
            AutomatableParameter::Ptr parameter;
            float value;
        };

        std::vector<Saved> saved;
    };
} // namespace renderstate

namespace
{

    graph::EditGraphOptions graphOptionsFor (const Renderer::Parameters& p)
    {
        graph::EditGraphOptions o;
        o.sampleRate = p.sampleRateForAudio;
        o.blockSize = p.blockSizeForAudio > 0 ? p.blockSizeForAudio : 512;
        o.forRendering = true;
        o.tracksToDo = p.tracksToDo;
        o.silentTracks = p.silentTracks;
        o.usePlugins = p.usePlugins;
        o.useMasterPlugins = p.useMasterPlugins;
        return o;
    }

    /** Checks made before a graph is built; an empty text means go ahead. */
    juce::String checkParameters (const Renderer::Parameters& p)
    {
        if (p.edit == nullptr)
            return "There is no Edit to render";

        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // refused as well.
        if (! (p.sampleRateForAudio > 0.0))
            return "The render sample rate is not valid";

        // An infinite end has to be refused here because runGraph() converts the end to a whole
        // number of samples.
        if (! (p.time.getLength().inSeconds() > 0.0) || ! std::isfinite (p.time.getEnd().inSeconds()))
            return "The render range does not run forwards";

        if (p.destFile != juce::File() && ! (p.bitDepth == 16 || p.bitDepth == 24 || p.bitDepth == 32))
            return "The bit depth must be 16, 24 or 32";

        return {};
    }

    // A null writer has two meanings: with an empty error no file was asked for, with a text the
    // file could not be made. Callers must therefore test the error and not the pointer.
    std::unique_ptr<juce::AudioFormatWriter> createWriter (const Renderer::Parameters& p, juce::String& error)
    {
        if (p.destFile == juce::File())
            return {};

        juce::WavAudioFormat wav;
        auto* format = p.audioFormat != nullptr ? p.audioFormat : &wav;

        p.destFile.getParentDirectory().createDirectory();
        // FileOutputStream opens an existing file at its end, so an old render left in place would
        // stay in front of the new data.
        p.destFile.deleteFile();

        auto stream = std::make_unique<juce::FileOutputStream> (p.destFile);

        if (stream->failedToOpen())
        {
            error = "Could not write the file " + p.destFile.getFullPathName();
            return {};
        }

        // The format takes the stream over only when it returns a writer. Until then the
        // unique_ptr keeps it, so a refused bit depth does not leak the open stream.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), p.sampleRateForAudio, 2,
                                                                                   p.bitDepth, {}, 0));
        if (writer == nullptr)
        {
            error = "The audio format cannot write " + juce::String (p.bitDepth) + "-bit files";
            return {};
        }

        stream.release(); // the writer owns it now
        return writer;
    }
}

//==============================================================================
EditRenderer::Result EditRenderer::runGraph (graph::CompiledGraph& g, const Renderer::Parameters& p,
                                             const std::atomic<bool>* cancel, std::atomic<float>* progress,
                                             EditRenderer::ThumbnailReceiver* thumbnail)
{
    Result result;
    result.file = p.destFile;

    if (auto error = checkParameters (p); error.isNotEmpty())
    {
        result.error = error;
        return result;
    }

    auto writer = createWriter (p, result.error);

    if (result.error.isNotEmpty())
        return result;

    const auto rate = g.getSampleRate();
    const auto blockSize = g.getBlockSize();
    // Start and end are rounded separately and then subtracted, so adjoining ranges share the same
    // boundary sample. At 44100 Hz a range from 1.0 to 1.5 s gives 66150 - 44100 = 22050 samples.
    const auto startSample = (juce::int64) std::llround (p.time.getStart().inSeconds() * rate);
    const auto rangeLength = (juce::int64) std::llround (p.time.getEnd().inSeconds() * rate) - startSample;
    const auto maxTail = (juce::int64) std::llround (std::max (0.0, p.endAllowance) * rate);
    // The graph's own tail is the least that is kept, but the allowance caps it. With an allowance
    // of 2 s and a graph tail of 0.5 s at 44100 Hz, the render may stop from 22050 samples after
    // the range and must stop at 88200.
    const auto minTail = std::min (maxTail, (juce::int64) std::llround (g.getTailSeconds() * rate));
    const auto hold = (juce::int64) std::llround (std::max (0.0, p.silenceHoldSeconds) * rate);
    const auto limit = rangeLength + maxTail;
    const auto earliestStop = rangeLength + minTail;

    juce::AudioBuffer<float> block (2, blockSize);
    // The graph's output lags by its latency, so that many leading samples are thrown away to line
    // the file up with the range start.
    auto toSkip = (juce::int64) g.getLatencySamples();

    // The render's own workers: they copy this thread's scheduling at the first block.
    const auto numWorkers = graph::GraphThreadPool::clampNumWorkers (p.graphThreads);
    const auto pool = numWorkers > 0 ? std::make_unique<graph::GraphThreadPool> (numWorkers) : nullptr;
    auto player = startSample;
    // `written` counts kept samples only, without the skipped latency. `quietRun` lives outside
    // the loop because a hold time may span many blocks.
    juce::int64 written = 0, quietRun = 0;
    bool stop = false;

    auto isQuiet = [&block] (int i)
    {
        return std::abs (block.getSample (0, i)) < silenceThreshold && std::abs (block.getSample (1, i)) < silenceThreshold;
    };

    if (progress != nullptr)
        progress->store (0.0f);

    while (written < limit && ! stop)
    {
        if (cancel != nullptr && cancel->load())
        {
            // The writer goes first, as it holds the stream open and would still finish the file
            // when destroyed.
            writer.reset();
            p.destFile.deleteFile();
            result.cancelled = true;
            result.error = "The render was cancelled";
            return result;
        }

        g.process ({ player, blockSize, true, true, 0, 0, pool.get() }, block, 0);
        player += blockSize;

        // With a latency of 700 and blocks of 512, the first block is skipped whole (offset 512,
        // count 0). The second has offset 188 and count 324, and later ones start at 0.
        const auto offset = (int) std::min<juce::int64> (toSkip, blockSize);
        toSkip -= offset;
        const auto count = (int) std::min<juce::int64> (blockSize - offset, limit - written);
        auto toWrite = count;

        if (hold > 0)
        {
            for (int j = 0; j < count; ++j)
            {
                // Silence inside the range counts as well. With a hold of 4410, no minimum tail
                // and the last 4410 samples of the range quiet, the render ends exactly at the
                // range end.
                quietRun = isQuiet (offset + j) ? quietRun + 1 : 0;

                if (quietRun >= hold && written + j + 1 >= earliestStop)
                {
                    toWrite = j + 1;
                    stop = true;
                    break;
                }
            }
        }
        else if (maxTail > 0)
        {
            // No hold: stop at the first tail block that is entirely below the threshold.
            const auto firstTail = (int) juce::jlimit<juce::int64> (0, count, earliestStop - written);

            // firstTail is the index, among the kept samples, where stopping becomes possible.
            // With earliestStop 1000, written 900 and count 512 it is 100, so samples 100 to 511
            // are tested. It equals count while the block lies wholly before that point or is all
            // latency.
            if (firstTail < count)
            {
                bool quiet = true;

                for (int j = firstTail; j < count && quiet; ++j)
                    quiet = isQuiet (offset + j);

                // The quiet part is left out of the file here, whereas the hold branch keeps the
                // silence it has counted.
                if (quiet)
                {
                    toWrite = firstTail;
                    stop = true;
                }
            }
        }

        // Nothing is left to write while latency is being skipped, or when a quiet tail starts on
        // the block's first kept sample.
        if (toWrite > 0)
        {
            if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (block, offset, toWrite))
            {
                result.error = "Could not write the file " + p.destFile.getFullPathName();
                return result;
            }

            if (thumbnail != nullptr)
                thumbnail->addBlock (written, block, offset, toWrite);
        }

        written += toWrite;

        // Progress is measured against the range alone, so it reaches 1 at the range end and stays
        // there while the tail runs.
        if (progress != nullptr)
            progress->store ((float) juce::jmin (1.0, (double) written / (double) rangeLength));
    }

    // Destroying the writer completes the file, which must happen before the result reaches anyone
    // who may open it.
    writer.reset();
    result.numSamplesWritten = written;

    if (progress != nullptr)
        progress->store (1.0f);

    return result;
}

//==============================================================================
struct EditRenderer::Handle::Job
{
    Renderer::Parameters parameters;
    Completion completion;
    // Not owned: it has to stay valid until the render thread has ended.
    ThumbnailReceiver* thumbnail = nullptr;
    std::unique_ptr<graph::CompiledGraph> graph;
    std::unique_ptr<Edit::ScopedRenderStatus> renderStatus;
    std::unique_ptr<renderstate::AutomatedValues> automatedValues;
    // Destroying a joinable std::thread terminates the program, so the handle joins or detaches it
    // before the job goes.
    std::thread thread;
};

EditRenderer::Handle::~Handle()
{
    // The render thread uses the graph and the job, so it has to be stopped before either is
    // released. Cancelling first keeps the wait down to about the block in progress.
    cancel();
    waitForCompletion();

    if (job == nullptr || job->graph == nullptr)
        return;

    // Plug-ins are deinitialised with the graph, on the message thread only.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        job->graph.reset();
        return;
    }

    // callAsync takes a std::function, which must be copyable; a lambda holding a unique_ptr is
    // not, hence the move into a shared_ptr.
    std::shared_ptr<graph::CompiledGraph> g (std::move (job->graph));
    juce::MessageManager::callAsync ([g]() mutable { g.reset(); });
}

void EditRenderer::Handle::waitForCompletion()
{
    if (job == nullptr || ! job->thread.joinable())
        return;

    // A completion that drops the last reference runs on the render thread itself, which
    // cannot wait for itself: it is nearly done, so let it finish on its own.
    if (job->thread.get_id() == std::this_thread::get_id())
        job->thread.detach();
    else
        job->thread.join();
}

namespace
{
    // Real-time scheduling often needs a privilege. When it is refused the function returns false
    // and the thread renders on with the scheduling it had.
    bool setThreadPriorityHigh()
    {
        sched_param param {};
        param.sched_priority = sched_get_priority_min (SCHED_RR);
        return pthread_setschedparam (pthread_self(), SCHED_RR, &param) == 0;
    }
}

std::shared_ptr<EditRenderer::Handle> EditRenderer::render (Renderer::Parameters params, Completion completion,
                                                            EditRenderer::ThumbnailReceiver* thumbnail)
{
    JUCE_ASSERT_MESSAGE_THREAD

    params = withResolvedGraphThreads (std::move (params));
    std::shared_ptr<Handle> handle (new Handle());
    handle->job = std::make_unique<Handle::Job> (Handle::Job { params, std::move (completion), thumbnail, {}, {}, {}, {} });
    auto& job = *handle->job;

    // Runs the completion before render() has returned, so the caller does not have the handle yet
    // at that moment.
    auto fail = [&] (const juce::String& error)
    {
        Result r;
        r.file = params.destFile;
        r.error = error;
        handle->finished = true;

        if (job.completion)
            job.completion (r);

        return handle;
    };

    if (auto error = checkParameters (params); error.isNotEmpty())
        return fail (error);

    // A live graph would run the same plug-in objects as the render's: the live context goes first.
    params.edit->getTransport().freePlaybackContext();
    job.graph = graph::buildEditGraph (*params.edit, graphOptionsFor (params));

    // Only a built graph can answer this. The refused graph stays in the job, and the handle's
    // destructor frees it on the message thread.
    if (params.checkNodesForAudio && ! job.graph->hasAudioSources())
        return fail ("No audio found in the tracks to render");

    job.renderStatus = std::make_unique<Edit::ScopedRenderStatus> (*params.edit);
    job.automatedValues = std::make_unique<renderstate::AutomatedValues> (*params.edit);

    // The thread gets a plain pointer on purpose: a shared one would keep the handle alive, and
    // dropping the caller's last reference would no longer cancel the render.
    auto* h = handle.get();
    job.thread = std::thread ([h]
    {
        auto& j = *h->job;
        juce::Thread::setCurrentThreadName ("Edit Render");

        // Has to come before runGraph(), whose workers copy this thread's scheduling.
        if (j.parameters.realTimeRenderThread)
            setThreadPriorityHigh();

        const auto result = runGraph (*j.graph, j.parameters, &h->shouldCancel, &h->progress, j.thumbnail);
        // The values go back before the render status ends and before the handle reports that it
        // has finished.
        j.automatedValues->restore();
        j.renderStatus.reset();
        // Set ahead of the completion, so isFinished() may be true while the completion is still
        // running; waitForCompletion() covers both.
        h->finished = true;

        // The completion may drop the last reference to the handle (and with it this job), so
        // it is moved out first and nothing of the job is touched after it ran.
        if (auto completion = std::move (j.completion))
            completion (result);
    });

    return handle;
}

EditRenderer::Result EditRenderer::renderNow (const Renderer::Parameters& params)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto error = checkParameters (params); error.isNotEmpty())
    {
        Result r;
        r.file = params.destFile;
        r.error = error;
        return r;
    }

    params.edit->getTransport().freePlaybackContext();   // see render()
    auto g = graph::buildEditGraph (*params.edit, graphOptionsFor (params));

    if (params.checkNodesForAudio && ! g->hasAudioSources())
    {
        Result r;
        r.file = params.destFile;
        r.error = "No audio found in the tracks to render";
        return r;
    }

    const Edit::ScopedRenderStatus status (*params.edit);
    const renderstate::AutomatedValues automatedValues (*params.edit);
    // The setting is resolved here, on the message thread, because runGraph() does not look it up.
    // Without cancel or progress pointers this call cannot be interrupted.
    auto result = runGraph (*g, withResolvedGraphThreads (params));
    automatedValues.restore();
    return result;
}
} // namespace audioengine
