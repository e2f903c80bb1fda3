#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::testing
{
/** A JACK client of a test or benchmark that plays what its input port "in_1" hears on its
    output port "out_1" in the same cycle: a cable from whatever feeds it to whatever it
    feeds, adding no delay of its own (JACK runs it after its sources and before its
    destinations). On the server JACK_DEFAULT_SERVER names. */
class JackLoopClient
{
public:
    explicit JackLoopClient (const juce::String& clientName);
    ~JackLoopClient();

    bool isOpen() const noexcept { return client != nullptr; }

private:
    void* client = nullptr;            // jack_client_t
    void *input = nullptr, *output = nullptr;   // jack_port_t

    static int process (unsigned int frames, void* self);

    JUCE_DECLARE_NON_COPYABLE (JackLoopClient)
};
} // namespace quillmoor::testing
