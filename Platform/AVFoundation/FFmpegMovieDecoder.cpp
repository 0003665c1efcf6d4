/*
 * Opens one movie file through FFmpeg and decodes its single H.264 video stream into scaled BGRA
 * frames. open() loads the libraries and installs the log first. It then runs openInput, where the
 * demuxer has whitelists and an io_open that admits only the movie's own regular file. Next,
 * openVideoStream checks the stream's codec, size, time base and length and opens the decoder, and
 * then one frame is decoded. Any failure yields null with an Error in the AVFoundation domain.
 * Afterwards decodeNextFrame and scaleFrame alternate, and seek resets the counting; the cancel
 * flag, held by reference, ends decoding and interrupts blocking reads.
 */
#include "FFmpegMovieDecoder.h"

#include "AVFoundationErrors.h"
#include "AVVideoFrame.h"
#include "FFmpegLibrary.h"
#include "FFmpegLog.h"
#include "SystemLog.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace platform {

namespace {

// Only these containers and this codec are ever probed or opened: every other demuxer and
// decoder in the system's FFmpeg stays out of reach of a file that claims to be a movie.
constexpr const char* allowedFormats = "mov,mp4,m4a,3gp,3g2,mj2";
// One name serves the format whitelist, the decoder lookup and the decoder's own whitelist, so the
// decoder found and the one admitted are the same.
constexpr const char* allowedCodec = "h264";
// Enough to recognise the container; the mov demuxer reads its index itself.
constexpr const char* probeBytes = "1048576";
// At most one second of analysis, given in microseconds as the option expects.
constexpr const char* analyzeMicroseconds = "1000000";
// A movie of the program has one track; a file with hundreds is not one of them.
constexpr const char* maximumStreams = "8";

// Loaded before any decoder is made (open() checks), so every decoder may call through it.
const FFmpegLibrary& ff() { return *FFmpegLibrary::shared(); }

// Set from any thread and read on the opening threads, hence the mutex. It is never destroyed,
// like the other process-wide state.
struct OpenAttemptObserverSlot {
    std::mutex mutex;
    AVPlayer::OpenAttemptObserver observer;
};

OpenAttemptObserverSlot& openAttemptObserverSlot()
{
    static OpenAttemptObserverSlot* slot = new OpenAttemptObserverSlot;
    return *slot;
}

// The observer is copied under the lock and called after the lock is released, so an observer may
// itself call setOpenAttemptObserver without deadlocking.
void reportOpenAttempt(const std::string& url, bool allowed)
{
    AVPlayer::OpenAttemptObserver observer;
    {
        auto& slot = openAttemptObserverSlot();
        std::lock_guard lock(slot.mutex);
        observer = slot.observer;
    }
    if (observer)
        observer(url, allowed);
}

std::string errorText(int code)
{
    // The zeroed buffer keeps the result a terminated string whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff().av_strerror(code, text, sizeof text);
    return text;
}

Error makeError(AVError code, std::string description)
{
    return Error::make(AVFoundationErrorDomain, code, std::move(description));
}

// Owns an option dictionary for one call. av_dict_free runs at scope exit and also frees the
// entries the called function left unconsumed.
struct Dictionary {
    AVDictionary* entries = nullptr;
    ~Dictionary() { ff().av_dict_free(&entries); }
    void set(const char* key, const char* value) { ff().av_dict_set(&entries, key, value, 0); }
};

} // namespace

void FFmpegMovieDecoder::setOpenAttemptObserver(AVPlayer::OpenAttemptObserver observer)
{
    auto& slot = openAttemptObserverSlot();
    std::lock_guard lock(slot.mutex);
    slot.observer = std::move(observer);
}

