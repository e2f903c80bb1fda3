// qm_pluginfault_victim: a process that installs the plug-in fault handler and then dies
// in a chosen way, so that tests can read what it left behind.
//
//   qm_pluginfault_victim <data folder> plugin <Crash.vst3 bundle>
//   qm_pluginfault_victim <data folder> lv2 <bundle.lv2> <plug-in URI>
//   qm_pluginfault_victim <data folder> lv2-two <URI> <binary> <URI> <binary> [first-noted <n>]
//   qm_pluginfault_victim <data folder> chain <Crash.vst3 bundle>
//   qm_pluginfault_victim <data folder> ours | abort | wait
//   qm_pluginfault_victim <data folder> host VST3 <bundle>
//   qm_pluginfault_victim <data folder> host LV2 <folder of bundles> <plug-in URI>
//
// "lv2-two" loads two real LV2 binaries, notes both URIs (the second one first with
// "first-noted 2") and runs the first plug-in on a null handle, so that it crashes inside
// its own code.
// "plugin" loads the Crash module, notes it as a loaded plug-in, prints /proc/self/maps
// and calls its factory. "chain" first installs the framework's crash handler with a
// callback that writes one byte to "<data folder>/crash-callback-ran" and kills the
// process. "wait" prints its pid and waits for a signal. "host" plays the plug-in as the
// program does (an Edit, the engine's external plug-in) with its "Crash" parameter (the
// fourth) switched on, and renders.
#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "audioengine/render/EditRenderer.h"
#include "pluginscan/PluginFaultHandler.h"

#include <lv2/core/lv2.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace
{
int callbackMarkerFd = -1;

void frameworkCrashCallback (void*)
{
    if (callbackMarkerFd >= 0)
        [[maybe_unused]] auto written = ::write (callbackMarkerFd, "1", 1);

    ::kill (::getpid(), SIGKILL);
}

void printOwnMaps()
{
    std::cout << juce::File ("/proc/self/maps").loadFileAsString() << "end-of-maps" << std::endl;
}

int usage()
{
    std::cerr << "usage: qm_pluginfault_victim <data folder> plugin|lv2|lv2-two|chain|ours|abort|wait|host [format] [bundle [uri]]" << std::endl;
    return 2;
}

int hostAndRender (const juce::String& format, const juce::String& location, const juce::String& uri)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Victim"), nullptr, nullptr);
    auto& manager = engine.getPluginManager();
    const auto file = format == "LV2" ? uri : location;

    if (format == "LV2")
        manager.refreshLV2Folders (juce::FileSearchPath (location));

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* f : manager.getFormatManager().getFormats())
        if (f->getName() == format)
            f->findAllTypesForFile (found, file);

    if (found.isEmpty())
    {
        std::cerr << "no plug-in in " << file << std::endl;
        return 3;
    }

    auto edit = audioengine::createEmptyEdit (engine, {});
    auto* track = edit->insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (*edit), nullptr).get();
    auto plugin = edit->getPluginCache().createNewPlugin (audioengine::ExternalPlugin::create (engine, *found.getFirst()));
    auto* external = dynamic_cast<audioengine::ExternalPlugin*> (plugin.get());

    if (external == nullptr || external->getAudioPluginInstance() == nullptr)
    {
        std::cerr << "cannot host " << file << std::endl;
        return 4;
    }

    track->pluginList.insertPlugin (plugin, 0, nullptr);
    quillmoor::pluginfault::noteExternalPluginLoaded (*found.getFirst());
    for (auto* parameter : external->getAutomatableParameters())
        if (parameter->getParameterName() == "Crash")
            parameter->setParameter (1.0f, juce::sendNotification);

    audioengine::Renderer::Parameters params (*edit);
    params.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (0.5) };
    params.checkNodesForAudio = false;
    audioengine::EditRenderer::renderNow (params);
    return 0;
}
} // namespace

