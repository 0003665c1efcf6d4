#pragma once

#include "AVPlayer.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform {

class NSTimer;

// The player behind AVPlayer::playerWithURL: opens the movie with FFmpegMovieDecoder on the
// process's background queue, then, once it is played, decodes ahead on a worker thread of its
// own (parked while paused, ended while stopped) and keeps a few scaled frames for
// copyFrameForCurrentTime. The play
// position is the run loop's clock since the last rate change or seek; the end of the item is a
// main-queue timer on that clock.
class FFmpegMoviePlayer final : public AVPlayer {
public:
    // At most this many decoded frames wait beyond the play position.
    static constexpr int maximumFramesAhead = 4;
    // The largest output side accepted from setOutputPixelSize.
    static constexpr int maximumOutputDimension = 8192;

    static std::shared_ptr<FFmpegMoviePlayer> playerWithURL(const std::string& url);
    ~FFmpegMoviePlayer() override;

    void setRate(float rate) override;
    // None (looping) lets the worker decode the start of the next pass before the end, so that
    // the seek back to the start finds its frames ready.
    void setActionAtItemEnd(AVPlayerActionAtItemEnd action) override;
    void seekToTime(double seconds) override;
    double currentTime() const override;
    double duration() const override { return m_duration; }
    CGSize presentationSize() const override { return m_presentationSize; }
    void setOutputPixelSize(int width, int height) override;
    std::shared_ptr<const AVVideoFrame> copyFrameForCurrentTime() override;
    double itemTimeForHostTime(double uptime) const override;
    std::shared_ptr<const AVVideoFrame> copyFrameForItemTime(double seconds) override;
    // Whether the decoder and its buffers are alive: a stopped player (paused after a seek back
    // to the start, as a slide paged away from) lets them go, and its frames, until it plays or
    // seeks again. Tests.
    bool holdsDecoder() const;

private:
    struct Shared;
    struct OpenResult;

    explicit FFmpegMoviePlayer(std::string url);

    static void open(std::shared_ptr<Shared> shared, std::weak_ptr<FFmpegMoviePlayer> player, std::string path);
    static void decodeFrames(std::shared_ptr<Shared> shared, std::weak_ptr<FFmpegMoviePlayer> player);

    void openFinished(std::shared_ptr<const AVVideoFrame> firstFrame, std::optional<Error> error);
    void playbackFailed(Error error);
    void startWorkerIfNeeded();
    void armEndTimer();
    void reachEnd();

    const std::shared_ptr<Shared> m_shared; // with the opening task and the worker
    std::thread m_worker;
    std::shared_ptr<NSTimer> m_endTimer;
    bool m_endReached = false; // the end was announced; nothing more until a seek or rate change
    double m_endUptime = 0; // when the end was due on the clock (the end timer may fire later)
    double m_duration = 0;
    CGSize m_presentationSize {};
};

} // namespace platform
