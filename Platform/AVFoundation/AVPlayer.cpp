#include "AVPlayer.h"

#include "AVFoundationErrors.h"
#include "DispatchQueue.h"

#include <utility>

namespace platform {

namespace {

AVPlayer::Factory& installedFactory()
{
    static AVPlayer::Factory factory;
    return factory;
}

int& maximumDimension()
{
    static int pixels = 4096;
    return pixels;
}

// Stands in until the FFmpeg player is built: every movie fails, so slides keep their posters.
class UnavailablePlayer final : public AVPlayer {
public:
    explicit UnavailablePlayer(std::string url)
        : AVPlayer(std::move(url))
    {
    }
    void fail() { setStatus(AVPlayerStatus::Failed, Error::make(AVFoundationErrorDomain, AVErrorUnknown, "movies cannot be played")); }
};

} // namespace

std::shared_ptr<AVPlayer> AVPlayer::playerWithURL(const std::string& url)
{
    if (installedFactory())
        return installedFactory()(url);
    auto player = std::shared_ptr<UnavailablePlayer>(new UnavailablePlayer(url));
    std::weak_ptr<UnavailablePlayer> weak = player;
    DispatchQueue::mainQueue().async([weak] {
        if (auto p = weak.lock())
            p->fail();
    });
    return player;
}

void AVPlayer::setFactory(Factory factory) { installedFactory() = std::move(factory); }

void AVPlayer::setOpenAttemptObserver(OpenAttemptObserver observer) { (void)observer; }

int AVPlayer::maximumVideoDimension() { return maximumDimension(); }

void AVPlayer::setMaximumVideoDimension(int pixels) { maximumDimension() = pixels > 0 ? pixels : 4096; }

AVPlayer::AVPlayer(std::string url)
    : m_url(std::move(url))
{
}

AVPlayer::~AVPlayer() = default;

void AVPlayer::setRate(float rate) { changeRate(rate); }

void AVPlayer::seekToTime(double) { }

double AVPlayer::currentTime() const { return 0; }

void AVPlayer::setOutputPixelSize(int, int) { }

void AVPlayer::setStatus(AVPlayerStatus status, std::optional<Error> error)
{
    willChangeValueForKey("status");
    m_status = status;
    m_error = std::move(error);
    didChangeValueForKey("status");
}

void AVPlayer::changeRate(float rate)
{
    if (rate == m_rate)
        return;
    willChangeValueForKey("rate");
    m_rate = rate;
    didChangeValueForKey("rate");
}

} // namespace platform
