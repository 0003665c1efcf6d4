#pragma once

#include <string>

// Whether the file can be read, holds at least 2 bytes and starts with the JPEG start-of-image
// marker FF D8. Decides which originals and texture side files go to JPEGDecompressor.
bool file_has_jpeg_signature(const std::string& path);
