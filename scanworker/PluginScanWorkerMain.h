#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
/** Quillmoor Plugin Scanner: the second program, started by Quillmoor Pro either as the
    out-of-process plug-in scan worker ("--PluginScan:fd<N>", see
    audioengine::PluginScanHelpers::PluginScanChildProcess) or as the one-shot parameter
    probe ("--quillmoor-au-parameter-probe <request> <response>", AuParameterProbe). It has
    no window, settings or files of its own and needs no display. It ends with status 0
    whenever it ends by itself: at once when its command line is not usable, when the probe
    has answered, or when the scanning program goes away. */
class QuillmoorPluginScanWorkerApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Quillmoor Plugin Scanner"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override {}
};
} // namespace quillmoor
