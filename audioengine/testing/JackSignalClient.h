#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace audioengine::testing
{
/** A small JACK client of a test or benchmark that plays signals into other clients' input
    ports: `numPorts` output ports ("out_1", ...) on the server JACK_DEFAULT_SERVER names, each
    filled by the generator in JACK's process thread. */
class JackSignalClient
{
public:
    /** Fills `frames` samples of one port; `firstFrame` counts from the client's activation. */
    using Generator = std::function<void (int port, juce::int64 firstFrame, float* out, int frames)>;

    JackSignalClient (const juce::String& clientName, int numPorts, Generator);
    ~JackSignalClient();

    bool isOpen() const noexcept { return client != nullptr; }
    /** The full name of one output port ("client:out_1"). */
    juce::String getPortName (int port) const;

    /** Connects or disconnects two ports of any clients; true on success. */
    bool connect (const juce::String& source, const juce::String& destination);
    bool disconnect (const juce::String& source, const juce::String& destination);

    /** Every port of the server whose name matches the pattern (a JACK regular expression). */
    juce::StringArray findPorts (const juce::String& pattern) const;

    /** Frames played since activation. */
    juce::int64 getFramesPlayed() const noexcept { return framesPlayed.load(); }

private:
    void* client = nullptr;   // jack_client_t
    juce::Array<void*> ports;  // jack_port_t
    Generator generator;
    std::atomic<juce::int64> framesPlayed { 0 };

    static int process (unsigned int frames, void* self);

    JUCE_DECLARE_NON_COPYABLE (JackSignalClient)
};
} // namespace audioengine::testing
