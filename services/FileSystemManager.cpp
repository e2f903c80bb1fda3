#include "services/FileSystemManager.h"

#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/Folders.h"
#include "foundation/UntrustedFile.h"
#include "services/DeleteGuard.h"
#include "services/FileWriting.h"

#include <filesystem>
#include <variant>
#include <sys/stat.h>

namespace quillmoor::services
{
namespace fw = filewriting;
namespace stdfs = std::filesystem;

namespace
{
juce::var failure (const juce::String& error)
{
    return json::object ({ { "success", false }, { "error", error } });
}

juce::var folderAnswer (const juce::File& folder)
{
    return json::object ({ { "path", folder.getFullPathName() } });
}

juce::int64 millisSinceEpoch (const struct timespec& time)
{
    return static_cast<juce::int64> (time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

juce::var listEntry (const stdfs::directory_entry& entry)
{
    const juce::File file (juce::String::fromUTF8 (entry.path().c_str()));

    // Links are followed for the kind (a link to a folder counts as a folder); size and
    // time are those of the entry itself, 0 when they cannot be read.
    struct stat followed {}, own {};
    const bool exists = ::stat (entry.path().c_str(), &followed) == 0;
    const bool hasOwn = ::lstat (entry.path().c_str(), &own) == 0;

    return json::object ({ { "name", file.getFileName() },
                     { "path", file.getFullPathName() },
                     { "isFile", exists && ! S_ISDIR (followed.st_mode) },
                     { "isDirectory", exists && S_ISDIR (followed.st_mode) },
                     { "size", hasOwn ? static_cast<juce::int64> (own.st_size) : juce::int64 { 0 } },
                     { "lastModified", hasOwn ? millisSinceEpoch (own.st_mtim) : juce::int64 { 0 } } });
}

/** The bytes of an existing file the page asked for, or the failure that answers it. A
    file that exists but cannot be read is a failure, never empty contents the page could
    save over the real document. */
/** The most a read of a file the page names takes in: the bridge's request budget. */
constexpr size_t maxPageFileBytes = 256u * 1024u * 1024u;

/** Why a path the page names is no regular file it may take in, as the page reads it;
    `missing` starts the text for nothing there (a folder included). */
juce::String refusalOf (untrusted::FileStatus status, const juce::File& file, const juce::String& path, const juce::String& missing)
{
    switch (status)
    {
        case untrusted::FileStatus::ok:
            return {};
        case untrusted::FileStatus::notAFile:
            return file.isDirectory() ? missing + path : "Not a regular file: " + path;
        case untrusted::FileStatus::tooLarge:
            return "File is larger than " + juce::String (static_cast<juce::int64> (maxPageFileBytes)) + " bytes: " + path;
        case untrusted::FileStatus::missing:
            return missing + path;
        default:
            return "Failed to read file: " + path;
    }
}

/** Why a source the page names for a copy or move is refused, or an empty text: a FIFO or
    device is refused at once instead of holding the file lane. */
juce::String sourceRefusal (const juce::File& source, const juce::String& path)
{
    return refusalOf (untrusted::regularFileStatus (source), source, path, "Source file not found: ");
}

/** The bytes of a regular file the page asked for, or the failure that answers it. A file
    over the bound is refused by its size before reading; a file that cannot be read whole is
    a failure, never partial contents the page could save over the real document. */
std::variant<std::string, juce::var> readRequestedFile (const juce::String& path)
{
    const auto file = FileSystemManager::absoluteFile (path);
    auto read = untrusted::readFile (file, maxPageFileBytes);

    if (! read.ok())
        return failure (refusalOf (read.status, file, path, "File not found: "));

    return std::move (read.bytes);
}

/** Creates the folder that holds `file`; a failure shows in the write that follows. */
void createParentOf (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
}
} // namespace

//==============================================================================
FileSystemManager::FileSystemManager (const Clock& clock, NetworkTransfers::Limits transferLimits)
    : appData (folders::documentsProductFolder()),
      appSupport (folders::productDataFolder()),
      sessions (appData.getChildFile ("Sessions")),
      atomicWrites (clock),
      networkTransfers (clock, transferLimits)
{
    for (const auto& folder : { appData, appSupport, sessions })
        folder.createDirectory();
}

FileSystemManager::~FileSystemManager() = default;

juce::var FileSystemManager::downloadFile (const juce::String& url, const juce::String& destPath, const DownloadOptions& options) const
{
    return downloadToFile (networkTransfers, url, absoluteFile (destPath), options, freeSpace);
}

juce::var FileSystemManager::uploadFile (const juce::String& sourcePath, const juce::String& url, const juce::String& contentType,
                                         const UploadOptions& options) const
{
    return uploadFromFile (networkTransfers, sourcePath, absoluteFile (sourcePath), url, contentType, options);
}

juce::File FileSystemManager::absoluteFile (const juce::String& path)
{
    if (path.isEmpty())
        return {};

    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
        return juce::File (path);

    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::var FileSystemManager::getAppDataDir() const    { return folderAnswer (appData); }
juce::var FileSystemManager::getAppSupportDir() const { return folderAnswer (appSupport); }
juce::var FileSystemManager::getSessionsDir() const   { return folderAnswer (sessions); }

//==============================================================================
juce::var FileSystemManager::ensureDir (const juce::String& path) const
{
    const auto folder = absoluteFile (path);
    const bool made = folder != juce::File() && folder.createDirectory().wasOk() && folder.isDirectory();
    return json::object ({ { "success", made }, { "path", folder.getFullPathName() } });
}

juce::var FileSystemManager::readFile (const juce::String& path) const
{
    const auto read = readRequestedFile (path);
    if (const auto* answer = std::get_if<juce::var> (&read))
        return *answer;

    // Text only: a NUL byte or invalid UTF-8 would be cut or changed on the way, and the page
    // could then save the cut text over the whole file.
    std::string_view text = std::get<std::string> (read);
    if (! untrusted::isText (text))
        return failure ("File is not text: " + path);

    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);

    return json::object ({ { "success", true }, { "contents", juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())) } });
}

juce::var FileSystemManager::writeFile (const juce::String& path, const juce::String& contents) const
{
    const auto file = absoluteFile (path);
    if (file == juce::File())
        return failure ("Failed to write file: " + path);

    createParentOf (file);
    // Every line feed that is not already preceded by a carriage return becomes CR LF.
    const auto source = contents.toStdString();
    std::string utf8;
    utf8.reserve (source.size() + source.size() / 16);
    for (size_t i = 0; i < source.size(); ++i)
    {
        if (source[i] == '\n' && (i == 0 || source[i - 1] != '\r'))
            utf8 += '\r';
        utf8 += source[i];
    }

    if (fw::replaceWithBytes (file, utf8.data(), utf8.size()).isNotEmpty())
        return failure ("Failed to write file: " + path);

    return json::object ({ { "success", true } });
}

juce::var FileSystemManager::deleteFileOrDir (const juce::String& path) const
{
    const DeleteGuard guard (appData, appSupport, sessions);
    if (const auto refusal = guard.refusalFor (path); refusal.isNotEmpty())
        return json::object ({ { "success", false }, { "refused", true }, { "error", refusal } });

    // remove_all never follows a link, at the top or inside a folder being deleted.
    std::error_code error;
    stdfs::remove_all (absoluteFile (path).getFullPathName().toStdString(), error);
    return json::object ({ { "success", ! error } });
}

juce::var FileSystemManager::listDir (const juce::String& path) const
{
    const auto folder = absoluteFile (path);
    if (folder == juce::File() || ! folder.isDirectory())
        return juce::Array<juce::var>();

    std::error_code error;
    stdfs::directory_iterator iterator (folder.getFullPathName().toStdString(), error);
    if (error)
    {
        const auto text = folder.getFullPathName();
        auto* detail = new juce::DynamicObject();
        detail->setProperty ("code", "UNKNOWN");
        detail->setProperty ("message", "Cannot list folder " + text + ": " + fw::osErrorText (error.value()));
        detail->setProperty ("path", text);
        detail->setProperty ("osError", error.value());
        return json::object ({ { "error", juce::var (detail) } });
    }

    juce::Array<juce::var> entries;
    for (const auto end = stdfs::directory_iterator(); iterator != end; iterator.increment (error))
    {
        entries.add (listEntry (*iterator));
        if (error)
            break;
    }

    return entries;
}

juce::var FileSystemManager::fileExists (const juce::String& path) const
{
    const auto file = absoluteFile (path);
    const bool exists = file != juce::File() && file.exists();
    const bool isFolder = exists && file.isDirectory();

    auto answer = json::object ({ { "exists", exists }, { "isFile", exists && ! isFolder }, { "isDirectory", isFolder } });
    if (exists && ! isFolder)
        answer.getDynamicObject()->setProperty ("size", file.getSize());

    return answer;
}

juce::var FileSystemManager::copyFile (const juce::String& sourcePath, const juce::String& destPath) const
{
    const auto source = absoluteFile (sourcePath);
    if (const auto refusal = sourceRefusal (source, sourcePath); refusal.isNotEmpty())
        return failure (refusal);

    const auto destination = absoluteFile (destPath);
    createParentOf (destination);

    if (source == destination)
        return json::object ({ { "success", true }, { "path", destination.getFullPathName() }, { "size", destination.getSize() } });

    // Through a temporary file: a failed copy leaves the old destination in place.
    if (fw::replaceWithCopyOf (source, destination).isNotEmpty())
        return json::object ({ { "success", false }, { "path", destination.getFullPathName() }, { "error", "Failed to copy file to: " + destPath } });

    return json::object ({ { "success", true }, { "path", destination.getFullPathName() }, { "size", destination.getSize() } });
}

juce::var FileSystemManager::renameFile (const juce::String& sourcePath, const juce::String& destPath) const
{
    const auto source = absoluteFile (sourcePath);
    if (const auto refusal = sourceRefusal (source, sourcePath); refusal.isNotEmpty())
        return failure (refusal);

    const auto destination = absoluteFile (destPath);
    if (destination.exists() && destination != source)
        return json::object ({ { "success", false }, { "exists", true }, { "error", "A file already exists at: " + destPath } });

    createParentOf (destination);
    const bool moved = source == destination || fw::renameOver (source, destination).isEmpty();

    auto answer = json::object ({ { "success", moved }, { "path", destination.getFullPathName() } });
    if (! moved)
        answer.getDynamicObject()->setProperty ("error", "Failed to rename file to: " + destPath);

    return answer;
}

juce::var FileSystemManager::copyFileIfDifferent (const juce::String& sourcePath, const juce::String& destPath) const
{
    const auto source = absoluteFile (sourcePath);
    if (const auto refusal = sourceRefusal (source, sourcePath); refusal.isNotEmpty())
        return failure (refusal);

    const auto destination = absoluteFile (destPath);
    if (untrusted::regularFileStatus (destination) == untrusted::FileStatus::ok && destination.getSize() == source.getSize()
        && fw::sha256OfFile (source) == fw::sha256OfFile (destination))
        return json::object ({ { "success", true }, { "copied", false }, { "path", destination.getFullPathName() } });

    if (const auto created = destination.getParentDirectory().createDirectory(); created.failed())
        return failure ("Failed to create destination directory: " + created.getErrorMessage());

    if (fw::replaceWithCopyOf (source, destination).isNotEmpty())
        return failure ("Failed to copy file to: " + destPath);

    return json::object ({ { "success", true }, { "copied", true }, { "path", destination.getFullPathName() }, { "size", destination.getSize() } });
}

juce::var FileSystemManager::readFileBase64 (const juce::String& path) const
{
    const auto read = readRequestedFile (path);
    if (const auto* answer = std::get_if<juce::var> (&read))
        return *answer;

    // The framework's memory-block text form ("3.gI1X" for "abc"), which the page reads.
    const auto& bytes = std::get<std::string> (read);
    const juce::MemoryBlock block (bytes.data(), bytes.size());
    return json::object ({ { "success", true }, { "base64", block.toBase64Encoding() }, { "size", static_cast<juce::int64> (bytes.size()) } });
}

juce::var FileSystemManager::writeFileBase64 (const juce::String& path, const juce::String& base64) const
{
    const auto file = absoluteFile (path);
    if (file == juce::File())
        return failure ("Failed to open file for writing");

    createParentOf (file);

    const auto bytes = base64::decode (base64);
    if (! bytes)
        return failure ("Invalid base64 data");

    // Through a temporary file, so that the old content survives a failed write.
    if (const auto reason = fw::replaceWithBytes (file, bytes->getData(), bytes->getSize()); reason.isNotEmpty())
        return failure ("Failed to write file: " + path);

    return json::object ({ { "success", true }, { "path", file.getFullPathName() }, { "size", file.getSize() } });
}

//==============================================================================
void FileSystemManager::registerAllowedWriteRoot (const juce::String& path)
{
    if (! (path.startsWithChar ('/') || path.startsWithChar ('~')))
        return;

    const std::lock_guard guard (allowedRootsLock);
    allowedWriteRoots.addIfNotAlreadyThere (absoluteFile (path).getFullPathName());
}

bool FileSystemManager::isAllowedAtomicWriteTarget (const juce::File& file) const
{
    return liesInWritableFolder (file, false);
}

bool FileSystemManager::isAllowedFolderTarget (const juce::File& folder) const
{
    return liesInWritableFolder (folder, true);
}

bool FileSystemManager::liesInWritableFolder (const juce::File& file, bool folderItselfCounts) const
{
    if (file == juce::File())
        return false;

    const auto within = [&file, folderItselfCounts] (const juce::File& folder)
    {
        return folder != juce::File() && folders::isInside (file, folder)
               && (folderItselfCounts || folders::resolved (file) != folders::resolved (folder));
    };

    if (within (appData) || within (appSupport) || within (folders::temporaryFolder()))
        return true;

    const std::lock_guard guard (allowedRootsLock);
    for (const auto& root : allowedWriteRoots)
        if (within (juce::File (root)))
            return true;

    return false;
}

juce::var FileSystemManager::refusedPageWrite (const juce::String& path)
{
    return failure ("Write target is outside Quillmoor data directories: " + path);
}

juce::var FileSystemManager::refusedWriteTarget()
{
    return AtomicWrites::failure ("Atomic write target is outside Quillmoor data directories");
}

juce::var FileSystemManager::beginAtomicWrite (const juce::String& path, juce::int64 expectedBytes, const juce::String& sha256)
{
    const auto target = absoluteFile (path);
    if (! isAllowedAtomicWriteTarget (target))
        return refusedWriteTarget();

    return atomicWrites.begin (target, expectedBytes, sha256);
}

juce::var FileSystemManager::appendAtomicWriteChunk (const juce::String& writeId, juce::int64 offset, const juce::String& base64)
{
    return atomicWrites.append (writeId, offset, base64);
}

juce::var FileSystemManager::commitAtomicWrite (const juce::String& writeId)
{
    return atomicWrites.commit (writeId);
}

juce::var FileSystemManager::abortAtomicWrite (const juce::String& writeId)
{
    return atomicWrites.abort (writeId);
}

juce::var FileSystemManager::writeFileAtomic (const juce::String& path, const juce::MemoryBlock& bytes, const juce::String& sha256)
{
    const auto target = absoluteFile (path);
    if (! isAllowedAtomicWriteTarget (target))
        return refusedWriteTarget();

    return AtomicWrites::writeOnce (target, bytes, sha256);
}
} // namespace quillmoor::services
