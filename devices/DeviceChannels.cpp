/*
 * Tells whether an open device has input or output channels, counting offered channel names when
 * the type is named JACK and active channel bits for every other type.
 */
#include "devices/DeviceChannels.h"

namespace quillmoor::devices
{
namespace
{
bool connectsLater (juce::AudioIODevice& device)
{
    return device.getTypeName() == "JACK";
}
} // namespace

bool hasInputChannels (juce::AudioIODevice& device)
{
    return connectsLater (device) ? ! device.getInputChannelNames().isEmpty() : ! device.getActiveInputChannels().isZero();
}

bool hasOutputChannels (juce::AudioIODevice& device)
{
    return connectsLater (device) ? ! device.getOutputChannelNames().isEmpty() : ! device.getActiveOutputChannels().isZero();
}
} // namespace quillmoor::devices
