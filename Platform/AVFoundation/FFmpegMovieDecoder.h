#pragma once

#include "AVPlayer.h"
#include "Error.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVIOContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace platform {

struct AVVideoFrame;

// The FFmpeg side of one movie: opens the file with everything but local H.264 in a mov/mp4
// container locked out, decodes its one video stream frame by frame and scales frames to BGRA.
// Used by FFmpegMoviePlayer, first on its opening queue, then on its worker thread: one thread
// at a time.
class FFmpegMovieDecoder {
public:
    enum class Step { Frame, End, Failed };

    // Opens the movie at the absolute path and decodes its first frame. Null with `error` set
    // when the file is missing, is not an allowed movie, or its first frame does not decode.
    // `cancelled` makes a slow opening give up (the player went away); the flag must outlive the
    // decoder.
    static std::unique_ptr<FFmpegMovieDecoder> open(const std::string& path, const std::atomic<bool>& cancelled,
                                                    Error& error);

    // Who is told of every address the demuxer asks to open (see AVPlayer::setOpenAttemptObserver).
    static void setOpenAttemptObserver(AVPlayer::OpenAttemptObserver observer);

    ~FFmpegMovieDecoder();
    FFmpegMovieDecoder(const FFmpegMovieDecoder&) = delete;
    FFmpegMovieDecoder& operator=(const FFmpegMovieDecoder&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // The item's length, and the time one frame shows (from the stream's frame rate).
    double duration() const { return m_duration; }
    double frameDuration() const { return m_frameDuration; }

    // Decodes the next frame; Failed sets `error` (a frame of another size than the first, or
    // data the decoder rejects outright). Damaged packets are skipped, a read error ends the item.
    Step decodeNextFrame(Error& error);
    // The frame decodeNextFrame last produced: its time from the item's start and its number.
    double frameTime() const { return m_frameTime; }
    int64_t frameIndex() const { return m_frameIndex; }
    // Scales that frame into `frame` at the given size as BGRA, reusing its pixel buffer. False
    // when the scaler cannot be made for the frame's format.
    bool scaleFrame(AVVideoFrame& frame, int width, int height);
    // Moves to the key frame at or before `seconds` and forgets what was buffered; the next
    // decoded frames come from there. False when the demuxer cannot seek.
    bool seek(double seconds);
    // Frees the H.264 decoder with the frames it holds for reference and reuse (megabytes at the
    // movies' size) and the scaler, keeping the opened file. Only right after a seek: the next
    // frame then comes from a key frame, which a decoder made anew on demand can start from.
    void releaseDecoderAfterSeek();

private:
    FFmpegMovieDecoder(const std::string& path, const std::atomic<bool>& cancelled);
    bool openInput(Error& error);
    bool openVideoStream(Error& error);
    // Makes and opens the decoder for the stream (again, after releaseDecoderAfterSeek).
    bool openDecoder();
    bool scaleThroughPlanes(uint8_t* pixels, int stride, int width, int height);
    void freeScalers();

    static int openIO(AVFormatContext* context, AVIOContext** io, const char* url, int flags, AVDictionary** options);
    static int interrupted(void* decoder);

    const std::string m_path;
    const std::string m_url; // what the demuxer is given, and the one address it may open
    const std::atomic<bool>& m_cancelled;
    int m_mainOpenError = 0; // why the movie's own file did not open
    bool m_notRegularFile = false;

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    // A 4:2:0 movie shown at another size is scaled in its own planes, then converted to BGRA at
    // that size: swscale's scaling into packed BGRA runs its slow generic path, and this road
    // costs about two thirds of it.
    SwsContext* m_planeScaler = nullptr;
    std::vector<uint8_t> m_scaledPlanes;
    const AVCodecParameters* m_parameters = nullptr; // the stream's, owned by m_format
    int m_streamIndex = -1;
    double m_timeBase = 0;
    int64_t m_startTimestamp = 0;
    int m_width = 0;
    int m_height = 0;
    double m_duration = 0;
    double m_frameDuration = 1.0 / 30;
    bool m_inputEnded = false;

    int m_firstFrameWidth = 0;
    int m_firstFrameHeight = 0;
    double m_frameTime = 0;
    int64_t m_frameIndex = -1;
    bool m_countFromSeek = true; // after a seek elsewhere than the start, numbers come from times
};

} // namespace platform
