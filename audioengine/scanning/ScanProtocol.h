#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

/** The conversation between the plug-in scanner of Quillmoor Pro (the coordinator) and a
    scan worker process, over one stream socket pair.

    A frame is a 4-byte little-endian length followed by that many bytes of UTF-8 XML (one
    element). Messages:

        <READY pid="1234"/>                        worker, once connected
        <SCAN id="7" format="VST3" file="/p/x.vst3"/>   coordinator, one file
        <RESULT id="7" ok="1" error="">            worker, the answer to SCAN 7, with one
          <PLUGIN .../> ...                         PluginDescription::createXml element per
        </RESULT>                                   type found
        <PING/>                                     both ways, every 1000 ms

    Each side bounds what it reads (the coordinator 16 MiB, the worker 64 KiB) and parses
    with a nesting limit; anything malformed ends the conversation. */
namespace audioengine::PluginScanHelpers
{
/** The unique id of the worker's command line: "--PluginScan:" + the socket's name. */
inline constexpr const char* commandLineUID = "PluginScan";
inline constexpr const char* commandLinePrefix = "--PluginScan:";

/** How often each side pings the other, and how long the worker waits for any message
    before it concludes that the coordinator is gone. */
inline constexpr int pingIntervalMs = 1000;
inline constexpr int workerSilenceLimitMs = 8000;

inline constexpr size_t maxCoordinatorFrameBytes = 16u << 20;
inline constexpr size_t maxWorkerFrameBytes = 64u << 10;

/** One frame's bytes, length prefix included. */
std::string encodeFrame (const juce::XmlElement&);

/** Writes a whole frame to a blocking stream socket, retrying after interruptions; false
    when the peer is gone. Never raises SIGPIPE. */
bool writeFrame (int fd, const juce::XmlElement&);

/** Collects bytes of a stream and cuts them into frames. */
class FrameReader
{
public:
    explicit FrameReader (size_t maxFrameBytes) : maxBytes (maxFrameBytes) {}

    enum class Status
    {
        incomplete,   ///< no whole frame yet
        frame,        ///< `next` produced an element
        malformed     ///< a frame longer than the bound, or not a well-formed element
    };

    void append (const char* data, size_t size) { pending.append (data, size); }

    /** Takes the next whole frame off the collected bytes. Once malformed, always malformed. */
    Status next (std::unique_ptr<juce::XmlElement>& element);

private:
    size_t maxBytes;
    std::string pending;
    bool broken = false;
};

/** The descriptions carried by a RESULT element. */
void readDescriptions (const juce::XmlElement& result, juce::OwnedArray<juce::PluginDescription>& into);
} // namespace audioengine::PluginScanHelpers
