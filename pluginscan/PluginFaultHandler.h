#pragma once

#include "pluginscan/PluginFaultRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The running side of crash attribution: the fatal-signal handler that writes the fault
    record, and the live module map that says which code belongs to which plug-in.

    Order at start-up: every reader of the previous run (readPreviousRun) first, then
    `install`, which truncates the record and rewrites the map. Nothing may install a
    handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT after `install`: this handler
    passes each signal on to the action it found, but a later one would not call it. */
namespace quillmoor::pluginfault
{
/** One code image loaded in this process and its executable segments. */
struct LoadedModule
{
    juce::String path;
    std::vector<AddressRange> ranges;
    bool isMain = false;   ///< the program's own executable
};

/** Once per process (later calls do nothing): creates `folder`, records the program's own
    code ranges, opens and truncates the fault record, writes the module map and installs
    the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. When the record cannot be
    opened nothing is installed. Message thread. */
void install (const juce::File& folder);

/** True once `install` has completed in this process. */
bool isInstalled();

/** After an external plug-in instance was created: records the code ranges of the images
    that belong to it (by bundle path, or for an LV2 URI by the bundle whose manifest
    names it) and rewrites the module map. Does nothing before `install`, or when none of
    its images can be found. Any thread. */
void noteExternalPluginLoaded (const juce::String& identifier, const juce::String& key, const juce::String& name);

/** The same for a plug-in description: its fileOrIdentifier, identifier string and name. */
void noteExternalPluginLoaded (const juce::PluginDescription& description);

//==============================================================================
// The pieces, for tests.

/** The code images of this process in the loader's order, each with its executable ranges. */
std::vector<LoadedModule> loadedModules();

/** The ranges of the images among `modules` that belong to the plug-in `identifier`. */
std::vector<AddressRange> rangesOfPlugin (const juce::String& identifier, const std::vector<LoadedModule>& modules);

/** The IRIs an LV2 manifest (Turtle) names, written as <iri> or as prefixed names. */
juce::StringArray irisNamedInManifest (const juce::String& turtle);
} // namespace quillmoor::pluginfault
