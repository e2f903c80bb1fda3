/*
 * Hosts a JUCE plug-in processor inside the audio graph. The constructor matches the saved tree to
 * a description, creates the processor at once or by callback, then hands it to adoptProcessor,
 * which sets buses, restores state and mirrors the parameters. prepareProcessor publishes the
 * processor through activeInstance, and applyToBuffer runs only what it finds there. Parameter
 * values travel both ways: host and automation values go straight to the processor, while its own
 * changes wait in a queue that the timer drains. lastSentValues is shared by these paths, so a
 * value one of them has delivered is not sent again.
 */
#include "audioengine/plugins/ExternalPlugin.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/TempoSequence.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace audioengine
{
namespace
{
/** The rate and block size a processor is created with before the graph prepares it. */
constexpr double creationSampleRate = 44100.0;
// Both values also serve runSilentBlockWhileIdle, and the rate stands in for the graph's in
// getLatencySeconds while that is still zero.
constexpr int creationBlockSize = 512;

/** Room for the MIDI of one block without the buffer growing on the audio thread. */
constexpr int midiBufferBytes = 16384;

// Guesses the format from the text alone, for a plug-in that the known list does not hold. The
// ".vst3" test has to come first: a path such as C:\Synth.vst3 has a colon after a valid scheme
// letter and would otherwise count as LV2.
juce::String formatOfIdentifier (const juce::String& fileOrIdentifier)
{
    if (fileOrIdentifier.endsWithIgnoreCase (".vst3"))
        return "VST3";

    // An LV2 plug-in is named by its URI: a scheme, then a colon.
    const auto colon = fileOrIdentifier.indexOfChar (':');

    // A colon at index 0 has no scheme before it, so it does not count. "urn:synth" has its colon
    // at 3, and "urn" holds only scheme characters, so it gives "LV2".
    if (colon > 0 && fileOrIdentifier.substring (0, colon).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return "LV2";

    // An empty format makes resolveDescription report the plug-in as not installed.
    return {};
}

// Reverses hexId. The step through uint32 lets the upper half of the range wrap to negative ids:
// "ffffffff" becomes 4294967295 and then -1. Empty text gives 0.
int parseHexId (const juce::String& text)
{
    return static_cast<int> (static_cast<juce::uint32> (text.trim().getHexValue64()));
}
} // namespace

//==============================================================================
/** What a processor asks of the transport, answered from the block being processed. */
class ExternalPlugin::PlayHead final : public juce::AudioPlayHead
{
public:
    explicit PlayHead (const TempoSequence& s) noexcept : tempo (s) {}

    /** Audio or render thread, before the processor runs a block. */
    void update (const PluginRenderContext& rc, double sampleRate) noexcept
    {
        const auto start = rc.editTime.getStart();
        // The position has to move first, because the tempo, time signature and beats below are
        // read from where it stands.
        tempo.set (start);

        PositionInfo next;
        next.setTimeInSeconds (start.inSeconds());
        // Rounded to the nearest sample, so a product that lands just under a whole number does
        // not lose one: 1.5 s at 48000 Hz gives 72000.
        next.setTimeInSamples (static_cast<juce::int64> (std::llround (start.inSeconds() * sampleRate)));
        next.setBpm (tempo.getTempo());
        next.setTimeSignature (TimeSignature { tempo.getNumerator(), tempo.getDenominator() });
        next.setPpqPosition (tempo.getBeats().inBeats());
        next.setIsPlaying (rc.isPlaying);
        next.setIsRecording (false);
        next.setIsLooping (false);
        // Stored whole, after every field is set, so getPosition returns values that belong to one
        // block start.
        info = next;
    }

    juce::Optional<PositionInfo> getPosition() const override { return info; }

private:
    tempo::Sequence::Position tempo;
    PositionInfo info;
};

/** Where the graph's channels go in the processor's buffer. */
struct ExternalPlugin::Buses
{
    int mainIn = 0, sideIn = 0, mainOut = 0, totalIn = 0, totalOut = 0;
    // Buffer channel for the left and right side of each bus; -1 marks a side the bus does not
    // have. process checks the matching count before it uses an index.
    int mainInChannel[2] { -1, -1 }, sideInChannel[2] { -1, -1 }, mainOutChannel[2] { -1, -1 };

    // Reads the layout as it is now, so it has to be built after the layouts are chosen; a later
    // layout change would leave the indices stale.
    Buses (juce::AudioProcessor& p, bool keyMayShareTheMainBus)
    {
        totalIn = p.getTotalNumInputChannels();
        totalOut = p.getTotalNumOutputChannels();
        mainIn = p.getBusCount (true) > 0 ? p.getChannelCountOfBus (true, 0) : 0;
        sideIn = p.getBusCount (true) > 1 ? p.getChannelCountOfBus (true, 1) : 0;
        mainOut = p.getBusCount (false) > 0 ? p.getChannelCountOfBus (false, 0) : 0;

        // JUCE's LV2 host does not read a port's side-chain property and puts a side-chain
        // port into the main input bus: one or two inputs more than outputs are the key.
        const bool keyInMainBus = keyMayShareTheMainBus && p.getBusCount (true) == 1 && mainOut > 0 && mainIn > mainOut
                                  && mainIn - mainOut <= 2;
        const int sideBus = keyInMainBus ? 0 : 1;
        // Within a shared bus the key channels follow the main ones. With four inputs and two
        // outputs, the main pair is channels 0 and 1 and the key starts at 2.
        const int sideFirst = keyInMainBus ? mainOut : 0;

        if (keyInMainBus)
        {
            // sideIn has to be worked out before mainIn is cut down. Three inputs and two outputs
            // give a key of 1 and a main input of 2.
            sideIn = mainIn - mainOut;
            mainIn = mainOut;
        }

        for (int c = 0; c < 2; ++c)
        {
            mainInChannel[c] = c < mainIn ? p.getChannelIndexInProcessBlockBuffer (true, 0, c) : -1;
            sideInChannel[c] = c < sideIn ? p.getChannelIndexInProcessBlockBuffer (true, sideBus, sideFirst + c) : -1;
            mainOutChannel[c] = c < mainOut ? p.getChannelIndexInProcessBlockBuffer (false, 0, c) : -1;
        }
    }

    // Inputs and outputs share the same channels in a JUCE block, so the larger total is enough;
    // at least two are kept even for a processor with fewer.
    int bufferChannels() const noexcept { return std::max ({ 2, totalIn, totalOut }); }
};

//==============================================================================
juce::String ExternalPlugin::hexId (int id)
{
    // The cast to unsigned makes a negative id print as its 32-bit pattern, so -1 becomes
    // "ffffffff". resolveDescription compares this text exactly, so its form must not change.
    return juce::String::toHexString (static_cast<juce::uint32> (id));
}

// Writes the properties that resolveDescription reads back, including the name and manufacturer
// that describe the plug-in when it is not listed. The null undo manager keeps these writes out of
// the undo history.
juce::ValueTree ExternalPlugin::create (Engine&, const juce::PluginDescription& d)
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, xmlTypeName, nullptr);
    v.setProperty (IDs::uniqueId, hexId (d.uniqueId), nullptr);
    v.setProperty (IDs::uid, hexId (d.deprecatedUid), nullptr);
    v.setProperty (IDs::filename, d.fileOrIdentifier, nullptr);
    v.setProperty (IDs::name, d.name, nullptr);
    v.setProperty (IDs::manufacturer, d.manufacturerName, nullptr);
    return v;
}

