/*
 * Checks that BrellixUploadBodyWriter::writeBody copies form fields and a photo from an
 * NSInputStream into a multipart body file, returning the file's path and size. SetUp points the
 * platform temporary directory at a fresh mkdtemp folder, and TearDown restores it and deletes the
 * folder, so files() lists exactly what writeBody left behind. The tests cover the exact byte
 * layout and the 0600 permissions, a generated file name, read failures, write failures, and
 * refusal of input that would break a part header. Every failing case must also leave no body file
 * behind.
 */
#include "BrellixUploadBodyWriter.h"

#include "NSFileManager.h"
#include "NSInputStream.h"
#include "SystemLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

using platform::NSFileManager;
using platform::NSInputStream;

namespace {

// Each test writes into a temporary directory of its own, so that a left-over body file shows.
class BrellixUploadBodyWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the template lives in a
        // mutable string passed through data().
        std::string folder = platform::NSTemporaryDirectory() + "upload-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder.data()));
        // The trailing slash lets tests build paths as directory + name and strip the folder with
        // substr(directory.size()).
        directory = folder + "/";
        platform::setTemporaryDirectoryForTesting(directory);
    }
    void TearDown() override
    {
        platform::setTemporaryDirectoryForTesting("");
        NSFileManager::defaultManager().removeItemAtPath(directory);
    }
    // Returns bare entry names, not full paths, so expectations compare against names such as
    // "folder.jpg".
    std::vector<std::string> files() { return NSFileManager::defaultManager().contentsOfDirectoryAtPath(directory).value(); }

    std::string directory;
    // The title value holds a space, an ampersand, a tilde and non-ASCII bytes; the expected body
    // shows they are written raw, with no escaping.
    const std::vector<std::pair<std::string, std::string>> fields { { "title", "~ &\xc3\xa9" }, { "api_key", "k" } };
};

// Byte i is (i * 31 + 7) mod 256, so 0 gives 7, 1 gives 38 and 2 gives 69; the pattern repeats
// only every 256 bytes, so shifted or dropped chunks change the result.
platform::Data photoBytes(size_t size)
{
    platform::Data bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 31 + 7);
    return bytes;
}

TEST_F(BrellixUploadBodyWriterTest, WritesTheMultipartFormToAPrivateFile)
{
    // The extra 5 bytes make the size not a round multiple, so losing a trailing remainder changes
    // the expected bytes.
    platform::Data photo = photoBytes(200 * 1024 + 5);
    auto stream = NSInputStream::inputStreamWithData(photo);
    auto body = BrellixUploadBodyWriter::writeBody(fields, "BOUNDARY", *stream, "p.jpg", "image/jpeg");
    ASSERT_TRUE(body);
    // Exactly one file may exist, and it must be the returned one.
    EXPECT_EQ(files(), (std::vector<std::string> { body->path.substr(directory.size()) }));
    EXPECT_TRUE(body->path.starts_with(directory + BrellixUploadBodyWriter::fileNamePrefix));
    struct stat status {};
    ASSERT_EQ(::stat(body->path.c_str(), &status), 0);
    // Only the permission bits are compared, and they must grant read and write to the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Fields come in the given order, then the part named "photo"; each part's content ends with
    // CRLF before the next boundary, and the closing delimiter has no trailing CRLF.
    std::string head = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n~ &\xc3\xa9\r\n"
                       "--BOUNDARY\r\nContent-Disposition: form-data; name=\"api_key\"\r\n\r\nk\r\n"
                       "--BOUNDARY\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
                       "Content-Type: image/jpeg\r\n\r\n";
    platform::Data expected(head.begin(), head.end());
    expected.insert(expected.end(), photo.begin(), photo.end());
    std::string tail = "\r\n--BOUNDARY--";
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(NSFileManager::defaultManager().contentsAtPath(body->path), expected);
    // The reported size must equal head + photo + tail, the same bytes read back from the file.
    EXPECT_EQ(body->size, expected.size());
}

TEST_F(BrellixUploadBodyWriterTest, AnEmptyFileNameBecomesAUUID)
{
    auto stream = NSInputStream::inputStreamWithData(photoBytes(10));
    auto body = BrellixUploadBodyWriter::writeBody({}, "B", *stream, "", "image/jpeg");
    ASSERT_TRUE(body);
    auto contents = NSFileManager::defaultManager().contentsAtPath(body->path).value();
    std::string text(contents.begin(), contents.end());
    // The +10 skips the ten characters of filename=" and the 36 is the length of a hyphenated UUID
    // string.
    size_t start = text.find("filename=\"") + 10;
    EXPECT_EQ(text.find('"', start) - start, 36u) << text;
}

TEST_F(BrellixUploadBodyWriterTest, AnUnreadablePhotoLeavesNoFile)
{
    // A missing file must fail with EIO reported under NSPOSIXErrorCode in the error's userInfo.
    auto missing = NSInputStream::inputStreamWithFileAtPath(directory + "missing.jpg");
    platform::Error error;
    EXPECT_FALSE(BrellixUploadBodyWriter::writeBody(fields, "B", *missing, "p.jpg", "image/jpeg", &error));
    EXPECT_EQ(error.userInfo["NSPOSIXErrorCode"].integerValue(), EIO);
    // A folder opens but fails at the first read.
    NSFileManager::defaultManager().createDirectoryAtPath(directory + "folder.jpg", false);
    auto folder = NSInputStream::inputStreamWithFileAtPath(directory + "folder.jpg");
    EXPECT_FALSE(BrellixUploadBodyWriter::writeBody(fields, "B", *folder, "p.jpg", "image/jpeg"));
    // Only the folder remains, so neither failure left a partial body.
    EXPECT_EQ(files(), (std::vector<std::string> { "folder.jpg" }));
}

TEST_F(BrellixUploadBodyWriterTest, AShortWriteLeavesNoFile)
{
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    rlimit saved {};
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process; a 100 KiB limit against a 300 KiB photo makes the body write fail partway.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto stream = NSInputStream::inputStreamWithData(photoBytes(300 * 1024));
    platform::Error error;
    auto body = BrellixUploadBodyWriter::writeBody(fields, "B", *stream, "p.jpg", "image/jpeg", &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    EXPECT_FALSE(body);
    EXPECT_EQ(error.userInfo["NSPOSIXErrorCode"].integerValue(), EFBIG);
    // The partly written file must have been removed.
    EXPECT_TRUE(files().empty());
}

TEST_F(BrellixUploadBodyWriterTest, LineBreaksAndQuotesInPartHeadersAreRefused)
{
    // A CR/LF in the file name or type, or a quote in the file name, would let data end the part
    // header early, so each must be refused.
    const std::pair<std::string, std::string> cases[] = {
        { "p.jpg\r\nContent-Type: text/html", "image/jpeg" },
        { "p\".jpg", "image/jpeg" },
        { "p.jpg", "image/jpeg\r\nX: y" },
    };
    for (const auto& [filename, type] : cases) {
        auto stream = NSInputStream::inputStreamWithData(photoBytes(10));
        EXPECT_FALSE(BrellixUploadBodyWriter::writeBody(fields, "B", *stream, filename, type)) << filename << type;
    }
    auto stream = NSInputStream::inputStreamWithData(photoBytes(10));
    // A bare LF in a field name is refused as well.
    EXPECT_FALSE(BrellixUploadBodyWriter::writeBody({ { "a\nb", "v" } }, "B", *stream, "p.jpg", "image/jpeg"));
    EXPECT_TRUE(files().empty());
}

} // namespace
