#include "ImageDecoder.h"

// Placeholder until the decoders land.
namespace platform {
std::shared_ptr<Image> ImageDecoder::imageWithContentsOfFile(const std::string&) { return nullptr; }
std::shared_ptr<Image> ImageDecoder::imageWithData(std::span<const uint8_t>) { return nullptr; }
}