// The description must be resolved first: createProcessor creates from desc and does nothing once
// loadError is set.
ExternalPlugin::ExternalPlugin (const PluginCreationInfo& info)
    : Plugin (info), selfToken (std::make_shared<std::atomic<ExternalPlugin*>> (this))
{
    resolveDescription();
    createProcessor();
}

// Cuts every route to this object before the processor goes: the timer, a pending creation
// callback, the audio side's pointer, then the listener and the play head.
ExternalPlugin::~ExternalPlugin()
{
    notifyListenersOfDeletion();
    stopTimer();
    // A creation callback that runs after this finds null in the token it shares and releases its
    // processor instead of adopting it.
    selfToken->store (nullptr);

    activeInstance.store (nullptr);

    if (instance != nullptr)
    {
        instance->removeListener (this);
        // The processor holds a plain pointer to playHead, a member that is destroyed after this
        // body, so it has to be detached here.
        instance->setPlayHead (nullptr);

        if (prepared)
            instance->releaseResources();

        // Ownership goes to the manager, which takes back each processor this class gives up,
        // including one that arrives too late.
        edit.engine.getPluginManager().releaseInstance (std::move (instance));
    }
}

//==============================================================================
void ExternalPlugin::resolveDescription()
{
    auto& manager = edit.engine.getPluginManager();
    const auto file = state[IDs::filename].toString().trim();
    const auto uniqueId = state[IDs::uniqueId].toString().trim();
    const auto uid = state[IDs::uid].toString().trim();
    // Kept in a local for the whole search, because sameFile points into it.
    const auto types = manager.knownPluginList.getTypes();

    // The listed description of this file and id; else the file's only listing.
    const juce::PluginDescription* sameFile = nullptr;

    for (const auto& d : types)
    {
        if (d.fileOrIdentifier != file)
            continue;

        // Either id is enough, and an empty one in the tree matches nothing. One file can hold
        // several plug-ins, so the file name alone does not settle the choice.
        if ((uniqueId.isNotEmpty() && hexId (d.uniqueId) == uniqueId) || (uid.isNotEmpty() && hexId (d.deprecatedUid) == uid))
        {
            desc = d;
            return;
        }

        // Only the first listing of the file is remembered; it is used when no id matches.
        if (sameFile == nullptr)
            sameFile = &d;
    }

    if (sameFile != nullptr)
    {
        desc = *sameFile;
        return;
    }

    // The file is not listed, so the description is put together from what the tree saved. desc is
    // filled even when loading fails, so getName and getVendor still have something to show.
    desc.fileOrIdentifier = file;
    desc.name = state[IDs::name].toString();
    desc.manufacturerName = state[IDs::manufacturer].toString();
    desc.uniqueId = parseHexId (uniqueId);
    desc.deprecatedUid = parseHexId (uid);
    desc.pluginFormatName = formatOfIdentifier (file);

    const auto missing = "No installed plug-in matches " + (desc.name.isNotEmpty() ? desc.name : file);

    if (desc.pluginFormatName == "LV2")
    {
        // The format reads what the bundle's Turtle says about it; no plug-in code runs.
        juce::OwnedArray<juce::PluginDescription> found;

        // Asks every registered format that calls itself LV2. An empty result means that the URI
        // is not installed here.
        for (auto* format : manager.getFormatManager().getFormats())
            if (format->getName() == "LV2")
                format->findAllTypesForFile (found, file);

        if (found.isEmpty())
            loadError = missing;
        else
            desc = *found.getFirst();
    }
    else if (desc.pluginFormatName.isEmpty() || ! juce::File::isAbsolutePath (file) || ! juce::File (file).exists())
    {
        // Reached for an unknown format, a relative path or a file that does not exist. With
        // loadError set, createProcessor makes no attempt.
        loadError = missing;
    }
}

