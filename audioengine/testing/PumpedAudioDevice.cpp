/*
 * Stands in for sound hardware in tests: blocks run when pump() asks for them, or on a thread
 * paced by a steady clock. Both ways end in pumpOne(), which fills the inputs, calls the
 * framework's callback and copies the outputs into the recording. open() fixes the rate, block
 * size and channels, start() installs the callback, and stop() ends the free-running thread before
 * it removes the callback. One recursive lock guards the callback and is held for a whole block.
 * openPumpedDevice() takes a device manager through these steps by way of the "Pumped" device
 * type.
 */
#include "audioengine/testing/PumpedAudioDevice.h"

#include <chrono>

namespace audioengine::testing
{
PumpedAudioIODevice::PumpedAudioIODevice (const juce::String& name, const PumpedDeviceSettings& s)
    : PumpedAudioIODevice (name, PumpedAudioIODeviceType::typeName, s)
{
}

PumpedAudioIODevice::PumpedAudioIODevice (const juce::String& name, const juce::String& typeName, const PumpedDeviceSettings& s)
    : AudioIODevice (name, typeName), settings (s)
{
}

PumpedAudioIODevice::~PumpedAudioIODevice()
{
    close();
}

juce::StringArray PumpedAudioIODevice::getOutputChannelNames()
{
    juce::StringArray names;

    for (int i = 0; i < settings.numOutputChannels; ++i)
        names.add ("Output " + juce::String (i + 1));

    return names;
}

juce::StringArray PumpedAudioIODevice::getInputChannelNames()
{
    juce::StringArray names;

    for (int i = 0; i < settings.numInputChannels; ++i)
        names.add ("Input " + juce::String (i + 1));

    return names;
}

juce::String PumpedAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                        double rate, int size)
{
    close();

    // The earlier open has already been closed, so a refusal leaves the device closed.
    if (auto refusal = refuseOpen (rate, size); refusal.isNotEmpty())
        return refusal;

    // A request for 0 Hz runs at the first rate the device lists.
    sampleRate = rate > 0.0 ? rate : (settings.sampleRates.isEmpty() ? 44100.0 : settings.sampleRates.getFirst());
    bufferSize = size > 0 ? size : getDefaultBufferSize();
    activeInputs = grantsInputChannels() ? inputChannels : juce::BigInteger();
    // Drops requested channels the device lacks, so the active count cannot exceed the buffer's
    // channels. A request for channels 0 to 3 of a 2-channel device has highest bit 3: four bits
    // are cleared from bit 2 on, leaving 0 and 1. An empty request has highest bit -1 and clears
    // nothing.
    activeInputs.setRange (settings.numInputChannels, std::max (0, activeInputs.getHighestBit() + 1), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (settings.numOutputChannels, std::max (0, activeOutputs.getHighestBit() + 1), false);

    // Room for the largest block a test may pump.
    const auto largest = std::max (bufferSize, 8192);
    // At least one channel, because pumpOne() builds a one-channel view even when no input is
    // active.
    inputs.setSize (std::max (1, settings.numInputChannels), largest);
    outputs.setSize (std::max (1, settings.numOutputChannels), largest);
    opened = true;
    return {};
}

void PumpedAudioIODevice::close()
{
    stop();
    opened = false;
}

void PumpedAudioIODevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! opened || newCallback == nullptr || newCallback == callback)
        return;

    // Comes before the swap below, so the callback has prepared itself before its first block can
    // arrive.
    newCallback->audioDeviceAboutToStart (this);
    juce::AudioIODeviceCallback* old = nullptr;

    {
        const std::scoped_lock lock (callbackLock);
        old = std::exchange (callback, newCallback);
        samplesPumped = 0;
        blocksPumped = 0;
    }

    // Told only after the swap: the lock has let any running block finish, and later blocks go to
    // the new callback.
    if (old != nullptr)
        old->audioDeviceStopped();
}

void PumpedAudioIODevice::stop()
{
    // Must come before the lock is taken: joining the thread while holding it would wait forever
    // for a block that is itself waiting for the lock.
    stopFreeRunning();
    juce::AudioIODeviceCallback* old = nullptr;

    {
        const std::scoped_lock lock (callbackLock);
        old = std::exchange (callback, nullptr);
    }

    if (old != nullptr)
        old->audioDeviceStopped();
}

bool PumpedAudioIODevice::isPlaying()
{
    const std::scoped_lock lock (callbackLock);
    return callback != nullptr;
}

void PumpedAudioIODevice::startRecording (int maxSamples)
{
    // No lock is taken here, so call this between blocks and not while free-running.
    recording.setSize (std::max (1, settings.numOutputChannels), std::max (1, maxSamples));
    recording.clear();
    recordedSamples = 0;
}

void PumpedAudioIODevice::pump (int numBlocks, int blockSize)
{
    // Limited to the storage open() reserved: on a 512-sample device a request for 10000 runs
    // blocks of 8192.
    const auto size = blockSize > 0 ? std::min (blockSize, outputs.getNumSamples()) : bufferSize;

    for (int i = 0; i < numBlocks; ++i)
        pumpOne (size);
}

