// libFuzzer entry over the page's file commands, aimed at a scratch folder of hostile entries:
// a FIFO, links to /dev/zero and /dev/urandom, a sparse 5 GiB file, a folder, a link to the
// folder and a link to a folder outside the places the page may write.
//
// Every command must answer (a blocking open or an unbounded read shows as libFuzzer's
// time-out or memory limit), no read of a FIFO, device or oversized file may report success,
// no temporary file may stay behind, and nothing may appear in the outside folder.
//
// Only the scratch entries are ever deleted, renamed or written: the fuzzed part of a path
// is one file name (no "/", never "." or ".."), appended to an entry.
#include "commands/FileCommands.h"
#include "commands/tests/QuietCommandHost.h"
#include "foundation/Json.h"
#include "services/FileSystemManager.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using quillmoor::json::object;

void expect (bool holds, const char* what, const juce::String& detail = {})
{
    if (! holds)
    {
        std::fprintf (stderr, "file service check: %s %s\n", what, detail.toRawUTF8());
        std::abort();
    }
}

/** One place a path can start from. */
struct Entry
{
    const char* name;
    bool unreadable; // a read of the entry itself must fail
    bool mayChange;  // the entry may be deleted or renamed
    bool copySource; // whole copies of it stay small
    bool writeTarget; // writes may be aimed at or below it (those outside must be refused)
};

// The first seven are scratch entries; the last two are the devices themselves.
constexpr Entry entries[] = {
    { "text.txt", false, true, true, true },    { "dir", true, true, true, true },         { "fifo", true, true, true, true },
    { "zero", true, true, true, true },         { "sparse.bin", true, true, false, true }, { "dirlink", true, true, true, true },
    { "outlink", true, false, true, true },     { "/dev/zero", true, false, true, false }, { "/dev/urandom", true, false, true, false },
};
constexpr int entryCount = static_cast<int> (std::size (entries));

constexpr const char* verbs[] = { "readFile",  "readFileBase64", "fileExists",      "listDir",    "copyFile",
                                  "copyFileIfDifferent", "renameFile", "writeFile", "writeFileBase64", "ensureDir",
                                  "deleteFile", "writeFileAtomic" };
constexpr int verbCount = static_cast<int> (std::size (verbs));

class FileServiceFuzzHarness final : private quillmoor::commands::testing::QuietCommandHost
{
public:
    FileServiceFuzzHarness()
    {
        scratch = files.appSupportDir().getChildFile ("fuzz-scratch");
        outside = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getSiblingFile ("outside");
        outside.createDirectory();
    }

    void run (const std::uint8_t* data, std::size_t size)
    {
        if (size < 4)
            return;

        restoreScratch();

        const juce::String verb = verbs[data[0] % verbCount];
        const auto& source = entries[data[1] % entryCount];
        const auto& destination = entries[data[2] % entryCount];
        const auto flags = data[3];
        const auto rest = std::string_view (reinterpret_cast<const char*> (data + 4), size - 4);
        const auto split = rest.find ('\0');
        const auto name = fileName (rest.substr (0, std::min<std::size_t> (split, 64)));
        const auto contents = split == std::string_view::npos ? std::string_view() : rest.substr (split + 1);

        const bool destructive = verb == "deleteFile" || verb == "renameFile";
        const bool copies = verb.startsWith ("copyFile");
        if ((destructive && ! source.mayChange) || (copies && ! source.copySource))
            return;

        const auto sourcePath = pathOf (source, (flags & 1) != 0 ? name : juce::String());
        const auto destinationPath = pathOf (destination.writeTarget ? destination : entries[0], (flags & 2) != 0 ? name : juce::String());
        const auto text = juce::String::fromUTF8 (contents.data(), static_cast<int> (contents.size()));

        juce::var params;
        if (verb == "copyFile" || verb == "copyFileIfDifferent" || verb == "renameFile")
            params = object ({ { "sourcePath", sourcePath }, { "destPath", destinationPath } });
        else if (verb == "writeFileBase64")
            params = object ({ { "path", destinationPath }, { "base64", text } });
        else if (verb.startsWith ("write") || verb == "ensureDir")
            params = object ({ { "path", destinationPath }, { "contents", text } });
        else
            params = object ({ { "path", sourcePath } });

        const auto reply = commands.dispatch ("fs." + verb, params);
        expect (reply.has_value(), "no reply to", verb);

        if ((verb == "readFile" || verb == "readFileBase64") && source.unreadable && (flags & 1) == 0)
            expect (! static_cast<bool> (reply->getProperty ("success", false)), "a read reported success for", sourcePath);

        if (copies && source.unreadable && (flags & 1) == 0)
            expect (! static_cast<bool> (reply->getProperty ("success", false)), "a copy reported success from", sourcePath);

        expect (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*") == 0
                    && outside.findChildFiles (juce::File::findFilesAndDirectories, false, ".*").isEmpty(),
                "a write reached the outside folder through", destinationPath);

        for (const auto& folder : { scratch, scratch.getChildFile ("dir") })
            expect (folder.findChildFiles (juce::File::findFiles, false, ".*.tmp").isEmpty(), "a temporary file stayed in",
                    folder.getFullPathName());
    }

private:
    quillmoor::services::FileSystemManager* fileSystem() override { return &files; }

