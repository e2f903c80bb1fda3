#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>

namespace audioengine::PluginScanHelpers
{
/** The worker side of out-of-process examination, in a process of its own ("Quillmoor
    Plugin Scanner", or Quillmoor Pro started with the same command line).

    It accepts only a command line "--PluginScan:fd<N>" whose descriptor N is an inherited
    stream socket, holds a VST3 format (never freed: a plug-in's module may still run code),
    and says READY. A reader thread hands every SCAN to the message thread, which examines
    the file and answers a RESULT (an exception thrown by plug-in code becomes a failed
    RESULT); the reader itself ends the process with status 0 when the coordinator goes
    away: end of stream, a read error, a malformed frame, a frame over 64 KiB, or 8000 ms
    without any message (a hung plug-in may hold the message thread, never the reader).
    Crash signals kill the process at once, so the coordinator sees it die. */
class PluginScanChildProcess
{
public:
    /** Connects to the socket the command line names and starts serving; null when the
        command line names no usable socket. Message thread; the message loop must run
        afterwards. The object is never destroyed while the process lives. */
    static PluginScanChildProcess* start (const juce::String& commandLine);

    /** The inherited socket of "--PluginScan:fd<N>", or -1. */
    static int socketFromCommandLine (const juce::String& commandLine);

    /** Sends SIGKILL to this process: the handler of crash signals. */
    static void killWithoutMercy (int);

private:
    explicit PluginScanChildProcess (int socket);

    void readUntilDisconnected();
    void pingForever();
    void examine (int id, const juce::String& formatName, const juce::String& file);
    bool send (const juce::XmlElement&);

    const int socket;
    std::mutex writeLock;
    juce::VST3PluginFormat format;
};
} // namespace audioengine::PluginScanHelpers
