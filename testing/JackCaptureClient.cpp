/*
 * Records JACK audio into buffers sized before the client opens, so the process callback never
 * allocates. The constructor registers ports and callbacks, then activates; from then on process()
 * appends each cycle to storage and advances recorded, which samples() reads to know how much is
 * filled. The client field is set only once every step has worked, so a failed start leaves
 * nothing for the destructor to close.
 */
#include "testing/JackCaptureClient.h"

#include <jack/jack.h>

#include <algorithm>

namespace quillmoor::testing
{
JackCaptureClient::JackCaptureClient (const juce::String& clientName, int numPorts, int capacityFrames)
    : storage (static_cast<size_t> (numPorts), std::vector<float> (static_cast<size_t> (capacityFrames)))
{
    jack_status_t status {};
    auto* c = jack_client_open (clientName.toRawUTF8(), JackNoStartServer, &status);
    if (c == nullptr)
        return;

    for (int i = 0; i < numPorts; ++i)
        ports.push_back (jack_port_register (c, ("in_" + juce::String (i + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));

    jack_set_process_callback (c, &JackCaptureClient::process, this);
    jack_set_xrun_callback (c, &JackCaptureClient::xrun, this);
    if (std::find (ports.begin(), ports.end(), nullptr) != ports.end() || jack_activate (c) != 0)
    {
        jack_client_close (c);
        return;
    }

    client = c;
}

JackCaptureClient::~JackCaptureClient()
{
    if (auto* c = static_cast<jack_client_t*> (client))
    {
        jack_deactivate (c);
        jack_client_close (c);
    }
}

juce::String JackCaptureClient::getPortName (int port) const
{
    auto* c = static_cast<jack_client_t*> (client);
    // Asks JACK for the client's name, since the server may have changed the requested one to keep
    // it unique.
    return c != nullptr ? juce::String (jack_get_client_name (c)) + ":in_" + juce::String (port + 1) : juce::String();
}

std::vector<float> JackCaptureClient::samples (int port) const
{
    const auto& all = storage[static_cast<size_t> (port)];
    return { all.begin(), all.begin() + recorded.load() };
}

int JackCaptureClient::xrun (void* self)
{
    ++static_cast<JackCaptureClient*> (self)->xruns;
    return 0;
}

int JackCaptureClient::process (unsigned int frames, void* self)
{
    auto& me = *static_cast<JackCaptureClient*> (self);
    const auto start = me.recorded.load();
    const auto capacity = me.storage.empty() ? 0 : static_cast<int> (me.storage.front().size());
    // The last block is cut to fit: with capacity 1000 and 960 recorded, a 64-frame cycle stores
    // 40, and later cycles store none.
    const auto n = std::min (static_cast<int> (frames), capacity - start);
    if (n <= 0)
        return 0;

    for (size_t p = 0; p < me.ports.size(); ++p)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (static_cast<jack_port_t*> (me.ports[p]), frames));
        std::copy_n (in, n, me.storage[p].begin() + start);
    }
    // Advanced only after every port is copied, so a reader never counts frames still being
    // written.
    me.recorded = start + n;
    return 0;
}
} // namespace quillmoor::testing
