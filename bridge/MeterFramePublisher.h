#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmoor::bridge
{
/** Turns the meter levels of every track into "meterFrame" pushes.

    Levels are rounded to four significant digits, so that steady or silent frames read
    the same; a silent frame equal to the last one sent is held back up to 30 times (the
    31st goes out, so an idle session still sends about one frame a second); every other
    frame goes out with the next sequence number in "seq". A frame whose single-line text
    is larger than the inline limit is not pushed itself: it is handed to the large-frame
    sink (the resource provider, which serves it at `largeFramePath`) and the page is
    pushed a small reference to it instead.

    `publish` runs on the message thread; the large-frame sink is called under the
    publisher's lock, before the push, so the frame is in place before the page can ask
    for it. */
class MeterFramePublisher
{
public:
    static constexpr int defaultInlineLimitBytes = 16128;
    static constexpr int maxHeldBackSilentRepeats = 30;
    static constexpr const char* largeFramePath = "quillmoor/bridge-snapshots/meter-frame-latest.json";

    using Push = std::function<void (const juce::String& event, const juce::var& data)>;
    using LargeFrameSink = std::function<void (std::optional<juce::String> frameText)>;

    explicit MeterFramePublisher (LargeFrameSink sink = {}, int inlineLimitBytes = defaultInlineLimitBytes);

    /** Publishes one frame of `levels` (the meter manager's levels object) through `push`,
        unless it is a held-back silent repeat. Returns whether a frame went out. */
    bool publish (const juce::var& levels, const Push& push);

    /** Forgets the last frame (the next one goes out even when silent and unchanged) and
        the latest large frame. The sequence keeps counting. */
    void reset();

    /** The number of the last frame sent; 0 before the first. */
    std::int64_t getSequence() const noexcept { return sequence; }

    /** The latest frame too large to travel inline, when the last frame sent was one. */
    std::optional<juce::String> getLatestLargeFrame() const;

    /** A level rounded to four significant digits, half away from zero, within 0 ... 1. */
    static double roundLevel (double level);

private:
    void setLargeFrame (std::optional<juce::String> frameText);

    const int inlineLimitBytes;
    LargeFrameSink largeFrameSink;

    juce::String lastText;
    bool hasLast = false;
    int repeatCount = 0;
    std::int64_t sequence = 0;

    juce::CriticalSection lock;
    juce::String latestLargeFrame;
    bool hasLargeFrame = false;

    JUCE_DECLARE_NON_COPYABLE (MeterFramePublisher)
};
} // namespace quillmoor::bridge
