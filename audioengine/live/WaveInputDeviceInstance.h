#pragma once

#include "audioengine/graph/LiveInputTap.h"
#include "audioengine/live/ReaderSafeList.h"
#include "audioengine/live/TakeWriter.h"
#include "audioengine/model/InputDevice.h"

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace audioengine
{
class EditPlaybackContext;

/** One block of the open device's input channels, as the engine callback hands it to the
    live contexts: the active channels (compacted, as the framework passes them) and where
    each of the device's channels sits among them. */
struct DeviceInputBlock
{
    const float* const* channels = nullptr;
    int numChannels = 0;
    /** Device channel -> index into `channels`, or -1 when that channel is not active. */
    const int* indexOfDeviceChannel = nullptr;
    int numDeviceChannels = 0;
    /** Where this chunk starts inside the channels. */
    int offset = 0;
    /** The device's input latency plus its output latency, in samples. */
    int roundTripLatency = 0;

    const float* getDeviceChannel (int deviceChannel) const noexcept
    {
        if (deviceChannel < 0 || deviceChannel >= numDeviceChannels)
            return nullptr;

        const auto index = indexOfDeviceChannel[deviceChannel];
        return index >= 0 && index < numChannels && channels[index] != nullptr ? channels[index] + offset : nullptr;
    }
};

/** The live instance of an audio input: captures the input's channels once per block into
    fixed buffers, hands them to its consumers while the transport rolls, and records one
    take file per record-enabled destination.

    Takes: a WAV with the input's channel count, 24-bit integer for hardware inputs and
    32-bit float for track inputs (a track's output can exceed full scale). The take starts
    at the punch-in and ends with the last input captured: input sample i of a block whose
    unlooped player position is p lies on the timeline at p - L - R + i (L the graph's
    latency, R the device's input plus output latency), so the file lines up with what the
    player heard. */
class WaveInputDeviceInstance : public InputDeviceInstance
{
public:
    WaveInputDeviceInstance (EditInputDevices&, WaveInputDevice&);
    ~WaveInputDeviceInstance() override;

    WaveInputDevice& getWaveInput() const noexcept { return wave; }

    //==============================================================================
    /** Message thread, while the audio thread does not capture this instance: fixed buffers
        for blocks of up to `maxBlockSize` samples. */
    void prepareCapture (int maxBlockSize);

    /** Audio thread, for a hardware input, before the graph runs: copies this input's channels
        of one block. While `rolling`, passes them to the consumers and the takes; `timeline`
        is the timeline sample (unlooped) of the block's first input sample. */
    void captureBlock (const DeviceInputBlock&, int numSamples, bool rolling, juce::int64 timeline) noexcept;

    /** Audio thread, for a track input, after the graph ran: passes the track's output the
        graph left in the tap on like a captured block. `playerStart` is the players' unlooped
        position at the block start; the track's path latency is removed. */
    void captureTrackOutput (int numSamples, bool rolling, juce::int64 playerStart) noexcept;

    /** Audio thread: the latest captured block (valid until the next capture). */
    ChannelBufferView getLastCapturedBlock() const noexcept;

    /** Message thread: the captured blocks as the live graphs read them (null before
        prepareCapture). */
    std::shared_ptr<const graph::LiveInputTap> getTap() const { return tap; }
    /** Message thread, for a track input: the tap the live graph fills with the track's output. */
    std::shared_ptr<graph::LiveInputTap> getWritableTap() const { return wave.isTrackDevice() ? tap : nullptr; }
    /** Message thread, once the audio thread no longer captures this instance: graphs that
        still hold the tap hear nothing more from it. */
    void stopCapture() noexcept;

    //==============================================================================
    juce::Result startRecording (const RecordingParameters&, juce::StringArray& warnings) override;
    RecordedClips stopRecording (const StopRecordingParameters&) override;
    bool isRecording() const override { return ! ownedTakes.empty(); }
    bool isRecording (EditItemID) const override;
    void abandonRecording (EditItemID) override;
    bool shouldTrackContentsBeMuted (const Track&) const override;

    /** Message thread: samples dropped because a take's FIFO was full, over every take of the
        current or last recording. */
    juce::int64 getNumLostSamples() const noexcept;
    /** Message thread: the fullest any take's FIFO has been, in samples. */
    int getFifoHighWaterMark() const;
    /** Message thread: the files of the current recording. */
    juce::Array<juce::File> getRecordingFiles() const;

    /** Where the takes of this input go for the Edit: the mask's folder part, else the Edit
        file's folder, else "Recordings" in the engine's data folder. */
    juce::File getTakeFolder() const;

private:
    struct Take
    {
        EditItemID target;
        std::unique_ptr<TakeWriter> writer;
        juce::int64 punchIn = 0;   // timeline sample
        std::atomic<juce::int64> firstSample { notStarted };
        static constexpr juce::int64 notStarted = std::numeric_limits<juce::int64>::min();

        void accept (const ChannelBufferView&, juce::int64 timeline) noexcept;
    };

    WaveInputDevice& wave;
    std::shared_ptr<graph::LiveInputTap> tap;
    std::vector<const float*> capturePointers;

    std::vector<std::unique_ptr<Take>> ownedTakes;   // message thread
    ReaderSafeList<Take> takes;                      // audio thread reads
    RecordingParameters recordingParameters;
    double recordingRate = 0.0;
    std::atomic<juce::int64> lostBefore { 0 };
    int highWaterBefore = 0;
    EditPlaybackContext* recordingContext = nullptr;

    void deliver (const ChannelBufferView&, juce::int64 timeline) noexcept;
    std::unique_ptr<Take> detachTake (Take&);
    juce::File createTakeFile (AudioTrack&, std::unique_ptr<TakeWriter>&, juce::String& error) const;
    Clip::Ptr addClip (const Take&, AudioTrack&) const;

    JUCE_DECLARE_NON_COPYABLE (WaveInputDeviceInstance)
};
} // namespace audioengine