std::unique_ptr<FFmpegMovieDecoder> FFmpegMovieDecoder::open(const std::string& path, const std::atomic<bool>& cancelled,
                                                             Error& error)
{
    // Checked before anything calls ff(), which dereferences the shared library without a test.
    if (!FFmpegLibrary::shared()) {
        error = makeError(AVErrorUnknown, "the movie libraries cannot be loaded: " + FFmpegLibrary::loadFailure());
        return nullptr;
    }
    FFmpegLog::install();
    std::unique_ptr<FFmpegMovieDecoder> decoder(new FFmpegMovieDecoder(path, cancelled));
    if (!decoder->openInput(error) || !decoder->openVideoStream(error))
        return nullptr;
    // The first frame is decoded before returning, so an opened decoder has already produced one.
    // A stream that ends before any frame counts as an error, not an empty movie.
    switch (decoder->decodeNextFrame(error)) {
    case Step::Frame:
        return decoder;
    case Step::End:
        error = makeError(AVErrorDecodeFailed, "the movie has no frame that decodes");
        return nullptr;
    case Step::Failed:
        return nullptr;
    }
    // Reached only for a Step value outside the three cases.
    return nullptr;
}

// m_url is the "file:" form that avformat_open_input is given and that openIO compares against, so
// the two always match for the movie itself.
FFmpegMovieDecoder::FFmpegMovieDecoder(const std::string& path, const std::atomic<bool>& cancelled)
    : m_path(path)
    , m_url("file:" + path)
    , m_cancelled(cancelled)
{
}

FFmpegMovieDecoder::~FFmpegMovieDecoder()
{
    // Each free call takes the pointer's address and nulls it, and FFmpeg's free functions accept
    // null. A decoder whose opening stopped part way is therefore torn down the same way.
    freeScalers();
    ff().av_frame_free(&m_frame);
    ff().av_packet_free(&m_packet);
    ff().avcodec_free_context(&m_codec);
    ff().avformat_close_input(&m_format);
}

int FFmpegMovieDecoder::interrupted(void* decoder)
{
    // FFmpeg's interrupt callback: a nonzero result aborts the blocking operation, so a cancelled
    // open or read returns with an error soon.
    return static_cast<FFmpegMovieDecoder*>(decoder)->m_cancelled.load() ? 1 : 0;
}

// The demuxer's only way to files: the movie itself opens, any other address (a data reference,
// a playlist entry) is refused, and the observer hears of each attempt. Called from C.
int FFmpegMovieDecoder::openIO(AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary**)
{
    // opaque is set to the decoder in openInput, before the open that calls this; a null one is
    // refused.
    auto* decoder = static_cast<FFmpegMovieDecoder*>(context->opaque);
    try {
        const std::string asked = url ? url : "";
        // Allowed only for the exact URL string of the movie, and only for reading. Another
        // spelling of a path to the same file is refused as well.
        const bool allowed = decoder && asked == decoder->m_url && !(flags & AVIO_FLAG_WRITE);
        reportOpenAttempt(asked, allowed);
        if (!allowed)
            return AVERROR(EPERM);
        // A FIFO or a device under the movie's name would block the opening or never end.
        struct stat status {};
        // stat's errno is kept in m_mainOpenError so that openInput can report a missing or
        // unreadable file instead of an unrecognised format.
        if (::stat(decoder->m_path.c_str(), &status) != 0) {
            decoder->m_mainOpenError = AVERROR(errno);
            return decoder->m_mainOpenError;
        }
        if (!S_ISREG(status.st_mode)) {
            // Flagged so that openInput reports the movie as not found rather than as a bad
            // format.
            decoder->m_notRegularFile = true;
            return AVERROR(EPERM);
        }
        Dictionary options;
        // The nested open gets the whitelist too, so it also admits only the file protocol.
        options.set("protocol_whitelist", "file");
        const int result = ff().avio_open2(io, asked.c_str(), AVIO_FLAG_READ, &context->interrupt_callback, &options.entries);
        if (result < 0)
            decoder->m_mainOpenError = result;
        return result;
    } catch (...) {
        // No exception may cross back into C; any exception is returned as ENOMEM.
        return AVERROR(ENOMEM);
    }
}

