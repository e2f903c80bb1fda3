// qm_scan_worker_script: a scan worker that answers the coordinator wrongly on purpose, as
// the environment variable QM_SCRIPTED_WORKER says:
//   dieBeforeReady  leaves at once, before READY
//   badFrame        says READY, then answers the first SCAN with bytes that are not XML
//   wrongId         says READY, then answers the first SCAN with another request's id
//   hugeFrame       says READY, then announces a frame of 17 MiB
// After its answer it waits to be killed.
#include "audioengine/scanning/ScanProtocol.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace scan = audioengine::PluginScanHelpers;

namespace
{
void sendRaw (int fd, const std::string& bytes)
{
    [[maybe_unused]] auto sent = ::send (fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

int waitForScan (int fd)
{
    scan::FrameReader reader (scan::maxWorkerFrameBytes);
    char buffer[4096];

    for (;;)
    {
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);

        if (n <= 0)
            std::_Exit (0);

        reader.append (buffer, static_cast<size_t> (n));
        std::unique_ptr<juce::XmlElement> message;

        while (reader.next (message) == scan::FrameReader::Status::frame)
            if (message->hasTagName ("SCAN"))
                return message->getIntAttribute ("id");
    }
}
} // namespace

int main()
{
    const char* script = std::getenv ("QM_SCRIPTED_WORKER");
    const std::string mode = script != nullptr ? script : "";
    constexpr int fd = 3;

    if (mode == "dieBeforeReady")
        return 0;

    juce::XmlElement ready ("READY");
    ready.setAttribute ("pid", static_cast<int> (::getpid()));
    scan::writeFrame (fd, ready);

    const auto id = waitForScan (fd);

    if (mode == "badFrame")
    {
        sendRaw (fd, std::string ("\x0a\x00\x00\x00", 4) + "not xml!!!");
    }
    else if (mode == "wrongId")
    {
        juce::XmlElement result ("RESULT");
        result.setAttribute ("id", id + 1);
        result.setAttribute ("ok", true);
        scan::writeFrame (fd, result);
    }
    else if (mode == "hugeFrame")
    {
        const std::uint32_t size = 17u << 20;
        std::string header (4, '\0');
        std::memcpy (header.data(), &size, 4);
        sendRaw (fd, header + std::string (4096, '<'));
    }

    for (;;)
        ::pause();
}
