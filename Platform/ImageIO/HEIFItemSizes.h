#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::image_decoding {

// libheif holds a file's images to its size limit only side by side, and allocates what each
// item's own coding asks for, whatever the item's "ispe" property declares: the canvas a grid or
// overlay description asks for, and the picture an HEVC item's sequence parameter set codes. Both
// are read here from the file's boxes before anything is decoded. A refusal when a grid or overlay
// canvas is beyond the loader's limits, or an HEVC item codes a picture beyond them or larger than
// the size it declares (by more than the coding's padding); empty otherwise, and for boxes that
// cannot be read here, which libheif judges itself.
std::string heifItemSizeRefusal(std::span<const uint8_t> file);

} // namespace platform::image_decoding
