/*
 * Builds a multipart form body for a photo upload in a new temporary file and returns its path and
 * byte count. writeBody first refuses header text holding CR, LF, NUL or a double quote. It then
 * builds the field parts and the photo's part header in memory and creates the file exclusively.
 * Head, photo and closing boundary are streamed into the file through one write helper that
 * records the first errno. On success the caller owns the file; on failure it is unlinked and
 * nothing is returned.
 */
#include "BrellixUploadBodyWriter.h"

#include "BrellixErrors.h"
#include "BrellixUtilities.h"
#include "FoundationErrors.h"
#include "NSFileManager.h"
#include "NSInputStream.h"
#include "SystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

namespace {

bool fitsInHeader(std::string_view text)
{
    // The four-character view includes the NUL. A plain "\r\n\"\0" literal would end at the NUL,
    // and the NUL would never be searched for.
    return text.find_first_of(std::string_view("\r\n\"\0", 4)) == std::string_view::npos;
}

std::span<const uint8_t> bytesOf(std::string_view text)
{
    // Views the text's bytes in place, so the span is valid only while the string lives.
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}

} // namespace

std::optional<BrellixUploadBodyWriter::Body> BrellixUploadBodyWriter::writeBody(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view boundary,
    platform::NSInputStream& image, std::string_view suggestedFilename, std::string_view MIMEType, platform::Error* error)
{
    // A generated UUID is used only when no name is suggested, and it goes through the same header
    // check as any other name.
    std::string filename = suggestedFilename.empty() ? new_uuid_string() : std::string(suggestedFilename);
    bool headersFit = fitsInHeader(boundary) && fitsInHeader(filename) && fitsInHeader(MIMEType);
    // Only field names are checked, because values go in the part body after the blank line, not
    // in a header.
    for (const auto& field : fields)
        headersFit = headersFit && fitsInHeader(field.first);
    // The refusal happens before any file is created, so nothing needs removing.
    if (!headersFit) {
        platform::SystemLog::error(BrellixLogCategory, "An upload part header would hold a line break or a quote.");
        if (error)
            *error = platform::Error::make(platform::NSCocoaErrorDomain, platform::NSFileWriteUnknownError,
                                           "An upload part header would hold a line break or a quote.");
        return std::nullopt;
    }

    std::string head;
    // Each field part is the boundary line, a Content-Disposition naming the field, a blank line,
    // the value, then CRLF. For example, boundary "B" and field ("a","1") give
    // "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n".
    for (const auto& [name, value] : fields)
        head += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value
            + "\r\n";
    head += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"" + filename
        + "\"\r\nContent-Type: " + std::string(MIMEType) + "\r\n\r\n";
    // The photo's bytes are followed by CRLF and the boundary with a trailing "--", which closes
    // the form. No CRLF follows it.
    std::string tail = "\r\n--" + std::string(boundary) + "--";

    std::string path = platform::NSTemporaryDirectory() + fileNamePrefix + new_uuid_string();
    // O_EXCL with O_NOFOLLOW fails rather than reuse an existing file or follow a link at that
    // path. Mode 0600 limits the file to its owner.
    int fd = platform::retryOnEINTR(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) {
        platform::failedWrite(error, path, errno);
        platform::SystemLog::error(BrellixLogCategory, "Could not create the upload body file.");
        return std::nullopt;
    }

    // failure holds the first errno seen. Once it is set, later writes are skipped, but the stream
    // and the descriptor are still closed. size counts only bytes actually written.
    int failure = 0;
    uint64_t size = 0;
    auto write = [&](std::span<const uint8_t> bytes) {
        if (failure)
            return;
        // A failed write that leaves errno at zero is recorded as EIO, so failure is never zero
        // after a write has failed.
        if (platform::writeAllToFileDescriptor(fd, bytes))
            size += bytes.size();
        else
            failure = errno ? errno : EIO;
    };

    write(bytesOf(head));
    // The stream is opened even after a failed head write, so it is closed below on every path.
    image.open();
    if (image.streamStatus() != platform::NSInputStream::Status::open)
        failure = EIO;
    std::vector<uint8_t> chunk(copyChunkSize);
    while (!failure) {
        // A negative count is a read error, and zero marks the end of the photo.
        ssize_t count = image.read(chunk.data(), chunk.size());
        if (count < 0) {
            failure = EIO;
            break;
        }
        if (count == 0)
            break;
        write(std::span<const uint8_t>(chunk.data(), size_t(count)));
    }
    image.close();
    write(bytesOf(tail));
    // A close error counts only when nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && !failure)
        failure = errno;

    if (failure) {
        ::unlink(path.c_str());
        // The errno of the first failure is reported together with the path of the removed file.
        platform::failedWrite(error, path, failure);
        platform::SystemLog::error(BrellixLogCategory, "Could not write the upload body file: ", std::strerror(failure));
        return std::nullopt;
    }
    // size equals the file's length: head, then photo, then tail.
    return Body { std::move(path), size };
}
