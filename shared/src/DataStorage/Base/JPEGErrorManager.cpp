#include "JPEGErrorManager.h"

#include "SystemLog.h"

#include <cstdlib>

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

void logMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    try {
        platform::SystemLog::write(std::string("libjpeg: ") + text);
    } catch (...) {
        // Called from the library's C frames: nothing may leave.
    }
}

} // namespace

void JPEGErrorManager::install()
{
    jpeg_std_error(&pub);
    pub.error_exit = &jumpOut;
    pub.output_message = &logMessage;
    armed = false;
    ownReason = nullptr;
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
