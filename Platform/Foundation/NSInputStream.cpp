/*
 * Reads bytes in order either from a Data held in memory or from a file opened read-only by path.
 * Nothing is read until open() is called once; read() then hands out bytes until a read that asks
 * for some gets none, which marks the stream at its end. A failed open or read sets the error
 * status and keeps an Error naming the path and the errno.
 */
#include "NSInputStream.h"

#include "FoundationErrors.h"
#include "NSFileManager.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithData(platform::Data data)
{
    std::shared_ptr<NSInputStream> stream(new NSInputStream);
    stream->m_data = std::move(data);
    return stream;
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithFileAtPath(std::string path)
{
    std::shared_ptr<NSInputStream> stream(new NSInputStream);
    stream->m_path = std::move(path);
    return stream;
}

NSInputStream::~NSInputStream()
{
    close();
}

void NSInputStream::open()
{
    // Only the first open acts; a closed stream cannot be reopened.
    if (m_status != Status::notOpen)
        return;
    m_status = Status::open;
    if (m_data)
        return;
    m_fd = retryOnEINTR([&] { return ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (m_fd < 0)
        fail(errno);
}

void NSInputStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // An error status outlives close, so the failure stays visible.
    if (m_status != Status::notOpen && m_status != Status::error)
        m_status = Status::closed;
}

ssize_t NSInputStream::read(uint8_t* buffer, size_t maxLength)
{
    if (m_status == Status::atEnd)
        return 0;
    if (m_status != Status::open)
        return -1;
    if (m_data) {
        size_t count = std::min(maxLength, m_data->size() - m_offset);
        if (count > 0)
            std::memcpy(buffer, m_data->data() + m_offset, count);
        m_offset += count;
        // With 10 bytes and reads of 8, the answers are 8, 2, then 0, which sets atEnd; a request
        // for zero bytes never does.
        if (count == 0 && maxLength > 0)
            m_status = Status::atEnd;
        return ssize_t(count);
    }
    // The count ::read answers must fit in ssize_t.
    maxLength = std::min<size_t>(maxLength, SSIZE_MAX);
    ssize_t count = retryOnEINTR([&] { return ::read(m_fd, buffer, maxLength); });
    if (count < 0) {
        fail(errno);
        return -1;
    }
    if (count == 0 && maxLength > 0)
        m_status = Status::atEnd;
    return count;
}

bool NSInputStream::hasBytesAvailable() const
{
    if (m_status != Status::open)
        return false;
    // A file stream cannot tell without reading, so it claims bytes while open.
    return !m_data || m_offset < m_data->size();
}

void NSInputStream::fail(int err)
{
    m_status = Status::error;
    m_error = Error::make(NSCocoaErrorDomain, NSFileReadUnknownError,
                          "Could not read \"" + m_path + "\": " + std::strerror(err) + ".",
                          Value::dictionary({ { "NSFilePath", m_path }, { "NSPOSIXErrorCode", err } }));
}

} // namespace platform
