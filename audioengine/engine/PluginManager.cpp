/*
 * Turns plug-in state into plug-in objects and manages external instances from creation to
 * release. Type strings select a factory from a small registry, while external instances come from
 * a hook or from formats that are built on first use. An asynchronous creation carries a shared
 * alive flag, so its answer can arrive after the manager is gone. Scanning is delegated to a
 * scanner owned by the known plug-in list; the calls that steer it work only once initialise() has
 * installed it.
 */
#include "audioengine/engine/PluginManager.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/LevelMeterPlugin.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "audioengine/plugins/ModulePinning.h"
#include "audioengine/scanning/CustomScanner.h"
#include "audioengine/scanning/PluginScanChildProcess.h"

namespace audioengine
{
PluginManager::PluginManager (Engine& e) : engine (e) {}

PluginManager::~PluginManager()
{
    // Pending asynchronous creations hold copies of this token. Clearing it first makes a late
    // answer drop its instance instead of calling back into objects that may be gone.
    aliveToken->store (false);

    // The list owns the scanner; its worker must not outlive the engine.
    finishOutOfProcessScan();
}

void PluginManager::initialise()
{
    // The Engine runs this from its constructor and again from its own initialise(). A second pass
    // would replace factories the program has registered under the same type strings, and would
    // install another scanner.
    if (initialised)
        return;

    initialised = true;
    createBuiltInType<VolumeAndPanPlugin>();
    createBuiltInType<LevelMeterPlugin>();
    createBuiltInType<AuxSendPlugin>();
    createBuiltInType<AuxReturnPlugin>();
    createBuiltInType<ExternalPlugin>();

    auto scanner = std::make_unique<PluginScanHelpers::CustomScanner> (
        [this] { return engine.getEngineBehaviour().getPluginScanWorkerExecutable(); },
        [this] { return usesSeparateProcessForScanning(); },
        lastScanOutcome);

    // The raw pointer must be taken before the move below empties `scanner`. It stays valid while
    // the list keeps this scanner, which covers the destructor's body, since members are destroyed
    // after it.
    customScanner = scanner.get();
    abortCurrentScan = [this] { customScanner->coordinator.abort(); };
    knownPluginList.setCustomScanner (std::move (scanner));
}

void PluginManager::registerBuiltInType (std::unique_ptr<BuiltInType> type)
{
    jassert (type != nullptr && type->type.isNotEmpty());

    // A replacement takes the old entry's slot, so type strings stay unique and
    // getRegisteredTypes() keeps its order. Pointers from findType() to the replaced factory
    // become invalid.
    for (auto& existing : types)
    {
        if (existing->type == type->type)
        {
            existing = std::move (type);
            return;
        }
    }

    types.push_back (std::move (type));
}

PluginManager::BuiltInType* PluginManager::findType (const juce::String& type) const
{
    for (auto& t : types)
        if (t->type == type)   // case-sensitive on purpose: "Volume" is not "volume"
            return t.get();

    return nullptr;
}

juce::StringArray PluginManager::getRegisteredTypes() const
{
    juce::StringArray result;
    for (auto& t : types)
        result.add (t->type);
    return result;
}

bool PluginManager::isReservedType (const juce::String& type)
{
    // The comparison is case-sensitive, as in findType(): "rack" is reserved, whereas "Rack" goes
    // on to the registry.
    static const juce::StringArray reserved { "freezePoint", "insert", "rack", "vca", "ReWire", "text" };
    return reserved.contains (type);
}

Plugin::Ptr PluginManager::createPlugin (Edit& edit, const juce::ValueTree& state, bool isNew)
{
    auto type = state[IDs::type].toString();

    // Checked before the registry, so even a factory registered under a reserved string is not
    // reached from here.
    if (isReservedType (type))
        return {};

    if (auto* t = findType (type))
        return t->create (PluginCreationInfo { edit, state, isNew });

    return {};
}

//==============================================================================
juce::AudioPluginFormatManager& PluginManager::getFormatManager()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! formatsAdded)
    {
        // Set before the folders are handed over below, because refreshLV2Folders() returns early
        // while the flag is false and the LV2 format would miss them.
        formatsAdded = true;
        pluginFormatManager.addFormat (new juce::VST3PluginFormat());
        pluginFormatManager.addFormat (new juce::LV2PluginFormat());

        if (lv2Folders.getNumPaths() > 0)
            refreshLV2Folders (lv2Folders);
    }

    return pluginFormatManager;
}

