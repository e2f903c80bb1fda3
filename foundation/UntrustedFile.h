#pragma once

#include "foundation/Json.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

/** Reading files that another program, the page, an earlier crash or a full disk may have
    left in any state: markers, breadcrumbs, settings, caches, request files.

    Every reader here opens only regular files (a FIFO, device, socket or folder is "not a
    file", and opening never blocks on one), reads at most the byte bound its caller gives,
    and parses with a nesting limit and without deep recursion. Every failure is a value
    with a sentence for the log; none throws, hangs or crashes. Any thread. */
namespace quillmoor::untrusted
{
/** What became of a read. Everything but `ok` means: treat the file as absent or corrupt. */
enum class FileStatus
{
    ok,
    missing,     ///< nothing at the path (or a dangling link)
    notAFile,    ///< a folder, FIFO, device or socket
    tooLarge,    ///< more bytes than the caller's bound
    unreadable,  ///< open or read refused (permissions, I/O error)
    corrupt,     ///< read whole, but not a valid document of the expected kind
    link,        ///< a symbolic link, where the caller refuses links
};

/** Whether a reader follows a symbolic link at the path itself. */
enum class Links
{
    follow,
    refuse
};

/** The bytes of a file. */
struct FileBytes
{
    FileStatus status = FileStatus::missing;
    std::string bytes;
    juce::String error;   ///< empty when ok: "... is not a regular file", "... is larger than 1048576 bytes"

    bool ok() const noexcept { return status == FileStatus::ok; }
};

/** Whether the path names a regular file (links followed unless refused), found by opening
    it without blocking and examining what was opened: a FIFO, device, socket or folder is
    `notAFile`. For readers of their own (decoders, digests) that must not start on
    anything else. */
FileStatus regularFileStatus (const juce::File& file, Links links = Links::follow);

/** Whether bytes are text: valid UTF-8 without a NUL byte. */
bool isText (std::string_view bytes) noexcept;

/** A regular file opened for reading, for callers that stream it instead of reading it
    whole (an upload's body). Owns its descriptor; move-only. */
class OpenedFile
{
public:
    OpenedFile() = default;
    OpenedFile (FileStatus s, int descriptor, juce::int64 bytes, juce::String message);
    OpenedFile (OpenedFile&& other) noexcept;
    OpenedFile& operator= (OpenedFile&& other) noexcept;
    ~OpenedFile();

    bool ok() const noexcept { return status == FileStatus::ok; }

    FileStatus status = FileStatus::missing;
    int fd = -1;              ///< open (blocking reads) when ok, -1 otherwise
    juce::int64 size = 0;     ///< the file's size when it was opened
    juce::String error;       ///< as FileBytes::error

private:
    JUCE_DECLARE_NON_COPYABLE (OpenedFile)
};

/** Opens a regular file for reading, checked as regularFileStatus checks it, and keeps it
    open: the file read is the file that was checked. */
OpenedFile openForReading (const juce::File& file, Links links = Links::follow);

/** Reads a whole regular file of at most `maxBytes` bytes. Links are followed unless
    `links` refuses them; the type is checked on the opened file itself, so a file swapped
    after the check cannot slip in. */
FileBytes readFile (const juce::File& file, size_t maxBytes, Links links = Links::follow);

//==============================================================================
/** A JSON document read from a file. */
struct JsonFile
{
    FileStatus status = FileStatus::missing;
    juce::var value;
    juce::String error;

    bool ok() const noexcept { return status == FileStatus::ok; }
};

/** Reads and parses a JSON file with the strict parser (json::parse) under `limits`. */
JsonFile readJson (const juce::File& file, size_t maxBytes, const json::Limits& limits = {});

//==============================================================================
/** Deepest element nesting the XML reader accepts unless told otherwise. */
inline constexpr int defaultMaxXmlDepth = 64;

/** An XML document read from a file. */
struct XmlFile
{
    FileStatus status = FileStatus::missing;
    std::unique_ptr<juce::XmlElement> element;
    juce::String error;

    bool ok() const noexcept { return status == FileStatus::ok; }
};

/** Reads and parses an XML file. The text must be valid UTF-8 without NUL bytes, nested at
    most `maxDepth` elements deep, and hold no document type declaration (so no entity is
    ever expanded and nothing outside the file is read). */
XmlFile readXml (const juce::File& file, size_t maxBytes, int maxDepth = defaultMaxXmlDepth);

/** Parses XML text under the rules of readXml(); `error` says why a text was refused. */
std::unique_ptr<juce::XmlElement> parseXml (std::string_view utf8, int maxDepth, juce::String& error);
} // namespace quillmoor::untrusted
