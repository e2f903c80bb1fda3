/*
 * Turns XML elements into length-prefixed frames and back. Received bytes collect in FrameReader
 * until a whole frame is there, so a caller appends whatever arrived and calls next until it
 * reports incomplete. Writing takes no lock, so threads that share a socket must take turns.
 */
#include "audioengine/scanning/ScanProtocol.h"

#include "foundation/UntrustedFile.h"

#include <cerrno>
#include <sys/socket.h>

namespace audioengine::PluginScanHelpers
{
namespace
{
/** A scan reply holds a flat list of descriptions: a few levels are all it needs. */
constexpr int maxMessageDepth = 8;
} // namespace

std::string encodeFrame (const juce::XmlElement& element)
{
    const auto text = element.toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
    const auto* utf8 = text.toRawUTF8();
    const auto size = static_cast<std::uint32_t> (text.getNumBytesAsUTF8());

    std::string frame;
    frame.reserve (size + 4);

    // Lowest byte first: a size of 300 (0x012c) becomes 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back (static_cast<char> ((size >> shift) & 0xff));

    frame.append (utf8, size);
    return frame;
}

bool writeFrame (int fd, const juce::XmlElement& element)
{
    const auto frame = encodeFrame (element);
    size_t written = 0;

    while (written < frame.size())
    {
        const auto n = ::send (fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        // A stream socket may take only part of the frame; the next round sends the rest.
        written += static_cast<size_t> (n);
    }

    return true;
}

FrameReader::Status FrameReader::next (std::unique_ptr<juce::XmlElement>& element)
{
    if (broken)
        return Status::malformed;

    if (pending.size() < 4)
        return Status::incomplete;

    std::uint32_t size = 0;

    for (int i = 0; i < 4; ++i)
        size |= static_cast<std::uint32_t> (static_cast<unsigned char> (pending[static_cast<size_t> (i)])) << (8 * i);

    // Checked before waiting for the body, so an oversized length is refused at once instead of
    // collecting bytes up to it.
    if (size == 0 || size > maxBytes)
    {
        broken = true;
        return Status::malformed;
    }

    if (pending.size() < size + 4u)
        return Status::incomplete;

    juce::String error;
    element = quillmoor::untrusted::parseXml (std::string_view (pending.data() + 4, size), maxMessageDepth, error);
    pending.erase (0, size + 4u);

    if (element == nullptr)
    {
        // Final, because after a bad frame the start of the next one cannot be relied on.
        broken = true;
        return Status::malformed;
    }

    return Status::frame;
}

void readDescriptions (const juce::XmlElement& result, juce::OwnedArray<juce::PluginDescription>& into)
{
    for (auto* child : result.getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();

        // Children that do not load as a description are skipped, and the others are still added.
        if (description->loadFromXml (*child))
            into.add (std::move (description));
    }
}
} // namespace audioengine::PluginScanHelpers
