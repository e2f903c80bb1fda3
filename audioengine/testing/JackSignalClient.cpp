/*
 * Plays generated audio through a JACK client's output ports. The constructor opens the client,
 * registers its ports and activates it; from then on JACK calls process in its own thread, which
 * hands each port's buffer to the generator. The client pointer is set only when all of that
 * succeeded, so it also tells whether the object is open.
 */
#include "audioengine/testing/JackSignalClient.h"

#include <jack/jack.h>

#include <cerrno>

namespace audioengine::testing
{
JackSignalClient::JackSignalClient (const juce::String& clientName, int numPorts, Generator g) : generator (std::move (g))
{
    jack_status_t status {};
    // Fails rather than starting a server when none runs.
    auto* c = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &status);

    if (c == nullptr)
        return;

    for (int i = 0; i < numPorts; ++i)
        ports.add (jack_port_register (c, ("out_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

    // Ports and callback must be in place before activation, since process may run at once and
    // walks the ports without a lock.
    jack_set_process_callback (c, &JackSignalClient::process, this);

    if (ports.contains (nullptr) || jack_activate (c) != 0)
    {
        jack_client_close (c);
        return;
    }

    client = c;
}

JackSignalClient::~JackSignalClient()
{
    if (auto* c = static_cast<jack_client_t*> (client))
    {
        // Stops the callbacks before the generator and ports they use are destroyed.
        jack_deactivate (c);
        jack_client_close (c);
    }
}

int JackSignalClient::process (unsigned int frames, void* self)
{
    auto& me = *static_cast<JackSignalClient*> (self);
    const auto first = me.framesPlayed.load();

    for (int i = 0; i < me.ports.size(); ++i)
        me.generator (i, first, static_cast<float*> (jack_port_get_buffer (static_cast<jack_port_t*> (me.ports[i]), frames)), (int) frames);

    // Advanced after the loop, so every port of a block gets the same first frame: 0, 512, 1024
    // with blocks of 512.
    me.framesPlayed = first + frames;
    return 0;
}

juce::String JackSignalClient::getPortName (int port) const
{
    return juce::isPositiveAndBelow (port, ports.size()) ? juce::String (jack_port_name (static_cast<jack_port_t*> (ports[port]))) : juce::String();
}

bool JackSignalClient::connect (const juce::String& source, const juce::String& destination)
{
    const auto result = client != nullptr ? jack_connect (static_cast<jack_client_t*> (client), source.toRawUTF8(), destination.toRawUTF8()) : -1;
    // EEXIST means the two ports were already connected, which is the state asked for.
    return result == 0 || result == EEXIST;
}

bool JackSignalClient::disconnect (const juce::String& source, const juce::String& destination)
{
    return client != nullptr && jack_disconnect (static_cast<jack_client_t*> (client), source.toRawUTF8(), destination.toRawUTF8()) == 0;
}

juce::StringArray JackSignalClient::findPorts (const juce::String& pattern) const
{
    juce::StringArray names;

    if (client == nullptr)
        return names;

    // JACK returns a null-terminated array, or null when nothing matches; the names are copied
    // before the array is freed.
    if (auto** found = jack_get_ports (static_cast<jack_client_t*> (client), pattern.toRawUTF8(), nullptr, 0))
    {
        for (auto** p = found; *p != nullptr; ++p)
            names.add (*p);

        jack_free (found);
    }

    return names;
}
} // namespace audioengine::testing