void ExternalPlugin::createProcessor()
{
    if (loadError.isNotEmpty())
        return;

    auto& manager = edit.engine.getPluginManager();

    if (manager.createsInstanceAsynchronously (desc))
    {
        // Set before the request is made, so that the callback is what clears it, however soon it
        // runs.
        initialisingAsync = true;

        // The callback holds the shared token and not this object, which may be deleted while the
        // processor is still being created.
        manager.createInstanceAsync (desc, creationSampleRate, creationBlockSize,
                                     [token = selfToken, &manager] (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& error)
                                     {
                                         auto* self = token->load();

                                         if (self == nullptr)
                                         {
                                             manager.releaseInstance (std::move (created));
                                             return;
                                         }

                                         self->initialisingAsync = false;

                                         if (created == nullptr)
                                             self->loadError = error.isNotEmpty() ? error : juce::String ("The plug-in could not be created");
                                         else
                                             self->adoptProcessor (std::move (created));

                                         self->changed();
                                         // Playback may have started while there was no processor,
                                         // so the graph has to be built again to take in its
                                         // channels and latency.
                                         self->edit.restartPlayback();
                                     });
        return;
    }

    juce::String error;
    auto created = manager.createInstance (desc, creationSampleRate, creationBlockSize, error);

    if (created == nullptr)
    {
        // The format's own text is preferred. The fallback keeps loadError from staying empty,
        // which would leave a failed creation without a reason.
        loadError = error.isNotEmpty() ? error : juce::String ("The plug-in could not be created");
        return;
    }

    adoptProcessor (std::move (created));
}

