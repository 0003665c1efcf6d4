#pragma once

#include "Image.h"

#include <cstdint>
#include <memory>
#include <span>
#include <thread>

namespace platform {

// An image decoded while its bytes arrive, as a large transfer hands them on piece by piece: a
// PNG is decoded by a thread of its own as far as the pieces reach, so that its decode overlaps
// their coming instead of following it. Once all have come, image() gives exactly what
// ImageDecoder::imageWithData gives for them, the log lines of a failure included; any other
// format is decoded there, whole.
class IncomingImage {
public:
    IncomingImage();
    // Stops the decode where it is.
    ~IncomingImage();
    IncomingImage(const IncomingImage&) = delete;
    IncomingImage& operator=(const IncomingImage&) = delete;

    // The next piece, from any thread, in order; `storage` keeps the bytes alive for as long as
    // the decode wants them (it lets go of a piece once it has read past it).
    void append(std::shared_ptr<const void> storage, std::span<const uint8_t> bytes);
    // No more pieces come.
    void finish();
    // The bytes broke off: nothing is decoded from them, and the decode stops.
    void abandon();

    // After finish: what ImageDecoder::imageWithData gives for `data`, the pieces joined; waits
    // for the decode under way. Data other than the pieces are decoded whole.
    std::shared_ptr<Image> image(std::span<const uint8_t> data);

private:
    struct Pieces;
    std::shared_ptr<Pieces> m_pieces;
    std::thread m_decoder;
};

} // namespace platform
