#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace quillmoor::testing
{
/** A small JACK client of a test that records what other clients play into its input
    ports ("in_1", ...) on the server JACK_DEFAULT_SERVER names, up to `capacityFrames`
    frames per port (the storage is made before the client starts). */
class JackCaptureClient
{
public:
    JackCaptureClient (const juce::String& clientName, int numPorts, int capacityFrames);
    ~JackCaptureClient();

    bool isOpen() const noexcept { return client != nullptr; }
    juce::String getPortName (int port) const;

    /** Frames recorded so far (the same for every port). */
    int getNumFrames() const noexcept { return recorded.load(); }

    /** What one port recorded (read once recording is over or while it goes on). */
    std::vector<float> samples (int port) const;

    /** The xruns the server reported since the client started. */
    int getServerXruns() const noexcept { return xruns.load(); }

    /** Restarts the recording from frame 0. */
    void restart() noexcept { recorded = 0; }

private:
    void* client = nullptr;   // jack_client_t
    std::vector<void*> ports;  // jack_port_t
    std::vector<std::vector<float>> storage;
    std::atomic<int> recorded { 0 }, xruns { 0 };

    static int process (unsigned int frames, void* self);
    static int xrun (void* self);

    JUCE_DECLARE_NON_COPYABLE (JackCaptureClient)
};

} // namespace quillmoor::testing