// Shared end of both creation paths. The order matters: buses are set before anything runs, state
// is restored before the parameters copy their values, and the listener is added last so that
// changes made by the restore are not queued.
void ExternalPlugin::adoptProcessor (std::unique_ptr<juce::AudioPluginInstance> created)
{
    instance = std::move (created);
    configureBuses();

    playHead = std::make_unique<PlayHead> (edit.tempoSequence);
    instance->setPlayHead (playHead.get());

    if (const auto saved = state[IDs::state].toString(); saved.isNotEmpty())
    {
        // parametersByIndex is still empty here, so this only loads the processor;
        // createParameters then reads the restored values.
        restoreProcessorState (saved);
        runSilentBlockWhileIdle();
    }

    createParameters();
    instance->addListener (this);
    latencySamples.store (instance->getLatencySamples());

    // True when the graph initialised this plug-in while its processor was still being created.
    // initialise had nothing to prepare then, so it is done now.
    if (isInitialised())
        prepareProcessor();

    startTimer (20);
}

void ExternalPlugin::configureBuses()
{
    const auto stereo = juce::AudioChannelSet::stereo();

    if (auto* main = instance->getBus (true, 0))
        main->setCurrentLayout (stereo);

    if (auto* main = instance->getBus (false, 0))
        main->setCurrentLayout (stereo);

    // When stereo is refused, the side-chain is still switched on with a layout of its own, and
    // process feeds it the mean if that is mono.
    if (auto* key = instance->getBus (true, 1))
        if (! key->setCurrentLayout (stereo))
            key->enable (true);

    // Built last, since the channel indices depend on the layouts set above.
    buses = std::make_unique<Buses> (*instance, desc.pluginFormatName == "LV2");
}

// Keeps one index across three places: entry i of parametersByIndex, of lastSentValues and of the
// processor's own list are the same parameter. The other methods rely on this, so entries must not
// be skipped or reordered.
void ExternalPlugin::createParameters()
{
    const auto& params = instance->getParameters();
    lastSentValues = std::make_unique<std::atomic<float>[]> (static_cast<size_t> (params.size()));

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        auto id = juce::String (i);

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            id = withId->paramID;

        auto parameter = addParam (id, p->getName (1024), { 0.0f, 1.0f });
        parameter->setDefaultValue (p->getDefaultValue());
        parameter->setParameter (p->getValue(), juce::dontSendNotification);
        // Starts out equal to the parameter, so the first block has nothing to send.
        lastSentValues[static_cast<size_t> (i)].store (p->getValue());
        parametersByIndex.push_back (parameter);
    }
}

void ExternalPlugin::restoreProcessorState (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;

    // Text that does not decode leaves the processor and its parameters as they were.
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return;

    instance->setStateInformation (bytes.getData(), static_cast<int> (bytes.getDataSize()));

    // The processor's values now differ from what the parameters hold.
    for (size_t i = 0; i < parametersByIndex.size(); ++i)
        if (auto* p = instance->getParameters()[static_cast<int> (i)])
        {
            // Listeners should hear the new value, but parameterValueSet must not write it back
            // into the processor it came from; this flag stops it.
            const juce::ScopedValueSetter<bool> svs (applyingProcessorChange, true);
            parametersByIndex[i]->setParameter (p->getValue(), juce::sendNotification);
            lastSentValues[i].store (p->getValue());
        }
}

//==============================================================================
void ExternalPlugin::initialise (const PluginInitialisationInfo&)
{
    if (instance != nullptr)
        prepareProcessor();
}

