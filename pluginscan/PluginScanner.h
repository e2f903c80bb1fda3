#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Owns what the program knows about installed external plug-ins. For now it holds the
    fixed rules every part of the program applies alike: plug-ins the host refuses, which
    files are examined in the scan worker, and the program's own FX Designer found
    installed as a separate plug-in. All of them are pure and may run on any thread. */
class PluginScanner
{
public:
    /** True for plug-ins this host never scans, offers or creates: two listed Audio Unit
        identifiers and every Audio Unit of the manufacturer "ksWV", and every WaveShell
        bundle (VST3 by its versioned file name, VST by its name). Format names are exact. */
    static bool isRefusedByHost (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** True when the plug-in file is examined in the separate scan worker: files ending in
        ".vst3", ".dll", ".vst" or ".so", and every Audio Unit identifier. */
    static bool isScannedOutOfProcess (const juce::String& fileOrIdentifier);

    /** A VST3 file named "Quillmoor FX Designer" (any case): a stand-alone copy of the FX
        Designer the program carries built in. */
    static bool isStandaloneQuillmoorFxDesignerFile (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** A VST3 description of such a copy, by its name or its file. */
    static bool isStandaloneQuillmoorFxDesigner (const juce::PluginDescription& description);
};

namespace quillmoor::pluginscan
{
/** The shell name and version read from a WaveShell VST3 bundle's file name
    ("WaveShell1-VST3 14.12.vst3" is {"WaveShell1-VST3", 14, 12}). */
struct WaveShellVersion
{
    juce::String name;
    int major = -1;
    int minor = -1;

    bool isValid() const { return name.isNotEmpty() && major >= 0; }
};

/** The version of an absolute path to a WaveShell VST3 bundle; invalid for anything else. */
WaveShellVersion parseWaveShellVersion (const juce::String& path);

/** Bundles of one shell and one major version share this key ("waveshell1-vst3#14"). */
juce::String waveShellKey (const WaveShellVersion& version);

/** Keeps, per shell and major version, only the types of the newest bundle (the first met
    among equal versions). Call with the list's lock held. */
void pruneOlderWaveShellTypes (juce::KnownPluginList& list);

/** Removes stand-alone copies of the FX Designer. Call with the list's lock held. */
void pruneStandaloneQuillmoorFxDesigner (juce::KnownPluginList& list);
} // namespace quillmoor::pluginscan
