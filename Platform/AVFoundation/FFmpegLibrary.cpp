/*
 * Loads the four FFmpeg libraries once per process, on whichever thread asks first, and resolves
 * every function pointer the player calls. shared() runs load under a once_flag and keeps the
 * object only when every library opened and every symbol was found. Otherwise the object is
 * deleted and the reason stays in the shared state for loadFailure(). Nothing here is unloaded or
 * freed, so a pointer handed out stays valid for the process's life.
 */
#include "FFmpegLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace platform {

namespace {

struct Loaded {
    std::once_flag once;
    const FFmpegLibrary* library = nullptr;
    std::string failure;
};

Loaded& loaded()
{
    // Never destroyed: decoding threads may still call in while the process exits.
    static Loaded* state = new Loaded;
    return *state;
}

// The name the dynamic linker knows a library by, of the major version these headers describe:
// a library of another major version has another interface.
std::string soname(const char* name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

} // namespace

const FFmpegLibrary* FFmpegLibrary::shared()
{
    Loaded& state = loaded();
    std::call_once(state.once, [&state] {
        auto* library = new FFmpegLibrary;
        // On failure state.library stays null, so every later shared() returns null without trying
        // again, and loadFailure() keeps this first reason.
        if (library->load(state.failure))
            state.library = library;
        else
            delete library;
    });
    return state.library;
}

std::string FFmpegLibrary::loadFailure()
{
    // Forces the one load, so the failure text is filled in before it is read.
    shared();
    return loaded().failure;
}

bool FFmpegLibrary::load(std::string& failure)
{
    // Each after those it needs; the handles stay open for the process's life.
    void* handles[4] = {};
    const std::string names[4] = { soname("avutil", LIBAVUTIL_VERSION_MAJOR), soname("swscale", LIBSWSCALE_VERSION_MAJOR),
                                   soname("avcodec", LIBAVCODEC_VERSION_MAJOR), soname("avformat", LIBAVFORMAT_VERSION_MAJOR) };
    for (int i = 0; i < 4; ++i) {
        // RTLD_NOW binds all of a library's symbols at once, so a mismatch fails here rather than
        // at a later call. RTLD_LOCAL keeps the symbols out of the global namespace; they are
        // reached only through dlsym.
        handles[i] = ::dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            const char* reason = ::dlerror();
            // dlerror may return null; the library's own name is reported then. The first library
            // that fails ends the loop, and the handles opened before it stay open.
            failure = reason ? reason : names[i] + " cannot be loaded";
            return false;
        }
    }
    auto find = [&](void* handle, auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        // Only the first missing symbol is named, but every lookup still runs.
        if (!function && failure.empty())
            failure = std::string(name) + " is missing from the FFmpeg libraries";
    };
    void* avutil = handles[0];
    void* swscale = handles[1];
    void* avcodec = handles[2];
    void* avformat = handles[3];
    find(avutil, av_dict_free, "av_dict_free");
    find(avutil, av_dict_set, "av_dict_set");
    find(avutil, av_frame_alloc, "av_frame_alloc");
    find(avutil, av_frame_free, "av_frame_free");
    find(avutil, av_frame_unref, "av_frame_unref");
    find(avutil, av_log_format_line2, "av_log_format_line2");
    find(avutil, av_log_set_callback, "av_log_set_callback");
    find(avutil, av_strerror, "av_strerror");
    find(avcodec, av_packet_alloc, "av_packet_alloc");
    find(avcodec, av_packet_free, "av_packet_free");
    find(avcodec, av_packet_unref, "av_packet_unref");
    find(avcodec, avcodec_alloc_context3, "avcodec_alloc_context3");
    find(avcodec, avcodec_find_decoder_by_name, "avcodec_find_decoder_by_name");
    find(avcodec, avcodec_flush_buffers, "avcodec_flush_buffers");
    find(avcodec, avcodec_free_context, "avcodec_free_context");
    find(avcodec, avcodec_open2, "avcodec_open2");
    find(avcodec, avcodec_parameters_to_context, "avcodec_parameters_to_context");
    find(avcodec, avcodec_receive_frame, "avcodec_receive_frame");
    find(avcodec, avcodec_send_packet, "avcodec_send_packet");
    find(avformat, av_read_frame, "av_read_frame");
    find(avformat, av_seek_frame, "av_seek_frame");
    find(avformat, avformat_alloc_context, "avformat_alloc_context");
    find(avformat, avformat_close_input, "avformat_close_input");
    find(avformat, avformat_open_input, "avformat_open_input");
    find(avformat, avio_open2, "avio_open2");
    find(swscale, sws_freeContext, "sws_freeContext");
    find(swscale, sws_getCachedContext, "sws_getCachedContext");
    find(swscale, sws_scale, "sws_scale");
    // True only when every library opened and no lookup failed.
    return failure.empty();
}

} // namespace platform