juce::AudioPluginFormat* PluginManager::findLV2Format()
{
    for (auto* format : pluginFormatManager.getFormats())
        if (format->getName() == "LV2")
            return format;

    return nullptr;
}

void PluginManager::refreshLV2Folders (const juce::FileSearchPath& folders)
{
    // Remembered even when no format exists yet: getFormatManager() passes the list on once it has
    // built the formats.
    lv2Folders = folders;

    if (! formatsAdded)
        return;

    // The search is made for its effect on the format, which loads the bundles it finds; the
    // returned identifiers are not used.
    if (auto* format = findLV2Format(); format != nullptr && folders.getNumPaths() > 0)
        format->searchPathsForPlugins (folders, true, true);
}

void PluginManager::loadMissingLV2Plugins (const juce::StringArray& uris)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // A format built later reads everything installed by then.
    auto* format = formatsAdded ? findLV2Format() : nullptr;

    if (format == nullptr)
        return;

    juce::PluginDescription description;
    description.pluginFormatName = format->getName();

    for (const auto& uri : uris)
    {
        description.fileOrIdentifier = uri;

        // One missing URI is enough to search again, and that search covers every folder, so the
        // rest need no check. With three URIs and the second missing, two are checked, one search
        // runs and the third is never looked at.
        if (! format->doesPluginStillExist (description))
        {
            auto folders = format->getDefaultLocationsToSearch();

            for (int i = 0; i < lv2Folders.getNumPaths(); ++i)
                folders.add (lv2Folders[i]);

            format->searchPathsForPlugins (folders, true, true);
            return;
        }
    }
}

std::unique_ptr<juce::AudioPluginInstance> PluginManager::createInstance (const juce::PluginDescription& description, double sampleRate,
                                                                          int blockSize, juce::String& error)
{
    // A hook may fall back on createInstanceFromFormats(), but calling createInstance() from
    // inside it would enter the hook again without end.
    if (instanceCreationHook)
        return instanceCreationHook (description, sampleRate, blockSize, error);

    return createInstanceFromFormats (description, sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> PluginManager::createInstanceFromFormats (const juce::PluginDescription& description,
                                                                                     double sampleRate, int blockSize, juce::String& error)
{
    // Constructed before the format is asked and used after it has answered, as in
    // createInstanceAsync(). The pin call is made even when no instance came back, but is skipped
    // when plug-in code throws.
    const ModulePinning pinning;
    auto instance = getFormatManager().createPluginInstance (description, sampleRate, blockSize, error);
    pinning.pinNewModules (description.fileOrIdentifier.toStdString());
    return instance;
}

bool PluginManager::createsInstanceAsynchronously (const juce::PluginDescription& description)
{
    // The hook returns its instance directly, so there is nothing to wait for, whatever the format
    // requires.
    if (instanceCreationHook)
        return false;

    // The first format that matches both the name and the file decides. Asking also builds the
    // formats if this is their first use.
    for (auto* format : getFormatManager().getFormats())
        if (format->getName() == description.pluginFormatName && format->fileMightContainThisPluginType (description.fileOrIdentifier))
            return format->requiresUnblockedMessageThreadDuringCreation (description);

    return false;
}

void PluginManager::createInstanceAsync (const juce::PluginDescription& description, double sampleRate, int blockSize,
                                         std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)> done)
{
    // Owns everything the answer needs and holds no pointer to the manager, so a copy can wait in
    // the format or in the message queue after the manager's destruction.
    struct Landing
    {
        std::shared_ptr<std::atomic<bool>> managerAlive;
        std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)> done;

        void operator() (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& error) const
        {
            // With the manager gone nobody can take the instance: it goes here.
            if (managerAlive->load())
                done (std::move (created), error);
        }
    };

    getFormatManager().createPluginInstanceAsync (
        description, sampleRate, blockSize,
        [landing = Landing { aliveToken, std::move (done) }, pinning = std::make_shared<ModulePinning>(),
         bundle = description.fileOrIdentifier.toStdString()] (std::unique_ptr<juce::AudioPluginInstance> created, const juce::String& error)
        {
            // Runs on whichever thread the format answers from, before the instance is passed on.
            pinning->pinNewModules (bundle);

            if (juce::MessageManager::existsAndIsCurrentThread())
            {
                landing (std::move (created), error);
                return;
            }

            // A format may answer from a thread of its own; the result lands on the message thread.
            auto carried = std::make_shared<std::unique_ptr<juce::AudioPluginInstance>> (std::move (created));
            // callAsync() takes a std::function, whose captures must be copyable. A unique_ptr is
            // not, hence the shared holder, from which the instance is moved out when the message
            // runs.
            juce::MessageManager::callAsync ([landing, carried, error] { landing (std::move (*carried), error); });
        });
}

