#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <string>

// libjpeg's standard error manager with the fatal-error exit and the message output replaced, for
// the JPEG reader and writer. A fatal error must not unwind through the library's C frames, so the
// exit jumps back to the guarded call that entered the library; the caller then raises or fails
// in C++ with `reason()`. Warnings go to the system log instead of standard error.
struct JPEGErrorManager {
    // Stays the first member: the library hands the handlers a pointer to it.
    jpeg_error_mgr pub {};
    std::jmp_buf jump {};
    // Whether a guarded call is running, so a stray fatal error cannot jump to a dead frame.
    bool armed = false;
    // A reason of our own for errors raised outside the library's message table (the scan limit).
    const char* ownReason = nullptr;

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

    // The library's message template for the last fatal error, placeholders unfilled.
    std::string reason() const;

    // Raises a fatal error with a reason of our own; does not return.
    [[noreturn]] static void fail(j_common_ptr cinfo, const char* reason);

private:
    bool runGuarded(void (*body)(void*), void* context);
};
