/*
 * Holds the state every player shares, plus three process-wide settings: the test factory, the
 * open-attempt observer (passed to the decoder) and the largest frame side. The largest side is
 * atomic because background threads read it. The constructor subscribes to the application's
 * resign and background notifications and pauses through the virtual setRate, so a subclass's
 * override runs. Status and rate changes go through setStatus and changeRate, which put each
 * assignment between the will and did announcements of its key.
 */
#include "AVPlayer.h"

#include "Clock.h"
#include "FFmpegMovieDecoder.h"
#include "FFmpegMoviePlayer.h"
#include "NSNotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace platform {

namespace {

AVPlayer::Factory& installedFactory()
{
    static AVPlayer::Factory factory;
    return factory;
}

// Read by the opening and decoding threads.
std::atomic<int>& maximumDimension()
{
    static std::atomic<int> pixels { 4096 };
    return pixels;
}

} // namespace

std::shared_ptr<AVPlayer> AVPlayer::playerWithURL(const std::string& url)
{
    if (installedFactory())
        return installedFactory()(url);
    return FFmpegMoviePlayer::playerWithURL(url);
}

void AVPlayer::setFactory(Factory factory) { installedFactory() = std::move(factory); }

void AVPlayer::setOpenAttemptObserver(OpenAttemptObserver observer) { FFmpegMovieDecoder::setOpenAttemptObserver(std::move(observer)); }

int AVPlayer::maximumVideoDimension() { return maximumDimension(); }

// Zero or a negative size puts the default, 4096, back.
void AVPlayer::setMaximumVideoDimension(int pixels) { maximumDimension() = pixels > 0 ? pixels : 4096; }

AVPlayer::AVPlayer(std::string url)
    : m_url(std::move(url))
{
    // As on the platform, a movie does not play on while the application is not in front. The
    // notifications are observed by name, so this library needs nothing of the toolkit's.
    for (const char* name : { "UIApplicationWillResignActiveNotification", "UIApplicationDidEnterBackgroundNotification" }) {
        m_applicationStateObservers.push_back(NSNotificationCenter::defaultCenter().addObserverForName(name, nullptr, [this](const NSNotification&) {
            // Only a playing player is paused. The virtual setRate means a subclass's own rate
            // handling runs too.
            if (rate() != 0)
                setRate(0);
        }));
    }
}

AVPlayer::~AVPlayer() = default;

void AVPlayer::setRate(float rate) { changeRate(rate); }

void AVPlayer::seekToTime(double) { }

double AVPlayer::currentTime() const { return 0; }

void AVPlayer::setOutputPixelSize(int, int) { }

double AVPlayer::itemTimeForHostTime(double uptime) const
{
    // Extrapolates from the play position by the time still to pass. At currentTime 2.0, rate 1
    // and an uptime 0.5 s after now, the answer is 2.5. With a known duration it is clamped to
    // 0..duration; with duration 0 it is only kept from going below 0.
    const double time = currentTime() + (uptime - Clock::current()->uptime()) * rate();
    return duration() > 0 ? std::clamp(time, 0.0, duration()) : std::max(time, 0.0);
}

std::shared_ptr<const AVVideoFrame> AVPlayer::copyFrameForItemTime(double) { return copyFrameForCurrentTime(); }

void AVPlayer::setStatus(AVPlayerStatus status, std::optional<Error> error)
{
    willChangeValueForKey("status");
    m_status = status;
    m_error = std::move(error);
    didChangeValueForKey("status");
}

void AVPlayer::changeRate(float rate)
{
    // An equal rate announces nothing, so observers of "rate" hear only real changes.
    if (rate == m_rate)
        return;
    willChangeValueForKey("rate");
    m_rate = rate;
    didChangeValueForKey("rate");
}

} // namespace platform
