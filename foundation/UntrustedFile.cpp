/*
 * Reads files with a size bound and turns them into bytes, JSON or XML, reporting each failure as
 * a status and a message. Opening goes through openRegularFile, which checks the type on the open
 * descriptor. readJson and readXml get their bytes from readFile and call a parser only once that
 * succeeded. parseXml tests the encoding first, then the shape, and only then starts the
 * framework's recursive reader. openForReading instead hands the open descriptor to an OpenedFile,
 * which closes it.
 */
#include "foundation/UntrustedFile.h"
#include "foundation/Utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quillmoor::untrusted
{
namespace
{
/** Closes a descriptor when the read is done, whichever way it ends. */
struct Descriptor
{
    // A value of -1 means there is nothing to close; openRegularFile fills the descriptor in
    // later.
    explicit Descriptor (int d) : fd (d) {}
    ~Descriptor() { if (fd >= 0) ::close (fd); }
    int fd;
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

FileBytes failure (FileStatus status, const juce::String& error)
{
    return { status, {}, error };
}
} // namespace

// Tells whether the bytes are UTF-8 without zero characters or surrogates. An empty text passes.
bool isText (std::string_view text) noexcept
{
    for (size_t i = 0; i < text.size();)
    {
        const auto sequence = utf8::decode (text, i);
        // Refusing a length of 0 also keeps the loop moving, since the index grows by that length.
        if (sequence.length == 0 || sequence.codePoint == 0 || utf8::isSurrogate (sequence.codePoint))
            return false;
        i += sequence.length;
    }
    return true;
}

namespace
{
//==============================================================================
/** Checks that an XML text keeps to the plain shape the framework's recursive reader can
    take safely: elements with quoted attributes, text with the standard entities, comments,
    CDATA and processing instructions, nested at most maxDepth deep, and no declarations. Anything outside that
    shape is refused here; the framework's reader would reject it anyway. Returns the reason
    for a refusal, or an empty text. */
class XmlShapeCheck
{
public:
    // Holds only a view, so the characters must outlive the check. The cursor and depth are used
    // up by one run, so each text needs a new object.
    XmlShapeCheck (std::string_view t, int limit) : text (t), maxDepth (limit) {}

    // Walks the text once with a single cursor and stops at the first problem. The byte in the
    // message is where the cursor stood then: "<a b>" is refused at byte 4, where '=' was
    // expected.
    juce::String refusal()
    {
        while (at < text.size())
        {
            if (text[at] == '&')
            {
                if (! skipEntity())
                    return "an unknown entity at byte " + juce::String (static_cast<juce::int64> (at));
                continue;
            }

            if (text[at] != '<')
            {
                ++at; // text between tags, or white space around the root
                continue;
            }

            juce::String problem;

            // Comments and CDATA must be tested before the bare "<!", which they also start with;
            // otherwise they would be refused as declarations. They are skipped whole, so '<' and
            // '&' inside them mean nothing here.
            if (startsWith ("<!--"))
                problem = skipPast ("-->", "an unterminated comment");
            else if (startsWith ("<![CDATA["))
                problem = skipPast ("]]>", "an unterminated CDATA section");
            else if (startsWith ("<?"))
                problem = skipPast ("?>", "an unterminated processing instruction");
            else if (startsWith ("<!"))
                problem = "a declaration (such files are not read)";
            else if (startsWith ("</"))
                problem = closingTag();
            else
                problem = openingTag();

            if (problem.isNotEmpty())
                return problem + " at byte " + juce::String (static_cast<juce::int64> (at));
        }

        // Only too many open elements can show up here; a surplus closing tag was refused when it
        // was met. An empty text passes and is left to the reader.
        if (depth != 0)
            return "unclosed elements at the end";

        return {};
    }

private:
    juce::String openingTag()
    {
        // The element counts before its tag is read, so a self-closing one needs a free level too:
        // with a limit of 1, "<a><b/></a>" is refused at b.
        if (++depth > maxDepth)
            return "elements nested deeper than " + juce::String (maxDepth) + " levels";

        ++at;
        if (! skipName())
            return "a tag without a name";

        for (;;)
        {
            const bool spaced = skipWhiteSpace();

            if (startsWith ("/>"))
            {
                at += 2;
                // No closing tag will follow, so the level is given back here.
                --depth;
                return {};
            }

            if (at < text.size() && text[at] == '>')
            {
                ++at;
                return {};
            }

            // White space must come before each attribute: a="1"b="2" is refused at the b.
            if (! spaced || ! skipName())
                return "an unexpected character in a tag";

            skipWhiteSpace();
            if (at >= text.size() || text[at] != '=')
                return "an attribute without a value";

            ++at;
            skipWhiteSpace();
            if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
                return "an attribute value without quotes";

            // The value ends at the same kind of quote that opened it, so "it's" in double quotes
            // is one value.
            const auto end = text.find (text[at], at + 1);
            if (end == std::string_view::npos)
                return "an unterminated attribute value";
            at = end + 1;
        }
    }

    juce::String closingTag()
    {
        // Balance is kept by counting levels; the tag's name is not compared with the opening one.
        if (--depth < 0)
            return "a closing tag without an element";

        at += 2;
        if (! skipName())
            return "a closing tag without a name";

        skipWhiteSpace();
        if (at >= text.size() || text[at] != '>')
            return "an unterminated closing tag";

        ++at;
        return {};
    }

    /** The five named entities and character references; the framework's reader would
        read any other name as markup. */
    bool skipEntity()
    {
        // The cursor moves only on success, so a refusal reports the position of the '&' itself.
        for (std::string_view named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (named))
            {
                at += named.size();
                return true;
            }
        }

        auto k = at + 1;
        if (k >= text.size() || text[k] != '#')
            return false;

        // Only a small x marks hexadecimal. The index is advanced before the bound is tested, so a
        // text ending in "&#" is not read past its end.
        const bool hex = ++k < text.size() && text[k] == 'x';
        if (hex)
            ++k;

        const auto digitsStart = k;
        // Takes at most eight digits. "&#x41;" passes with two, while a ninth digit stands where
        // ';' is required and the reference is refused.
        while (k < text.size() && k - digitsStart < 8
               && ((text[k] >= '0' && text[k] <= '9') || (hex && ((text[k] >= 'a' && text[k] <= 'f') || (text[k] >= 'A' && text[k] <= 'F')))))
            ++k;

        if (k == digitsStart || k >= text.size() || text[k] != ';')
            return false;

        at = k + 1;
        return true;
    }

    // Moves the cursor behind the terminator, or leaves it on the '<' when there is none. The
    // search starts two bytes on, so the '?' of "<?>" cannot serve as both start and end.
    juce::String skipPast (std::string_view terminator, const char* problem)
    {
        const auto end = text.find (terminator, at + 2);
        if (end == std::string_view::npos)
            return problem;
        at = end + terminator.size();
        return {};
    }

    // Names are limited to ASCII letters, digits and four signs; the first character follows the
    // same rule as the rest. Returns false when nothing was taken.
    bool skipName()
    {
        const auto isNameChar = [] (char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == ':' || c == '.' || c == '-';
        };

        const auto start = at;
        while (at < text.size() && isNameChar (text[at]))
            ++at;
        return at > start;
    }

    // Returns whether there was any white space, which openingTag uses to demand a gap before an
    // attribute.
    bool skipWhiteSpace()
    {
        const auto start = at;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        return at > start;
    }

    // The cursor never passes the end of the text, as substr requires. Near the end the piece is
    // shorter than the prefix and simply differs.
    bool startsWith (std::string_view prefix) const { return text.substr (at, prefix.size()) == prefix; }

    std::string_view text;
    int maxDepth;
    // Index of the next unread byte.
    size_t at = 0;
    // Elements opened and not yet closed.
    int depth = 0;
};
} // namespace

//==============================================================================
namespace
{
/** Opens a regular file without blocking (a FIFO put in the file's place cannot hold the
    open) and checks the type on what was opened. */
FileStatus openRegularFile (const juce::String& path, Links links, Descriptor& descriptor, struct stat& info, juce::String& error)
{
    // O_NOFOLLOW concerns only the last part of the path; links among its folders are still
    // followed. O_NOCTTY keeps a terminal device from becoming the process's controlling terminal.
    const auto flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
    descriptor.fd = ::open (path.toRawUTF8(), flags);

    if (descriptor.fd < 0)
    {
        // Saved at once, because building the message may change errno.
        const auto openError = errno;
        // With O_NOFOLLOW a link at the end of the path fails with ELOOP. When links are allowed,
        // the same error means a chain that cannot be resolved and is reported as unreadable.
        if (openError == ELOOP && links == Links::refuse)
            return error = path + " is a link", FileStatus::link;
        if (openError == ENOENT || openError == ENOTDIR)
            return error = path + " does not exist", FileStatus::missing;
        if (openError == ENXIO) // a FIFO without a writer, or a socket
            return error = path + " is not a regular file", FileStatus::notAFile;
        return error = path + " cannot be opened: " + juce::String (std::strerror (openError)), FileStatus::unreadable;
    }

    // Examines the open descriptor instead of the path, so replacing the file in between cannot
    // change the answer. On failure from here on, the caller's Descriptor closes it.
    if (::fstat (descriptor.fd, &info) != 0)
        return error = path + " cannot be examined: " + juce::String (std::strerror (errno)), FileStatus::unreadable;

    if (! S_ISREG (info.st_mode))
        return error = path + " is not a regular file", FileStatus::notAFile;

    return FileStatus::ok;
}
} // namespace

// Really opens the file and closes it again, so ok also means that this process may read it. An
// empty File is missing without any system call.
FileStatus regularFileStatus (const juce::File& file, Links links)
{
    Descriptor descriptor (-1);
    struct stat info {};
    juce::String error;
    return file == juce::File() ? FileStatus::missing : openRegularFile (file.getFullPathName(), links, descriptor, info, error);
}

// Takes over the descriptor, which the destructor closes; -1 stands for none.
OpenedFile::OpenedFile (FileStatus s, int descriptor, juce::int64 bytes, juce::String message)
    : status (s), fd (descriptor), size (bytes), error (std::move (message))
{
}

// The source is left with -1, so the descriptor is closed once.
OpenedFile::OpenedFile (OpenedFile&& other) noexcept
    : status (other.status), fd (std::exchange (other.fd, -1)), size (other.size), error (std::move (other.error))
{
}

OpenedFile& OpenedFile::operator= (OpenedFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close its own descriptor.
    if (this != &other)
    {
        if (fd >= 0)
            ::close (fd);
        status = other.status;
        fd = std::exchange (other.fd, -1);
        size = other.size;
        error = std::move (other.error);
    }
    return *this;
}

OpenedFile::~OpenedFile()
{
    if (fd >= 0)
        ::close (fd);
}

OpenedFile openForReading (const juce::File& file, Links links)
{
    Descriptor descriptor (-1);
    struct stat info {};
    juce::String error;
    if (file == juce::File())
        return OpenedFile (FileStatus::missing, -1, 0, "no file");

    if (const auto status = openRegularFile (file.getFullPathName(), links, descriptor, info, error); status != FileStatus::ok)
        return OpenedFile (status, -1, 0, error);

    // Reads of a regular file never wait for a writer: plain blocking reads from here on.
    ::fcntl (descriptor.fd, F_SETFL, ::fcntl (descriptor.fd, F_GETFL) & ~O_NONBLOCK);
    // The exchange passes ownership on: the local Descriptor keeps -1 and closes nothing on
    // return. The size is the one seen at opening and may be out of date later.
    return OpenedFile (FileStatus::ok, std::exchange (descriptor.fd, -1), static_cast<juce::int64> (info.st_size), {});
}

// Returns the whole content or no bytes at all; a failure midway drops what was read.
FileBytes readFile (const juce::File& file, size_t maxBytes, Links links)
{
    const auto path = file.getFullPathName();
    Descriptor descriptor (-1);
    struct stat info {};
    juce::String error;

    if (const auto status = openRegularFile (path, links, descriptor, info, error); status != FileStatus::ok)
        return failure (status, error);

    const auto tooLarge = [&] { return failure (FileStatus::tooLarge, path + " is larger than " + juce::String (static_cast<juce::int64> (maxBytes)) + " bytes"); };

    // Refuses by the reported size before any memory is taken for the content.
    if (static_cast<unsigned long long> (info.st_size) > maxBytes)
        return tooLarge();

    // The size may change while reading: read at most one byte past the bound to tell.
    FileBytes result { FileStatus::ok, {}, {} };
    // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes get a
    // buffer of 101, and the next read returns 0.
    result.bytes.resize (static_cast<size_t> (info.st_size) + 1);
    size_t filled = 0;

    for (;;)
    {
        if (filled == result.bytes.size())
        {
            // A full buffer above the bound proves the file is too long. With a bound of 10 and a
            // reported size of 3, the buffer grows 4, 8, 11, and filling the 11 refuses the file.
            if (result.bytes.size() > maxBytes)
                return tooLarge();
            result.bytes.resize (std::min (maxBytes + 1, result.bytes.size() * 2));
        }

        const auto got = ::read (descriptor.fd, result.bytes.data() + filled, result.bytes.size() - filled);

        // A signal interrupted the read before any data came; try again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure (FileStatus::unreadable, path + " cannot be read: " + juce::String (std::strerror (errno)));
        if (got == 0)
            break;

        filled += static_cast<size_t> (got);
    }

    if (filled > maxBytes)
        return tooLarge();

    // Cuts off the unused tail, which holds zeros and not file content.
    result.bytes.resize (filled);
    return result;
}

// A read failure keeps its own status, while corrupt means that the bytes were read but did not
// parse.
JsonFile readJson (const juce::File& file, size_t maxBytes, const json::Limits& limits)
{
    auto bytes = readFile (file, maxBytes);
    if (! bytes.ok())
        return { bytes.status, {}, bytes.error };

    auto parsed = json::parse (std::string_view (bytes.bytes), limits);
    if (! parsed.ok())
        return { FileStatus::corrupt, {}, file.getFullPathName() + " is not valid JSON: " + parsed.error };

    return { FileStatus::ok, std::move (parsed.value), {} };
}

// Returns null with a reason in error, or the root element with error empty.
std::unique_ptr<juce::XmlElement> parseXml (std::string_view utf8, int maxDepth, juce::String& error)
{
    if (! isText (utf8))
    {
        error = "not valid UTF-8 text";
        return {};
    }

    // Must come before the reader is built: the depth limit bounds the recursion that follows.
    error = XmlShapeCheck (utf8, maxDepth).refusal();
    if (error.isNotEmpty())
        return {};

    // The length is passed as an int, so the caller's size bound must keep the text within that
    // range.
    juce::XmlDocument document (juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size())));
    auto element = document.getDocumentElement();

    // The reader may return nothing without giving a reason, for example on empty input; the
    // fallback keeps the message from being empty.
    if (element == nullptr)
        error = document.getLastParseError().isNotEmpty() ? document.getLastParseError() : juce::String ("no element");

    return element;
}

XmlFile readXml (const juce::File& file, size_t maxBytes, int maxDepth)
{
    auto bytes = readFile (file, maxBytes);
    if (! bytes.ok())
        return { bytes.status, {}, bytes.error };

    juce::String error;
    auto element = parseXml (bytes.bytes, maxDepth, error);
    // parseXml knows no file, so the path is added to its reason here.
    if (element == nullptr)
        return { FileStatus::corrupt, {}, file.getFullPathName() + " is not valid XML: " + error };

    return { FileStatus::ok, std::move (element), {} };
}
} // namespace quillmoor::untrusted
