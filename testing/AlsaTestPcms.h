#pragma once

// ALSA PCMs of the tests' own: the ALSA JACK plug-in's PCMs on a private JACK server,
// defined in the test home's .asoundrc. "qm_in" records the "qmsine" client's first port,
// "qm_out" plays into the "qmrec" client.
#include "audioengine/testing/PrivateJackServer.h"
#include "testing/TestSupport.h"

namespace quillmoor::testing
{
inline bool jackPcmPluginInstalled()
{
    return juce::File ("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so").existsAsFile();
}

/** Writes the test PCMs, and with `withDefault` a default PCM that does both. */
inline void writeTestPcms (bool withDefault)
{
    const juce::String defaultPcm = R"(
pcm.!default {
    type jack
    name "qm_default"
    playback_ports { 0 "qmrec:in_1" 1 "qmrec:in_2" }
    capture_ports { 0 "qmsine:out_1" 1 "qmsine:out_1" }
}
)";
    testHome().getChildFile (".asoundrc").replaceWithText ((withDefault ? defaultPcm : juce::String()) + R"(
pcm.qm_in {
    type jack
    name "qm_in"
    capture_ports { 0 "qmsine:out_1" 1 "qmsine:out_1" }
    hint { show on description "Quillmoor test input" }
}
pcm.qm_out {
    type jack
    name "qm_out"
    playback_ports { 0 "qmrec:in_1" 1 "qmrec:in_2" }
    hint { show on description "Quillmoor test output" }
}
)");
}

/** A private JACK server answering clients, with the test PCMs defined on it. */
struct TestPcmsOnJack
{
    audioengine::testing::PrivateJackServer server;
    const bool up = server.isUp();

    explicit TestPcmsOnJack (bool withDefault)
    {
        if (up)
            writeTestPcms (withDefault);
    }
};
} // namespace quillmoor::testing
