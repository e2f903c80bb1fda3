/*
 * Captures the blocks of an audio input and records them into one take per record-enabled track,
 * then turns the takes into clips. On the audio thread a block goes into the shared tap and, while
 * the transport rolls, on to the consumers and the takes, which cut it at the punch-in and queue
 * it for the writer thread. `ownedTakes` belongs to the message thread, while `takes` is the list
 * the audio thread reads. prepareCapture() must come before any capture, and a take has to leave
 * both threads before it is closed.
 */
#include "audioengine/live/WaveInputDeviceInstance.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/live/EditPlaybackContext.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"

#include <cmath>

namespace audioengine
{
std::unique_ptr<InputDeviceInstance> createWaveInputDeviceInstance (EditInputDevices& owner, WaveInputDevice& device)
{
    return std::make_unique<WaveInputDeviceInstance> (owner, device);
}

WaveInputDeviceInstance::WaveInputDeviceInstance (EditInputDevices& o, WaveInputDevice& d)
    : InputDeviceInstance (o, d), wave (d), capturePointers ((size_t) std::max (1, d.getNumChannels()))
{
}

WaveInputDeviceInstance::~WaveInputDeviceInstance()
{
    // Normally stopped before; a take still open is closed and kept.
    while (! ownedTakes.empty())
        detachTake (*ownedTakes.back());
}

//==============================================================================
void WaveInputDeviceInstance::prepareCapture (int maxBlockSize)
{
    // A graph may still read the old tap: a larger one is a new object, and the graphs
    // built from now on take it.
    const auto channels = std::max (1, wave.getNumChannels());

    if (tap == nullptr || tap->buffer.getNumSamples() < maxBlockSize)
        tap = std::make_shared<graph::LiveInputTap> (channels, maxBlockSize);

    // No block has been captured yet, so a view taken now is empty.
    tap->frames = 0;

    // The pointers lead into the tap's buffer and must be renewed whenever the tap is replaced.
    for (int ch = 0; ch < channels; ++ch)
        capturePointers[(size_t) ch] = tap->buffer.getReadPointer (ch);
}

void WaveInputDeviceInstance::stopCapture() noexcept
{
    // Only the frame count is reset; that makes the last block read as empty while the tap stays
    // for graphs that hold it.
    if (tap != nullptr)
        tap->frames = 0;
}

void WaveInputDeviceInstance::captureBlock (const DeviceInputBlock& input, int numSamples, bool rolling,
                                            juce::int64 timeline) noexcept
{
    auto& buffer = tap->buffer;

    // Growing the buffer would allocate on the audio thread, so an oversized block is skipped. The
    // zero count keeps the previous block from being taken for this one.
    if (numSamples > buffer.getNumSamples())
    {
        tap->frames.store (0, std::memory_order_relaxed);
        return;
    }

    const auto& channels = wave.getChannelIndexes();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        // A channel the device doesn't deliver becomes silence, not a leftover of the previous
        // block.
        const auto* source = ch < (int) channels.size() ? input.getDeviceChannel (channels[(size_t) ch]) : nullptr;

        if (source != nullptr)
            buffer.copyFrom (ch, 0, source, numSamples);
        else
            buffer.clear (ch, 0, numSamples);
    }

    tap->frames.store (numSamples, std::memory_order_relaxed);

    if (rolling)
        deliver (getLastCapturedBlock(), timeline);
}

// Delivers what the tap already holds instead of copying device input. The block is moved back by
// the tap's latency: with playerStart 10000 and a latency of 256 it counts as starting at 9744. A
// tap holding fewer frames than asked for delivers nothing.
void WaveInputDeviceInstance::captureTrackOutput (int numSamples, bool rolling, juce::int64 playerStart) noexcept
{
    auto view = getLastCapturedBlock();

    if (rolling && view.numFrames >= numSamples)
    {
        view.numFrames = numSamples;
        deliver (view, playerStart - tap->latency.load (std::memory_order_relaxed));
    }
}

