#pragma once

#include "plugins/instruments/SampleInstrumentData.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quillmoor::instruments
{
/** Where one sample instrument stands: not known yet, being read from its folder, not
    installed, being downloaded, ready to play, or failed (with the reason). */
struct ContentStatus
{
    enum class State
    {
        unknown,
        checking,
        missing,
        downloading,
        ready,
        failed
    };

    State state = State::unknown;
    /** 0 to 1: 1 when ready, up to 0.95 while downloading, 0 otherwise. */
    double progress = 0.0;
    /** Empty unless failed. */
    juce::String error;

    /** "unknown", "checking", "missing", "downloading", "ready" or "failed". */
    static const char* nameOf (State) noexcept;
};

/** The ids of retired instruments mapped to their replacements ("alto-sax" plays
    "saxophone-alto"); every other id, the empty one included, unchanged. Exact case. */
juce::String canonicalSamplerInstrumentId (const juce::String& id);

/** The one owner of the sample instruments of the process: their status, their loaded
    records and the worker threads that load and install them.

    Each instrument lives in a folder of the content root named by safeFolderName(id). The
    sample players register as listeners, acquire the ids they need and take the loaded
    record with get() when told that an id changed. Listeners and the status callback are
    called on the message thread only (at once when the change happens there). Loads and
    installs run on two "QM Sample Load" threads; beginShutdown retires them on a "QM Sample
    Reap" thread without waiting. get and status may be called from any thread; the rest
    from the message thread. */
class SampleInstrumentStore
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Message thread: the status or the loaded record of `id` changed. */
        virtual void sampleInstrumentContentChanged (const juce::String& id) = 0;
    };

    /** (address, destination file, progress (bytes done, bytes in total)) -> the transfer's
        result {"success", "error"}. Runs on a store worker. */
    using Downloader = std::function<juce::var (const juce::String& url, const juce::File& destination,
                                                std::function<void (juce::int64, juce::int64)> progress)>;
    using StatusCallback = std::function<void (const juce::String& id, const ContentStatus&)>;

    /** The store, made on the first call. */
    static SampleInstrumentStore& shared();

    /** $XDG_DATA_HOME/Quillmoor Pro/Content/Instruments. */
    static juce::File defaultContentRoot();

    /** The first 96 code points of the id with everything but ASCII letters, digits and
        "-" replaced by "_"; "instrument" for an empty id. */
    static juce::String safeFolderName (const juce::String& id);

    SampleInstrumentStore();
    ~SampleInstrumentStore();

    void setContentRoot (const juce::File& folder);
    juce::File getContentRoot() const;
    void setDownloader (Downloader);
    void setStatusCallback (StatusCallback);

    void addListener (Listener*);
    void removeListener (Listener*);

    /** Starts loading the instrument from its folder, unless the id is empty or the store
        already knows it (loaded, missing, failed or busy). */
    void acquire (const juce::String& id);

    /** The loaded record, or null. Any thread. */
    SampleDataPtr get (const juce::String& id) const;

    /** A copy of the status; unknown for an id never seen. Any thread. */
    ContentStatus status (const juce::String& id) const;

    /** Starts downloading and installing the instrument from its definition ({"zones":
        [{"url", "note", "revision"?}], "revision"?, "defaultADSR"?}) on a worker. An error
        text when refused; empty when accepted (queued, or nothing to do). */
    juce::String install (const juce::String& id, const juce::var& definition);

    /** Marks the store closing and retires its workers in the background; returns at once. */
    void beginShutdown();

    /** True while a job is queued or running, or the workers are still being stopped. */
    bool isBusy() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SampleInstrumentStore)
};
} // namespace quillmoor::instruments