void ExternalPlugin::prepareProcessor()
{
    // Withdrawn while the processor and the buffers change. A block that starts in the meantime
    // finds null and leaves its audio untouched.
    activeInstance.store (nullptr);

    const auto rate = getSampleRate();
    // At least 1, because applyToBuffer steps through a block by this size and would never advance
    // with 0.
    const auto blockSize = std::max (1, getBlockSize());

    if (prepared)
        instance->releaseResources();

    instance->setRateAndBufferSizeDetails (rate, blockSize);
    instance->prepareToPlay (rate, blockSize);
    // Has to come before the silent run below, so that the run already uses the current values.
    resendParameterValues();
    processBuffer.setSize (buses->bufferChannels(), blockSize);
    midiBuffer.ensureSize (midiBufferBytes);
    prepared = true;

    // An LV2 processor's latency port is read only after a run.
    if (desc.pluginFormatName == "LV2")
        runSilentBlock (processBuffer);

    latencySamples.store (instance->getLatencySamples());
    // Published last. The release store pairs with the acquire load in applyToBuffer, so the audio
    // side sees the finished buffers along with the pointer.
    activeInstance.store (instance.get(), std::memory_order_release);
}

void ExternalPlugin::resendParameterValues()
{
    // An LV2 processor prepared at a new rate is a new instance made from the old one's
    // state, which holds its ports as of their last run: values set since then would be lost.
    const auto& params = instance->getParameters();

    for (size_t i = 0; i < parametersByIndex.size(); ++i)
    {
        const auto value = parametersByIndex[i]->getCurrentValue();

        if (auto* p = params[static_cast<int> (i)]; p != nullptr && p->getValue() != value)
            p->setValue (value);

        // Stored even when nothing was sent, since the processor holds this value either way.
        lastSentValues[i].store (value);
    }
}

void ExternalPlugin::runSilentBlock (juce::AudioBuffer<float>& buffer)
{
    buffer.clear();
    juce::MidiBuffer none;
    instance->processBlock (buffer, none);
    // The run was only for its side effects, so whatever it left inside the processor is cleared
    // before real audio arrives.
    instance->reset();
}

void ExternalPlugin::runSilentBlockWhileIdle()
{
    // Only an LV2 processor needs it, and only one no graph runs (a running one gets its
    // messages in its next block anyway).
    if (desc.pluginFormatName != "LV2" || prepared || instance == nullptr)
        return;

    // With no graph there is no rate to follow, so the creation values are used, with a local
    // buffer because processBuffer may not have a size yet.
    instance->setRateAndBufferSizeDetails (creationSampleRate, creationBlockSize);
    instance->prepareToPlay (creationSampleRate, creationBlockSize);
    juce::AudioBuffer<float> silence (std::max ({ 2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels() }),
                                      creationBlockSize);
    runSilentBlock (silence);
    // Balances prepareToPlay, so the processor ends unprepared again, as the prepared flag says.
    instance->releaseResources();
}

// The processor itself is kept, so a later initialise can prepare it again. Clearing prepared
// stops the destructor from releasing its resources a second time.
void ExternalPlugin::deinitialise()
{
    activeInstance.store (nullptr);

    if (instance != nullptr && prepared)
        instance->releaseResources();

    prepared = false;
}

void ExternalPlugin::reset()
{
    if (instance != nullptr && prepared)
        instance->reset();
}

//==============================================================================
void ExternalPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    auto* processor = activeInstance.load (std::memory_order_acquire);

    if (processor == nullptr || rc.destBuffer == nullptr)
        return;

    // Done once per call, before the first chunk, so the whole block runs with the same automation
    // values.
    sendChangedValuesToProcessor();
    playHead->update (rc, getSampleRate());

    const auto capacity = processBuffer.getNumSamples();

    // A block longer than the prepared size is run in pieces. With a capacity of 512, 1200 samples
    // become 512, 512 and 176.
    for (int done = 0; done < rc.bufferNumSamples; done += capacity)
    {
        // Refers to the graph's own samples, so what process writes into it lands directly in
        // destBuffer.
        auto view = juce::AudioBuffer<float> (rc.destBuffer->getArrayOfWritePointers(), rc.destBuffer->getNumChannels(),
                                              rc.bufferStartSample + done, std::min (capacity, rc.bufferNumSamples - done));
        process (view, done, rc);
    }
}

void ExternalPlugin::sendChangedValuesToProcessor() noexcept
{
    const auto& params = instance->getParameters();

    for (size_t i = 0; i < parametersByIndex.size(); ++i)
    {
        const auto value = parametersByIndex[i]->getCurrentValue();

        // Exact comparison is right here, as both sides are copies of the same float. Relaxed
        // order is enough because no other data depends on this value.
        if (value != lastSentValues[i].load (std::memory_order_relaxed))
        {
            params.getUnchecked (static_cast<int> (i))->setValue (value);
            lastSentValues[i].store (value, std::memory_order_relaxed);
        }
    }
}

