/*
 * Lets a PNG decode start before all of its bytes arrive. append and end feed the shared Pieces
 * under its mutex, while a thread started by the constructor runs Pieces::run, which blocks in
 * read until the bytes it asks for have come. run leaves its partial decode in Pieces::decode.
 * image joins that thread, takes the decode and finishes it against the whole data only when the
 * pieces ended unbroken and match the data's size; otherwise it falls back to
 * ImageDecoder::imageWithData.
 */
#include "IncomingImage.h"

#include "ImageDecoder.h"
#include "ImageDecoderSupport.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

using namespace image_decoding;

struct IncomingImage::Pieces final : IncomingByteSource {
    struct Piece {
        std::shared_ptr<const void> storage;
        const uint8_t* bytes = nullptr;
        // The ends are cumulative, so pieces of 4 and 6 bytes end at 4 and 10, and the pieces stay
        // sorted by end for the search in read.
        uint64_t end = 0; // of the piece, counted from the first byte of the first
    };

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Piece> pieces;
    uint64_t received = 0;
    size_t released = 0; // the pieces let go of, from the first
    bool finished = false;
    bool abandoned = false;
    // Set by the decoder before it ends: a PNG's decode as far as the pieces went.
    std::optional<IncomingPNGDecode> decode;

    void append(std::shared_ptr<const void> storage, std::span<const uint8_t> bytes)
    {
        if (bytes.empty())
            return;
        std::lock_guard lock(mutex);
        // Pieces that come after end are dropped, so received only ever counts bytes appended
        // before it.
        if (finished || abandoned)
            return;
        received += bytes.size();
        pieces.push_back({ std::move(storage), bytes.data(), received });
        arrived.notify_all();
    }

    void end(bool broken)
    {
        std::lock_guard lock(mutex);
        finished = true;
        abandoned = abandoned || broken;
        arrived.notify_all();
    }

    bool read(uint8_t* destination, uint64_t offset, size_t length) override
    {
        std::unique_lock lock(mutex);
        // Waits until the whole range has come or no more can come; the min keeps the subtraction
        // from wrapping when offset lies past received.
        arrived.wait(lock, [&] { return abandoned || finished || received - std::min(received, offset) >= length; });
        if (abandoned || offset > received || received - offset < length)
            return false;
        // The first piece whose end lies past offset holds that byte: with ends 4 and 10, offset 6
        // lands in the second piece, 2 bytes in.
        auto piece = std::upper_bound(pieces.begin(), pieces.end(), offset, [](uint64_t at, const Piece& p) { return at < p.end; });
        // Reads go forward: the pieces before this one are not wanted again.
        for (; released < size_t(piece - pieces.begin()); ++released)
            pieces[released].storage.reset();
        // The lock is held for the whole copy, so an append cannot move the vector while its bytes
        // are read.
        while (length > 0) {
            const uint64_t pieceStart = piece == pieces.begin() ? 0 : std::prev(piece)->end;
            const size_t count = size_t(std::min<uint64_t>(length, piece->end - offset));
            std::memcpy(destination, piece->bytes + (offset - pieceStart), count);
            destination += count;
            offset += count;
            length -= count;
            ++piece;
        }
        return true;
    }

    void run()
    {
        // A PNG's signature is its first 8 bytes.
        uint8_t signature[8];
        if (!read(signature, 0, sizeof signature) || formatOf(signature) != ImageFormat::PNG)
            return;
        IncomingPNGDecode made = decodeIncomingPNG(*this);
        std::lock_guard lock(mutex);
        decode = std::move(made);
    }
};

IncomingImage::IncomingImage()
    : m_pieces(std::make_shared<Pieces>())
{
    // The thread keeps its own reference to the pieces, independent of this object's member.
    m_decoder = std::thread([pieces = m_pieces] { pieces->run(); });
}

IncomingImage::~IncomingImage()
{
    // Ending as broken wakes a read that is waiting for pieces, so run returns and the join below
    // cannot hang.
    m_pieces->end(true);
    if (m_decoder.joinable())
        m_decoder.join();
}

void IncomingImage::append(std::shared_ptr<const void> storage, std::span<const uint8_t> bytes)
{
    m_pieces->append(std::move(storage), bytes);
}

void IncomingImage::finish() { m_pieces->end(false); }
void IncomingImage::abandon() { m_pieces->end(true); }

std::shared_ptr<Image> IncomingImage::image(std::span<const uint8_t> data)
{
    if (m_decoder.joinable())
        m_decoder.join();
    std::optional<IncomingPNGDecode> decode;
    bool piecesAreTheData = false;
    {
        std::lock_guard lock(m_pieces->mutex);
        decode = std::move(m_pieces->decode);
        m_pieces->decode.reset();
        // The partial decode only counts when the pieces ended unbroken and add up to exactly the
        // length of data.
        piecesAreTheData = m_pieces->finished && !m_pieces->abandoned && m_pieces->received == data.size();
        m_pieces->pieces.clear();
    }
    if (!decode || !piecesAreTheData || formatOf(data) != ImageFormat::PNG)
        return ImageDecoder::imageWithData(data);
    DecodeResult result;
    try {
        result = finishIncomingPNG(std::move(*decode), data);
    } catch (const std::bad_alloc&) {
        result = DecodeResult::failed("out of memory");
    }
    return imageOfDecodeResult(std::move(result), ImageFormat::PNG, true);
}

} // namespace platform
