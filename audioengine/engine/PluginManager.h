#pragma once

#include "audioengine/model/Plugin.h"
#include "foundation/Clock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace audioengine
{
class Engine;

namespace PluginScanHelpers
{
    class CustomScanner;
}

/** The registry of plug-in types, the known external plug-ins, the plug-in formats and
    the creation and release of external plug-in instances.

    Everything here runs on the message thread unless stated. */
class PluginManager
{
public:
    explicit PluginManager (Engine&);
    ~PluginManager();

    /** Registers the engine's own types and "vst" (every external format), and installs the
        out-of-process scanner on `knownPluginList` (first call only). */
    void initialise();

    /** A factory for one plug-in type string. */
    struct BuiltInType
    {
        explicit BuiltInType (const juce::String& t) : type (t) {}
        virtual ~BuiltInType() = default;
        virtual Plugin::Ptr create (PluginCreationInfo) = 0;
        const juce::String type;
    };

    template <typename PluginType>
    struct BuiltInTypeBase : public BuiltInType
    {
        BuiltInTypeBase() : BuiltInType (PluginType::xmlTypeName) {}
        Plugin::Ptr create (PluginCreationInfo info) override { return new PluginType (info); }
    };

    /** Adds a type; a later registration of the same type string replaces it. */
    void registerBuiltInType (std::unique_ptr<BuiltInType>);

    template <typename PluginType>
    void createBuiltInType() { registerBuiltInType (std::make_unique<BuiltInTypeBase<PluginType>>()); }

    /** Type strings are case-sensitive. */
    bool isTypeRegistered (const juce::String& type) const { return findType (type) != nullptr; }
    juce::StringArray getRegisteredTypes() const;

    /** A plug-in for the state's "type", or null for an unknown type. Exceptions thrown by
        plug-in code while an external instance is created synchronously reach the caller. */
    Plugin::Ptr createPlugin (Edit&, const juce::ValueTree& state, bool isNew);

    /** Type strings reserved for unsupported kinds (never instantiated). */
    static bool isReservedType (const juce::String& type);

    /** Never saved by the engine: the program's plug-in scanner owns its cache file and
        guards the list with its own lock. */
    juce::KnownPluginList knownPluginList;

    /** The formats external plug-ins are created with: VST3, then LV2, added on the first
        call (building the LV2 format loads every bundle of its folders, and writes a
        temporary folder under TMPDIR). Tests may add formats of their own afterwards. */
    juce::AudioPluginFormatManager& getFormatManager();

    /** Empty until getFormatManager() fills it. */
    juce::AudioPluginFormatManager pluginFormatManager;

    /** The LV2 folders the engine's LV2 format searches besides its standard ones; a
        bundle added after the format was built is created only once its folder was handed
        over here (the plug-in scanner does so after construction and after every scan).
        Applied at once when the format exists, else when it is built. */
    void refreshLV2Folders (const juce::FileSearchPath& folders);

    /** After a scan: when the engine's LV2 format lacks one of `uris` (a bundle installed in
        a standard folder after the format was built, which handing folders over does not
        reach), the format reads its standard folders and the handed-over ones again. Costs
        nothing more while every URI is known. Message thread. */
    void loadMissingLV2Plugins (const juce::StringArray& uris);

    //==============================================================================
    // External instances

    /** Makes every external instance while set (sample rate, block size; an error text
        for a failure). Save the previous value and put it back when done; an empty hook
        means the formats create instances (createInstanceFromFormats). Also the tests'
        way to host processors of their own. */
    using InstanceCreationHook = std::function<std::unique_ptr<juce::AudioPluginInstance> (const juce::PluginDescription&,
                                                                                           double, int, juce::String&)>;
    InstanceCreationHook instanceCreationHook;

    /** Receives every external instance the engine lets go of (an ExternalPlugin being
        destroyed, an asynchronous creation that landed after its plug-in was gone). While
        empty, the engine deletes such instances itself on a later turn of the message loop.
        Save the previous value and put it back when done. */
    using ReleasedInstanceCallback = std::function<void (std::unique_ptr<juce::AudioPluginInstance>)>;
    ReleasedInstanceCallback releasedInstanceCallback;

    /** A new instance through the hook when it is set, else through the formats. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription&, double sampleRate,
                                                               int blockSize, juce::String& error);

    /** A new instance through the formats, synchronously. */
    std::unique_ptr<juce::AudioPluginInstance> createInstanceFromFormats (const juce::PluginDescription&, double sampleRate,
                                                                          int blockSize, juce::String& error);

    /** True when no hook is set and the description's format must create its instances
        with the message thread free (they then arrive through createInstanceAsync). */
    bool createsInstanceAsynchronously (const juce::PluginDescription&);

    /** Creates through the format and calls `done` on the message thread. When this
        manager is gone by then, the instance is deleted there. */
    void createInstanceAsync (const juce::PluginDescription&, double sampleRate, int blockSize,
                              std::function<void (std::unique_ptr<juce::AudioPluginInstance>, const juce::String&)> done);

    /** Hands an instance to the released-instance callback, or deletes it on a later
        turn of the message loop. Null is ignored. */
    void releaseInstance (std::unique_ptr<juce::AudioPluginInstance>);

    //==============================================================================
    // Out-of-process scanning

    /** Whether VST3 files are examined in the scan worker program. Kept in the engine's
        settings; on unless a setting says otherwise. */
    bool usesSeparateProcessForScanning() const;
    void setUsesSeparateProcessForScanning (bool);

    /** The process becomes a scan worker when the command line starts with "--PluginScan:"
        and names an inherited stream socket ("--PluginScan:fd3"): it then serves the
        coordinator on the message loop until the connection ends, and the caller returns
        to that loop. False, changing nothing, for any other command line. */
    static bool startChildProcessPluginScan (const juce::String& commandLine);

    /** What became of the last examination in the worker: 0 while it runs and after a
        success; on failure 4 cancelled, 5 interrupted (a sleep or a clock change while
        waiting), 3 the worker could not be started or answered nonsense, 1 no reply in time,
        2 the worker crashed twice. The scan thread sets 0 before each attempt. */
    std::atomic<int> lastScanOutcome { 0 };

    /** How long the coordinator waits for one file's reply (30000 ms unless set). */
    void setOutOfProcessScanReplyTimeoutMs (double);

    /** Makes the examination in progress give up at its next check (code 4). Set by the
        out-of-process scanner; the plug-in scanner calls it, at most once per scan, when a
        scan is stopped or cancelled. Message thread. */
    std::function<void()> abortCurrentScan;

    /** Ends the scan's worker, if one runs (no worker outlives its scan). Any thread. */
    void finishOutOfProcessScan();

    /** The coordinator's clock and poll interval; tests move a manual clock. The clock must
        outlive the manager. */
    void setOutOfProcessScanTiming (const quillmoor::Clock& clock, int pollIntervalMs);

    /** Worker processes started so far, the running one's pid (0 when none), and the
        polls of the waits so far (a test moves its clock by less than a jump per poll). */
    int getNumScanWorkerLaunches() const;
    int getScanWorkerPid() const;
    int getNumScanPolls() const;

private:
    Engine& engine;
    std::vector<std::unique_ptr<BuiltInType>> types;
    bool initialised = false;
    bool formatsAdded = false;
    juce::FileSearchPath lv2Folders;
    PluginScanHelpers::CustomScanner* customScanner = nullptr;   // owned by knownPluginList
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>> (true);

    BuiltInType* findType (const juce::String&) const;
    juce::AudioPluginFormat* findLV2Format();

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};
} // namespace audioengine