void WaveInputDeviceInstance::deliver (const ChannelBufferView& view, juce::int64 timeline) noexcept
{
    // Consumers get each delivered block whole; the punch-in applies to the takes only.
    consumers.forEach ([&] (Consumer& c) { c.acceptInputBuffer (view); });
    takes.forEach ([&] (Take& t) { t.accept (view, timeline); });
}

// The view points into the tap and copies nothing, so the next capture overwrites what it shows.
ChannelBufferView WaveInputDeviceInstance::getLastCapturedBlock() const noexcept
{
    return { capturePointers.data(), 0, tap->buffer.getNumChannels(), tap->frames.load (std::memory_order_relaxed) };
}

// Example with punchIn 1000 and blocks of 256: the block at 700 is skipped (300 >= 256). One at
// 800 loses its first 200 frames, the other 56 are queued, and firstSample becomes 1000. Later
// blocks are queued whole without looking at the timeline again.
void WaveInputDeviceInstance::Take::accept (const ChannelBufferView& view, juce::int64 timeline) noexcept
{
    auto part = view;

    if (firstSample.load (std::memory_order_relaxed) == notStarted)
    {
        // Input before the punch-in is not kept. A punch-in already passed (the graph's
        // latency grew meanwhile) starts the take at once.
        const auto skip = std::max<juce::int64> (0, punchIn - timeline);

        if (skip >= view.numFrames)
            return;

        part.frameOffset += (int) skip;
        part.numFrames -= (int) skip;
        firstSample.store (timeline + skip, std::memory_order_release);
    }

    writer->push (part);
}

//==============================================================================
juce::File WaveInputDeviceInstance::getTakeFolder() const
{
    auto& edit = getOwner().edit;
    const auto editFile = edit.getEditFile();
    // An edit with a file records relative to that file's folder; one without falls back to the
    // application data folder.
    const auto base = editFile != juce::File() ? editFile.getParentDirectory()
                                               : edit.engine.getPropertyStorage().getAppDataFolder().getChildFile ("Recordings");
    return wave.getTakeFolder (base);
}

// Returns an empty File when no attempt succeeded; `error` then holds the reason of the last one.
juce::File WaveInputDeviceInstance::createTakeFile (AudioTrack& track, std::unique_ptr<TakeWriter>& writer, juce::String& error) const
{
    auto& edit = getOwner().edit;
    const auto base = getTakeFolder();
    const auto editFile = edit.getEditFile();
    const auto editName = editFile != juce::File() ? editFile.getFileNameWithoutExtension() : juce::String();

    TakeWriter::Options options;
    options.numChannels = std::max (1, wave.getNumChannels());
    options.sampleRate = recordingRate;
    // Floating point keeps a track's levels above full scale, which integer samples would clip.
    options.bitsPerSample = wave.getDeviceType() == InputDevice::trackWaveDevice ? 32 : 24;

    // The name picked does not exist; the exclusive create still loses a race to another
    // writer, so a few further numbers are tried.
    const auto firstTake = track.getClips().size() + 1;

    // A track with 3 clips tries take numbers 4 to 19.
    for (int take = firstTake; take < firstTake + 16; ++take)
    {
        // Only the mask's part after the last slash names the file, as `base` is the take folder
        // already; a mask without a slash is used whole.
        options.file = WaveInputDevice::expandFilenameMask (wave.getFilenameMask().fromLastOccurrenceOf ("/", false, false),
                                                            base, editName, track.getName(), take);
        writer = TakeWriter::create (options, error);

        if (writer != nullptr)
            return options.file;
    }

    return {};
}