// Copies the graph's channels into processBuffer, runs the processor there and copies the result
// back. blockOffset is where dest starts within the whole block and is needed to place the MIDI.
void ExternalPlugin::process (juce::AudioBuffer<float>& dest, int blockOffset, const PluginRenderContext& rc) noexcept
{
    const auto num = dest.getNumSamples();
    const auto channels = dest.getNumChannels();
    const auto& b = *buses;

    // The buffer still holds the previous output. Clearing it gives silence to inputs that are not
    // fed below, such as a key when the graph has fewer than four channels.
    for (int c = 0; c < processBuffer.getNumChannels(); ++c)
        processBuffer.clear (c, 0, num);

    const auto* left = dest.getReadPointer (0);
    // A mono chain uses its one channel for both sides, so the code below needs no separate case
    // for it.
    const auto* right = channels > 1 ? dest.getReadPointer (1) : left;

    if (b.mainIn >= 2)
    {
        processBuffer.copyFrom (b.mainInChannel[0], 0, left, num);
        processBuffer.copyFrom (b.mainInChannel[1], 0, right, num);
    }
    else if (b.mainIn == 1)
    {
        // The mean of both sides: 0.8 and 0.4 give 0.4 + 0.2 = 0.6. For a mono chain both halves
        // are the same signal, so its level is unchanged.
        processBuffer.copyFrom (b.mainInChannel[0], 0, left, num, 0.5f);
        processBuffer.addFrom (b.mainInChannel[0], 0, right, num, 0.5f);
    }

    if (channels >= 4 && b.sideIn >= 2)
    {
        processBuffer.copyFrom (b.sideInChannel[0], 0, dest, 2, 0, num);
        processBuffer.copyFrom (b.sideInChannel[1], 0, dest, 3, 0, num);
    }
    else if (channels >= 4 && b.sideIn == 1)
    {
        processBuffer.copyFrom (b.sideInChannel[0], 0, dest.getReadPointer (2), num, 0.5f);
        processBuffer.addFrom (b.sideInChannel[0], 0, dest.getReadPointer (3), num, 0.5f);
    }

    midiBuffer.clear();

    // The exchange makes one request act once, in the first chunk that sees it. The note-offs are
    // added before the block's own events, so a note that starts at sample 0 comes after them and
    // still sounds.
    if (panicRequested.exchange (false))
        for (int channel = 1; channel <= 16; ++channel)
            midiBuffer.addEvent (juce::MidiMessage::allNotesOff (channel), 0);

    if (rc.bufferForMidiMessages != nullptr)
    {
        const auto rate = getSampleRate();

        for (const auto& m : *rc.bufferForMidiMessages)
        {
            // Time stamps are seconds from the start of the whole block. At 48000 Hz, 0.0125 s is
            // sample 600; in a chunk that starts at 512 this becomes 88, while the first chunk
            // skips it as past its end.
            const auto sample = static_cast<int> (std::floor (m.getTimeStamp() * rate)) - blockOffset;

            if (sample >= 0 && sample < num)
                midiBuffer.addEvent (m, sample);
        }
    }

    auto* processor = activeInstance.load (std::memory_order_relaxed);
    // Limits the processor to this chunk's samples, since processBuffer is as long as the largest
    // one.
    auto block = juce::AudioBuffer<float> (processBuffer.getArrayOfWritePointers(), processBuffer.getNumChannels(), num);
    processor->processBlock (block, midiBuffer);

    // A processor without a main output leaves dest as it was, so the audio passes through. Graph
    // channels from 2 up are not written in any case.
    if (b.mainOut >= 2)
    {
        if (channels >= 2)
        {
            dest.copyFrom (0, 0, block, b.mainOutChannel[0], 0, num);
            dest.copyFrom (1, 0, block, b.mainOutChannel[1], 0, num);
        }
        else
        {
            dest.copyFrom (0, 0, block.getReadPointer (b.mainOutChannel[0]), num, 0.5f);
            dest.addFrom (0, 0, block.getReadPointer (b.mainOutChannel[1]), num, 0.5f);
        }
    }
    else if (b.mainOut == 1)
    {
        dest.copyFrom (0, 0, block, b.mainOutChannel[0], 0, num);

        if (channels >= 2)
            dest.copyFrom (1, 0, block, b.mainOutChannel[0], 0, num);
    }
}

