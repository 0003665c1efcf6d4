/*
 * Makes picked items either from a file, whose single type is sniffed at creation from at most its
 * first 4096 bytes, or from bytes held with one given type. Loading checks registration on the
 * calling thread, then works on the global queue. Held bytes are returned as they are, and a file
 * is read again in full under a size cap, sniffed again and, when not a raw image, checked for a
 * readable size. Each path calls the completion once, with either bytes or an error.
 */
#include "NSItemProvider.h"

#include "DispatchQueue.h"
#include "FoundationErrors.h"
#include "ImageSource.h"
#include "ImageTypeSniffer.h"
#include "NSFileManager.h"
#include "RegularFileReading.h"
#include "SystemLog.h"
#include "UTType.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::string_view logCategory = "photos";
// Enough for every signature the sniffer knows.
constexpr size_t headLength = 4096;

Error readError(int64_t code, const std::string& path, const std::string& reason)
{
    // The message reads "The file <path> <reason>." and the path is also set under "NSFilePath".
    return Error::make(NSCocoaErrorDomain, code, "The file " + path + " " + reason + ".",
                       Value::dictionary({ { "NSFilePath", path } }));
}

} // namespace

std::shared_ptr<NSItemProvider> NSItemProvider::initWithContentsOfFile(const std::string& path)
{
    std::shared_ptr<NSItemProvider> provider(new NSItemProvider);
    provider->m_path = path;
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer. When open fails, the item keeps
    // its path but registers no types.
    const int fd = retryOnEINTR([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return provider;
    struct stat status {};
    Data head;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        // One read of at most 4096 bytes; a short read shrinks head, and a failed one empties it,
        // so the sniffer finds no type.
        head.resize(std::min<size_t>(headLength, size_t(status.st_size)));
        const ssize_t got = retryOnEINTR([&] { return ::read(fd, head.data(), head.size()); });
        head.resize(got > 0 ? size_t(got) : 0);
    }
    ::close(fd);
    if (const auto type = ImageTypeSniffer::typeIdentifierOfData(head))
        provider->m_types.push_back(*type);
    return provider;
}

std::shared_ptr<NSItemProvider> NSItemProvider::initWithData_typeIdentifier(Data data, std::string typeIdentifier)
{
    std::shared_ptr<NSItemProvider> provider(new NSItemProvider);
    provider->m_data = std::move(data);
    provider->m_types.push_back(std::move(typeIdentifier));
    return provider;
}

bool NSItemProvider::hasItemConformingToTypeIdentifier(const std::string& type) const
{
    for (const std::string& registered : m_types) {
        if (UTType::conformsTo(registered, type))
            return true;
    }
    return false;
}

void NSItemProvider::loadDataRepresentationForTypeIdentifier_completionHandler(const std::string& type,
                                                                               DataCompletion completion)
{
    const bool registered = hasItemConformingToTypeIdentifier(type);
    // The closure holds copies of the path and bytes, so it runs even when the provider itself is
    // gone.
    DispatchQueue::global().async([path = m_path, data = m_data, type, registered, completion = std::move(completion)] {
        if (!registered) {
            // An empty path marks an item made from bytes, which is named "item" in the message.
            completion(std::nullopt, readError(NSFileReadCorruptFileError, path.empty() ? "item" : path,
                                               "is not an image that can be opened"));
            return;
        }
        if (data) {
            completion(data, std::nullopt);
            return;
        }
        Error error;
        std::optional<Data> bytes = readFileAsType(path, type, &error);
        if (!bytes) {
            SystemLog::info(logCategory, "a picked file is refused: ", error.description);
            completion(std::nullopt, error);
            return;
        }
        completion(std::move(bytes), std::nullopt);
    });
}

std::optional<Data> NSItemProvider::readFileAsType(const std::string& path, const std::string& type, Error* error)
{
    std::string refusal;
    std::optional<Data> bytes = readRegularFileAtPath(path, maximumFileSize, &refusal);
    if (!bytes) {
        // The code distinguishes a missing file (ENOENT from access) from every other refusal,
        // which gets the unknown-error code.
        const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
        *error = readError(missing ? NSFileReadNoSuchFileError : NSFileReadUnknownError, path, refusal);
        return std::nullopt;
    }
    // The file may have been replaced since it was chosen; its content decides again.
    const std::optional<std::string> now = ImageTypeSniffer::typeIdentifierOfData(*bytes);
    if (!now || !UTType::conformsTo(*now, type)) {
        *error = readError(NSFileReadCorruptFileError, path, "is no longer an image of the kind chosen");
        return std::nullopt;
    }
    // A header that claims no size, or a size the decoder would refuse, stops here rather than
    // in the session. Raw files are read by their own converter, which checks them itself.
    if (!UTType::conformsTo(*now, UTType::cameraRawImage)) {
        // Only the first image's properties are checked; a width or height of zero or less refuses
        // the file.
        const Value properties = ImageSource::propertiesOfFirstImageInData(*bytes);
        const int64_t width = properties["PixelWidth"].integerValue();
        const int64_t height = properties["PixelHeight"].integerValue();
        if (width <= 0 || height <= 0) {
            *error = readError(NSFileReadCorruptFileError, path, "has an image header that cannot be read");
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace platform