juce::Result WaveInputDeviceInstance::startRecording (const RecordingParameters& parameters, juce::StringArray& warnings)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isRecording())
        return juce::Result::ok();

    auto& edit = getOwner().edit;
    auto* context = edit.getTransport().getCurrentPlaybackContext();

    if (context == nullptr || context->getSampleRate() <= 0.0)
        return juce::Result::fail ("\"" + wave.getName() + "\" cannot record: no audio device is running");

    const auto folder = getTakeFolder();

    if (! folder.isDirectory())
    {
        if (const auto made = folder.createDirectory(); made.failed() || ! folder.isDirectory())
            return juce::Result::fail ("\"" + wave.getName() + "\" cannot record: the folder \"" + folder.getFullPathName()
                                       + "\" cannot be created");
    }

    // Kept so that detachTake() reaches the same writer thread the takes were added to.
    recordingContext = context;
    recordingRate = context->getSampleRate();
    recordingParameters = parameters;
    // Reset at the start and not at the stop, so the figures of the last recording can be read
    // after it has ended.
    lostBefore = 0;
    highWaterBefore = 0;

    for (auto target : getRecordEnabledTargets())
    {
        auto* track = findAudioTrackForID (edit, target);

        if (track == nullptr)
            continue;

        std::unique_ptr<TakeWriter> writer;
        juce::String error;

        // A track whose file can't be created adds a warning and is left out; the others still
        // record.
        if (createTakeFile (*track, writer, error) == juce::File())
        {
            warnings.add (error);
            continue;
        }

        auto& ui = edit.engine.getUIBehaviour();
        // Set before the writer thread knows the take, as the function object has no lock of its
        // own. It runs on that thread while its lock is held, or on the message thread during
        // finish(), so it must not call add() or remove() on the writer thread's list.
        writer->onWriteFailure = [&ui] (const juce::String& message) { ui.showWarningMessage (message); };

        auto take = std::make_unique<Take>();
        take->target = target;
        take->writer = std::move (writer);
        // Takes count in samples of the device rate: a punch-in at 2.5 s and 48000 Hz becomes
        // 120000.
        take->punchIn = (juce::int64) std::llround (parameters.punchIn.inSeconds() * recordingRate);

        context->getTakeWriterThread().add (take->writer.get());
        // From here the audio thread may push. Moving the unique_ptr afterwards leaves the Take at
        // its address, so the pointers in both lists stay valid.
        takes.add (take.get());
        ownedTakes.push_back (std::move (take));
    }

    // Recording counts as started with a single open take; the caller learns of the failed tracks
    // from `warnings`.
    if (ownedTakes.empty())
        return juce::Result::fail (warnings.isEmpty() ? "\"" + wave.getName() + "\" has no record-enabled track" : warnings.joinIntoString ("\n"));

    return juce::Result::ok();
}

std::unique_ptr<WaveInputDeviceInstance::Take> WaveInputDeviceInstance::detachTake (Take& take)
{
    // Once removed, neither the audio thread nor the writer can touch the take.
    takes.remove (&take);

    if (recordingContext != nullptr)
        recordingContext->getTakeWriterThread().remove (take.writer.get());

    // Runs on the calling thread and writes what is still queued, so the sample count read
    // afterwards is final.
    take.writer->finish();
    // Carries the take's figures over before it leaves `ownedTakes`, so the totals don't drop when
    // one take of several ends.
    lostBefore += take.writer->getNumLostSamples();
    highWaterBefore = std::max (highWaterBefore, take.writer->getFifoHighWaterMark());

    // The caller receives the ownership, because the file name and sample counts are still needed
    // after closing.
    auto owned = std::find_if (ownedTakes.begin(), ownedTakes.end(), [&] (auto& t) { return t.get() == &take; });
    jassert (owned != ownedTakes.end());
    auto result = std::move (*owned);
    ownedTakes.erase (owned);
    return result;
}

RecordedClips WaveInputDeviceInstance::stopRecording (const StopRecordingParameters& parameters)
{
    JUCE_ASSERT_MESSAGE_THREAD

    RecordedClips clips;

    while (! ownedTakes.empty())
    {
        auto take = detachTake (*ownedTakes.front());
        // Both are needed: a take may have passed its punch-in without a single sample reaching
        // the file.
        const auto started = take->firstSample.load() != Take::notStarted && take->writer->getNumSamplesWritten() > 0;

        // A take stopped before its punch-in leaves no file; a discarded one neither.
        if (parameters.discardRecordings || ! started)
        {
            take->writer->getFile().deleteFile();
            continue;
        }

        // If the track has been deleted meanwhile, the file stays on disk without a clip.
        if (auto* track = findAudioTrackForID (getOwner().edit, take->target))
            if (auto clip = addClip (*take, *track))
                clips.add (clip);
    }

    recordingContext = nullptr;
    return clips;
}