    static juce::String fileName (std::string_view bytes)
    {
        auto name = juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())).replaceCharacters ("/", "_");
        return name == "." || name == ".." ? juce::String ("_") : name;
    }

    juce::String pathOf (const Entry& entry, const juce::String& name) const
    {
        const auto base = juce::String (entry.name).startsWithChar ('/') ? juce::String (entry.name)
                                                                          : scratch.getChildFile (entry.name).getFullPathName();
        return name.isEmpty() ? base : base + "/" + name;
    }

    /** Puts back every scratch entry an earlier input deleted, renamed or replaced. */
    void restoreScratch()
    {
        scratch.createDirectory();
        const auto at = [this] (const char* name) { return scratch.getChildFile (name).getFullPathName().toStdString(); };
        const auto isA = [] (const std::string& path, mode_t type)
        {
            struct stat info {};
            return ::lstat (path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
        };
        const auto replaceWith = [&] (const std::string& path, mode_t type, const std::function<void()>& make)
        {
            if (isA (path, type))
                return;
            std::filesystem::remove_all (path);
            make();
        };

        replaceWith (at ("text.txt"), S_IFREG, [&] { juce::File (at ("text.txt")).replaceWithText ("a line\n"); });
        replaceWith (at ("dir"), S_IFDIR, [&] { juce::File (at ("dir")).getChildFile ("inner.txt").replaceWithText ("inner\n"); });
        replaceWith (at ("fifo"), S_IFIFO, [&] { ::mkfifo (at ("fifo").c_str(), 0600); });
        replaceWith (at ("zero"), S_IFLNK, [&] { ::symlink ("/dev/zero", at ("zero").c_str()); });
        replaceWith (at ("dirlink"), S_IFLNK, [&] { ::symlink ("dir", at ("dirlink").c_str()); });
        replaceWith (at ("outlink"), S_IFLNK, [&] { ::symlink (outside.getFullPathName().toRawUTF8(), at ("outlink").c_str()); });
        replaceWith (at ("sparse.bin"), S_IFREG, [&] { makeSparse (at ("sparse.bin")); });

        // A sparse file an input wrote over is made again.
        if (juce::File (at ("sparse.bin")).getSize() != (5ll << 30))
        {
            std::filesystem::remove (at ("sparse.bin"));
            makeSparse (at ("sparse.bin"));
        }
    }

    static void makeSparse (const std::string& path)
    {
        const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd >= 0)
        {
            [[maybe_unused]] const auto sized = ::ftruncate (fd, 5ll << 30);
            ::close (fd);
        }
    }

    quillmoor::services::FileSystemManager files;
    quillmoor::commands::FileCommands commands { *this };
    juce::File scratch, outside;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* harness = new FileServiceFuzzHarness();
    harness->run (data, size);
    return 0;
}