bool FFmpegMovieDecoder::openInput(Error& error)
{
    m_format = ff().avformat_alloc_context();
    m_packet = ff().av_packet_alloc();
    m_frame = ff().av_frame_alloc();
    if (!m_format || !m_packet || !m_frame) {
        error = makeError(AVErrorUnknown, "out of memory");
        return false;
    }
    // Set before avformat_open_input so that openIO and interrupted, which run during the open,
    // find this decoder.
    m_format->opaque = this;
    m_format->io_open = openIO;
    m_format->interrupt_callback.callback = interrupted;
    m_format->interrupt_callback.opaque = this;

    Dictionary options;
    options.set("protocol_whitelist", "file");
    options.set("format_whitelist", allowedFormats);
    options.set("codec_whitelist", allowedCodec);
    options.set("probesize", probeBytes);
    options.set("analyzeduration", analyzeMicroseconds);
    options.set("max_streams", maximumStreams);
    // Data references are not followed and relative names are not made absolute, so the mov
    // demuxer is not sent to other files on the movie's behalf.
    options.set("enable_drefs", "0");
    options.set("use_absolute_path", "0");

    // On failure avformat_open_input frees the context and clears the pointer.
    const int result = ff().avformat_open_input(&m_format, m_url.c_str(), nullptr, &options.entries);
    if (result < 0) {
        // Error choice: a non-regular file comes first. Next, an errno from stat or avio_open2
        // meaning the path cannot be read gives file not found. Anything else, such as a demuxer
        // that rejects the content, gives format not recognised with FFmpeg's own text.
        const int openError = m_mainOpenError;
        if (m_notRegularFile)
            error = makeError(AVErrorFileNotFound, "the movie is not a regular file");
        else if (openError == AVERROR(ENOENT) || openError == AVERROR(EACCES) || openError == AVERROR(ENOTDIR)
                 || openError == AVERROR(ELOOP) || openError == AVERROR(ENAMETOOLONG))
            error = makeError(AVErrorFileNotFound, "the movie file cannot be read: " + errorText(openError));
        else
            error = makeError(AVErrorFileFormatNotRecognized, "not a movie that can be played: " + errorText(result));
        return false;
    }
    return true;
}

bool FFmpegMovieDecoder::openVideoStream(Error& error)
{
    int videoStreams = 0;
    // Counts the video streams, remembering the index of the last one, and makes the demuxer drop
    // every packet of the other streams.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream* stream = m_format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++videoStreams;
            m_streamIndex = int(i);
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    // Exactly one video stream is accepted; with more, m_streamIndex would only name the last.
    if (videoStreams != 1) {
        error = makeError(AVErrorDecoderNotFound, videoStreams ? "the movie has more than one video stream" : "the movie has no video stream");
        return false;
    }
    AVStream* stream = m_format->streams[m_streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_id != AV_CODEC_ID_H264) {
        error = makeError(AVErrorDecoderNotFound, "the movie's video is not H.264");
        return false;
    }
    // The same limit is applied again to every decoded frame. A side of zero or less means the
    // container gives no size.
    const int maximum = AVPlayer::maximumVideoDimension();
    if (parameters->width <= 0 || parameters->height <= 0) {
        error = makeError(AVErrorDecodeFailed, "the movie's video has no size");
        return false;
    }
    if (parameters->width > maximum || parameters->height > maximum) {
        error = makeError(AVErrorMediaDimensionsTooLarge, "the movie's frames are larger than " + std::to_string(maximum) + " pixels a side");
        return false;
    }
    // The time base turns timestamps into seconds; a zero or negative part would give no seconds
    // or infinite ones.
    if (stream->time_base.num <= 0 || stream->time_base.den <= 0) {
        error = makeError(AVErrorFileFormatNotRecognized, "the movie's stream has no time base");
        return false;
    }
    m_width = parameters->width;
    m_height = parameters->height;
    m_timeBase = av_q2d(stream->time_base);
    // Timestamps are counted from the stream's start, or from 0 when the container names none.
    m_startTimestamp = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // The stream's own duration, in its time base, comes first; the container's, in AV_TIME_BASE
    // units (microseconds), is the fallback. For example, 90000 at a time base of 1/30000 is 3
    // seconds.
    if (stream->duration > 0)
        m_duration = double(stream->duration) * m_timeBase;
    else if (m_format->duration > 0)
        m_duration = double(m_format->duration) / AV_TIME_BASE;
    // The negated comparison rejects NaN as well as zero and negative lengths.
    if (!(m_duration > 0) || !std::isfinite(m_duration)) {
        error = makeError(AVErrorFileFormatNotRecognized, "the movie has no length");
        return false;
    }
    // The average rate is tried first, then the base rate, and only a rate from 1 to 240 frames a
    // second is taken. For example, 30000/1001 gives a frame duration of about 0.0334 s. With
    // neither, m_frameDuration keeps the value it had.
    for (const AVRational rate : { stream->avg_frame_rate, stream->r_frame_rate }) {
        if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1 && av_q2d(rate) <= 240) {
            m_frameDuration = 1 / av_q2d(rate);
            break;
        }
    }

    // Kept so that openDecoder can make the decoder again after releaseDecoderAfterSeek; it points
    // into m_format's stream.
    m_parameters = parameters;
    if (!openDecoder()) {
        error = makeError(AVErrorDecoderNotFound, "the H.264 decoder does not open");
        return false;
    }
    return true;
}

