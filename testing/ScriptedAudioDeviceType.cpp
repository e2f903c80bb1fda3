/*
 * Provides an audio device type whose devices and open errors come from lists of scripts.
 * createDevice() looks both names up with findScript() and builds a ScriptedAudioDevice, which
 * copies the scripts it finds, so later edits to the lists do not reach it. Each device writes its
 * open attempts back into its type, which must therefore outlive it. Reports to the device's
 * callbacks run under the lock that also guards replacing them.
 */
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor::testing
{
namespace
{
/** The pumped device's settings for one output and, when named, one input. */
audioengine::testing::PumpedDeviceSettings scriptedDeviceSettings (const ScriptedDevice& output, const ScriptedDevice* input)
{
    // Starts from the output's settings, then overwrites the input fields even when there is no
    // input, so input values in an output's script never leak through.
    audioengine::testing::PumpedDeviceSettings settings = output;
    settings.numInputChannels = input != nullptr ? input->numInputChannels : 0;
    settings.inputLatencySamples = input != nullptr ? input->inputLatencySamples : 0;
    settings.inputGenerator = input != nullptr ? input->inputGenerator : nullptr;
    return settings;
}
} // namespace

//==============================================================================
ScriptedAudioDevice::ScriptedAudioDevice (ScriptedAudioDeviceType& t, const juce::String& outputName, const juce::String& inputName)
    : ScriptedAudioDevice (t, outputName.isNotEmpty() ? outputName : inputName, t.findScript (outputName, false),
                           t.findScript (inputName, true))
{
}

// An input-only device has a null output and takes its other settings from a default
// ScriptedDevice.
ScriptedAudioDevice::ScriptedAudioDevice (ScriptedAudioDeviceType& t, const juce::String& name, const ScriptedDevice* output,
                                          const ScriptedDevice* input)
    : PumpedAudioIODevice (name, t.getTypeName(), scriptedDeviceSettings (output != nullptr ? *output : ScriptedDevice(), input)),
      type (t),
      hasInput (input != nullptr)
{
    if (output != nullptr)
        outputScript = *output;

    if (input != nullptr)
        inputScript = *input;
}

ScriptedAudioDevice::~ScriptedAudioDevice()
{
    // Closed here because the base destructor runs after this class's members are gone.
    close();
}

juce::String ScriptedAudioDevice::refuseOpen (double, int bufferSizeSamples)
{
    // Counted before the error checks, so refused opens count too. When both scripts hold an
    // error, the output's is returned.
    ++type.numOpens;
    type.lastOpenBufferSize = bufferSizeSamples;

    if (outputScript.openError.isNotEmpty())
        return outputScript.openError;

    return hasInput ? inputScript.openError : juce::String();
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

void ScriptedAudioDevice::reportInvalidated (DeviceInvalidation kind, const juce::String& reason)
{
    // The callback runs with the lock held, so a setter on another thread cannot return while the
    // old callback is still running.
    std::lock_guard lock (reportLock);
    if (invalidated)
        invalidated (kind, reason);
}

void ScriptedAudioDevice::reportSampleRateChange (double newRate)
{
    // Set before the callback runs, and also when no callback is registered.
    setCurrentSampleRate (newRate);
    std::lock_guard lock (reportLock);
    if (rateChanged)
        rateChanged (newRate, getName());
}

//==============================================================================
ScriptedAudioDeviceType::ScriptedAudioDeviceType (const juce::String& typeName, std::vector<ScriptedDevice> in,
                                                  std::vector<ScriptedDevice> out, bool separateInputsAndOutputs)
    : juce::AudioIODeviceType (typeName), inputs (std::move (in)), outputs (std::move (out)), separate (separateInputsAndOutputs)
{
    // With a shared list the constructor's input list is dropped and inputs becomes a separate
    // copy of outputs.
    if (! separate)
        inputs = outputs;
}

juce::StringArray ScriptedAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    juce::StringArray names;
    // With listsFromScan at 2, the names stay empty until numScans reaches 2; findScript() does
    // not wait for this.
    if (numScans < listsFromScan)
        return names;
    for (const auto& device : wantInputNames ? inputs : outputs)
        names.add (device.name);
    return names;
}

int ScriptedAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    const auto index = forInput ? defaultInputIndex : defaultOutputIndex;
    // An index past the end gives -1: with two devices, 1 is returned as it is and 2 becomes -1.
    return index < static_cast<int> ((forInput ? inputs : outputs).size()) ? index : -1;
}

int ScriptedAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* ScriptedAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    // One known name is enough; an unknown name beside it is treated like an empty one.
    if (findScript (outputDeviceName, false) == nullptr && findScript (inputDeviceName, true) == nullptr)
        return nullptr;

    return new ScriptedAudioDevice (*this, outputDeviceName, inputDeviceName);
}

ScriptedDevice* ScriptedAudioDeviceType::findScript (const juce::String& name, bool input)
{
    if (name.isEmpty())
        return nullptr;

    // The first of several equal names wins. The pointer leads into the list itself, so it holds
    // only until that list is resized or replaced.
    for (auto& device : input ? inputs : outputs)
        if (device.name == name)
            return &device;

    return nullptr;
}
} // namespace quillmoor::testing
