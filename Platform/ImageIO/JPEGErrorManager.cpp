#include "JPEGErrorManager.h"

#include "SystemLog.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

JPEGErrorManager* managerOf(j_common_ptr cinfo) { return reinterpret_cast<JPEGErrorManager*>(cinfo->err); }

[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    JPEGErrorManager* manager = managerOf(cinfo);
    // Every call into the library is guarded; reaching here unguarded is a programming error, and
    // jumping to a stale frame would be worse than stopping.
    if (!manager->armed)
        std::abort();
    manager->armed = false;
    std::longjmp(manager->jump, 1);
}

// Warnings (level -1) are the signs of damaged data that libjpeg works around, such as a stream
// cut short; a damaged file can raise many, so only the first is kept (and logged), as libjpeg's
// own handler prints only the first. Trace messages are dropped.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    JPEGErrorManager* manager = managerOf(cinfo);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF)
        manager->dataEndedEarly = true;
    if (manager->warningCount++ > 0)
        return;
    (*cinfo->err->format_message)(cinfo, manager->firstWarning);
    if (!manager->logWarnings)
        return;
    try {
        SystemLog::notice("imageio", std::string("libjpeg: ") + manager->firstWarning);
    } catch (...) {
        // Called from the library's C frames: nothing may leave.
    }
}

// The blocks of the picture that the scan now being read codes (padding blocks of interleaved
// MCUs left out, so never more than it does).
uint64_t blocksOfScan(j_decompress_ptr cinfo)
{
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        if (const jpeg_component_info* component = cinfo->cur_comp_info[i])
            blocks += uint64_t(component->width_in_blocks) * component->height_in_blocks;
    }
    return blocks;
}

// The bytes of entropy-coded data from the start of a scan's data to the end of the file, as the
// library's decoders would read them: each scan's data up to the marker that ends it, a stuffed
// 0xFF 0x00 as the one byte it stands for, restart markers (which code nothing) and every marker
// segment between scans left out. Reading stops at the end-of-image marker, as the library does.
uint64_t entropyCodedBytes(const JOCTET* position, const JOCTET* end)
{
    uint64_t count = 0;
    bool inScan = true;
    while (position < end) {
        const auto* marker = static_cast<const JOCTET*>(std::memchr(position, 0xFF, size_t(end - position)));
        if (!marker)
            return inScan ? count + uint64_t(end - position) : count;
        if (inScan)
            count += uint64_t(marker - position);
        const JOCTET* code = marker + 1;
        while (code < end && *code == 0xFF) // fill bytes
            ++code;
        if (code >= end)
            break;
        position = code + 1;
        if (*code == 0x00) {
            count += inScan ? 1 : 0;
            continue;
        }
        if ((*code >= 0xD0 && *code <= 0xD7) || *code == 0x01 || *code == 0xD8)
            continue; // restart markers, TEM and SOI have no segment
        if (*code == 0xD9)
            break;
        if (end - position < 2)
            break;
        const size_t length = size_t(position[0]) << 8 | position[1];
        if (length < 2 || length > size_t(end - position))
            break;
        position += length;
        inScan = *code == 0xDA;
    }
    return count;
}

// Whether the first scan has covered more of the picture than its data can code; see JPEGWorkLimit.
bool firstScanOutrunsItsData(j_decompress_ptr cinfo, const JPEGWorkLimit& limit)
{
    if (!limit.scanData || cinfo->input_scan_number != 1 || cinfo->input_iMCU_row >= cinfo->total_iMCU_rows)
        return false;
    // Past the end of its data the memory source hands out a fake end-of-image marker from
    // elsewhere in memory.
    const auto start = reinterpret_cast<uintptr_t>(limit.scanData);
    const auto end = reinterpret_cast<uintptr_t>(limit.dataEnd);
    const auto position = reinterpret_cast<uintptr_t>(cinfo->src->next_input_byte);
    const bool ended = position < start || position > end;
    if (cinfo->arith_code) {
        // A restart marker only ends an interval; any other ends the scan.
        const int marker = cinfo->unread_marker;
        const bool scanEnded = ended || (marker != 0 && (marker < JPEG_RST0 || marker > JPEG_RST0 + 7));
        return scanEnded && uint64_t(cinfo->input_iMCU_row) * 2 < cinfo->total_iMCU_rows;
    }
    const uint64_t consumed = (ended ? end : position) - start;
    const uint64_t covered = limit.firstScanBlocks * cinfo->input_iMCU_row / cinfo->total_iMCU_rows;
    return covered > consumed * JPEGWorkLimit::maximumBlocksPerByte;
}

