#include "JPEGErrorManager.h"

#include "SystemLog.h"

#include <algorithm>
#include <cstdlib>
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

void limitScans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    const JPEGWorkLimit* limit = reinterpret_cast<const JPEGWorkLimit*>(cinfo->progress);
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > limit->maximumScans)
        JPEGErrorManager::fail(cinfo, "Too many scans in the JPEG file");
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
    const int code = pub.msg_code;
    if (pub.jpeg_message_table && code >= 0 && code <= pub.last_jpeg_message && pub.jpeg_message_table[code])
        return pub.jpeg_message_table[code];
    if (pub.addon_message_table && code >= pub.first_addon_message && code <= pub.last_addon_message
        && pub.addon_message_table[code - pub.first_addon_message])
        return pub.addon_message_table[code - pub.first_addon_message];
    return "Bogus message code " + std::to_string(code);
}

void JPEGErrorManager::fail(j_common_ptr cinfo, const char* reason)
{
    managerOf(cinfo)->ownReason = reason;
    (*cinfo->err->error_exit)(cinfo);
    std::abort(); // error_exit does not return
}

void JPEGWorkLimit::install(j_decompress_ptr cinfo)
{
    pub.progress_monitor = &limitScans;
    maximumScans = maximumScanCount;
    cinfo->progress = &pub;
    cinfo->mem->max_memory_to_use = maximumLibraryMemory;
}

void JPEGWorkLimit::limitScansForPicture(j_decompress_ptr cinfo)
{
    const uint64_t pixels = uint64_t(cinfo->image_width) * cinfo->image_height;
    maximumScans = int(std::clamp<uint64_t>(maximumScanPixelCount / std::max<uint64_t>(pixels, 1), 1, maximumScanCount));
}

} // namespace platform
