#include "ImageDrawing.h"

// Placeholder until the drawing lands.
namespace platform {
UprightSize uprightSizeOfImage(const Image&) { return {}; }
bool drawImageUpright(const Image&, uint8_t*, uint64_t, uint32_t, uint32_t) { return false; }
}