void PumpedAudioIODevice::pumpOne (int numSamples)
{
    // Recursive, so the callback can call isPlaying() from inside its own block.
    const std::scoped_lock lock (callbackLock);

    if (callback == nullptr || numSamples <= 0)
        return;

    const auto numIns = activeInputs.countNumberOfSetBits();
    const auto numOuts = activeOutputs.countNumberOfSetBits();
    // Refers to the memory of `inputs` without copying, so what the generator writes is what the
    // callback reads.
    juce::AudioBuffer<float> inputView (inputs.getArrayOfWritePointers(), std::max (1, numIns), numSamples);

    inputs.clear();

    if (settings.inputGenerator != nullptr && numIns > 0)
        settings.inputGenerator (inputView, samplesPumped);

    outputs.clear();
    const juce::AudioIODeviceCallbackContext context {};
    // Buffers are packed by active channel: if only device channel 1 is active, its samples are in
    // buffer 0.
    callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), numIns,
                                                outputs.getArrayOfWritePointers(), numOuts, numSamples, context);

    if (recording.getNumSamples() > 1 || recordedSamples > 0)
    {
        // Cut to the room left: 1000 reserved samples take 512, then 488, then 0 from blocks of
        // 512.
        const auto count = std::min (numSamples, recording.getNumSamples() - recordedSamples);

        for (int ch = 0; ch < std::min (numOuts, recording.getNumChannels()); ++ch)
            recording.copyFrom (ch, recordedSamples, outputs, ch, 0, count);

        recordedSamples += count;
    }

    samplesPumped += numSamples;
    ++blocksPumped;
}

void PumpedAudioIODevice::startFreeRunning()
{
    // Lets one caller through until the next stop; assigning over a thread that is still joinable
    // would end the program.
    if (freeRunning.exchange (true))
        return;

    freeRunner = std::thread ([this]
    {
        using clock = std::chrono::steady_clock;
        // 512 samples at 48000 Hz last about 10.7 ms.
        const auto blockDuration = std::chrono::duration<double> (bufferSize / std::max (1.0, sampleRate));
        auto next = clock::now();

        while (freeRunning.load())
        {
            pumpOne (bufferSize);
            // Counted from the previous deadline and not from now, so the time spent in the
            // callback does not slow the pace.
            next += std::chrono::duration_cast<clock::duration> (blockDuration);

            if (next < clock::now())
                next = clock::now();   // behind: carry on at once rather than catch up in a burst

            std::this_thread::sleep_until (next);
        }
    });
}

void PumpedAudioIODevice::stopFreeRunning()
{
    if (freeRunning.exchange (false) && freeRunner.joinable())
        freeRunner.join();
}

//==============================================================================
PumpedAudioIODeviceType::PumpedAudioIODeviceType (PumpedDeviceSettings s)
    : AudioIODeviceType (typeName), settings (std::move (s))
{
}

juce::AudioIODevice* PumpedAudioIODeviceType::createDevice (const juce::String& outputName, const juce::String& inputName)
{
    if (outputName != deviceName && inputName != deviceName)
        return nullptr;

    return new PumpedAudioIODevice (deviceName, settings);
}

PumpedAudioIODevice* openPumpedDevice (juce::AudioDeviceManager& manager, const PumpedDeviceSettings& settings,
                                       double sampleRate, int blockSize, juce::String* error)
{
    // A manager without device types gets only this one: asking for the list would first
    // create and scan the machine's own types, and opening a JACK client for every test rig
    // stalls a busy JACK server.
    auto* pumped = dynamic_cast<PumpedAudioIODeviceType*> (manager.getCurrentDeviceTypeObject());

    if (pumped == nullptr && manager.getCurrentDeviceTypeObject() != nullptr)
        for (auto* type : manager.getAvailableDeviceTypes())
            if (auto* found = dynamic_cast<PumpedAudioIODeviceType*> (type))
                pumped = found;

    // A type already in the manager is reused; the new settings reach the devices it creates after
    // this.
    if (pumped != nullptr)
        pumped->setSettings (settings);
    else
        manager.addAudioDeviceType (std::make_unique<PumpedAudioIODeviceType> (settings));

    manager.setCurrentAudioDeviceType (PumpedAudioIODeviceType::typeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = PumpedAudioIODeviceType::deviceName;
    setup.inputDeviceName = settings.numInputChannels > 0 ? PumpedAudioIODeviceType::deviceName : "";
    setup.sampleRate = sampleRate;
    setup.bufferSize = blockSize;
    // Otherwise the manager would replace the channel sets below with its own defaults.
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels.setRange (0, settings.numInputChannels, true);
    setup.outputChannels.setRange (0, settings.numOutputChannels, true);

    const auto result = manager.setAudioDeviceSetup (setup, true);

    if (error != nullptr)
        *error = result;

    return result.isEmpty() ? currentPumpedDevice (manager) : nullptr;
}

PumpedAudioIODevice* currentPumpedDevice (juce::AudioDeviceManager& manager)
{
    return dynamic_cast<PumpedAudioIODevice*> (manager.getCurrentAudioDevice());
}
} // namespace audioengine::testing