Clip::Ptr WaveInputDeviceInstance::addClip (const Take& take, AudioTrack& track) const
{
    // The clip spans what the file holds. With the loop on, a take that holds a complete
    // pass gives one clip over the loop playing the last complete pass.
    const auto rate = recordingRate;
    const auto first = take.firstSample.load();
    // Uses the samples written, not those pushed: with first 48000 and 96000 written at 48000 Hz
    // the clip runs from 1 s to 3 s.
    const auto end = first + take.writer->getNumSamplesWritten();

    ClipPosition position { TimeRange (TimePosition::fromSeconds ((double) first / rate), TimePosition::fromSeconds ((double) end / rate)), {} };

    if (recordingParameters.isLooping)
    {
        const auto loopStart = (juce::int64) std::llround (recordingParameters.loopRange.getStart().inSeconds() * rate);
        const auto loopLength = (juce::int64) std::llround (recordingParameters.loopRange.getLength().inSeconds() * rate);

        if (loopLength > 0)
        {
            // Pass n covers [loopStart + n·length, loopStart + (n+1)·length) unlooped.
            const auto lastPass = (juce::int64) std::floor ((double) (end - loopStart) / (double) loopLength) - 1;
            // For a loop from 0 of length 48000, with first 0 and end 120000, floor(2.5) - 1 gives
            // pass 1, which starts at 48000. The clip then covers the loop and plays the file from
            // 1 s on.
            const auto passStart = loopStart + lastPass * loopLength;

            // Without a complete pass the plain span stays. With first 12000 and end 60000, pass 0
            // starts at 0, before the take does, so it doesn't qualify.
            if (lastPass >= 0 && passStart >= first)
                position = { recordingParameters.loopRange, TimeDuration::fromSeconds ((double) (passStart - first) / rate) };
        }
    }

    const auto file = take.writer->getFile();
    return insertWaveClip (track, file.getFileNameWithoutExtension(), file, position, DeleteExistingClips::no);
}

// Goes through the takes backwards, since detachTake() erases the entry and moves the later ones
// down.
void WaveInputDeviceInstance::abandonRecording (EditItemID target)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (size_t i = ownedTakes.size(); i-- > 0;)
        if (ownedTakes[i]->target == target)
            detachTake (*ownedTakes[i]);   // the file stays, closed; no clip

    // While other tracks still record, the context is needed to detach their takes.
    if (ownedTakes.empty())
        recordingContext = nullptr;
}

bool WaveInputDeviceInstance::isRecording (EditItemID target) const
{
    return std::any_of (ownedTakes.begin(), ownedTakes.end(), [&] (auto& t) { return t->target == target; });
}

bool WaveInputDeviceInstance::shouldTrackContentsBeMuted (const Track& track) const
{
    // A new audio take replaces what it covers.
    return isRecording (track.itemID);
}

// Adds the takes already closed to those still open. It walks `ownedTakes` without a lock, so it
// belongs on the thread that changes that list.
juce::int64 WaveInputDeviceInstance::getNumLostSamples() const noexcept
{
    auto lost = lostBefore.load();

    for (auto& t : ownedTakes)
        lost += t->writer->getNumLostSamples();

    return lost;
}

// The largest value and not a sum, as each take has a FIFO of its own.
int WaveInputDeviceInstance::getFifoHighWaterMark() const
{
    int mark = highWaterBefore;

    for (auto& t : ownedTakes)
        mark = std::max (mark, t->writer->getFifoHighWaterMark());

    return mark;
}

// Lists open takes only; a file drops out as soon as its take is detached.
juce::Array<juce::File> WaveInputDeviceInstance::getRecordingFiles() const
{
    juce::Array<juce::File> files;

    for (auto& t : ownedTakes)
        files.add (t->writer->getFile());

    return files;
}
} // namespace audioengine