bool FFmpegMovieDecoder::openDecoder()
{
    // Freeing first lets this run again when a context already exists.
    ff().avcodec_free_context(&m_codec);
    const AVCodec* codec = ff().avcodec_find_decoder_by_name(allowedCodec);
    m_codec = codec ? ff().avcodec_alloc_context3(codec) : nullptr;
    if (!m_codec || ff().avcodec_parameters_to_context(m_codec, m_parameters) < 0) {
        ff().avcodec_free_context(&m_codec);
        return false;
    }
    // One thread: the player already decodes off the main thread, one movie at a time per player,
    // and frame threads would add frames of latency and memory.
    m_codec->thread_count = 1;
    // With the packet time base set, the decoder reports best_effort_timestamp in the stream's own
    // units.
    m_codec->pkt_timebase = m_format->streams[m_streamIndex]->time_base;
    const int maximum = AVPlayer::maximumVideoDimension();
    // The decoder itself then refuses frames over the area limit, for example 4096 × 4096 =
    // 16777216 pixels. The int64_t cast keeps the product from overflowing int.
    m_codec->max_pixels = int64_t(maximum) * maximum;
    Dictionary options;
    options.set("codec_whitelist", allowedCodec);
    if (ff().avcodec_open2(m_codec, codec, &options.entries) < 0) {
        ff().avcodec_free_context(&m_codec);
        return false;
    }
    return true;
}

// Drops the decoder, the scalers and the held frame. Because m_codec is then null, decodeNextFrame
// reopens the decoder on its next call.
void FFmpegMovieDecoder::releaseDecoderAfterSeek()
{
    ff().avcodec_free_context(&m_codec);
    freeScalers();
    ff().av_frame_unref(m_frame);
}

