#pragma once

#include "RenderingForward.h"

#include <array>
#include <cstdint>
#include <memory>

// The tone curve of the adjustments (contrast, exposure/brightness and shadows) as a 256-entry,
// 8-bit lookup table, kept as bytes and as a 256 x 1 single-channel texture that the compositors
// bind as their contrast lookup. The adjustment settings own one and push their four tone
// parameters into it; every effective change rebuilds and uploads the whole table at once, so the
// texture is always in step. Main thread only, with the GL context current.
class ImageManipLUT {
public:
    // The texture and the identity table (all parameters 0).
    static std::shared_ptr<ImageManipLUT> init();
    ~ImageManipLUT();
    ImageManipLUT(const ImageManipLUT&) = delete;
    ImageManipLUT& operator=(const ImageManipLUT&) = delete;

    // Each setter rebuilds and uploads the table when the value differs from the stored one; an
    // equal value does nothing.
    void setExpoBright(float value);
    void setContrastGain(float value);
    void setContrastOffset(float value);
    void setShadows(float value);
    float expoBright() const { return m_expoBright; }
    float contrastGain() const { return m_contrastGain; }
    float contrastOffset() const { return m_contrastOffset; }
    float shadows() const { return m_shadows; }

    // 256 x 1, GL_LUMINANCE bytes, nearest filtering.
    const std::shared_ptr<OpenGLTexture>& lookupTable() const { return m_lookupTable; }

    // Rebuilds all 256 entries from the current parameters and uploads them.
    void updateLut();

    // The curve of one level in 0..1 (anything outside is clamped): contrast and exposure in
    // linear light, then shadows on the sRGB-encoded level. The result is in 0..1.
    float lutValueforValue(float x) const;
    float contrastForValue(float x) const;
    float expoBrightForValue(float x) const;
    float shadowsForValue(float x) const;

    // The bytes last uploaded, entry i the curve's output for level i.
    const std::array<uint8_t, 256>& table() const { return m_table; }
    // How many times the table has been rebuilt and uploaded (once by init).
    uint64_t updateCount() const { return m_updateCount; }

private:
    ImageManipLUT() = default;

    std::array<uint8_t, 256> m_table {};
    float m_expoBright = 0;
    float m_contrastGain = 0;
    float m_contrastOffset = 0;
    float m_shadows = 0;
    std::shared_ptr<OpenGLTexture> m_lookupTable;
    uint64_t m_updateCount = 0;
};
