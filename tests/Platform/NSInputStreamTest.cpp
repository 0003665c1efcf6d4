/*
 * Checks NSInputStream over an in-memory byte vector and over a file. Reads return -1 before open
 * and after close. After open, repeated reads return the bytes in chunks until a read returns 0
 * and the status becomes atEnd. A missing file is reported only at open, as an error status
 * carrying a POSIX code. readAll drives the chunked read loop.
 */
#include "NSFileManager.h"
#include "NSInputStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

std::vector<uint8_t> readAll(NSInputStream& stream, size_t chunk)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        ssize_t n = stream.read(buffer.data(), buffer.size());
        // A negative count means an error, so the expectation fails the test unless the loop
        // stopped at a clean end of stream.
        if (n <= 0) {
            EXPECT_EQ(n, 0);
            break;
        }
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

TEST(NSInputStream, ReadsBytesAndFilesInPiecesToTheEnd)
{
    std::vector<uint8_t> bytes(10000);
    // Truncating i*7 to a byte gives a varying pattern, so dropped or reordered chunks would show.
    // 10000 bytes read in 4096-byte chunks take two full reads, then 1808 bytes, then 0.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::string path = NSTemporaryDirectory() + "input-stream-test";
    ASSERT_TRUE(NSFileManager::defaultManager().writeDataAtomically(bytes, path));

    // Both stream kinds go through the same sequence of checks.
    for (auto stream : { NSInputStream::inputStreamWithData(bytes), NSInputStream::inputStreamWithFileAtPath(path) }) {
        uint8_t byte = 0;
        EXPECT_EQ(stream->read(&byte, 1), -1) << "not open yet";
        stream->open();
        EXPECT_TRUE(stream->hasBytesAvailable());
        EXPECT_EQ(readAll(*stream, 4096), bytes);
        EXPECT_EQ(stream->streamStatus(), NSInputStream::Status::atEnd);
        EXPECT_FALSE(stream->hasBytesAvailable());
        stream->close();
        EXPECT_EQ(stream->read(&byte, 1), -1);
    }
    NSFileManager::defaultManager().removeItemAtPath(path);
}

TEST(NSInputStream, AMissingFileFailsAtOpenWithAnError)
{
    // Creating the stream succeeds even though the file is missing; the failure appears at open.
    auto stream = NSInputStream::inputStreamWithFileAtPath(NSTemporaryDirectory() + "no-such-file");
    ASSERT_TRUE(stream);
    stream->open();
    EXPECT_EQ(stream->streamStatus(), NSInputStream::Status::error);
    ASSERT_TRUE(stream->streamError());
    EXPECT_EQ(stream->streamError()->userInfo["NSPOSIXErrorCode"].integerValue(), ENOENT);
    uint8_t byte = 0;
    EXPECT_EQ(stream->read(&byte, 1), -1);
    EXPECT_FALSE(stream->hasBytesAvailable());
}

TEST(NSInputStream, EmptyBytesEndAtOnce)
{
    auto stream = NSInputStream::inputStreamWithData({});
    stream->open();
    EXPECT_FALSE(stream->hasBytesAvailable());
    uint8_t byte = 0;
    // An empty stream returns 0 rather than -1 and moves to atEnd.
    EXPECT_EQ(stream->read(&byte, 1), 0);
    EXPECT_EQ(stream->streamStatus(), NSInputStream::Status::atEnd);
}

} // namespace
