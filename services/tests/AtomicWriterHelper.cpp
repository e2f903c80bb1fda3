// A program the file service's tests start as a child, so that they can kill it in the
// middle of a write or run it under a file-size limit.
//
//   alternate <target> <contentsA> <contentsB>
//       writes A and B into <target> by turns, one-shot and chunked, until killed; prints
//       "written" after every completed write.
//   write <atomic|plain|base64|copy> <target> <bytes|source>
//       one write of <bytes> zero bytes (or a copy of <source>); prints the reply.
#include "foundation/Json.h"
#include "services/FileSystemManager.h"
#include "services/FileWriting.h"

#include <csignal>
#include <iostream>

using namespace quillmoor;
using namespace quillmoor::services;

namespace
{
juce::var writeChunked (FileSystemManager& files, const juce::File& target, const juce::MemoryBlock& bytes, const juce::String& sha)
{
    const auto begun = files.beginAtomicWrite (target.getFullPathName(), static_cast<juce::int64> (bytes.getSize()), sha);
    const auto id = begun["writeId"].toString();

    constexpr size_t chunk = AtomicWrites::maxChunkBytes;
    for (size_t offset = 0; offset < bytes.getSize(); offset += chunk)
    {
        const auto size = std::min (chunk, bytes.getSize() - offset);
        const auto text = juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + offset, size);
        files.appendAtomicWriteChunk (id, static_cast<juce::int64> (offset), text);
    }

    return files.commitAtomicWrite (id);
}

int alternate (const juce::File& target, const juce::File& a, const juce::File& b)
{
    FileSystemManager files;
    juce::MemoryBlock contents[2];
    a.loadFileAsData (contents[0]);
    b.loadFileAsData (contents[1]);
    const juce::String digests[] = { filewriting::sha256OfFile (a), filewriting::sha256OfFile (b) };

    for (int round = 0;; ++round)
    {
        const auto which = static_cast<size_t> (round % 2);
        const auto reply = (round / 2) % 2 == 0 ? files.writeFileAtomic (target.getFullPathName(), contents[which], digests[which])
                                                : writeChunked (files, target, contents[which], digests[which]);
        if (! static_cast<bool> (reply["success"]))
        {
            std::cout << json::toString (reply, json::Layout::compact) << std::endl;
            return 1;
        }

        std::cout << "written" << std::endl;
    }
}

int writeOnce (const juce::String& kind, const juce::File& target, const juce::String& argument)
{
    FileSystemManager files;
    juce::var reply;

    if (kind == "copy")
    {
        reply = files.copyFile (argument, target.getFullPathName());
    }
    else
    {
        const juce::MemoryBlock bytes (static_cast<size_t> (argument.getLargeIntValue()), true);
        if (kind == "atomic")
            reply = files.writeFileAtomic (target.getFullPathName(), bytes, filewriting::sha256OfBytes (bytes.getData(), bytes.getSize()));
        else if (kind == "plain")
            reply = files.writeFile (target.getFullPathName(), juce::String::repeatedString ("a", static_cast<int> (bytes.getSize())));
        else
            reply = files.writeFileBase64 (target.getFullPathName(), juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    }

    std::cout << json::toString (reply, json::Layout::compact) << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Under a file-size limit a write past it fails with EFBIG instead of ending the process.
    std::signal (SIGXFSZ, SIG_IGN);

    if (argc == 5 && juce::String (argv[1]) == "alternate")
        return alternate (juce::File (argv[2]), juce::File (argv[3]), juce::File (argv[4]));

    if (argc == 5 && juce::String (argv[1]) == "write")
        return writeOnce (argv[2], juce::File (argv[3]), argv[4]);

    std::cerr << "usage: alternate <target> <a> <b> | write <kind> <target> <bytes|source>" << std::endl;
    return 2;
}
