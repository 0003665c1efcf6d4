#pragma once

#include "Error.h"
#include "Value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// A stream of bytes read in pieces, over bytes held in memory or over a file: what an upload
// reads its photo and its body file through. Open it, read until a read answers 0 (the end) or
// -1 (a failure, see streamError), close it. One thread at a time.
class NSInputStream {
public:
    enum class Status { notOpen, open, atEnd, closed, error };

    static std::shared_ptr<NSInputStream> inputStreamWithData(platform::Data data);
    // The file is opened by `open`, so a missing file shows as a failed open, not a null stream.
    static std::shared_ptr<NSInputStream> inputStreamWithFileAtPath(std::string path);

    ~NSInputStream();
    NSInputStream(const NSInputStream&) = delete;
    NSInputStream& operator=(const NSInputStream&) = delete;

    void open();
    void close();
    // Up to `maxLength` bytes into `buffer`: the count read, 0 at the end, -1 on a failure or
    // when the stream is not open.
    ssize_t read(uint8_t* buffer, size_t maxLength);
    // True while the stream is open and not known to be at its end (a file may still answer 0).
    bool hasBytesAvailable() const;
    Status streamStatus() const { return m_status; }
    const std::optional<Error>& streamError() const { return m_error; }

private:
    NSInputStream() = default;
    void fail(int err);

    std::optional<platform::Data> m_data;
    size_t m_offset = 0;
    std::string m_path;
    int m_fd = -1;
    Status m_status = Status::notOpen;
    std::optional<Error> m_error;
};

} // namespace platform
