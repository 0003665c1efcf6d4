#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Checks property-list bytes before they reach libplist, which trusts its input more than a
// reader of received data may: libplist 2.2 recurses once per nesting level (a few hundred
// kilobytes of "<array>" overflow the stack), copies an object once per reference to it (a
// kilobyte of binary plist can expand to billions of nodes), and quietly accepts truncated XML,
// dangling dictionary keys and numbers it cannot read. NSPropertyListSerialization runs these
// checks first and hands libplist only input whose whole shape has been verified; each check
// reads the bytes in place, with every offset and length bounded before use.
class PropertyListInputCheck {
public:
    // Containers may nest this deep; the outermost container is at depth 1.
    static constexpr size_t maximumDepth = 512;
    // Upper bounds on what libplist builds from a binary plist once shared objects are expanded
    // into copies: nodes (keys included) and bytes of string and data contents. Honest files stay
    // far below both; they stop hostile ones from exhausting memory.
    static constexpr uint64_t maximumExpandedNodes = uint64_t(1) << 21;
    static constexpr uint64_t maximumExpandedBytes = uint64_t(256) << 20;

    // Why a binary plist ("bplist00") must be refused, or nothing when its trailer, offset table
    // and every object reachable from the top object are well formed, it has no reference cycle,
    // dictionary keys are strings, and depth and expanded size are within the limits above.
    static std::optional<std::string> checkBinary(const uint8_t* bytes, size_t size);

    struct XMLResult {
        // Why the document must be refused; nothing when it is a well-formed property list.
        std::optional<std::string> error;
        // Offsets of redundant leading zeros in <integer> texts ("007"). libplist reads integers
        // with strtoull(..., 0), which takes a leading zero as an octal prefix; the platform reads
        // them as decimal. Blanking these bytes (to spaces) before parsing gives the platform's value.
        std::vector<size_t> leadingZerosToBlank;
    };
    // Checks an XML property list: one <plist> root holding one value, properly nested and closed
    // elements of the property-list vocabulary, keys and values alternating in dictionaries, no
    // text between elements, readable <integer>, <real>, <date> and <data> contents, and nesting
    // within maximumDepth.
    static XMLResult checkXML(const uint8_t* bytes, size_t size);
};

} // namespace platform