void watchWork(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const JPEGWorkLimit* limit = reinterpret_cast<const JPEGWorkLimit*>(cinfo->progress);
    const auto decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > limit->maximumScans)
        JPEGErrorManager::fail(cinfo, "Too many scans in the JPEG file");
    if (firstScanOutrunsItsData(decompressor, *limit))
        JPEGErrorManager::fail(cinfo, JPEGWorkLimit::dataTooShortReason);
}

} // namespace

void JPEGErrorManager::install()
{
    jpeg_std_error(&pub);
    pub.error_exit = &jumpOut;
    pub.emit_message = &emitMessage;
    armed = false;
    ownReason = nullptr;
    warningCount = 0;
    firstWarning[0] = 0;
}

bool JPEGErrorManager::runGuarded(void (*body)(void*), void* context)
{
    armed = true;
    if (setjmp(jump)) {
        armed = false;
        return false;
    }
    body(context);
    armed = false;
    return true;
}

std::string JPEGErrorManager::reason() const
{
    if (ownReason)
        return ownReason;
    // The library's formatter reads only the error manager of the object it is handed; this one
    // may outlive the object that raised the error.
    jpeg_common_struct holder {};
    holder.err = const_cast<jpeg_error_mgr*>(&pub);
    char message[JMSG_LENGTH_MAX] = {};
    (*pub.format_message)(&holder, message);
    return message;
}

void JPEGErrorManager::fail(j_common_ptr cinfo, const char* reason)
{
    managerOf(cinfo)->ownReason = reason;
    (*cinfo->err->error_exit)(cinfo);
    std::abort(); // error_exit does not return
}

void JPEGWorkLimit::install(j_decompress_ptr cinfo)
{
    pub.progress_monitor = &watchWork;
    maximumScans = maximumScanCount;
    scanData = nullptr;
    dataEnd = nullptr;
    firstScanBlocks = 0;
    cinfo->progress = &pub;
    cinfo->mem->max_memory_to_use = maximumLibraryMemory;
}

void JPEGWorkLimit::limitScansForPicture(j_decompress_ptr cinfo)
{
    const uint64_t pixels = uint64_t(cinfo->image_width) * cinfo->image_height;
    maximumScans = int(std::clamp<uint64_t>(maximumScanPixelCount / std::max<uint64_t>(pixels, 1), 1, maximumScanCount));
}

bool JPEGWorkLimit::dataCanCodePicture(j_decompress_ptr cinfo, uint64_t bytes)
{
    if (cinfo->arith_code)
        return true;
    uint64_t pictureBlocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i)
        pictureBlocks += uint64_t(cinfo->comp_info[i].width_in_blocks) * cinfo->comp_info[i].height_in_blocks;
    return pictureBlocks <= bytes * maximumBlocksPerByte;
}

bool JPEGWorkLimit::limitToData(j_decompress_ptr cinfo, const JOCTET* end)
{
    const JOCTET* start = cinfo->src->next_input_byte;
    if (!cinfo->arith_code && !dataCanCodePicture(cinfo, entropyCodedBytes(start, end)))
        return false;
    scanData = start;
    dataEnd = end;
    firstScanBlocks = blocksOfScan(cinfo);
    return true;
}

} // namespace platform
