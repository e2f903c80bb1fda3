// The atomic writes end to end: a 256 MiB one-shot write from its request text (parse,
// bytes, hash, write, verify, move), with the process's peak memory, and a 1 MiB write in
// 128 chunks as the page sends it.
#include "foundation/Json.h"
#include "services/FileSystemManager.h"
#include "services/FileWriting.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

using namespace quillmoor;

namespace
{
/** Runs in a home of its own below the current folder, never the user's. */
const juce::File& benchmarkHome()
{
    // The lambda runs once, on the first call. Both benchmarks call this function before they make
    // their FileSystemManager, so the environment variables are already set by then.
    static const juce::File home = []
    {
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("atomic-write-bench-home");
        // Whatever an earlier run left behind goes first, so the folder starts empty.
        folder.deleteRecursively();
        for (const auto& [name, below] : { std::pair { "HOME", "" }, { "XDG_DATA_HOME", ".local/share" }, { "XDG_CACHE_HOME", ".cache" },
                                           { "XDG_CONFIG_HOME", ".config" }, { "XDG_STATE_HOME", ".local/state" } })
        {
            // An empty `below` stands for the home folder itself, so HOME gets `folder` and
            // XDG_CACHE_HOME gets `folder`/.cache.
            const auto path = juce::String (below).isEmpty() ? folder : folder.getChildFile (below);
            path.createDirectory();
            ::setenv (name, path.getFullPathName().toRawUTF8(), 1);
        }
        return folder;
    }();
    return home;
}

double peakResidentMiB()
{
    // VmHWM is the largest resident size the process has had so far, in kB: a line with 524288 kB
    // gives 512.0. Without such a line the answer is 0.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return 0.0;
}

void oneShotWriteOf256MiB (benchmark::State& state)
{
    benchmarkHome();
    services::FileSystemManager files;
    const auto target = files.appDataDir().getChildFile ("bench-one-shot.json");

    // The largest "contents" a request of at most 256 MiB carries.
    const auto contents = juce::String::repeatedString ("x", (256 << 20) - 4096);
    // The contents are 268435456 - 4096 = 268431360 bytes, which leaves 4096 bytes for the rest of
    // the request. Digest and request text are made before the loop and are not timed.
    const auto digest = services::filewriting::sha256OfBytes (contents.toRawUTF8(), contents.getNumBytesAsUTF8());
    const auto request = json::write (json::object ({ { "method", "fs.writeFileAtomic" },
                                                      { "params", json::object ({ { "path", target.getFullPathName() }, { "contents", contents },
                                                                                  { "sha256", digest } }) } }),
                                      json::Layout::compact);

    for (auto _ : state)
    {
        const auto parsed = json::parse (request);
        const auto params = parsed.value["params"];
        const auto text = params["contents"].toString();
        // The block is a copy, so the parsed tree, the text and the bytes are all alive during the
        // write and count towards the peak.
        const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
        const auto reply = files.writeFileAtomic (params["path"].toString(), bytes, params["sha256"].toString());
        if (! static_cast<bool> (reply["success"]))
            state.SkipWithError (reply["error"].toString().toRawUTF8());
    }

    state.SetBytesProcessed (state.iterations() * static_cast<int64_t> (contents.getNumBytesAsUTF8()));
    // The mark covers the whole process since its start, so building the contents and the request
    // is part of this figure too.
    state.counters["peakMiB"] = peakResidentMiB();
}

void chunkedWriteOf1MiB (benchmark::State& state)
{
    benchmarkHome();
    services::FileSystemManager files;
    const auto target = files.appSupportDir().getChildFile ("bench-chunked.json");

    juce::MemoryBlock bytes (1 << 20);
    // The fixed seed gives the same bytes, and so the same digest, on each run.
    juce::Random (1).fillBitsRandomly (bytes.getData(), bytes.getSize());
    const auto digest = services::filewriting::sha256OfBytes (bytes.getData(), bytes.getSize());

    juce::StringArray chunks;
    // 1048576 / 8192 = 128 chunks with no remainder, so reading a full 8192 bytes never passes the
    // end of the block. A size that is no multiple of 8192 would need a shorter last chunk.
    for (size_t offset = 0; offset < bytes.getSize(); offset += 8192)
        chunks.add (juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + offset, 8192));

    for (auto _ : state)
    {
        // Each iteration is one whole write: begin gives the id, the chunks follow in order, and
        // commit ends it. Offsets count decoded bytes, not Base64 characters: chunk 1 goes to 8192
        // and chunk 127 to 1040384.
        const auto id = files.beginAtomicWrite (target.getFullPathName(), 1 << 20, digest)["writeId"].toString();
        for (int i = 0; i < chunks.size(); ++i)
            files.appendAtomicWriteChunk (id, static_cast<juce::int64> (i) * 8192, chunks[i]);

        if (! static_cast<bool> (files.commitAtomicWrite (id)["success"]))
            state.SkipWithError ("commit failed");
    }

    state.SetBytesProcessed (state.iterations() * (1 << 20));
}
} // namespace

BENCHMARK (oneShotWriteOf256MiB)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (chunkedWriteOf1MiB)->Unit (benchmark::kMillisecond);
