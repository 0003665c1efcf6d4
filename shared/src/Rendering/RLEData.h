#pragma once

#include "Error.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// A run-length encoded byte buffer (RunLengthCodec.h), header included, immutable once made:
// the stored form of blend masks and of the alpha planes of colour textures. Made by encoding
// bytes or by taking a file's bytes as they are; decodes on request. Touches no shared state, so
// any thread may use one.
class RLEData {
public:
    // Encodes bytes[offset], bytes[offset + stride], ...: bytes.size() / stride elements. The
    // offset must lie in [0, stride) and the stride be positive; nullptr otherwise, and when the
    // element count is over kRLEMaxElementCount. Masks use (1, 0); the alpha bytes of RGBA pixels
    // use (4, 3). No bytes give an empty encoding.
    static std::shared_ptr<RLEData> initWithData_stride_offset(std::span<const uint8_t> bytes, int32_t stride, int32_t offset);
    static std::shared_ptr<RLEData> initWithData(std::span<const uint8_t> bytes);
    // Takes the file's bytes as the encoding, unchecked (data() checks); nullptr when the file
    // cannot be read.
    static std::shared_ptr<RLEData> initWithFile(const std::string& path);
    // The same for a file that a reader knowing the decoded size bounds: nullptr, before anything
    // is read, when the file holds more than `maximumLength` bytes.
    static std::shared_ptr<RLEData> initWithFile_maximumLength(const std::string& path, uint64_t maximumLength);
    // Takes the bytes as the encoding, unchecked.
    static std::shared_ptr<RLEData> initWithEncodedData(platform::Data encoded);

    // Writes the encoding to the path atomically (temporary file, then rename).
    bool saveToFile(const std::string& path, platform::Error* error = nullptr) const;

    // The decoded bytes, exactly N of them; nothing when the encoding is shorter than its header
    // or malformed, or when its header claims more than its items can hold (checked before the
    // N bytes are allocated).
    std::optional<platform::Data> data() const;
    const platform::Data& encodedData() const { return m_encodedData; }

private:
    explicit RLEData(platform::Data encoded) : m_encodedData(std::move(encoded)) { }

    const platform::Data m_encodedData;
};
