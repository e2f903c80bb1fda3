#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor::testing
{
namespace
{
juce::StringArray channelNames (const char* prefix, int count)
{
    juce::StringArray names;
    for (int i = 0; i < count; ++i)
        names.add (juce::String (prefix) + " " + juce::String (i + 1));
    return names;
}

juce::BigInteger firstChannels (const juce::BigInteger& wanted, int count)
{
    auto active = wanted;
    active.setRange (count, juce::jmax (0, active.getHighestBit() + 1 - count), false);
    return active;
}
} // namespace

//==============================================================================
ScriptedAudioDevice::ScriptedAudioDevice (ScriptedAudioDeviceType& t, const juce::String& outputName, const juce::String& inputName)
    : juce::AudioIODevice (outputName.isNotEmpty() ? outputName : inputName, t.getTypeName()), type (t)
{
    if (auto* script = type.findScript (outputName, false))
        outputScript = *script;

    if (auto* script = type.findScript (inputName, true))
    {
        inputScript = *script;
        hasInput = true;
    }
}

ScriptedAudioDevice::~ScriptedAudioDevice()
{
    close();
}

juce::StringArray ScriptedAudioDevice::getOutputChannelNames() { return channelNames ("Out", outputScript.numChannels); }

juce::StringArray ScriptedAudioDevice::getInputChannelNames()
{
    return hasInput ? channelNames ("In", inputScript.numChannels) : juce::StringArray();
}

juce::Array<double> ScriptedAudioDevice::getAvailableSampleRates() { return outputScript.sampleRates; }
juce::Array<int> ScriptedAudioDevice::getAvailableBufferSizes() { return outputScript.bufferSizes; }

juce::String ScriptedAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double rate,
                                        int bufferSizeSamples)
{
    close();
    ++type.numOpens;
    type.lastOpenBufferSize = bufferSizeSamples;

    if (outputScript.openError.isNotEmpty())
        return outputScript.openError;

    if (hasInput && inputScript.openError.isNotEmpty())
        return inputScript.openError;

    sampleRate = rate > 0 ? rate : outputScript.sampleRates.getFirst();
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
    activeOutputs = firstChannels (outputChannels, outputScript.numChannels);
    activeInputs = hasInput && ! inputScript.opensWithoutInputChannels ? firstChannels (inputChannels, inputScript.numChannels)
                                                                       : juce::BigInteger();
    opened = true;
    return {};
}

void ScriptedAudioDevice::close()
{
    stop();
    opened = false;
}

void ScriptedAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! opened || newCallback == nullptr || newCallback == callback)
        return;

    stop();
    newCallback->audioDeviceAboutToStart (this);
    callback = newCallback;
}

void ScriptedAudioDevice::stop()
{
    if (auto* old = std::exchange (callback, nullptr))
        old->audioDeviceStopped();
}

void ScriptedAudioDevice::setDeviceInvalidatedCallback (InvalidatedCallback f)
{
    std::lock_guard lock (reportLock);
    invalidated = std::move (f);
}

void ScriptedAudioDevice::setSampleRateChangedExternallyCallback (SampleRateChangedCallback f)
{
    std::lock_guard lock (reportLock);
    rateChanged = std::move (f);
}

bool ScriptedAudioDevice::hasInvalidatedCallback() const
{
    std::lock_guard lock (reportLock);
    return invalidated != nullptr;
}

juce::AudioBuffer<float> ScriptedAudioDevice::runCallback (int numSamples)
{
    juce::AudioBuffer<float> inputs (juce::jmax (1, activeInputs.countNumberOfSetBits()), numSamples);
    juce::AudioBuffer<float> outputs (juce::jmax (1, activeOutputs.countNumberOfSetBits()), numSamples);
    inputs.clear();
    outputs.clear();

    if (callback != nullptr)
        callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), activeInputs.countNumberOfSetBits(),
                                                    outputs.getArrayOfWritePointers(), activeOutputs.countNumberOfSetBits(), numSamples,
                                                    {});
    return outputs;
}

void ScriptedAudioDevice::reportInvalidated (DeviceInvalidation kind, const juce::String& reason)
{
    std::lock_guard lock (reportLock);
    if (invalidated)
        invalidated (kind, reason);
}

void ScriptedAudioDevice::reportSampleRateChange (double newRate)
{
    sampleRate = newRate;
    std::lock_guard lock (reportLock);
    if (rateChanged)
        rateChanged (newRate, getName());
}

//==============================================================================
ScriptedAudioDeviceType::ScriptedAudioDeviceType (const juce::String& typeName, std::vector<ScriptedDevice> in,
                                                  std::vector<ScriptedDevice> out, bool separateInputsAndOutputs)
    : juce::AudioIODeviceType (typeName), inputs (std::move (in)), outputs (std::move (out)), separate (separateInputsAndOutputs)
{
    if (! separate)
        inputs = outputs;
}

juce::StringArray ScriptedAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    for (const auto& device : wantInputNames ? inputs : outputs)
        names.add (device.name);
    return names;
}

int ScriptedAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    const auto index = forInput ? defaultInputIndex : defaultOutputIndex;
    return index < static_cast<int> ((forInput ? inputs : outputs).size()) ? index : -1;
}

int ScriptedAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* ScriptedAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    if (findScript (outputDeviceName, false) == nullptr && findScript (inputDeviceName, true) == nullptr)
        return nullptr;

    return new ScriptedAudioDevice (*this, outputDeviceName, inputDeviceName);
}

ScriptedDevice* ScriptedAudioDeviceType::findScript (const juce::String& name, bool input)
{
    if (name.isEmpty())
        return nullptr;

    for (auto& device : input ? inputs : outputs)
        if (device.name == name)
            return &device;

    return nullptr;
}
} // namespace quillmoor::testing
