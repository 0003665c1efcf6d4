#pragma once

#include "CGGeometry.h"
#include "GLES.h"

#include <cstdint>
#include <memory>
#include <vector>

// Client-side vertex data for one attribute. The data block is shared: an owner may refill a
// growable block between draws (the brush renderer lays two arrays over one block), so the
// pointer is taken anew at every bind. There are no GL buffer objects in the system.
class VertexArray {
public:
    using Block = std::vector<uint8_t>;

    static std::shared_ptr<VertexArray> initWithData_type_size_offset_stride(std::shared_ptr<Block> data, GLenum type,
                                                                           uint64_t size, uint64_t offset, uint64_t stride);
    static std::shared_ptr<VertexArray> initWithArray_nBytes_type_size_offset_stride(const void* bytes, uint64_t nBytes,
                                                                                   GLenum type, uint64_t size,
                                                                                   uint64_t offset, uint64_t stride);
    // The four corners of the rectangle in triangle-strip order: (x, y), (x + w, y), (x, y + h),
    // (x + w, y + h), as two floats each; with a z depth as three floats each.
    static std::shared_ptr<VertexArray> initWithRect(const platform::CGRect& rect);
    static std::shared_ptr<VertexArray> initWithRect_zDepth(const platform::CGRect& rect, float z);

    // The first component: the data's first byte plus the offset.
    const void* pointer() const;

    GLenum type() const { return m_type; }
    uint64_t size() const { return m_size; }
    uint64_t offset() const { return m_offset; }
    uint64_t stride() const { return m_stride; }
    const std::shared_ptr<Block>& data() const { return m_data; }

private:
    VertexArray() = default;

    std::shared_ptr<Block> m_data;
    GLenum m_type = GL_FLOAT;
    uint64_t m_size = 0;
    uint64_t m_offset = 0;
    uint64_t m_stride = 0;
};