FFmpegMovieDecoder::Step FFmpegMovieDecoder::decodeNextFrame(Error& error)
{
    // A decoder released after a seek is opened again here, on first use.
    if (!m_codec && !openDecoder()) {
        error = makeError(AVErrorDecoderNotFound, "the H.264 decoder does not open again");
        return Step::Failed;
    }
    for (;;) {
        // A cancellation ends decoding as if the movie had ended, with no error.
        if (m_cancelled.load())
            return Step::End;
        // The send and receive loop: a frame is taken as soon as one is ready. On EAGAIN one more
        // packet is fed and the loop tries again. After the input ends, a null packet drains the
        // frames the decoder still holds, and AVERROR_EOF then ends the movie.
        int result = ff().avcodec_receive_frame(m_codec, m_frame);
        if (result == 0)
            break;
        if (result == AVERROR_EOF)
            return Step::End;
        if (result != AVERROR(EAGAIN)) {
            error = makeError(AVErrorDecodeFailed, "the movie does not decode: " + errorText(result));
            return Step::Failed;
        }
        if (m_inputEnded) // the decoder wants input that is not there; it has nothing more
            return Step::End;
        result = ff().av_read_frame(m_format, m_packet);
        if (result < 0) {
            // The end of the file, or a read error (a truncated file): what is buffered still shows.
            m_inputEnded = true;
            // The null packet puts the decoder into draining; its buffered frames come out of the
            // receive calls that follow.
            ff().avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        // Packets of other streams are released without being decoded.
        if (m_packet->stream_index == m_streamIndex) {
            result = ff().avcodec_send_packet(m_codec, m_packet);
            // A damaged packet is skipped; the decoder conceals what it can of the frames after it.
            if (result < 0 && result != AVERROR_INVALIDDATA && result != AVERROR(EAGAIN)) {
                ff().av_packet_unref(m_packet);
                error = makeError(AVErrorDecodeFailed, "the movie does not decode: " + errorText(result));
                return Step::Failed;
            }
        }
        // Every packet read is unreferenced before the next read, whether it was sent, skipped or
        // belongs to another stream.
        ff().av_packet_unref(m_packet);
    }

    const int maximum = AVPlayer::maximumVideoDimension();
    // Checked per frame because what the decoder produces need not match the stream's parameters.
    if (m_frame->width <= 0 || m_frame->height <= 0 || m_frame->width > maximum || m_frame->height > maximum) {
        error = makeError(AVErrorMediaDimensionsTooLarge, "a frame of the movie is " + std::to_string(m_frame->width) + " x "
                              + std::to_string(m_frame->height) + " pixels");
        return Step::Failed;
    }
    // The first decoded frame fixes the size; a later frame of another size fails decoding.
    if (m_firstFrameWidth == 0) {
        m_firstFrameWidth = m_frame->width;
        m_firstFrameHeight = m_frame->height;
    } else if (m_frame->width != m_firstFrameWidth || m_frame->height != m_firstFrameHeight) {
        error = makeError(AVErrorMediaDimensionsTooLarge, "the movie's frame size changes mid-stream");
        return Step::Failed;
    }

    // Times are in seconds from the stream's start and never negative: timestamp 3003 with start 0
    // at 1/30000 gives 0.1001 s. Without a timestamp, the previous time advances by one frame
    // duration. The first frame after a seek (index −1) keeps the 0 that seek set.
    const int64_t timestamp = m_frame->best_effort_timestamp;
    if (timestamp != AV_NOPTS_VALUE)
        m_frameTime = std::max(0.0, double(timestamp - m_startTimestamp) * m_timeBase);
    else if (m_frameIndex >= 0)
        m_frameTime += m_frameDuration;
    // After a seek to 0, frames are numbered one by one from 0 (−1 + 1). Otherwise the index comes
    // from the time: 0.1001 s at a frame duration of 0.03337 s rounds to 3.
    if (m_countFromSeek)
        m_frameIndex = m_frameIndex + 1;
    else
        m_frameIndex = std::llround(m_frameTime / m_frameDuration);
    return Step::Frame;
}

void FFmpegMovieDecoder::freeScalers()
{
    ff().sws_freeContext(m_scaler);
    m_scaler = nullptr;
    ff().sws_freeContext(m_planeScaler);
    m_planeScaler = nullptr;
    m_scaledPlanes = {};
}

// Resizes a 4:2:0 frame in two passes. The first scales its planes to the output size in a private
// 4:2:0 buffer, and the second converts those planes to BGRA at the same size. For 101 × 51 the
// chroma planes are 51 × 26, with strides rounded up to 128 and 64 bytes.
bool FFmpegMovieDecoder::scaleThroughPlanes(uint8_t* pixels, int stride, int width, int height)
{
    // Rows 64-byte aligned, as swscale's vector code reads and writes them best.
    const auto aligned = [](int bytes) { return (bytes + 63) & ~63; };
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const int lumaStride = aligned(width), chromaStride = aligned(chromaWidth);
    const size_t lumaBytes = size_t(lumaStride) * size_t(height), chromaBytes = size_t(chromaStride) * size_t(chromaHeight);
    // The 64 spare bytes let the planes start on a 64-byte boundary wherever the vector's storage
    // begins.
    m_scaledPlanes.resize(lumaBytes + 2 * chromaBytes + 64);
    // Advances base to the next multiple of 64; the outer % 64 turns an already aligned start's
    // step of 64 into 0.
    uint8_t* base = m_scaledPlanes.data() + (64 - reinterpret_cast<uintptr_t>(m_scaledPlanes.data()) % 64) % 64;
    uint8_t* planes[4] = { base, base + lumaBytes, base + lumaBytes + chromaBytes, nullptr };
    const int planeStrides[4] = { lumaStride, chromaStride, chromaStride, 0 };

    // Each cached context is reused while its sizes and formats stay the same, and replaced when
    // they change.
    m_planeScaler = ff().sws_getCachedContext(m_planeScaler, m_frame->width, m_frame->height, AV_PIX_FMT_YUV420P, width,
                                              height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    m_scaler = ff().sws_getCachedContext(m_scaler, width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_planeScaler || !m_scaler)
        return false;
    // sws_scale returns the number of output rows written; anything short of the full height
    // counts as failure.
    if (ff().sws_scale(m_planeScaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, planeStrides) != height)
        return false;
    uint8_t* out[4] = { pixels, nullptr, nullptr, nullptr };
    const int outStrides[4] = { stride, 0, 0, 0 };
    return ff().sws_scale(m_scaler, planes, planeStrides, 0, height, out, outStrides) == height;
}

// Writes the current decoded frame into `frame` at width × height in BGRA, with rows packed at 4
// bytes a pixel, and stamps it with the frame's index and time. Only a resized 4:2:0 frame goes
// through scaleThroughPlanes; any other format, or an unchanged size, is converted in one pass.
bool FFmpegMovieDecoder::scaleFrame(AVVideoFrame& frame, int width, int height)
{
    const int stride = width * 4;
    // For 640 × 360 the stride is 2560 and the buffer 921600 bytes, which FramePixelAllocator
    // rounds up to whole pages.
    frame.pixels.resize(size_t(stride) * size_t(height));
    const bool resized = width != m_frame->width || height != m_frame->height;
    if (resized && m_frame->format == AV_PIX_FMT_YUV420P) {
        if (!scaleThroughPlanes(frame.pixels.data(), stride, width, height))
            return false;
    } else {
        m_scaler = ff().sws_getCachedContext(m_scaler, m_frame->width, m_frame->height, AVPixelFormat(m_frame->format), width,
                                             height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler)
            return false;
        uint8_t* planes[4] = { frame.pixels.data(), nullptr, nullptr, nullptr };
        const int strides[4] = { stride, 0, 0, 0 };
        if (ff().sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides) != height)
            return false;
    }
    frame.index = m_frameIndex;
    frame.time = m_frameTime;
    frame.width = width;
    frame.height = height;
    frame.stride = stride;
    return true;
}

// Moves the demuxer to the key frame at or before the time and resets the frame counting. The
// frames between that key frame and the target still come out of decodeNextFrame.
bool FFmpegMovieDecoder::seek(double seconds)
{
    const double clamped = std::clamp(seconds, 0.0, m_duration);
    // Seconds are turned back into stream units from the start, rounded down: 1.5 s at 1/30000
    // with start 0 gives 45000.
    const int64_t target = m_startTimestamp + int64_t(std::floor(clamped / m_timeBase));
    m_inputEnded = false;
    // Flushing drops the frames buffered before the seek, so none of them comes out after it.
    if (m_codec)
        ff().avcodec_flush_buffers(m_codec);
    if (ff().av_seek_frame(m_format, m_streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
        SystemLog::error("AVFoundation", "cannot seek in ", m_path);
        return false;
    }
    // Only a seek to the very start counts frames one by one from 0; elsewhere the index comes
    // from each frame's time.
    m_countFromSeek = clamped == 0;
    // The value −1 marks the next decoded frame as the first after the seek.
    m_frameIndex = -1;
    m_frameTime = 0;
    return true;
}

} // namespace platform
