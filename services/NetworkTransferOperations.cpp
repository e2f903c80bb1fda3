/*
 * Runs one download or upload from start to finish on the calling thread and turns its outcome
 * into a JSON answer. A download goes through a loop in run(): perform() sends a request, whose
 * callbacks acceptHead() and write() check the answer and fill a temporary file, and answer() then
 * moves that file over the destination or reports the failure. A dropped connection can be
 * resumed, so byte count, validator and open stream outlive a single request. An upload needs one
 * request, which reads straight from an open descriptor. Both register a Transfer before
 * connecting and must claim completion at the end, because a cancel or the watchdog may have
 * stopped them meanwhile.
 */
#include "services/NetworkTransferOperations.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "services/net/HttpRequest.h"

#include <curl/curl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillmoor::services
{
namespace
{
bool isSuccessStatus (int status)
{
    return status >= 200 && status <= 299;
}

/** A failure answer {"success": false, "error", "statusCode"?, "detail"?}. */
juce::var failure (const juce::String& error, std::optional<int> statusCode = std::nullopt, const juce::String& detail = {})
{
    auto result = json::object ({ { "success", false }, { "error", error } });
    // A status of 0 still counts as a value, so a download that never got an answer reports
    // "statusCode": 0, while a failure before any request leaves the property out.
    if (statusCode.has_value())
        result.getDynamicObject()->setProperty ("statusCode", *statusCode);
    if (detail.isNotEmpty())
        result.getDynamicObject()->setProperty ("detail", detail);
    return result;
}

//==============================================================================
/** One download: the request (or, after a dropped connection, the requests that resume
    it), the temporary file beside the destination, and the rules about length, limit and
    free space. */
class Download
{
public:
    // Constructing the member `transfer` registers it at once, so a cancel can reach the download
    // before its first request exists.
    Download (NetworkTransfers& registry, const juce::String& u, const juce::File& target, const DownloadOptions& o, const FreeSpaceProbe& probe)
        : url (u), destination (target), options (o), freeSpace (probe), transfer (registry, o.progressId)
    {
    }

    ~Download()
    {
        // The stream is closed before the file is deleted. After a successful rename the temporary
        // name no longer exists and nothing is deleted; on the other ways out this removes the
        // partial file.
        output.reset();
        if (temporary != juce::File() && temporary.exists())
            temporary.deleteFile();
    }

    juce::var run()
    {
        // The temporary file is created in this folder too. The result is not checked here: a
        // folder that is still missing shows up when the temporary file cannot be opened.
        destination.getParentDirectory().createDirectory();

        // Three resumes mean at most four requests, attempts 0 to 3. The count covers the whole
        // download and does not restart when a resumed request brings new data.
        constexpr int maxResumes = 3;
        for (int attempt = 0;; ++attempt)
        {
            last = perform();

            // A refusal by our own rules or a stop must end the loop even if the connection looks
            // dropped, since returning false from a callback also breaks off the request.
            if (last.completed || problem != Problem::none || transfer.isStopped() || attempt >= maxResumes || ! canResume())
                break;
        }

        return answer();
    }

private:
    enum class Problem
    {
        none,
        refusedStatus,
        tooLarge,
        noSpace,
        diskFull,
        openFailed,
        writeFailed,
        badResume
    };

    net::Outcome perform()
    {
        net::HttpRequest::Options requestOptions;
        requestOptions.url = url;
        requestOptions.connectTimeoutMs = 30000;

        // With 5000 bytes on disk the header is "Range: bytes=5000-", which starts at the first
        // byte not yet written, as offsets count from 0. If-Range makes the server send the whole
        // file with status 200 when it has changed, so that two versions are not joined.
        const bool resuming = written > 0;
        if (resuming)
            requestOptions.headers = { "Range: bytes=" + juce::String (written) + "-", "If-Range: " + validator };

        net::HttpRequest request (requestOptions);
        request.onHead = [this, resuming] (const net::ResponseHead& head) { return acceptHead (head, resuming); };
        request.onBody = [this] (const char* data, size_t size) { return write (data, size); };

        // Attached only while it runs: the request is a local object, and the watchdog or a cancel
        // could otherwise call into it after it is destroyed.
        transfer.attach (&request);
        auto outcome = request.perform();
        transfer.attach (nullptr);
        return outcome;
    }

    /** A connection that dropped in the body of an answer that can be asked for again
        from where it stopped. */
    bool canResume() const
    {
        // Other curl errors, such as a failed connect or a timeout, are not resumed. Without a
        // validator there would be no way to tell whether the file changed between the requests.
        const bool dropped = last.curlCode == CURLE_PARTIAL_FILE || last.curlCode == CURLE_RECV_ERROR;
        return dropped && last.gotHead && written > 0 && acceptsRanges && validator.isNotEmpty();
    }

    bool acceptHead (const net::ResponseHead& head, bool resuming)
    {
        // Stays true across resumes, so a resume that cannot connect is answered as a failed
        // stream and not as a failed connection.
        headSeen = true;
        statusCode = head.status;
        if (! isSuccessStatus (head.status))
            return stop (Problem::refusedStatus);

        if (resuming)
        {
            if (head.status == 200)
            {
                // The server sends the whole file again: start over.
                written = 0;
                // Going back to the start is not enough: without the truncation, a new body
                // shorter than the old part would leave old bytes at the end.
                if (output != nullptr && ! (output->setPosition (0) && output->truncate().wasOk()))
                    return stop (Problem::writeFailed);
            }
            else if (head.status != 206 || ! head.header ("content-range").startsWith ("bytes " + juce::String (written) + "-"))
            {
                // The range must begin exactly where the file ends. With 5000 bytes written,
                // "bytes 5000-9999/10000" is accepted and "bytes 4000-9999/10000" is not, because
                // its bytes would land at the wrong offset.
                return stop (Problem::badResume);
            }
            // The first answer's total, validator and stream stay in use. The length of a 206
            // covers just the remaining part, so taking it as the total would break the final
            // comparison with `written`.
            return true;
        }

        total = head.contentLength();
        transfer.setTotalBytes (total);
        acceptsRanges = head.header ("accept-ranges").equalsIgnoreCase ("bytes");
        // The ETag is preferred, with the modification date as the fallback; when both are absent
        // the validator is empty and canResume() refuses.
        validator = head.header ("etag").isNotEmpty() ? head.header ("etag") : head.header ("last-modified");

        // An unknown length is -1 and passes this check; write() then enforces the limit as the
        // bytes arrive.
        if (options.byteLimit >= 0 && total > options.byteLimit)
            return stop (Problem::tooLarge);

        // With 300 MiB free and the 256 MiB margin, an announced length of up to 44 MiB is
        // accepted. A probe that is absent or gives no number does not block the download.
        if (total > 0)
            if (const auto free = freeSpace != nullptr ? freeSpace (destination.getParentDirectory()) : std::nullopt;
                free.has_value() && total > *free - downloadFreeSpaceMarginBytes)
            {
                freeBytes = *free;
                return stop (Problem::noSpace);
            }

        // Just the name is taken. The TemporaryFile object ends with this statement, before the
        // file is created, so deleting the file is left to ~Download().
        temporary = juce::TemporaryFile (destination).getFile();
        output = std::make_unique<juce::FileOutputStream> (temporary, 16384);
        if (! output->openedOk())
            return stop (Problem::openFailed);

        return true;
    }

    bool write (const char* data, size_t size)
    {
        if (output == nullptr)
            return false;

        const auto count = static_cast<juce::int64> (size);
        // Checked before writing, so the file never exceeds the limit. With a limit of 1000 and
        // 900 bytes written, a piece of 100 passes and one of 101 stops the download.
        if (options.byteLimit >= 0 && written + count > options.byteLimit)
            return stop (Problem::tooLarge);

        if (! output->write (data, size))
            return stop (Problem::writeFailed);

        written += count;
        transfer.noteBytesMoved (written);

        // Without an announced length the free space is watched while the file grows.
        constexpr juce::int64 freeSpaceCheckBytes = 4 << 20;
        // The probe runs at most once per 4194304 bytes written, not for each small piece. An
        // announced length was already compared with the free space in acceptHead().
        if (total < 0 && freeSpace != nullptr && written - lastSpaceCheck >= freeSpaceCheckBytes)
        {
            lastSpaceCheck = written;
            if (const auto free = freeSpace (destination.getParentDirectory()); free.has_value() && *free < downloadFreeSpaceMarginBytes)
                return stop (Problem::diskFull);
        }

        if (options.progress != nullptr)
            options.progress (written, total);
        return true;
    }

    // Records the reason for answer() and returns false, which the callbacks pass on to the
    // request to end it.
    bool stop (Problem reason)
    {
        problem = reason;
        return false;
    }

    juce::var answer()
    {
        if (! headSeen)
            return transfer.isStopped() ? transfer.stoppedResult ("Download")
                                        : failure ("Failed to connect to URL", statusCode, last.detail);

        // These cases return before the transfer is claimed, so their specific reason is reported
        // even if a cancel arrived as well.
        switch (problem)
        {
            case Problem::refusedStatus: return failure ("Download failed with status " + juce::String (statusCode), statusCode);
            case Problem::openFailed:    return failure ("Failed to open destination file", statusCode);
            case Problem::noSpace:
                return failure ("Not enough disk space for the download: " + byteSizeText (total) + " needed, " + byteSizeText (freeBytes) + " free",
                                statusCode);
            case Problem::tooLarge:
            {
                auto result = failure ("The file is larger than the download limit of " + byteSizeText (options.byteLimit) + ".", statusCode);
                result.getDynamicObject()->setProperty ("limitBytes", options.byteLimit);
                return result;
            }
            case Problem::none:
            case Problem::diskFull:
            case Problem::writeFailed:
            case Problem::badResume:
                break;
        }

        // Buffered bytes may fail to reach the file only now, so the stream's status is read after
        // the flush. A stream that was never created counts as not flushed.
        const bool flushed = output != nullptr && (output->flush(), output->getStatus().wasOk());
        const bool writeFailed = problem == Problem::writeFailed || ! flushed;
        // Needs a known length: with total 10000 and 10000 written it is true, but with total -1
        // it is false however the body ended, and an earlier cancel then wins.
        const bool complete = ! writeFailed && problem == Problem::none && total >= 0 && written == total;
        const bool streamFailed = ! last.completed || (total >= 0 && written != total) || problem == Problem::badResume;

        // The transfer is claimed only now: a cancel or a stall that came first wins,
        // unless every announced byte had arrived.
        if (! transfer.claimCompletion() && ! complete)
            return transfer.stoppedResult ("Download");

        if (problem == Problem::diskFull)
            return failure ("Disk is full", statusCode);
        if (writeFailed)
            return failure ("Failed to write destination file", statusCode);
        if (streamFailed)
            return failure ("Download stream failed", statusCode, last.detail);

        // Closed before the rename. The rename replaces an existing destination in one step, so a
        // reader sees either the old file or the whole new one.
        output.reset();
        if (::rename (temporary.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
            return failure ("Failed to finalize destination file", statusCode);

        if (options.progress != nullptr)
            options.progress (written, total);

        return json::object ({ { "success", true }, { "path", destination.getFullPathName() }, { "size", destination.getSize() },
                               { "statusCode", statusCode } });
    }

    const juce::String url;
    const juce::File destination;
    // Held by reference, as is `freeSpace`: the caller's objects must outlive this one.
    const DownloadOptions& options;
    const FreeSpaceProbe& freeSpace;
    NetworkTransfers::Transfer transfer;

    net::Outcome last;
    Problem problem = Problem::none;
    int statusCode = 0;
    // `total` is -1 while unknown. `written` is both the progress count and the offset for a
    // resume, so it must match the length of the temporary file.
    juce::int64 total = -1, written = 0, lastSpaceCheck = 0, freeBytes = 0;
    bool acceptsRanges = false, headSeen = false;
    juce::String validator;
    juce::File temporary;
    std::unique_ptr<juce::FileOutputStream> output;
};
} // namespace

//==============================================================================
std::optional<juce::int64> systemFreeSpace (const juce::File& folder)
{
    // The folder may not exist yet, so the path is climbed until a directory is found: for
    // /data/a/b with just /data present, /data is measured. The root is its own parent, which ends
    // the loop.
    auto existing = folder;
    while (! existing.isDirectory() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    struct statvfs info {};
    if (::statvfs (existing.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    // Both factors are widened before multiplying, so the product is computed in 64 bits. For
    // example, 1000 available blocks of 4096 bytes give 4096000.
    return static_cast<juce::int64> (info.f_bavail) * static_cast<juce::int64> (info.f_frsize);
}

juce::String byteSizeText (juce::int64 bytes)
{
    // The unit is chosen from the exact count, before rounding: 1500 gives "1.5 kB", 268435456
    // gives "268.4 MB" and 999 stays "999 bytes".
    const auto value = static_cast<double> (bytes);
    if (bytes >= 1000000000)
        return juce::String (value / 1.0e9, 1) + " GB";
    if (bytes >= 1000000)
        return juce::String (value / 1.0e6, 1) + " MB";
    if (bytes >= 1000)
        return juce::String (value / 1.0e3, 1) + " kB";
    return juce::String (bytes) + (bytes == 1 ? " byte" : " bytes");
}

juce::var downloadToFile (NetworkTransfers& transfers, const juce::String& url, const juce::File& destination,
                          const DownloadOptions& options, const FreeSpaceProbe& freeSpace)
{
    // The temporary Download lives until the end of this statement, so its cleanup runs after the
    // answer is built and before the caller gets it.
    return Download (transfers, url, destination, options, freeSpace).run();
}

//==============================================================================
juce::var uploadFromFile (NetworkTransfers& transfers, const juce::String& sourcePath, const juce::File& source,
                          const juce::String& url, const juce::String& contentType, const UploadOptions& options)
{
    if (! source.existsAsFile())
        return failure ("Source file not found: " + sourcePath);

    // A FIFO, device or socket would block the lane or never end.
    auto body = untrusted::openForReading (source);
    if (body.status == untrusted::FileStatus::notAFile)
        return failure ("Source is not a regular file: " + sourcePath);
    if (! body.ok())
        return failure ("Source file could not be read: " + sourcePath, std::nullopt, body.error);

    // The size found at opening is used for the announced length, the progress total and the test
    // for a fully sent body, so the three agree.
    const auto size = body.size;
    NetworkTransfers::Transfer transfer (transfers, options.progressId);
    transfer.setTotalBytes (size);

    net::HttpRequest::Options requestOptions;
    requestOptions.url = url;
    requestOptions.method = net::Method::put;
    requestOptions.headers = { "Content-Type: " + contentType };
    requestOptions.connectTimeoutMs = 25000;
    requestOptions.bodyBytes = size;
    // Passes on the result of read(): the number of bytes, 0 at the end of the file, or -1 on an
    // error.
    requestOptions.readBody = [fd = body.fd] (char* into, size_t capacity) { return static_cast<long> (::read (fd, into, capacity)); };
    // Goes back to the first byte so that the same body can be read again; false when the seek
    // fails.
    requestOptions.rewindBody = [fd = body.fd] { return ::lseek (fd, 0, SEEK_SET) == 0; };

    net::HttpRequest request (requestOptions);
    juce::int64 sent = 0;
    request.onProgress = [&] (const net::HttpRequest::Progress& progress)
    {
        // Also when nothing moved: a caller that spaces its reports out gets the last count.
        sent = progress.uploaded;
        transfer.noteBytesMoved (sent);
        // Switches the watchdog from the data limit to the answer limit. An empty file never makes
        // this switch and stays under the data limit.
        if (size > 0 && sent >= size)
            transfer.noteBodySent();
        if (options.progress != nullptr)
            options.progress (sent, size);
    };
    request.onBody = [] (const char*, size_t) { return true; }; // the answer's body is not needed

    transfer.attach (&request);
    const auto outcome = request.perform();
    transfer.attach (nullptr);

    const auto status = outcome.head.status;
    const bool answered = outcome.gotHead && outcome.completed;
    // A 2xx answer that arrived in full outweighs a late cancel or stall, because the server
    // already has the file. With any other outcome, the stop is what gets reported.
    if (! transfer.claimCompletion() && ! (answered && isSuccessStatus (status)))
        return transfer.stoppedResult ("Upload");

    // Without an answer, the bytes sent tell the two failures apart: if some went out, the
    // connection had existed.
    if (! outcome.gotHead)
        return sent > 0 ? failure ("Upload stream failed", status, outcome.detail)
                        : failure ("Failed to connect to upload URL", status, outcome.detail);

    if (! outcome.completed)
        return failure ("Upload stream failed", status, outcome.detail);

    if (! isSuccessStatus (status))
        return failure ("Upload failed with status " + juce::String (status), status);

    return json::object ({ { "success", true }, { "size", size }, { "statusCode", status } });
}
} // namespace quillmoor::services