//==============================================================================
void ExternalPlugin::getChannelNames (juce::StringArray* ins, juce::StringArray* outs)
{
    // Until the buses are known, the description's input count stands in, so the names can change
    // once an asynchronous processor arrives.
    const auto inputs = buses != nullptr ? buses->totalIn : desc.numInputChannels;
    const auto takesKey = buses != nullptr ? buses->sideIn > 0 : inputs > 2;

    if (ins != nullptr && inputs > 0)
    {
        getLeftRightChannelNames (ins);

        if (takesKey)
        {
            // Both key names are given even for a mono side-chain, because process takes the key
            // from two graph channels and mixes them.
            ins->add (TRANS ("Key Left"));
            ins->add (TRANS ("Key Right"));
        }
    }

    getLeftRightChannelNames (outs);
}

bool ExternalPlugin::takesAudioInput()
{
    return (buses != nullptr ? buses->totalIn : desc.numInputChannels) > 0;
}

bool ExternalPlugin::takesMidiInput()
{
    return instance != nullptr ? instance->acceptsMidi() : desc.isInstrument;
}

double ExternalPlugin::getTailLength() const
{
    return instance != nullptr ? instance->getTailLengthSeconds() : 0.0;
}

double ExternalPlugin::getLatencySeconds()
{
    // The rate is zero until the graph sets one, and the creation rate avoids dividing by it: 441
    // samples at 44100 Hz give 0.01 s.
    const auto rate = getSampleRate() > 0.0 ? getSampleRate() : creationSampleRate;
    return latencySamples.load() / rate;
}

juce::String ExternalPlugin::getName() const
{
    return desc.name.isNotEmpty() ? desc.name : state[IDs::name].toString();
}

juce::String ExternalPlugin::getVendor()
{
    return desc.manufacturerName;
}

std::optional<juce::String> ExternalPlugin::getNameForMidiNoteNumber (int note, int midiChannel) const
{
    // A processor that implements NoteNameSource is asked first, and its answer is final even when
    // it has no name. Only this route uses the MIDI channel.
    if (auto* source = dynamic_cast<NoteNameSource*> (instance.get()))
        return source->getNameForMidiNoteNumber (note, midiChannel);

    if (instance != nullptr && desc.pluginFormatName == "VST3")
        return vst3PitchName (*instance, note);

    return std::nullopt;
}

std::optional<juce::String> ExternalPlugin::vst3PitchName (juce::AudioPluginInstance& processor, int note)
{
    // VST3 names notes per program of the root unit's program list. JUCE hands a host only
    // the plug-in's component, so this reaches a plug-in whose component also answers for
    // its units; LV2 has no note names.
    struct ComponentOf final : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    // A processor that is not VST3 never calls visitVST3Client, so component stays null and there
    // is no name.
    processor.getExtensions (visitor);

    if (visitor.component == nullptr)
        return std::nullopt;

    Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units (visitor.component);
    if (units == nullptr)
        return std::nullopt;

    for (Steinberg::int32 i = 0; i < units->getUnitCount(); ++i)
    {
        Steinberg::Vst::UnitInfo unit {};
        // Only the root unit is used; others, and those that cannot be read, are passed over.
        if (units->getUnitInfo (i, unit) != Steinberg::kResultOk || unit.id != Steinberg::Vst::kRootUnitId)
            continue;

        if (unit.programListId == Steinberg::Vst::kNoProgramListId)
            return std::nullopt;

        Steinberg::Vst::String128 name {};
        // The current program can be reported as negative, which is no valid index into the list,
        // so it is raised to 0.
        const auto program = std::max (0, processor.getCurrentProgram());
        if (units->getProgramPitchName (unit.programListId, program, static_cast<Steinberg::int16> (note), name) != Steinberg::kResultTrue)
            return std::nullopt;

        // The plug-in filled this array, and the conversion reads up to a zero, so the last of the
        // 128 characters is forced to be one.
        name[127] = 0;
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)));
    }

    return std::nullopt;
}

