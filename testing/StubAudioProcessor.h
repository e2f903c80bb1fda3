#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quillmoor::testing
{
/** An audio processor (or hosted plug-in instance, with `Base` juce::AudioPluginInstance) that
    makes no sound and keeps no state: test plug-ins derive from it and override only what a
    test examines (their parameters, their state, their name). */
template <typename Base>
class StubProcessorOf : public Base
{
public:
    using Base::Base;

    const juce::String getName() const override { return "Stub"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

using StubAudioProcessor = StubProcessorOf<juce::AudioProcessor>;
} // namespace quillmoor::testing