extern "C" __attribute__ ((noinline, visibility ("default"))) void quillmoorVictimCallPluginFactory (void* module)
{
    using Factory = void* (*)();
    auto factory = reinterpret_cast<Factory> (::dlsym (module, "GetPluginFactory"));

    if (factory != nullptr)
        factory();

    asm volatile ("" ::: "memory");   // keeps this frame from becoming a tail call
}

/** Loads an LV2 binary and finds the descriptor of `uri` in it; exits when either fails. */
const LV2_Descriptor* loadLv2Descriptor (const char* binary, const juce::String& uri)
{
    auto* module = ::dlopen (binary, RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        std::cerr << "cannot load " << binary << ": " << ::dlerror() << std::endl;
        std::exit (3);
    }

    auto descriptorAt = reinterpret_cast<LV2_Descriptor_Function> (::dlsym (module, "lv2_descriptor"));

    for (std::uint32_t i = 0; descriptorAt != nullptr; ++i)
    {
        const auto* descriptor = descriptorAt (i);

        if (descriptor == nullptr)
            break;

        if (uri == descriptor->URI)
            return descriptor;
    }

    std::cerr << binary << " has no plug-in " << uri << std::endl;
    std::exit (3);
}

int runTwoLv2Plugins (char** argv, int argc)
{
    const juce::String uris[] = { argv[3], argv[5] };
    const auto* crashing = loadLv2Descriptor (argv[4], uris[0]);
    loadLv2Descriptor (argv[6], uris[1]);

    const auto secondFirst = argc >= 9 && juce::String (argv[7]) == "first-noted" && juce::String (argv[8]) == "2";

    for (const auto& uri : secondFirst ? std::array { uris[1], uris[0] } : std::array { uris[0], uris[1] })
        quillmoor::pluginfault::noteExternalPluginLoaded (uri, "LV2-" + uri, uri.fromLastOccurrenceOf ("/", false, false));

    printOwnMaps();
    crashing->run (nullptr, 64);
    return 0;
}

extern "C" __attribute__ ((noinline, visibility ("default"))) void quillmoorVictimCrashInOwnCode()
{
    static int* volatile nowhere = nullptr;
    *nowhere = 7;
}

int main (int argc, char** argv)
{
    if (argc < 3)
        return usage();

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const juce::String mode (argv[2]);

    if (mode == "chain")
    {
        callbackMarkerFd = ::open (folder.getChildFile ("crash-callback-ran").getFullPathName().toRawUTF8(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        juce::SystemStats::setApplicationCrashHandler (frameworkCrashCallback);
    }

    quillmoor::pluginfault::install (folder);

    if (mode == "ours")
        quillmoorVictimCrashInOwnCode();

    if (mode == "abort")
        std::abort();

    if (mode == "wait")
    {
        std::cout << ::getpid() << std::endl;

        for (;;)
            ::pause();
    }

    if (mode == "lv2-two")
        return argc >= 7 ? runTwoLv2Plugins (argv, argc) : usage();

    if (argc < 4)
        return usage();

    if (mode == "host")
        return argc < 5 ? usage() : hostAndRender (argv[3], juce::String::fromUTF8 (argv[4]), argc > 5 ? juce::String::fromUTF8 (argv[5]) : juce::String());

    const juce::File bundle (juce::String::fromUTF8 (argv[3]));
    const auto isLv2 = mode == "lv2";

    if (! isLv2 && mode != "plugin" && mode != "chain")
        return usage();

    if (isLv2 && argc < 5)
        return usage();

    const auto binary = isLv2 ? bundle.getChildFile ("Crash.so") : bundle.getChildFile ("Contents/x86_64-linux/Crash.so");
    auto* module = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        std::cerr << "cannot load " << binary.getFullPathName() << ": " << ::dlerror() << std::endl;
        return 3;
    }

    const auto identifier = isLv2 ? juce::String::fromUTF8 (argv[4]) : bundle.getFullPathName();
    quillmoor::pluginfault::noteExternalPluginLoaded (identifier, (isLv2 ? "LV2-Crash-" : "VST3-Crash-") + identifier, "Crash");

    printOwnMaps();
    quillmoorVictimCallPluginFactory (module);
    return 0;
}