//==============================================================================
void ExternalPlugin::flushPluginStateToValueTree()
{
    // Without a processor the saved state stays in the tree, so a session opened while the plug-in
    // is missing keeps its settings.
    if (instance == nullptr)
        return;

    runSilentBlockWhileIdle();

    juce::MemoryBlock bytes;
    instance->getStateInformation (bytes);
    state.setProperty (IDs::state, juce::Base64::toBase64 (bytes.getData(), bytes.getSize()), nullptr);
}

void ExternalPlugin::restorePluginStateFromValueTree (const juce::ValueTree& tree)
{
    const auto saved = tree[IDs::state].toString();

    if (saved.isEmpty())
        return;

    // Stored even when there is no processor yet: adoptProcessor reads it from here when one
    // arrives.
    state.setProperty (IDs::state, saved, nullptr);

    if (instance != nullptr)
        restoreProcessorState (saved);
}

//==============================================================================
void ExternalPlugin::parameterValueSet (AutomatableParameter& parameter, float newValue)
{
    // The flag is set while a value from the processor is being applied; sending it back would
    // echo the processor's own change.
    if (applyingProcessorChange || instance == nullptr)
        return;

    const auto found = std::find (parametersByIndex.begin(), parametersByIndex.end(), &parameter);

    // A parameter that did not come from the processor has no entry and nothing to send.
    if (found == parametersByIndex.end())
        return;

    const auto index = static_cast<size_t> (std::distance (parametersByIndex.begin(), found));

    if (auto* p = instance->getParameters()[static_cast<int> (index)])
    {
        p->setValue (newValue);
        // Marks the value as delivered, so the next block does not send it again.
        lastSentValues[index].store (newValue);
    }
}

// Called from any thread, so it only queues the change or records that it was lost. The flag asks
// the next drain for a full re-read; the counter just keeps the total.
void ExternalPlugin::queueProcessorChange (const ParameterChange& change)
{
    if (! processorChanges.push (change))
    {
        processorChangesOverflowed.store (true);
        droppedChanges.fetch_add (1);
    }
}

void ExternalPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    queueProcessorChange ({ index, newValue, ParameterChange::value });
}

void ExternalPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    // The 0.0f is a filler: the drain does not read newValue for gestures.
    queueProcessorChange ({ index, 0.0f, ParameterChange::gestureBegin });
}

void ExternalPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueProcessorChange ({ index, 0.0f, ParameterChange::gestureEnd });
}

// Only a latency change is taken over; the other details are ignored.
void ExternalPlugin::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    // Any thread: an LV2 processor reports from its run on the audio thread.
    if (details.latencyChanged && processor != nullptr)
        latencySamples.store (processor->getLatencySamples());
}

void ExternalPlugin::dispatchPendingParameterChanges()
{
    if (instance == nullptr)
        return;

    const auto apply = [this] (size_t index, float value)
    {
        auto& parameter = *parametersByIndex[index];

        // A value the parameter already holds is the processor repeating what it was told.
        if (parameter.getCurrentValue() == value)
            return;

        // Without this, setting the parameter would come back through parameterValueSet and write
        // the value into the processor again.
        const juce::ScopedValueSetter<bool> svs (applyingProcessorChange, true);
        parameter.setParameter (value, juce::sendNotification);
        lastSentValues[index].store (value);
    };

    processorChanges.popAll ([this, &apply] (const ParameterChange& change)
    {
        // Rejects a negative index or one past the last parameter before it is used to index the
        // vector.
        if (! juce::isPositiveAndBelow (change.index, static_cast<int> (parametersByIndex.size())))
            return;

        const auto index = static_cast<size_t> (change.index);

        switch (change.kind)
        {
            case ParameterChange::value:        apply (index, change.newValue); break;
            case ParameterChange::gestureBegin: parametersByIndex[index]->parameterChangeGestureBegin(); break;
            case ParameterChange::gestureEnd:   parametersByIndex[index]->parameterChangeGestureEnd(); break;
        }
    });

    // Done after the queue is drained, so that older queued values cannot overwrite the fresh ones
    // read here.
    if (processorChangesOverflowed.exchange (false))
        for (size_t i = 0; i < parametersByIndex.size(); ++i)
            if (auto* p = instance->getParameters()[static_cast<int> (i)])
                apply (i, p->getValue());
}
} // namespace audioengine
