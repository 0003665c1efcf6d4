#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <jpeglib.h>

#include <string>

namespace platform {

// libjpeg's standard error manager with the fatal-error exit and the message output replaced, for
// every libjpeg user (the image loader, the JPEG reader and writer). A fatal error must not unwind
// through the library's C frames, so the exit jumps back to the guarded call that entered the
// library; the caller then raises or fails in C++ with `reason()`. Warnings (damaged data the
// library works around) are counted, the first kept, and written to the system log when asked.
struct JPEGErrorManager {
    // Stays the first member: the library hands the handlers a pointer to it.
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
    // Whether a guarded call is running, so a stray fatal error cannot jump to a dead frame.
    bool armed = false;
    // A reason of our own for errors raised outside the library's message table (the scan limit).
    const char* ownReason = nullptr;
    bool logWarnings = true;
    long warningCount = 0;
    char firstWarning[JMSG_LENGTH_MAX] = {};
    // Whether the data ran out before the picture was whole (the file cut short): the library
    // then fills what is missing with grey. Other warnings (extraneous bytes before a marker, say)
    // lose nothing a user would see, so they do not count.
    bool dataEndedEarly = false;

    // Fills `pub` with the library's defaults and installs the handlers; call before the library's
    // create function.
    void install();

    // Runs `body`, which calls into the library, and returns false when the library raised a fatal
    // error meanwhile. The body must not own anything with a destructor: the jump skips it.
    template <typename Body>
    bool run(Body& body)
    {
        return runGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
    }

    // The library's message for the last fatal error with its parameters filled in ("Maximum
    // supported image dimension is 65500 pixels"), or the reason given to fail().
    std::string reason() const;

    // Raises a fatal error with a reason of our own; does not return.
    [[noreturn]] static void fail(j_common_ptr cinfo, const char* reason);

private:
    bool runGuarded(void (*body)(void*), void* context);
};

// Bounds on the work a decompression may do, so hostile files fail fast instead of eating memory
// or time. Every scan costs a pass over the whole picture however few bytes it holds, so a file of a
// few hundred bytes that announces a large picture and repeats a scan would otherwise decode for
// minutes; the progress hook doubles as a watchdog.
//
// A decompressor reading from memory can also be held to what its data can code (limitToData).
// Huffman coding spends at least a bit on every block in a scan that carries DC coefficients, and
// every block of a well-formed picture is in one, so entropy-coded data of n bytes codes at most 8n
// blocks. A picture is read when its data holds half a bit a block: the factor of two leaves room
// for a file cut short (a photograph spends tens of bits on a block, so only a minimally coded one
// cut before half is refused). The watchdog then holds the first scan to the bytes it consumes, so
// a scan that hits a marker or the end early, or is padded with empty restart intervals, stops
// instead of filling the picture in. Arithmetic coding can spend almost nothing on a flat block, so
// there only a first scan whose data runs out before half of it is refused.
struct JPEGWorkLimit {
    // The library's working memory (coefficient buffers of progressive files); with no backing
    // store it fails cleanly beyond this.
    static constexpr long maximumLibraryMemory = 1L << 30;
    // More scans than any encoder writes.
    static constexpr int maximumScanCount = 1000;
    // Large pictures get fewer scans: scans x pixels stays under this, which still lets a
    // 200-megapixel picture have 20 (encoders write about 10).
    static constexpr uint64_t maximumScanPixelCount = 4'000'000'000;

    // Blocks of the picture a byte of Huffman-coded data may stand for: two a bit.
    static constexpr uint64_t maximumBlocksPerByte = 16;
    static constexpr const char* dataTooShortReason = "The JPEG data is too short for the size of the picture";

    // Stays the first member: the library hands the hook a pointer to it.
    jpeg_progress_mgr pub {};
    int maximumScans = maximumScanCount;
    // Where the first scan's entropy-coded data begins and the file ends; null unless limitToData
    // was called.
    const JOCTET* scanData = nullptr;
    const JOCTET* dataEnd = nullptr;
    uint64_t firstScanBlocks = 0;

    // After jpeg_create_decompress: caps the library's memory and installs the scan watchdog.
    void install(j_decompress_ptr cinfo);
    // After the header is read: the scan limit for the picture's size.
    void limitScansForPicture(j_decompress_ptr cinfo);

    // After the header is read: whether `bytes` of entropy-coded data could code the whole picture
    // at the bound above (always, for arithmetic coding). For a reader that cannot see the data
    // ahead, the bytes left in the file stand in for it.
    static bool dataCanCodePicture(j_decompress_ptr cinfo, uint64_t bytes);

    // After the header is read from a memory source whose data ends at `end`, before the library
    // allocates for the picture: false, with nothing installed, when the entropy-coded data left
    // cannot code the picture (Huffman coding only). Otherwise the watchdog holds the first scan
    // to the bytes it consumes.
    bool limitToData(j_decompress_ptr cinfo, const JOCTET* end);
};

} // namespace platform
