/*
 * Runs ALSA capture and playback as separate one-way streams, each with its own PCM handle and I/O
 * thread that exchanges interleaved float blocks with a callback. listDevices must run first: it
 * probes the PCMs and fills the id and device maps that the other calls look up. Rate and buffer
 * size are then stored on the shared device record, createStream copies them while opening the
 * PCM, and startStream launches the thread. One lock guards the maps and device records, and it is
 * released before joining a thread or calling a listener, because a dying I/O thread takes it to
 * report its device.
 */
#include "devices/split/AlsaSplitBackend.h"

#include "diagnostics/ProgramLog.h"
#include "audioengine/live/RealTimeSection.h"
#include "foundation/UntrustedFile.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quillmoor::split
{
namespace
{
// listDevices tests these rates one by one, so a rate missing here is never offered and
// setNominalRate refuses it, even if the hardware could run at it.
constexpr double standardRates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000, 176400, 192000 };
constexpr int maxChannels = 32;
// Sets both the ring size requested in open() and the latency reported by latencyTerms.
// writeSilenceAhead has its own literal 2, which is this value minus one, so the two must change
// together.
constexpr unsigned int playbackPeriods = 3;
// Consecutive -EIO results from the wait, read or write before the stream gives up. A successful
// block resets the count, so two errors followed by a good block leave the stream running.
constexpr int persistentIoErrors = 3;

// Order of preference: open() takes the first format the PCM accepts. toFloat and fromFloat treat
// whatever is not one of the first three as 16-bit, so a new entry needs a case in both.
constexpr snd_pcm_format_t formats[] = { SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S16_LE };

juce::String hintText (void* hint, const char* id)
{
    // ALSA returns a heap copy that the caller must free, or null when the hint lacks this id. A
    // missing IOID thus becomes an empty string, which filterHints reads as usable in both
    // directions.
    auto* text = snd_device_name_get_hint (hint, id);
    if (text == nullptr)
        return {};

    const auto result = juce::String::fromUTF8 (text);
    std::free (text);
    return result;
}

/** The card a PCM name points at ("hw:CARD=PCH,DEV=0", "front:CARD=USB,DEV=0", "hw:1"); -1 for none. */
int cardOf (const juce::String& pcm)
{
    // "front:CARD=USB,DEV=0" gives "USB". "hw:1,0" has no "CARD=", so the fallback below takes the
    // text between the colon and the comma, "1".
    auto card = pcm.fromFirstOccurrenceOf ("CARD=", false, false).upToFirstOccurrenceOf (",", false, false);
    if (card.isEmpty() && pcm.startsWith ("hw:"))
        card = pcm.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (",", false, false);
    if (card.isEmpty())
        return -1;

    // Accepts a card index or a card id. An unknown card gives a negative error code rather than
    // exactly -1, so callers test for card < 0.
    return snd_card_get_index (card.toRawUTF8());
}

juce::String longNameOf (int card)
{
    // The negative card test comes first so that ALSA is not asked about a PCM without a card. On
    // success the text is a heap copy, freed below.
    char* text = nullptr;
    if (card < 0 || snd_card_get_longname (card, &text) < 0 || text == nullptr)
        return {};

    const auto result = juce::String::fromUTF8 (text);
    std::free (text);
    return result;
}

/** Once per process: whether I/O threads may run at real-time priority. */
bool mayUseRealtimePriority()
{
    // The static initialiser runs once even if several streams start together, so the message
    // below is logged at most once. A limit changed later in the process is not noticed.
    static const bool allowed = []
    {
        // Root may use real-time scheduling whatever the limit says; other users need a soft limit
        // above zero.
        rlimit limit {};
        const bool ok = geteuid() == 0 || (getrlimit (RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
        if (! ok)
            logLine ("[split-io] Real-time priority is not allowed here (RLIMIT_RTPRIO is 0): the split device's I/O threads run at normal priority");
        return ok;
    }();
    return allowed;
}
} // namespace

//==============================================================================
struct AlsaSplitBackend::Device
{
    // pcm is the ALSA name used to open the device and to find its id again; a rescan leaves it
    // unchanged while it replaces the names, channels, rates and periods.
    juce::String pcm, name, hintDescription;
    int inputChannels = 0, outputChannels = 0;
    // Where a device has both directions, the rates and period bounds hold what they share. A
    // periodMax of 0 means that no limit was probed.
    std::vector<double> rates;
    int periodMin = 0, periodMax = 0;
    // The caller's choices, kept across rescans. A stream copies them in open(), so a change
    // reaches the next stream created and not one already open.
    double rate = 0;
    int frames = 512;
    // Atomic because the I/O thread clears it without the lock when its PCM is lost. A later
    // rescan that can open the device sets it again.
    std::atomic<bool> alive { true };
};

//==============================================================================
/** One PCM and its I/O thread. Everything the thread touches is made before it starts. */
class AlsaSplitBackend::Stream final : public juce::Thread
{
public:
    // The stream shares ownership of the device, so the record outlives the thread that uses it.
    // The backend and client are held by reference and pointer and must outlive the stream.
    Stream (AlsaSplitBackend& b, std::shared_ptr<Device> d, bool in, IoProc p, void* c)
        : juce::Thread (in ? "split capture" : "split playback"), backend (b), device (std::move (d)), isInput (in), proc (p), client (c)
    {
    }

    ~Stream() override
    {
        // The thread has to be stopped before the handle is closed, since it waits on, reads and
        // writes that PCM.
        stop();
        if (pcm != nullptr)
            snd_pcm_close (pcm);
    }

    // Negotiates format, channels, rate and period, then sizes the buffers; returns 0 or a
    // negative errno. A failure after the PCM opened leaves the handle for the destructor to
    // close.
    int open()
    {
        const auto direction = isInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
        if (const auto status = snd_pcm_open (&pcm, device->pcm.toRawUTF8(), direction, 0); status < 0)
        {
            // Keeps the destructor and stop() from touching a handle that was never opened, and
            // lets begin() refuse the stream.
            pcm = nullptr;
            return status;
        }

        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca (&hw);
        snd_pcm_hw_params_any (pcm, hw);

        // The access mode must be interleaved because raw holds whole frames, one sample per
        // channel in turn, as snd_pcm_readi and snd_pcm_writei expect.
        int status = snd_pcm_hw_params_set_access (pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        format = SND_PCM_FORMAT_UNKNOWN;
        for (const auto candidate : formats)
            if (snd_pcm_hw_params_test_format (pcm, hw, candidate) == 0)
            {
                format = candidate;
                break;
            }
        if (status < 0 || format == SND_PCM_FORMAT_UNKNOWN)
            return status < 0 ? status : -EINVAL;

        // The device's choices as they are now: a rescan on another thread may probe it again.
        unsigned int rate = 0;
        {
            const std::scoped_lock sl (backend.lock);
            channels = std::min (maxChannels, isInput ? device->inputChannels : device->outputChannels);
            frames = device->frames;
            rate = static_cast<unsigned int> (device->rate);
        }
        unsigned int wantedChannels = static_cast<unsigned int> (channels);
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t> (frames);
        int dir = 0;

        // The rate is set exactly and fails if unavailable, since the rest of the program relies
        // on the chosen rate. Channels and period may move to the nearest supported value, so both
        // are read back afterwards.
        if ((status = snd_pcm_hw_params_set_format (pcm, hw, format)) < 0
            || (status = snd_pcm_hw_params_set_channels_near (pcm, hw, &wantedChannels)) < 0
            || (status = snd_pcm_hw_params_set_rate (pcm, hw, rate, 0)) < 0
            || (status = snd_pcm_hw_params_set_period_size_near (pcm, hw, &period, &dir)) < 0)
            return status;

        unsigned int periods = playbackPeriods;
        if (isInput)
        {
            // Capture first rules out configurations of fewer than two periods, so one can fill
            // while another is read. The call may alter periods, hence the reassignment before
            // asking for the nearest count.
            snd_pcm_hw_params_set_periods_min (pcm, hw, &(periods = 2), nullptr);
            periods = std::max (2u, playbackPeriods);
        }
        if ((status = snd_pcm_hw_params_set_periods_near (pcm, hw, &periods, nullptr)) < 0 || (status = snd_pcm_hw_params (pcm, hw)) < 0)
            return status;

        // The driver may have settled on other values than those requested. The buffer sizes and
        // frameBytes() depend on the real channel count, so this must precede the allocation
        // below.
        channels = static_cast<int> (wantedChannels);
        snd_pcm_hw_params_get_period_size (hw, &period, nullptr);
        snd_pcm_hw_params_get_periods (hw, &periods, nullptr);
        periodFrames = static_cast<int> (period);
        numPeriods = static_cast<int> (periods);

        // Playback starts when the thread says so, after its silence ahead.
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca (&sw);
        snd_pcm_sw_params_current (pcm, sw);
        // A start threshold at the boundary is never reached, so neither a read nor a write starts
        // the PCM implicitly. run() and recover() must therefore call snd_pcm_start themselves.
        snd_pcm_uframes_t boundary = 0;
        snd_pcm_sw_params_get_boundary (sw, &boundary);
        snd_pcm_sw_params_set_start_threshold (pcm, sw, boundary);
        if ((status = snd_pcm_sw_params (pcm, sw)) < 0)
            return status;

        // Blocks of the device's buffer size, whatever period ALSA chose.
        floats.assign (static_cast<size_t> (frames) * static_cast<size_t> (std::max (1, channels)), 0.0f);
        // Four bytes is the widest sample in formats, so raw fits each of them. 512 stereo frames
        // give 1024 floats and 4096 bytes, of which 16-bit audio uses 2048.
        raw.assign (floats.size() * 4, 0);
        // Points straight into floats, so that vector must not be resized while the stream can
        // run.
        buffer = { floats.data(), channels, frames };
        return 0;
    }

    // Starts the thread on an opened PCM. The PCM itself is started by run(), so a return of 0
    // means the thread launched, not that audio is flowing yet.
    int begin()
    {
        if (pcm == nullptr)
            return -EBADFD;

        // Drop and prepare bring the PCM back to a clean prepared state, which lets a stream be
        // started again after stop().
        snd_pcm_drop (pcm);
        if (const auto status = snd_pcm_prepare (pcm); status < 0)
            return status;

        const bool started = mayUseRealtimePriority() ? startRealtimeThread (juce::Thread::RealtimeOptions { 8, 0 }) : startThread();
        return started ? 0 : -EAGAIN;
    }

    // Can be called repeatedly and on a stream that never started. The caller must not hold
    // backend.lock, because the exiting thread may need it in deviceIdOf and notifyListeners.
    void stop()
    {
        signalThreadShouldExit();
        // The loop wakes from its wait at least every 200 ms to check the exit flag, well inside
        // this timeout. The PCM is dropped after the join so that the two threads do not use it at
        // once.
        stopThread (4000);
        if (pcm != nullptr)
            snd_pcm_drop (pcm);
    }

    // Incremented by the I/O thread and read by xrunCount from other threads, hence atomic.
    // begin() does not reset it, so it accumulates over restarts.
    std::atomic<int> xruns { 0 };
    int periodFrames = 0, numPeriods = 0;

private:
    AlsaSplitBackend& backend;
    std::shared_ptr<Device> device;
    const bool isInput;
    IoProc proc;
    void* client;

    snd_pcm_t* pcm = nullptr;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    int channels = 0, frames = 0;
    std::vector<float> floats;
    std::vector<char> raw;
    IoBuffer buffer;

    void run() override
    {
        bool died = false;
        int ioErrors = 0;

        // Playback needs data queued before it starts, or it would underrun at once. A failed
        // start gets one more try through the xrun path, which also adds one to xruns.
        if (! isInput && ! writeSilenceAhead())
            died = true;
        if (! died && snd_pcm_start (pcm) < 0 && ! recover (-EPIPE))
            died = true;

        while (! died && ! threadShouldExit())
        {
            // A timeout of 0 only means nothing is ready yet, so the loop checks the exit flag and
            // waits again. A negative result is handled like a failed read or write.
            const auto ready = snd_pcm_wait (pcm, 200);
            if (ready == 0)
                continue;

            const auto status = ready < 0 ? ready : isInput ? capture() : play();
            if (status >= 0)
            {
                ioErrors = 0;
                continue;
            }

            // -EIO is retried without re-preparing the PCM, in case it is transient; other errors
            // go to recover() at once.
            if (status == -EIO)
                died = ++ioErrors >= persistentIoErrors;
            else
                died = ! recover (status);
        }

        if (died)
        {
            // Out of the audio path now: the stream no longer runs.
            device->alive = false;
            // Listeners run on this I/O thread, so they must not stop or destroy this stream
            // themselves: the thread would be waiting for its own exit.
            backend.notifyListeners (deviceIdOf());
        }
    }

    DeviceId deviceIdOf()
    {
        const std::scoped_lock sl (backend.lock);
        // Looks the id up by PCM name because the device record does not carry its own id; 0
        // stands for not found.
        const auto it = backend.idsByPcm.find (device->pcm);
        return it != backend.idsByPcm.end() ? it->second : 0;
    }

    /** Recovers from an xrun or a suspend; false when the PCM is gone. */
    bool recover (int status)
    {
        if (status == -EPIPE)
        {
            // An xrun leaves the PCM stopped until it is prepared again. Playback then has an
            // empty ring, so silence is queued before the restart, just as at the first start.
            ++xruns;
            if (snd_pcm_prepare (pcm) < 0)
                return false;
            return isInput ? snd_pcm_start (pcm) >= 0 : writeSilenceAhead() && snd_pcm_start (pcm) >= 0;
        }

        if (status == -ESTRPIPE)
        {
            int resumed = 0;
            // -EAGAIN means the hardware is still suspended. Fifty tries 10 ms apart wait about
            // half a second, or less if the thread is asked to exit.
            for (int attempt = 0; attempt < 50 && (resumed = snd_pcm_resume (pcm)) == -EAGAIN && ! threadShouldExit(); ++attempt)
                juce::Thread::sleep (10);   // only after the machine was suspended
            // Some drivers cannot resume at all; preparing the PCM afresh is the fallback, and the
            // device counts as gone only if that fails too.
            if (resumed < 0 && snd_pcm_prepare (pcm) < 0)
                return false;
            // A resumed PCM may already be running, in which case snd_pcm_start fails harmlessly;
            // the state check tells that apart from a real failure.
            return isInput ? snd_pcm_start (pcm) >= 0 || snd_pcm_state (pcm) == SND_PCM_STATE_RUNNING
                           : writeSilenceAhead() && (snd_pcm_start (pcm) >= 0 || snd_pcm_state (pcm) == SND_PCM_STATE_RUNNING);
        }

        if (status == -EAGAIN || status == -EINTR)
            return true;

        return false;   // -ENODEV, -EBADFD and the rest: the device is gone
    }

    /** Two periods of silence ahead of the first real block. */
    bool writeSilenceAhead()
    {
        // Zero bytes mean silence in each of the supported formats, as they are all signed or
        // floating point.
        std::fill (raw.begin(), raw.end(), 0);
        for (int written = 0; written < 2 * periodFrames;)
        {
            // raw holds only frames frames, so the silence goes out in pieces. With frames 512 and
            // a period of 480, the 960 frames are written as 512 and then 448.
            const auto n = snd_pcm_writei (pcm, raw.data(), static_cast<snd_pcm_uframes_t> (std::min (frames, 2 * periodFrames - written)));
            if (n < 0)
                return false;
            written += static_cast<int> (n);
        }
        return true;
    }

    // Reads one full block, converts it and hands it to proc. If a read fails partway, the partial
    // block is abandoned and proc is not called for it.
    int capture()
    {
        for (int done = 0; done < frames;)
        {
            // A read may return fewer frames than asked for, so the offset advances by whole
            // frames until the block is complete.
            const auto n = snd_pcm_readi (pcm, raw.data() + static_cast<size_t> (done) * frameBytes(), static_cast<snd_pcm_uframes_t> (frames - done));
            if (n < 0)
                return static_cast<int> (n);
            done += static_cast<int> (n);
        }

        toFloat();
        const IoBufferList list { &buffer, 1 };
        // The section covers the callback alone; the ALSA calls, which may block, stay outside it
        // here and in play().
        const audioengine::realtime::ScopedSection realTime;
        proc (client, list);
        return 0;
    }

    // Asks proc for a block before writing it. floats still holds the previous block when proc is
    // called, so proc must overwrite what should not be repeated.
    int play()
    {
        {
            const IoBufferList list { &buffer, 1 };
            const audioengine::realtime::ScopedSection realTime;
            proc (client, list);
        }
        fromFloat();

        for (int done = 0; done < frames;)
        {
            const auto n = snd_pcm_writei (pcm, raw.data() + static_cast<size_t> (done) * frameBytes(), static_cast<snd_pcm_uframes_t> (frames - done));
            if (n < 0)
                return static_cast<int> (n);
            done += static_cast<int> (n);
        }
        return 0;
    }

    // Bytes for one sample of each channel: packed 24-bit stereo gives 3 * 2 = 6, and 16-bit
    // stereo gives 4.
    size_t frameBytes() const { return static_cast<size_t> (snd_pcm_format_physical_width (format) / 8) * static_cast<size_t> (channels); }

    void toFloat() noexcept
    {
        const auto count = floats.size();
        const auto* bytes = reinterpret_cast<const unsigned char*> (raw.data());
        for (size_t i = 0; i < count; ++i)
            switch (format)
            {
                case SND_PCM_FORMAT_FLOAT_LE: std::memcpy (&floats[i], bytes + 4 * i, 4); break;
                // Divides in double and narrows afterwards, as a float cannot hold all 32 bits of
                // the sample. memcpy is used because raw is a plain char buffer.
                case SND_PCM_FORMAT_S32_LE: { std::int32_t v; std::memcpy (&v, bytes + 4 * i, 4); floats[i] = static_cast<float> (v / 2147483648.0); break; }
                case SND_PCM_FORMAT_S24_3LE:
                {
                    const auto* p = bytes + 3 * i;
                    // Assembles three little-endian bytes, which leaves the top byte zero, so the
                    // sign has to be restored by hand. Bytes 00 00 80 give 0x800000; subtracting
                    // 0x1000000 makes that -8388608, or -1.0.
                    auto v = static_cast<std::int32_t> (static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8) | (static_cast<std::uint32_t> (p[2]) << 16));
                    if (v & 0x800000)
                        v -= 0x1000000;
                    floats[i] = static_cast<float> (v) / 8388608.0f;
                    break;
                }
                default: { std::int16_t v; std::memcpy (&v, bytes + 2 * i, 2); floats[i] = static_cast<float> (v) / 32768.0f; break; }
            }
    }

    void fromFloat() noexcept
    {
        const auto count = floats.size();
        auto* bytes = reinterpret_cast<unsigned char*> (raw.data());
        for (size_t i = 0; i < count; ++i)
        {
            // Clamped for the integer formats only. The float case copies floats[i] unchanged, so
            // peaks beyond full scale reach ALSA as they are.
            const auto s = std::clamp (floats[i], -1.0f, 1.0f);
            switch (format)
            {
                case SND_PCM_FORMAT_FLOAT_LE: std::memcpy (bytes + 4 * i, &floats[i], 4); break;
                // Full scale 1.0 maps to 2147483648, one above the largest int32, so the product
                // is clamped before the cast. This is done in double because a float cannot
                // represent 2147483647.
                case SND_PCM_FORMAT_S32_LE: { const auto v = static_cast<std::int32_t> (std::clamp (s * 2147483648.0, -2147483648.0, 2147483647.0)); std::memcpy (bytes + 4 * i, &v, 4); break; }
                case SND_PCM_FORMAT_S24_3LE:
                {
                    // 1.0 would give 8388608 and is clamped to 8388607, stored as ff ff 7f; -1.0
                    // fits exactly and is stored as 00 00 80.
                    const auto v = static_cast<std::int32_t> (std::clamp (s * 8388608.0f, -8388608.0f, 8388607.0f));
                    bytes[3 * i] = static_cast<unsigned char> (v & 0xff);
                    bytes[3 * i + 1] = static_cast<unsigned char> ((v >> 8) & 0xff);
                    bytes[3 * i + 2] = static_cast<unsigned char> ((v >> 16) & 0xff);
                    break;
                }
                default: { const auto v = static_cast<std::int16_t> (std::clamp (s * 32768.0f, -32768.0f, 32767.0f)); std::memcpy (bytes + 2 * i, &v, 2); break; }
            }
        }
    }
};

//==============================================================================
/** Watches the device folder for devices that come and go; only calls the listener. */
class AlsaSplitBackend::ListWatch final : private juce::Thread
{
public:
    ListWatch (const juce::File& folder, std::function<void()> f) : juce::Thread ("split device list watch"), changed (std::move (f))
    {
        // If either descriptor or the watch cannot be made, no thread starts and the listener is
        // simply never called. Both descriptors are non-blocking so that draining events cannot
        // hang the thread.
        inotifyFd = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
        wakeFd = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (inotifyFd >= 0 && wakeFd >= 0 && inotify_add_watch (inotifyFd, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_DELETE) >= 0)
            startThread();
    }

    ~ListWatch() override
    {
        // The flag must be set before the write below: the woken thread goes back to the loop
        // condition and has to find it set.
        signalThreadShouldExit();
        if (wakeFd >= 0)
        {
            // The thread polls without a timeout, so the exit flag alone would not wake it;
            // writing to the eventfd does.
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }
        stopThread (2000);
        // Closed after the join, since the thread polls both descriptors until it exits.
        for (const auto fd : { inotifyFd, wakeFd })
            if (fd >= 0)
                ::close (fd);
    }

private:
    std::function<void()> changed;
    int inotifyFd = -1, wakeFd = -1;

    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd fds[] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            // A wake-up, an interrupted poll or an error returns to the loop condition. The wake
            // descriptor is never read, because it is only signalled on the way out.
            if (::poll (fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0)
                continue;

            alignas (inotify_event) char events[4096];
            bool any = false;
            // Drains what is queued until the read would block, so a burst of events, such as
            // several nodes made for one card, leads to one call. The events' contents are not
            // examined.
            while (::read (inotifyFd, events, sizeof (events)) > 0)
                any = true;
            if (any && changed)
                changed();
        }
    }
};

//==============================================================================
AlsaSplitBackend::AlsaSplitBackend() : AlsaSplitBackend (Options {}) {}
AlsaSplitBackend::AlsaSplitBackend (Options o) : options (std::move (o)) {}

AlsaSplitBackend::~AlsaSplitBackend()
{
    // The watch goes first so that its listener cannot call into a backend whose streams are being
    // torn down.
    listWatch.reset();
    std::map<StreamId, std::unique_ptr<Stream>> left;
    {
        const std::scoped_lock sl (lock);
        // Moves the streams out under the lock and destroys them after releasing it, because each
        // destructor joins a thread that may be waiting for this lock.
        left.swap (streams);
    }
    left.clear();
}

// Turns raw ALSA hints into entries worth probing: drops the null device and the wrapper names,
// settles the directions and puts "default" first.
std::vector<AlsaSplitBackend::Listed> AlsaSplitBackend::filterHints (const std::vector<Hint>& hints)
{
    std::vector<Listed> result;
    for (const auto& hint : hints)
    {
        // The colon matters: "default:CARD=PCH" is dropped while plain "default" stays.
        if (hint.name.isEmpty() || hint.name == "null" || hint.name.startsWith ("default:") || hint.name.startsWith ("sysdefault:")
            || hint.name.startsWith ("plughw:"))
            continue;

        Listed listed;
        listed.pcm = hint.name;
        // ALSA descriptions can span several lines, and the first serves as the display name. An
        // empty one falls back to the PCM name.
        listed.name = hint.description.upToFirstOccurrenceOf ("\n", false, false).trim();
        if (listed.name.isEmpty())
            listed.name = hint.name;
        // An absent IOID allows both directions. dmix only mixes playback and dsnoop only shares
        // capture, so each loses the direction it cannot serve whatever the hint says.
        listed.input = hint.ioid != "Output" && ! hint.name.startsWith ("dmix");
        listed.output = hint.ioid != "Input" && ! hint.name.startsWith ("dsnoop");
        result.push_back (listed);
    }

    // The stable partition moves "default" to the front without disturbing ALSA's order for the
    // rest.
    std::stable_partition (result.begin(), result.end(), [] (const Listed& l) { return l.pcm == "default"; });
    return result;
}

std::vector<DeviceInfo> AlsaSplitBackend::listDevices()
{
    std::vector<Hint> hints;
    void** raw = nullptr;
    if (snd_device_name_hint (-1, "pcm", &raw) == 0 && raw != nullptr)
    {
        for (auto** h = raw; *h != nullptr; ++h)
            hints.push_back ({ hintText (*h, "NAME"), hintText (*h, "DESC"), hintText (*h, "IOID") });
        snd_device_name_free_hint (raw);
    }

    auto listed = filterHints (hints);
    // Some configurations do not list "default" among their hints. Adding it lets defaultDevice
    // find it, provided the probe below can open it.
    if (std::none_of (listed.begin(), listed.end(), [] (const Listed& l) { return l.pcm == "default"; }))
        listed.insert (listed.begin(), Listed { "default", "Default ALSA Output", true, true });

    std::vector<DeviceInfo> result;
    for (const auto& entry : listed)
    {
        // What the PCM offers, probed without blocking (a busy device answers at once).
        auto device = std::make_shared<Device>();
        device->pcm = entry.pcm;
        device->name = entry.name;

        for (const bool input : { true, false })
        {
            if (! (input ? entry.input : entry.output))
                continue;

            snd_pcm_t* pcm = nullptr;
            // A device that cannot be opened in a direction, for example because it is in use,
            // counts as having no channels there. If both fail, it is left out of this result, but
            // an earlier record stays in devices.
            if (snd_pcm_open (&pcm, entry.pcm.toRawUTF8(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
                continue;

            snd_pcm_hw_params_t* hw = nullptr;
            snd_pcm_hw_params_alloca (&hw);
            if (snd_pcm_hw_params_any (pcm, hw) >= 0)
            {
                unsigned int most = 0;
                // Plugin PCMs can report enormous channel limits, so the count is capped at
                // maxChannels.
                snd_pcm_hw_params_get_channels_max (hw, &most);
                (input ? device->inputChannels : device->outputChannels) = static_cast<int> (std::min<unsigned int> (most, maxChannels));

                std::vector<double> rates;
                for (const auto rate : standardRates)
                    if (snd_pcm_hw_params_test_rate (pcm, hw, static_cast<unsigned int> (rate), 0) == 0)
                        rates.push_back (rate);
                // Capture is probed first and its rates are adopted; playback then removes those
                // it does not share. Capture at {44100, 48000} with playback at {48000, 96000}
                // leaves {48000}.
                if (device->rates.empty())
                    device->rates = rates;
                else
                    device->rates.erase (std::remove_if (device->rates.begin(), device->rates.end(),
                                                         [&rates] (double r) { return std::find (rates.begin(), rates.end(), r) == rates.end(); }),
                                         device->rates.end());

                snd_pcm_uframes_t least = 0, largest = 0;
                snd_pcm_hw_params_get_period_size_min (hw, &least, nullptr);
                snd_pcm_hw_params_get_period_size_max (hw, &largest, nullptr);
                // Narrows to the overlap of both directions: the larger minimum and the smaller
                // maximum. The cap of 65536 keeps a huge reported limit within int, and a
                // periodMax of 0 marks the first direction probed.
                device->periodMin = std::max (device->periodMin, static_cast<int> (least));
                device->periodMax = device->periodMax == 0 ? static_cast<int> (std::min<snd_pcm_uframes_t> (largest, 1 << 16))
                                                           : std::min (device->periodMax, static_cast<int> (std::min<snd_pcm_uframes_t> (largest, 1 << 16)));
            }
            snd_pcm_close (pcm);
        }

        if (device->inputChannels == 0 && device->outputChannels == 0)
            continue;

        device->hintDescription = entry.name;
        const std::scoped_lock sl (lock);
        // operator[] creates a missing entry with id 0, which marks a PCM not seen before. Later
        // scans find the stored id, so a device keeps its id when it is unplugged and returns.
        auto& id = idsByPcm[entry.pcm];
        if (id == 0)
            id = nextDevice++;

        // A device already known stays the same object (its streams hold it): it takes the
        // new probe, keeps its rate and size choices, and is alive again since it opened.
        if (auto known = devices.find (id); known != devices.end())
        {
            auto& kept = *known->second;
            kept.name = device->name;
            kept.hintDescription = device->hintDescription;
            kept.inputChannels = device->inputChannels;
            kept.outputChannels = device->outputChannels;
            kept.rates = device->rates;
            kept.periodMin = device->periodMin;
            kept.periodMax = device->periodMax;
            kept.alive = true;
            device = known->second;
        }
        else
        {
            devices[id] = device;
        }

        // Keeps the earlier choice while the new probe still offers it, otherwise prefers 48000,
        // then the first listed rate. {44100, 96000} gives 44100; no rates at all gives 0. Exact
        // comparison works because the values come from standardRates.
        if (device->rate <= 0 || std::find (device->rates.begin(), device->rates.end(), device->rate) == device->rates.end())
            device->rate = std::find (device->rates.begin(), device->rates.end(), 48000.0) != device->rates.end() ? 48000.0
                         : device->rates.empty()                                                           ? 0.0
                                                                                                            : device->rates.front();
        result.push_back ({ id, device->name, device->inputChannels, device->outputChannels });
    }

    return result;
}

std::shared_ptr<AlsaSplitBackend::Device> AlsaSplitBackend::find (DeviceId id)
{
    const std::scoped_lock sl (lock);
    const auto it = devices.find (id);
    return it != devices.end() ? it->second : nullptr;
}

// The direction is ignored, as ALSA's "default" name serves both. Nothing is returned until
// listDevices has registered it.
std::optional<DeviceId> AlsaSplitBackend::defaultDevice (bool)
{
    const std::scoped_lock sl (lock);
    const auto it = idsByPcm.find ("default");
    return it != idsByPcm.end() ? std::optional<DeviceId> (it->second) : std::nullopt;
}

// Runs read on the device under the lock and returns its result, or otherwise for an unknown id.
// read should stay short and must not call back into methods that take the same lock.
template <typename Result, typename Read>
Result AlsaSplitBackend::readDevice (DeviceId id, Result otherwise, Read&& read)
{
    const std::scoped_lock sl (lock);
    const auto it = devices.find (id);
    return it != devices.end() ? read (*it->second) : otherwise;
}

juce::String AlsaSplitBackend::deviceName (DeviceId id)
{
    return readDevice (id, juce::String(), [] (const Device& d) { return d.name; });
}

DeviceDescription AlsaSplitBackend::describe (DeviceId id)
{
    // Copies the strings out under the lock so that the card lookup and the sysfs reads, which may
    // be slow, run without it.
    const auto named = readDevice (id, std::optional<std::pair<juce::String, juce::String>>(),
                                   [] (const Device& d) { return std::optional (std::pair (d.pcm, d.hintDescription)); });
    if (! named.has_value())
        return {};

    const auto card = cardOf (named->first);
    return describePcm (named->first, named->second, card, longNameOf (card), options.sysfsRoot);
}

juce::String AlsaSplitBackend::readSmallFile (const juce::File& file)
{
    auto opened = untrusted::openForReading (file);
    if (! opened.ok())
        return {};

    char bytes[4096];
    size_t total = 0;
    // A read can return less than requested, so it repeats until end of file, an error or a full
    // buffer. Content past 4096 bytes is ignored.
    for (ssize_t n = 0; total < sizeof (bytes) && (n = ::read (opened.fd, bytes + total, sizeof (bytes) - total)) > 0;)
        total += static_cast<size_t> (n);

    return juce::String::fromUTF8 (bytes, static_cast<int> (total)).trim();
}

// Works from its arguments and the given sysfs root alone, so it can be pointed at another folder
// tree.
DeviceDescription AlsaSplitBackend::describePcm (const juce::String& pcm, const juce::String& description, int card,
                                                 const juce::String& longName, const juce::File& sysfsRoot)
{
    DeviceDescription result;
    result.model = longName;

    if (card < 0)
    {
        result.transport = "virtual";
        return result;
    }

    const auto cardFolder = sysfsRoot.getChildFile ("class/sound/card" + juce::String (card) + "/device");
    // In sysfs, driver and subsystem are symbolic links; the last part of the target is the name
    // wanted, such as "usb" or "snd_hda_intel".
    const auto driver = cardFolder.getChildFile ("driver").getLinkedTarget().getFileName();
    const auto subsystem = cardFolder.getChildFile ("subsystem").getLinkedTarget().getFileName();

    // The order matters: the dummy and loopback drivers have real card numbers but no hardware,
    // and HDMI outputs usually sit on a PCI card, so both are tested before the bus.
    if (driver == "snd_dummy" || driver == "snd_aloop" || driver == "snd-dummy" || driver == "snd-aloop")
        result.transport = "virtual";
    else if (pcm.startsWith ("hdmi:") || description.containsIgnoreCase ("HDMI"))
        result.transport = "hdmi";
    else if (description.containsIgnoreCase ("DisplayPort"))
        result.transport = "displayport";
    else if (subsystem == "usb")
    {
        result.transport = "usb";
        // The card's device is the USB interface; the manufacturer is on the USB device above it.
        for (auto folder = cardFolder.getLinkedTarget(); folder.getFullPathName().length() > sysfsRoot.getFullPathName().length();
             folder = folder.getParentDirectory())
            if (const auto manufacturer = readSmallFile (folder.getChildFile ("manufacturer")); manufacturer.isNotEmpty())
            {
                result.manufacturer = manufacturer;
                break;
            }
    }
    else if (subsystem == "pci")
        result.transport = driver == "snd_hda_intel" ? "built-in" : "pci";
    else
        result.transport = "unknown";

    return result;
}

int AlsaSplitBackend::channelCount (DeviceId id, bool isInput)
{
    return readDevice (id, 0, [isInput] (const Device& d) { return isInput ? d.inputChannels : d.outputChannels; });
}

std::vector<Range> AlsaSplitBackend::sampleRateRanges (DeviceId id)
{
    return readDevice (id, std::vector<Range>(), [] (const Device& d)
    {
        std::vector<Range> ranges;
        // ALSA was asked about single rates, so each becomes a range whose ends are equal.
        for (const auto rate : d.rates)
            ranges.push_back ({ rate, rate });
        return ranges;
    });
}

std::vector<Range> AlsaSplitBackend::bufferSizeRanges (DeviceId id)
{
    return readDevice (id, std::vector<Range>(), [] (const Device& d)
    {
        return d.periodMax <= 0 ? std::vector<Range>() : std::vector<Range> { { static_cast<double> (d.periodMin), static_cast<double> (d.periodMax) } };
    });
}

double AlsaSplitBackend::nominalRate (DeviceId id)
{
    // A dead device reports 0 here and in bufferFrameSize, although its stored choices survive for
    // when it returns.
    return readDevice (id, 0.0, [] (const Device& d) { return d.alive ? d.rate : 0.0; });
}

int AlsaSplitBackend::setNominalRate (DeviceId id, double rate)
{
    return readDevice (id, -ENODEV, [rate] (Device& d)
    {
        if (std::find (d.rates.begin(), d.rates.end(), rate) == d.rates.end())
            return -EINVAL;

        d.rate = rate;
        return 0;
    });
}

int AlsaSplitBackend::bufferFrameSize (DeviceId id)
{
    return readDevice (id, 0, [] (const Device& d) { return d.alive ? d.frames : 0; });
}

int AlsaSplitBackend::setBufferFrameSize (DeviceId id, int frames)
{
    return readDevice (id, -ENODEV, [frames] (Device& d)
    {
        // Sizes out of range are clamped, not refused. With periodMin 32 and periodMax 4096, 8
        // becomes 32 and 20000 becomes 4096, so callers must read the size in force through
        // bufferFrameSize.
        d.frames = std::clamp (frames, std::max (16, d.periodMin), std::max (16, d.periodMax > 0 ? std::min (d.periodMax, 8192) : 8192));
        return 0;
    });
}

bool AlsaSplitBackend::isAlive (DeviceId id)
{
    const auto device = find (id);
    return device != nullptr && device->alive;
}

LatencyTerms AlsaSplitBackend::latencyTerms (DeviceId id, bool isInput)
{
    if (isInput)
        return {};

    // What the playback side writes ahead: all its periods but the one being played.
    return readDevice (id, LatencyTerms {}, [] (const Device& d)
    {
        // With three periods and 512 frames this is 2 * 512 = 1024, matching the silence queued at
        // start. It uses the chosen buffer size, not the period ALSA settled on.
        return LatencyTerms { static_cast<std::uint32_t> ((playbackPeriods - 1) * static_cast<unsigned int> (d.frames)), 0, 0 };
    });
}

int AlsaSplitBackend::createStream (DeviceId id, bool isInput, IoProc proc, void* client, StreamId& result)
{
    const auto device = find (id);
    if (device == nullptr)
        return -ENODEV;

    // Opened before the lock is taken, because open() takes it too. On failure the unique_ptr
    // closes the PCM and result is left untouched.
    auto stream = std::make_unique<Stream> (*this, device, isInput, proc, client);
    if (const auto status = stream->open(); status < 0)
        return status;

    const std::scoped_lock sl (lock);
    result = nextStream++;
    streams[result] = std::move (stream);
    return 0;
}

void AlsaSplitBackend::destroyStream (StreamId id)
{
    // Declared outside the locked block so that the destructor, which joins the I/O thread, runs
    // after the lock is released. An unknown id does nothing.
    std::unique_ptr<Stream> stream;
    {
        const std::scoped_lock sl (lock);
        if (const auto it = streams.find (id); it != streams.end())
        {
            stream = std::move (it->second);
            streams.erase (it);
        }
    }
}

int AlsaSplitBackend::startStream (StreamId id)
{
    // The pointer is used after the lock is released, so the caller must not destroy the same
    // stream at the same time. The same holds for stopStream.
    Stream* stream = nullptr;
    {
        const std::scoped_lock sl (lock);
        if (const auto it = streams.find (id); it != streams.end())
            stream = it->second.get();
    }
    return stream != nullptr ? stream->begin() : -EBADFD;
}

void AlsaSplitBackend::stopStream (StreamId id)
{
    Stream* stream = nullptr;
    {
        const std::scoped_lock sl (lock);
        if (const auto it = streams.find (id); it != streams.end())
            stream = it->second.get();
    }
    if (stream != nullptr)
        stream->stop();
}

int AlsaSplitBackend::xrunCount (StreamId id)
{
    const std::scoped_lock sl (lock);
    const auto it = streams.find (id);
    return it != streams.end() ? it->second->xruns.load() : 0;
}

int AlsaSplitBackend::addPropertyListener (DeviceId id, std::function<void()> listener)
{
    const std::scoped_lock sl (lock);
    listeners[nextListener] = { id, std::move (listener) };
    return nextListener++;
}

void AlsaSplitBackend::removePropertyListener (int token)
{
    const std::scoped_lock sl (lock);
    listeners.erase (token);
}

void AlsaSplitBackend::notifyListeners (DeviceId id)
{
    // Copies the matching callbacks and calls them unlocked, so a listener can query devices or
    // remove itself without deadlock. One removed after the copy may still be called this once.
    std::vector<std::function<void()>> toCall;
    {
        const std::scoped_lock sl (lock);
        for (const auto& [token, listener] : listeners)
            if (listener.first == id)
                toCall.push_back (listener.second);
    }
    for (auto& f : toCall)
        if (f)
            f();
}

void AlsaSplitBackend::setDeviceListListener (std::function<void()> listener)
{
    // Resetting first joins the old watch thread, so its listener is finished before a new one is
    // installed. An empty listener just turns watching off. The call must not come from the
    // watch's own callback, which would wait for itself.
    listWatch.reset();
    if (listener && options.deviceFolder.isDirectory())
        listWatch = std::make_unique<ListWatch> (options.deviceFolder, std::move (listener));
}

std::uint32_t AlsaSplitBackend::millisecondCounter()
{
    return juce::Time::getMillisecondCounter();
}

void AlsaSplitBackend::sleepMs (int ms)
{
    juce::Thread::sleep (ms);
}
} // namespace quillmoor::split
