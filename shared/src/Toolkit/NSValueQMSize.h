#pragma once

#include "QMSize.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// A boxed plain value as the platform's value boxes hold one: its bytes and their type encoding.
// The kit boxes QMSize under "{QMSize=QQ}" (two unsigned 64-bit integers).
struct NSValueBox {
    std::string objCType;
    std::vector<uint8_t> bytes;

    static constexpr const char* QMSizeTypeEncoding = "{QMSize=QQ}";

    static NSValueBox valueWithQMSize(QMSize size)
    {
        NSValueBox box { QMSizeTypeEncoding, std::vector<uint8_t>(sizeof(uint64_t) * 2) };
        std::memcpy(box.bytes.data(), &size.width, sizeof(uint64_t));
        std::memcpy(box.bytes.data() + sizeof(uint64_t), &size.height, sizeof(uint64_t));
        return box;
    }

    // Null for a box of another type.
    std::optional<QMSize> QMSizeValue() const
    {
        if (objCType != QMSizeTypeEncoding || bytes.size() != sizeof(uint64_t) * 2)
            return std::nullopt;
        QMSize size;
        std::memcpy(&size.width, bytes.data(), sizeof(uint64_t));
        std::memcpy(&size.height, bytes.data() + sizeof(uint64_t), sizeof(uint64_t));
        return size;
    }
};
