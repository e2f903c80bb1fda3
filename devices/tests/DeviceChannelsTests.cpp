// Whether an open device has channels to record from and play through, JACK's late port
// connections included.
#include "devices/DeviceChannels.h"

#include <gtest/gtest.h>

namespace
{
/** A device that reports what it is given: its type, the channels it offers and the channels
    it counts as active. */
class ReportingDevice final : public juce::AudioIODevice
{
public:
    ReportingDevice (const juce::String& type, juce::StringArray offered, int active)
        : juce::AudioIODevice ("system", type), names (std::move (offered))
    {
        if (active > 0)
            activeChannels.setRange (0, active, true);
    }

    juce::StringArray getOutputChannelNames() override { return names; }
    juce::StringArray getInputChannelNames() override { return names; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 512 }; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeChannels; }
    juce::BigInteger getActiveInputChannels() const override { return activeChannels; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    juce::StringArray names;
    juce::BigInteger activeChannels;
};
} // namespace

TEST (DeviceChannels, JackCountsTheChannelsItOffersOtherTypesTheChannelsTheyOpened)
{
    struct Case
    {
        const char* type;
        juce::StringArray offered;
        int active;
        bool expected;
    };

    const Case cases[] = {
        { "JACK", { "playback_1", "playback_2" }, 0, true },   // opened; the server has not taken the connections yet
        { "JACK", { "playback_1", "playback_2" }, 2, true },
        { "JACK", {}, 0, false },                              // the server offers no such ports
        { "ALSA", { "Output 1", "Output 2" }, 0, false },      // opened without a channel
        { "ALSA", { "Output 1", "Output 2" }, 2, true },
    };

    for (const auto& c : cases)
    {
        ReportingDevice device (c.type, c.offered, c.active);
        EXPECT_EQ (quillmoor::devices::hasInputChannels (device), c.expected) << c.type << " " << c.active;
        EXPECT_EQ (quillmoor::devices::hasOutputChannels (device), c.expected) << c.type << " " << c.active;
    }
}
