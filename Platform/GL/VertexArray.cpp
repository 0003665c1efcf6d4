/*
 * Builds client-side vertex arrays. Every constructor ends in
 * initWithData_type_size_offset_stride, which stores a shared byte block together with the type,
 * component count, byte offset and stride. pointer() turns block plus offset into the address that
 * glVertexAttribPointer receives.
 */
#include "VertexArray.h"

#include <cstring>

std::shared_ptr<VertexArray> VertexArray::initWithData_type_size_offset_stride(std::shared_ptr<Block> data, GLenum type,
                                                                             uint64_t size, uint64_t offset, uint64_t stride)
{
    auto array = std::shared_ptr<VertexArray>(new VertexArray);
    // A null block is replaced by an empty one, so pointer() only has to compare sizes for blocks
    // given here.
    array->m_data = data ? std::move(data) : std::make_shared<Block>();
    array->m_type = type;
    array->m_size = size;
    array->m_offset = offset;
    array->m_stride = stride;
    return array;
}

std::shared_ptr<VertexArray> VertexArray::initWithArray_nBytes_type_size_offset_stride(const void* bytes, uint64_t nBytes,
                                                                                     GLenum type, uint64_t size,
                                                                                     uint64_t offset, uint64_t stride)
{
    auto block = std::make_shared<Block>(nBytes);
    // The vector constructor zero-fills the block, so null bytes give nBytes of zeros.
    if (nBytes && bytes)
        std::memcpy(block->data(), bytes, nBytes);
    return initWithData_type_size_offset_stride(std::move(block), type, size, offset, stride);
}

std::shared_ptr<VertexArray> VertexArray::initWithRect(const platform::CGRect& rect)
{
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // For example, a rect at (10, 20) of size 30 by 40 gives (10, 20), (40, 20), (10, 60) and (40,
    // 60).
    const float vertices[8] = {
        float(x), float(y), float(x + w), float(y), float(x), float(y + h), float(x + w), float(y + h),
    };
    // A stride of 0 tells GL that the two-float vertices are tightly packed.
    return initWithArray_nBytes_type_size_offset_stride(vertices, sizeof vertices, GL_FLOAT, 2, 0, 0);
}

std::shared_ptr<VertexArray> VertexArray::initWithRect_zDepth(const platform::CGRect& rect, float z)
{
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    const float vertices[12] = {
        float(x), float(y), z, float(x + w), float(y), z, float(x), float(y + h), z, float(x + w), float(y + h), z,
    };
    return initWithArray_nBytes_type_size_offset_stride(vertices, sizeof vertices, GL_FLOAT, 3, 0, 0);
}

const void* VertexArray::pointer() const
{
    // An offset at or past the block's end yields null; offset 8 into an 8-byte block is one such
    // case.
    if (!m_data || m_offset >= m_data->size())
        return nullptr;
    return m_data->data() + m_offset;
}
