/*
 * Small value types for GL matrices and vectors, with the products and the orthographic projection
 * that the GL code uses. Matrices keep their floats column-major in a std::array, so they can go
 * to GL's matrix uniforms unchanged, and the call operator maps a (row, column) pair onto that
 * order. GLKMatrix2 has no accessor and is indexed through m directly. Every member defaults to
 * zero, and equality compares every element exactly.
 */
#pragma once

#include <array>
#include <cstddef>

namespace platform {

// The platform's matrix and vector records for GL: column-major float matrices, so m[c * N + r]
// is row r of column c, laid out exactly as GL's matrix uniforms take them.
struct GLKMatrix4 {
    std::array<float, 16> m {};
    // Column-major: the element at row 1, column 2 is m[2 * 4 + 1], which is m[9].
    float& operator()(int row, int column) { return m[std::size_t(column * 4 + row)]; }
    float operator()(int row, int column) const { return m[std::size_t(column * 4 + row)]; }
    bool operator==(const GLKMatrix4&) const = default;
};

struct GLKMatrix3 {
    std::array<float, 9> m {};
    float& operator()(int row, int column) { return m[std::size_t(column * 3 + row)]; }
    float operator()(int row, int column) const { return m[std::size_t(column * 3 + row)]; }
    bool operator==(const GLKMatrix3&) const = default;
};

struct GLKMatrix2 {
    std::array<float, 4> m {};
    bool operator==(const GLKMatrix2&) const = default;
};

struct GLKVector2 {
    float x = 0, y = 0;
    bool operator==(const GLKVector2&) const = default;
};
struct GLKVector3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const GLKVector3&) const = default;
};
struct GLKVector4 {
    float x = 0, y = 0, z = 0, w = 0;
    bool operator==(const GLKVector4&) const = default;
};

inline GLKMatrix4 GLKMatrix4Identity()
{
    GLKMatrix4 r;
    // The ones sit at m[0], m[5], m[10] and m[15], the diagonal in either storage order.
    r.m = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    return r;
}

inline GLKMatrix3 GLKMatrix3Identity()
{
    GLKMatrix3 r;
    r.m = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    return r;
}

// Columns given in order: c0 is the first column.
inline GLKMatrix4 GLKMatrix4MakeWithColumns(GLKVector4 c0, GLKVector4 c1, GLKVector4 c2, GLKVector4 c3)
{
    GLKMatrix4 r;
    // Each vector fills four consecutive floats, which column-major storage makes one column; c3
    // lands in m[12] to m[15], where a translation goes.
    r.m = { c0.x, c0.y, c0.z, c0.w, c1.x, c1.y, c1.z, c1.w, c2.x, c2.y, c2.z, c2.w, c3.x, c3.y, c3.z, c3.w };
    return r;
}

// left × right: applying the product applies right first.
inline GLKMatrix4 GLKMatrix4Multiply(const GLKMatrix4& left, const GLKMatrix4& right)
{
    GLKMatrix4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            // Each entry is left's row dotted with right's column. With left a translation by 5 in
            // x and right a scale by 2, the point (1, 0, 0, 1) ends at x = 2 + 5 = 7.
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += left(row, k) * right(k, c);
            r(row, c) = sum;
        }
    return r;
}

inline GLKMatrix3 GLKMatrix3Multiply(const GLKMatrix3& left, const GLKMatrix3& right)
{
    GLKMatrix3 r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) {
            float sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += left(row, k) * right(k, c);
            r(row, c) = sum;
        }
    return r;
}

inline GLKVector4 GLKMatrix4MultiplyVector4(const GLKMatrix4& m, const GLKVector4& v)
{
    // Each component is one row of m dotted with v. With w = 1 the fourth column adds in, so a
    // translation moves a point; with w = 0 a direction is left unmoved.
    return {
        m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z + m(0, 3) * v.w,
        m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z + m(1, 3) * v.w,
        m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z + m(2, 3) * v.w,
        m(3, 0) * v.x + m(3, 1) * v.y + m(3, 2) * v.z + m(3, 3) * v.w,
    };
}

inline GLKVector3 GLKMatrix3MultiplyVector3(const GLKMatrix3& m, const GLKVector3& v)
{
    return {
        m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
        m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
        m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z,
    };
}

// The orthographic projection of the box [left, right] × [bottom, top] × [-near, -far] onto clip space.
inline GLKMatrix4 GLKMatrix4MakeOrtho(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    // Each difference is a divisor, so each pair of bounds must differ. With left 0 and right 800,
    // x scales by 2/800 and shifts by -1, so 0 maps to -1 and 800 to 1. With near 0 and far 1, eye
    // z 0 maps to -1 and z -1 maps to 1.
    float ral = right + left, rsl = right - left;
    float tab = top + bottom, tsb = top - bottom;
    float fan = farZ + nearZ, fsn = farZ - nearZ;
    GLKMatrix4 r;
    r.m = { 2.0f / rsl, 0, 0, 0, 0, 2.0f / tsb, 0, 0, 0, 0, -2.0f / fsn, 0, -ral / rsl, -tab / tsb, -fan / fsn, 1 };
    return r;
}

} // namespace platform
