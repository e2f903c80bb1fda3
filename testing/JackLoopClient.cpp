/*
 * Copies each cycle's input buffer straight to the output buffer inside the JACK process callback.
 * Both ports and the callback are in place before activation, because process() uses the ports
 * without checking them.
 */
#include "testing/JackLoopClient.h"

#include <jack/jack.h>

#include <algorithm>

namespace quillmoor::testing
{
JackLoopClient::JackLoopClient (const juce::String& clientName)
{
    jack_status_t status {};
    auto* c = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &status);
    if (c == nullptr)
        return;

    input = jack_port_register (c, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    output = jack_port_register (c, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (c, &JackLoopClient::process, this);
    // Closing the client also gives up whichever port was registered; client stays null, so
    // isOpen() is false and the destructor does nothing.
    if (input == nullptr || output == nullptr || jack_activate (c) != 0)
    {
        jack_client_close (c);
        return;
    }

    client = c;
}

JackLoopClient::~JackLoopClient()
{
    if (auto* c = static_cast<jack_client_t*> (client))
    {
        jack_deactivate (c);
        jack_client_close (c);
    }
}

int JackLoopClient::process (unsigned int frames, void* self)
{
    auto& me = *static_cast<JackLoopClient*> (self);
    // Port buffers are fetched anew each cycle, as JACK does not promise the same address next
    // time.
    const auto* in = static_cast<const float*> (jack_port_get_buffer (static_cast<jack_port_t*> (me.input), frames));
    auto* out = static_cast<float*> (jack_port_get_buffer (static_cast<jack_port_t*> (me.output), frames));
    std::copy_n (in, frames, out);
    return 0;
}
} // namespace quillmoor::testing
