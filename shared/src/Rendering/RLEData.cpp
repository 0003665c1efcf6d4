/*
 * Wraps a RunLengthCodec encoding. The factories either encode bytes, taking one byte from each
 * stride-sized element, or take already-encoded bytes from memory or a file without checking them.
 * Only data() decodes, and it checks the header's claimed length against what the encoding could
 * expand to before allocating.
 */
#include "RLEData.h"

#include "NSFileManager.h"
#include "OwnFileContents.h"
#include "RunLengthCodec.h"

#include <new>

#include <sys/stat.h>

std::shared_ptr<RLEData> RLEData::initWithData_stride_offset(std::span<const uint8_t> bytes, int32_t stride, int32_t offset)
{
    if (stride <= 0 || offset < 0 || offset >= stride)
        return nullptr;
    // The last element, offset + (count - 1) * stride, stays below offset + size - stride + 1,
    // which is at most size since offset < stride.
    const uint64_t count = uint64_t(bytes.size()) / uint64_t(stride);
    if (count > kRLEMaxElementCount)
        return nullptr;
    // Fewer bytes than one stride also land here, e.g. 3 bytes at stride 4; the empty encoding has
    // no header, so data() on it returns nothing.
    if (count == 0)
        return std::shared_ptr<RLEData>(new RLEData({}));
    // Scratch is sized to the codec's worst case for count elements, then trimmed to the bytes
    // actually written. Example: 8 bytes at stride 4 and offset 3 encode bytes[3] and bytes[7].
    platform::Data scratch(size_t(rle_max_encoded_length(count)));
    const uint32_t length = rle_encode(bytes.data() + offset, scratch.data(), count, size_t(stride));
    scratch.resize(length);
    scratch.shrink_to_fit();
    return std::shared_ptr<RLEData>(new RLEData(std::move(scratch)));
}

std::shared_ptr<RLEData> RLEData::initWithData(std::span<const uint8_t> bytes)
{
    return initWithData_stride_offset(bytes, 1, 0);
}

std::shared_ptr<RLEData> RLEData::initWithFile(const std::string& path)
{
    auto contents = platform::contentsOfOwnFileAtPath(path);
    if (!contents)
        return nullptr;
    return initWithEncodedData(std::move(*contents));
}

std::shared_ptr<RLEData> RLEData::initWithFile_maximumLength(const std::string& path, uint64_t maximumLength)
{
    struct stat status;
    // lstat reports on a symbolic link itself, not on the file it points to.
    if (::lstat(path.c_str(), &status) != 0 || uint64_t(status.st_size) > maximumLength)
        return nullptr;
    auto contents = platform::contentsOfOwnFileAtPath(path);
    // The file may have grown since.
    if (!contents || contents->size() > maximumLength)
        return nullptr;
    return initWithEncodedData(std::move(*contents));
}

std::shared_ptr<RLEData> RLEData::initWithEncodedData(platform::Data encoded)
{
    return std::shared_ptr<RLEData>(new RLEData(std::move(encoded)));
}

bool RLEData::saveToFile(const std::string& path, platform::Error* error) const
{
    return platform::NSFileManager::defaultManager().writeDataAtomically(m_encodedData, path, error);
}

std::optional<platform::Data> RLEData::data() const
{
    const uint64_t length = m_encodedData.size();
    if (length < kRLEHeaderLength)
        return std::nullopt;
    const uint32_t decodedLength = rle_decoded_length(m_encodedData.data(), length);
    // A few bytes must not make us allocate gigabytes: the header is held to what the items
    // could expand to before its N bytes are allocated.
    if (decodedLength > rle_max_decoded_length(length))
        return std::nullopt;
    try {
        platform::Data decoded(decodedLength);
        // rle_decode fails unless the items produce exactly the header's count, so a successful
        // decode fills the whole buffer.
        if (!rle_decode(m_encodedData.data(), length, decoded.data(), decoded.size()))
            return std::nullopt;
        return decoded;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
