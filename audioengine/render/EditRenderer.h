#pragma once

#include "audioengine/render/Renderer.h"

#include <atomic>
#include <functional>
#include <memory>

namespace audioengine
{
namespace graph { class CompiledGraph; }

/** Renders an Edit offline on a thread of its own.

    render() builds the graph on the message thread (the same builder and node code as live
    playback, built for rendering: render flags on, no click, no inputs, no loop), then a render
    thread runs it in fixed blocks (512 samples unless the parameters say otherwise), so that the
    same render always gives the same samples. The completion runs on the render thread. */
class EditRenderer
{
public:
    /** The outcome of a render: the written file, or an error text. */
    struct Result
    {
        juce::File file;
        juce::String error;
        bool cancelled = false;
        juce::int64 numSamplesWritten = 0;

        bool succeeded() const noexcept { return error.isEmpty(); }
    };

    using Completion = std::function<void (const Result&)>;

    /** Receives every rendered block (e.g. to draw a waveform while rendering). Render thread. */
    struct ThumbnailReceiver
    {
        virtual ~ThumbnailReceiver() = default;
        virtual void addBlock (juce::int64 firstSample, const juce::AudioBuffer<float>&, int start, int num) = 0;
    };

    /** A running render. Releasing the last reference cancels it and waits for its thread;
        the graph is then freed on the message thread. */
    class Handle
    {
    public:
        ~Handle();

        /** Negative before the render starts, then 0..1. */
        float getProgress() const noexcept { return progress.load(); }
        void cancel() noexcept { shouldCancel = true; }
        bool isCancelled() const noexcept { return shouldCancel.load(); }
        bool isFinished() const noexcept { return finished.load(); }

        /** Blocks until the render thread has ended. */
        void waitForCompletion();

    private:
        friend class EditRenderer;
        struct Job;

        Handle() = default;

        std::unique_ptr<Job> job;
        std::atomic<float> progress { -1.0f };
        std::atomic<bool> shouldCancel { false }, finished { false };

        JUCE_DECLARE_NON_COPYABLE (Handle)
    };

    /** Message thread. A render that cannot start still calls the completion (on the calling
        thread) with the error and returns a finished handle. */
    static std::shared_ptr<Handle> render (Renderer::Parameters, Completion,
                                           ThumbnailReceiver* thumbnailReceiver = nullptr);

    /** Renders on the calling (message) thread and returns when done; for tools and tests. */
    static Result renderNow (const Renderer::Parameters&);

    /** Runs a compiled graph over a range into a writer (or nowhere), with the tail rules of the
        parameters, on a pool of `graphThreads` workers of its own (negative here: the
        machine's cores minus one; render() and renderNow() first put the setting in its
        place). Any thread but the audio thread. Used by both of the above. */
    static Result runGraph (graph::CompiledGraph&, const Renderer::Parameters&,
                            const std::atomic<bool>* cancel = nullptr,
                            std::atomic<float>* progress = nullptr,
                            ThumbnailReceiver* thumbnailReceiver = nullptr);
};
} // namespace audioengine
