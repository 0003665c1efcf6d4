#pragma once

#include "AVVideoFrame.h"
#include "CGGeometry.h"
#include "Error.h"
#include "KeyValueObserving.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class AVPlayerStatus { Unknown, ReadyToPlay, Failed };
enum class AVPlayerActionAtItemEnd { Advance, Pause, None };

// Plays one silent movie file (a "file:" URL). The file opens and its first frame decodes on a
// background queue; the status then goes from Unknown to ReadyToPlay, or to Failed with an error,
// announced on the main queue under the key "status". A rate change is announced under "rate".
// While the rate is not 0 a worker decodes ahead of the play position; a view asks for the frame
// due now on each display frame. When the play position reaches the item's end, the end-of-item
// notification is posted on the main queue (object: the player), and the action at item end
// applies: Pause sets the rate to 0, None keeps it (the position stays at the end until a seek).
// Time is the run loop's clock (Clock::current()'s uptime), so tests run it virtually.
//
// The base class holds the state and its announcements, and pauses the player (rate 0) when the
// application posts "UIApplicationWillResignActiveNotification" or
// "UIApplicationDidEnterBackgroundNotification"; playerWithURL makes the FFmpeg player
// (FFmpegMoviePlayer), or what a test installed with setFactory. Main thread only, except where a
// call says otherwise.
class AVPlayer : public KeyValueObservable, public std::enable_shared_from_this<AVPlayer> {
public:
    static constexpr const char* AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

    using Factory = std::function<std::shared_ptr<AVPlayer>(const std::string& url)>;

    static std::shared_ptr<AVPlayer> playerWithURL(const std::string& url);
    // Tests put fake players in; an empty factory puts the real one back.
    static void setFactory(Factory factory);

    // The largest side a movie's frames may have (4096 by default; the program lowers it to its
    // GL limits when they are smaller).
    static int maximumVideoDimension();
    static void setMaximumVideoDimension(int pixels);

    // Tests: told (on the opening thread) of every address the demuxer asks to open and whether
    // it was let through; only the movie's own file ever is. Empty: nobody is told.
    using OpenAttemptObserver = std::function<void(const std::string& url, bool allowed)>;
    static void setOpenAttemptObserver(OpenAttemptObserver observer);

    ~AVPlayer() override;
    AVPlayer(const AVPlayer&) = delete;
    AVPlayer& operator=(const AVPlayer&) = delete;

    const std::string& url() const { return m_url; }
    AVPlayerStatus status() const { return m_status; }
    // Set with status Failed.
    const std::optional<Error>& error() const { return m_error; }

    float rate() const { return m_rate; }
    // 0 pauses; any other rate plays (the movies play at 1). Announces "rate" when it changes.
    virtual void setRate(float rate);
    void play() { setRate(1); }
    void pause() { setRate(0); }
    // Moves the play position (seconds from the item's start, clamped to it); the rate stays.
    virtual void seekToTime(double seconds);
    // The play position in seconds from the item's start.
    virtual double currentTime() const;
    // The item's length in seconds; 0 until ready.
    virtual double duration() const { return 0; }

    AVPlayerActionAtItemEnd actionAtItemEnd() const { return m_actionAtItemEnd; }
    virtual void setActionAtItemEnd(AVPlayerActionAtItemEnd action) { m_actionAtItemEnd = action; }
    // Recorded only: the program has nowhere else to play to.
    bool allowsExternalPlayback() const { return m_allowsExternalPlayback; }
    void setAllowsExternalPlayback(bool allows) { m_allowsExternalPlayback = allows; }

    // The movie's own pixel size; zero until ready.
    virtual CGSize presentationSize() const { return {}; }
    // The pixel size frames are scaled to (the view's size in pixels); zero or negative sides
    // mean the movie's own size.
    virtual void setOutputPixelSize(int width, int height);
    // The newest decoded frame due at the current play position (its time at or before it), or
    // null when none is; decoded frames older than it are discarded. Main thread.
    virtual std::shared_ptr<const AVVideoFrame> copyFrameForCurrentTime() { return nullptr; }
    // The play position that the run loop's clock reaches at `uptime` at the current rate: a
    // display link asks for the time its next frame shows. Clamped to the item, except that a
    // playing item whose action at its end is None (a view that loops seeks back to the start
    // there) goes on past its end: duration + t is the time t of the next pass.
    virtual double itemTimeForHostTime(double uptime) const;
    // As copyFrameForCurrentTime, for the item time `seconds` (at or after the play position):
    // the frame to show at a display frame that is still to come; past the end, the next pass's
    // frame when it is decoded already, else the last. The base class answers the frame due now.
    virtual std::shared_ptr<const AVVideoFrame> copyFrameForItemTime(double seconds);

protected:
    explicit AVPlayer(std::string url);
    // Changes the status, with its error for Failed, and announces "status".
    void setStatus(AVPlayerStatus status, std::optional<Error> error = std::nullopt);
    // Sets the rate and announces "rate" when it changed; for subclasses' own pauses.
    void changeRate(float rate);

private:
    std::string m_url;
    AVPlayerStatus m_status = AVPlayerStatus::Unknown;
    std::optional<Error> m_error;
    float m_rate = 0;
    AVPlayerActionAtItemEnd m_actionAtItemEnd = AVPlayerActionAtItemEnd::Advance;
    bool m_allowsExternalPlayback = true;
    // Pause the player when the application resigns active or goes to the background.
    std::vector<std::unique_ptr<NotificationObserverToken>> m_applicationStateObservers;
};

} // namespace platform