void PluginManager::releaseInstance (std::unique_ptr<juce::AudioPluginInstance> released)
{
    if (released == nullptr)
        return;

    // The callback takes over ownership and decides when the instance is deleted.
    if (releasedInstanceCallback)
    {
        releasedInstanceCallback (std::move (released));
        return;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr)
        return;   // `released` goes now: there is no later turn of a loop

    // Deleted on a later turn: the instance may be released from inside one of its own calls.
    std::shared_ptr<juce::AudioPluginInstance> later (std::move (released));
    // The capture does the work, not the body: the local reference ends with this function, and
    // the instance is deleted when the delivered message lets go of the last one.
    juce::MessageManager::callAsync ([later] { jassert (juce::MessageManager::existsAndIsCurrentThread()); });
}

//==============================================================================
bool PluginManager::usesSeparateProcessForScanning() const
{
    // A stored value comes back as text and is converted here: false is saved as "0", which reads
    // as false again. Without a stored value the answer is true.
    return static_cast<bool> (engine.getPropertyStorage().getProperty (SettingID::useSeparateProcessForScanning, true));
}

void PluginManager::setUsesSeparateProcessForScanning (bool separate)
{
    engine.getPropertyStorage().setProperty (SettingID::useSeparateProcessForScanning, separate);
}

bool PluginManager::startChildProcessPluginScan (const juce::String& commandLine)
{
    return PluginScanHelpers::PluginScanChildProcess::start (commandLine) != nullptr;
}

void PluginManager::setOutOfProcessScanReplyTimeoutMs (double ms)
{
    // Before initialise() there is no scanner and the value is dropped, not kept for later. The
    // same holds for setOutOfProcessScanTiming().
    if (customScanner != nullptr)
        customScanner->coordinator.setReplyTimeoutMs (ms);
}

void PluginManager::finishOutOfProcessScan()
{
    // Also called from the destructor, where the manager may never have been initialised.
    if (customScanner != nullptr)
        customScanner->coordinator.endWorker();
}

void PluginManager::setOutOfProcessScanTiming (const quillmoor::Clock& clock, int pollIntervalMs)
{
    if (customScanner != nullptr)
        customScanner->coordinator.setTiming (clock, pollIntervalMs);
}

int PluginManager::getNumScanWorkerLaunches() const
{
    // Without a scanner this and the two getters below report 0, the same as when nothing has been
    // launched or polled.
    return customScanner != nullptr ? customScanner->coordinator.getNumLaunches() : 0;
}

int PluginManager::getScanWorkerPid() const
{
    return customScanner != nullptr ? customScanner->coordinator.getWorkerPid() : 0;
}
int PluginManager::getNumScanPolls() const
{
    return customScanner != nullptr ? customScanner->coordinator.getNumPolls() : 0;
}
} // namespace audioengine
