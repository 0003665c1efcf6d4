#pragma once

#include "CGGeometry.h"
#include "GLES.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

// What every piece of the GL kit needs and nobody owns: the GL limits and the extension set (read
// once per GL context and kept by it), printable enum names, sizes of GL types, power-of-two
// sizing, texture-unit arithmetic, and the process-wide flag that forbids GL calls while the application may not
// touch the GPU. Class operations only; used on the main thread with the GL context current.
class OpenGLUtils {
public:
    OpenGLUtils() = delete;

    // The GL-calls gate. The application delegate sets it while the application is inactive;
    // every drawing, texture, saving and export entry asks it before touching GL.
    static bool canWeMakeOpenGLCalls();
    static void setOpenGLCallsProhibited(bool prohibited);

    // Limits of the current context, read from GL on the first call in it.
    static int32_t maxTextureSize();
    static int32_t maxRenderbufferSize();
    static platform::CGSize maxViewportDim();
    static int32_t maxTextureUnits();
    // Textures are created and uploaded on the last unit; samplers take the units from 0 upward.
    static int32_t workTextureUnit();
    static GLenum textureUnit(uint32_t n);

    // The smallest power of two not below n (0 for 0, 1 for negative n). Above 2^30 no power of
    // two fits in 32 bits, so a non-power n there gives 0 (no size) rather than overflowing.
    static int32_t powerOfTwo(int32_t n);
    // powerOfTwo(n), halved when lowerBound is set.
    static int32_t powerOfTwo_lowerBound(int32_t n, bool lowerBound);

    static uint64_t numElementsForType(GLenum type);
    static uint64_t numBytesForType(GLenum type);
    static std::string enumString(GLenum value);

    // The extension set, or nullptr (logged) while no GL context is current; built once per context.
    static std::shared_ptr<const std::set<std::string>> oglExtensions();
    static bool checkForOGLExtension(const std::string& name);
    static void printOGLExtensions();

    // Debug labels are inert: nothing depends on them.
    static void labelObject_withType_withName(int32_t object, GLenum type, const std::string& label);
};

// Debug group markers bracketing GL work; they have no effect.
void gl_push_group_marker(const std::string& label);
void gl_pop_group_marker();
