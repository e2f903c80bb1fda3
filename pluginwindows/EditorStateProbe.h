#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace quillmoor
{
/** Listens to a plug-in's processor while its own editor is open and notes when the editor
    last changed a parameter, began a gesture or changed the processor: the change watch
    tells the user's edits from the host's by it.

    The processor may call from any thread; the counters and the time are atomic. Shared
    (std::shared_ptr): after removal it stays alive a while, as a processor may still be
    calling it. Removes itself on destruction when the processor is still `isCurrent`. */
class EditorStateProbe final : public juce::AudioProcessorListener
{
public:
    using IsCurrent = std::function<bool (juce::AudioProcessor*)>;

    /** `nowMs`: the clock the change watch reads. */
    EditorStateProbe (juce::AudioProcessor& processor, std::function<double()> nowMs, IsCurrent isCurrent);
    ~EditorStateProbe() override;

    /** Stops listening (when the processor is still the plug-in's) and hands back the
        `isCurrent` test with whatever it holds (the plug-in), for the caller to let go of
        while the plug-in's Edit still exists: a probe kept alive after its window closed
        must not keep the plug-in alive past its Edit. */
    IsCurrent detach();

    /** -1 before the first event. */
    double getLastEventMs() const noexcept { return lastEventMs.load(); }
    int getParameterChanges() const noexcept { return parameterChanges.load(); }
    int getGestureBegins() const noexcept { return gestureBegins.load(); }
    int getProcessorChanges() const noexcept { return processorChanges.load(); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;

private:
    void note();

    juce::AudioProcessor* processor;
    std::function<double()> now;
    IsCurrent isCurrent;
    bool listening = true;
    std::atomic<double> lastEventMs { -1.0 };
    std::atomic<int> parameterChanges { 0 }, gestureBegins { 0 }, processorChanges { 0 };
    std::atomic<int> lastParameterIndex { -1 };
};
} // namespace quillmoor
