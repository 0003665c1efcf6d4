#include "QMMoviePlayerView.h"

#include "AVPlayer.h"
#include "AVVideoFrame.h"
#include "CADisplayLink.h"
#include "Clock.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UIApplication.h"
#include "UIScreen.h"
#include "UIWindow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace platform;

namespace {

// The largest rectangle of the movie's aspect inside `bounds`, centred.
CGRect aspectFitRect(CGSize movie, CGRect bounds)
{
    const double scale = std::min(bounds.size.width / movie.width, bounds.size.height / movie.height);
    const double width = movie.width * scale;
    const double height = movie.height * scale;
    return CGRectMake(bounds.origin.x + (bounds.size.width - width) / 2, bounds.origin.y + (bounds.size.height - height) / 2,
                      width, height);
}

bool hasArea(CGSize size) { return size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height); }

// A frame whose pixels cairo can read as it stands: rows of at least width x 4 bytes, 4-byte
// aligned, all inside the buffer.
bool isDrawable(const AVVideoFrame& frame)
{
    if (frame.width <= 0 || frame.height <= 0 || frame.stride % 4 != 0)
        return false;
    if (frame.stride < cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, frame.width))
        return false;
    return uint64_t(frame.stride) * uint64_t(frame.height) <= frame.pixels.size();
}

} // namespace

void QMMoviePlayerView::SurfaceDeleter::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }

std::shared_ptr<QMMoviePlayerView> QMMoviePlayerView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<QMMoviePlayerView>(new QMMoviePlayerView(frame));
}

QMMoviePlayerView::QMMoviePlayerView(CGRect frame)
    : UIView(frame)
{
    // A movie does not go on playing behind another application or a minimised window, nor start
    // there once it has opened: the view's pause also withdraws a play still waiting for the
    // player. The tokens are ended in the destructor, before anything the blocks reach.
    auto& center = NSNotificationCenter::defaultCenter();
    m_resignActiveObservation = center.addObserverForName(UIApplication::UIApplicationWillResignActiveNotification, nullptr,
                                                          [this](const NSNotification&) { pause(); });
    m_backgroundObservation = center.addObserverForName(UIApplication::UIApplicationDidEnterBackgroundNotification, nullptr,
                                                        [this](const NSNotification&) { pause(); });
}

QMMoviePlayerView::~QMMoviePlayerView()
{
    m_resignActiveObservation.reset();
    m_backgroundObservation.reset();
    endPlayObservations();
    m_rateObservation.reset();
    if (m_displayLink)
        m_displayLink->invalidate();
}

void QMMoviePlayerView::setPlayer(std::shared_ptr<AVPlayer> player)
{
    endPlayObservations();
    m_rateObservation.reset();
    const bool replaced = player != m_player;
    m_player = std::move(player);
    if (replaced)
        clearFrame();
    if (m_player) {
        m_player->setActionAtItemEnd(m_playbackLoops ? AVPlayerActionAtItemEnd::None : AVPlayerActionAtItemEnd::Pause);
        tellPlayerOutputSize();
        m_rateObservation = m_player->addObserverForKeyPath("rate", KeyValueObservable::None,
                                                            [this](const std::string&, bool) { updateDisplayLink(); });
    }
    updateDisplayLink();
}

void QMMoviePlayerView::setPlaybackLoops(bool loops)
{
    m_playbackLoops = loops;
    if (m_player)
        m_player->setActionAtItemEnd(loops ? AVPlayerActionAtItemEnd::None : AVPlayerActionAtItemEnd::Pause);
}

void QMMoviePlayerView::play()
{
    endPlayObservations();
    if (!m_player)
        return;
    if (m_player->status() == AVPlayerStatus::ReadyToPlay) {
        m_player->play();
    } else {
        m_readyObservation = m_player->addObserverForKeyPath("status", KeyValueObservable::None,
                                                             [this](const std::string&, bool) { playerStatusChanged(); });
    }
    m_itemEndObservation = NSNotificationCenter::defaultCenter().addObserverForName(
        AVPlayer::AVPlayerItemDidPlayToEndTimeNotification, m_player.get(),
        [this](const NSNotification&) { itemDidPlayToEnd(); });
}

void QMMoviePlayerView::playerStatusChanged()
{
    // Only the current player's report counts: the observation is ended whenever the player is
    // replaced, and this check holds even if a report were already under way.
    if (!m_player || !m_readyObservation)
        return;
    switch (m_player->status()) {
    case AVPlayerStatus::ReadyToPlay:
        m_readyObservation.reset();
        m_player->play();
        break;
    case AVPlayerStatus::Failed:
        m_readyObservation.reset();
        break;
    case AVPlayerStatus::Unknown:
        break;
    }
}

void QMMoviePlayerView::itemDidPlayToEnd()
{
    if (!m_player || !m_playbackLoops)
        return;
    m_player->seekToTime(0);
    // When the next pass's first frame is on screen already, its count goes on from there.
    if (!std::exchange(m_showsNextPass, false))
        rewound();
}

void QMMoviePlayerView::pause()
{
    // A pause also withdraws a play still waiting for readiness, or a paused slide would start
    // playing on its own once its movie opened.
    m_readyObservation.reset();
    if (isPlaying())
        m_player->pause();
}

void QMMoviePlayerView::stop()
{
    m_readyObservation.reset();
    if (!m_player)
        return;
    m_player->setRate(0);
    m_player->seekToTime(0);
    m_showsNextPass = false;
    rewound();
    // A rewound movie's picture is its first frame, which the poster behind the view is: the frame
    // it stopped on would come back into view stale until the next play, holding its pixels.
    m_currentSurface.reset();
    m_currentFrame.reset();
    setNeedsDisplay();
}

bool QMMoviePlayerView::isPlaying() const { return m_player && m_player->rate() != 0; }

bool QMMoviePlayerView::isPresenting() const { return m_displayLink && m_displayLink->isValid() && !m_displayLink->isPaused(); }

void QMMoviePlayerView::endPlayObservations()
{
    m_readyObservation.reset();
    m_itemEndObservation.reset();
}

void QMMoviePlayerView::rewound()
{
    // Frames from the start on are due again; skipping any of them is a drop, the jump back is not.
    m_expectedIndex = 0;
}

void QMMoviePlayerView::updateDisplayLink()
{
    if (!m_player && m_displayLink) {
        m_displayLink->invalidate();
        m_displayLink.reset();
        return;
    }
    const bool run = isPlaying();
    if (run && !m_displayLink) {
        m_displayLink = CADisplayLink::displayLinkWithBlock([this](CADisplayLink& link) { displayFrame(link.presentationTimestamp()); });
        m_displayLink->addToRunLoop(RunLoop::main());
    } else if (m_displayLink) {
        m_displayLink->setPaused(!run);
    }
}

void QMMoviePlayerView::displayFrame(double targetUptime)
{
    if (!m_player)
        return;
    tellPlayerOutputSize();
    // The frame drawn now is on screen at a later display frame, not now: it is the one due
    // then. A tick that came late (the main thread was busy) still shows no frame from the past.
    const double target = std::max(targetUptime, Clock::current()->uptime());
    const double itemTime = m_player->itemTimeForHostTime(target);
    auto frame = m_player->copyFrameForItemTime(itemTime);
    if (!frame || frame == m_currentFrame)
        return;
    if (m_currentFrame && frame->index == m_currentFrame->index && frame->time == m_currentFrame->time)
        return;
    // At the end of a looping movie, the player hands the next pass's start before the end is
    // reported: the loop shows on time, and the seek back there finds it shown. Its first frame
    // is due at the end itself, so it comes as a frame earlier than the one shown while the item
    // time moved on.
    const double duration = m_player->duration();
    const bool nextPass = duration > 0 && m_currentFrame
        && (m_showsNextPass ? itemTime > duration : frame->time < m_currentFrame->time && itemTime > m_currentFrame->time);
    present(std::move(frame), nextPass ? duration : 0);
}

void QMMoviePlayerView::present(std::shared_ptr<const AVVideoFrame> frame, double passStart)
{
    if (!isDrawable(*frame)) {
        if (!m_loggedUndrawableFrame)
            SystemLog::error("toolkit", "QMMoviePlayerView: a movie frame with an impossible size or row length was skipped");
        m_loggedUndrawableFrame = true;
        return;
    }
    // cairo only reads a source surface, so the frame's constant pixels are lent to it as they are.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(frame->pixels.data()), CAIRO_FORMAT_RGB24, frame->width, frame->height, frame->stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        SystemLog::error("toolkit", "QMMoviePlayerView: cairo could not take a movie frame");
        return;
    }

    if (frame->index >= m_expectedIndex)
        m_framesDropped += frame->index - m_expectedIndex;
    m_expectedIndex = frame->index + 1;
    m_showsNextPass = passStart > 0;

    m_currentSurface = std::move(surface);
    m_currentFrame = std::move(frame);
    ++m_framesShown;
    setNeedsDisplay();
    if (m_presentationObserver) {
        // The observer may replace the player; what it is told comes from this frame alone.
        const auto shown = m_currentFrame;
        const double rate = m_player->rate();
        const double behind = m_player->itemTimeForHostTime(Clock::current()->uptime()) - (passStart + shown->time);
        m_presentationObserver(*shown, rate > 0 ? behind / rate : behind);
    }
}

void QMMoviePlayerView::clearFrame()
{
    m_currentSurface.reset();
    m_currentFrame.reset();
    m_expectedIndex = 0;
    m_showsNextPass = false;
    m_framesShown = 0;
    m_framesDropped = 0;
    m_loggedUndrawableFrame = false;
    setNeedsDisplay();
}

CGSize QMMoviePlayerView::movieAspectSize() const
{
    if (m_player) {
        const CGSize size = m_player->presentationSize();
        if (hasArea(size))
            return size;
    }
    if (m_currentFrame)
        return CGSizeMake(m_currentFrame->width, m_currentFrame->height);
    return {};
}

void QMMoviePlayerView::tellPlayerOutputSize()
{
    if (!m_player)
        return;
    const double scale = window() ? window()->screen().scale() : UIScreen::mainScreen().scale();
    const CGRect pixels = CGRectMake(0, 0, bounds().size.width * scale, bounds().size.height * scale);
    if (!hasArea(pixels.size)) {
        m_player->setOutputPixelSize(0, 0);
        return;
    }
    // Frames are asked for at the size they are drawn, so that drawing them scales nothing and
    // the decoder never makes more pixels than show.
    CGSize size = pixels.size;
    const CGSize movie = movieAspectSize();
    if (hasArea(movie))
        size = aspectFitRect(movie, pixels).size;
    const double limit = AVPlayer::maximumVideoDimension();
    const double largest = std::max(size.width, size.height);
    if (largest > limit) {
        size.width *= limit / largest;
        size.height *= limit / largest;
    }
    m_player->setOutputPixelSize(std::max(1, int(std::lround(size.width))), std::max(1, int(std::lround(size.height))));
}

bool QMMoviePlayerView::drawsEveryPixelOpaque() const
{
    return m_currentSurface && hasArea(movieAspectSize()) && hasArea(bounds().size);
}

void QMMoviePlayerView::drawRect(cairo_t* cr, CGRect rect)
{
    UIView::drawRect(cr, rect);
    const CGSize movie = movieAspectSize();
    if (!m_currentSurface || !hasArea(movie) || !hasArea(bounds().size))
        return;
    const CGRect fit = aspectFitRect(movie, bounds());

    cairo_save(cr);
    // Black bars beside or above and below the picture, where the aspects differ.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, bounds().origin.x, bounds().origin.y, bounds().size.width, bounds().size.height);
    cairo_rectangle(cr, fit.origin.x, fit.origin.y, fit.size.width, fit.size.height);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);

    cairo_translate(cr, fit.origin.x, fit.origin.y);
    cairo_scale(cr, fit.size.width / m_currentFrame->width, fit.size.height / m_currentFrame->height);
    cairo_set_source_surface(cr, m_currentSurface.get(), 0, 0);
    // Edge pixels repeat outward, so the picture's border does not fade into the bars.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, m_currentFrame->width, m_currentFrame->height);
    cairo_fill(cr);
    cairo_restore(cr);
}

void QMMoviePlayerView::layoutSubviews()
{
    UIView::layoutSubviews();
    tellPlayerOutputSize();
    // The bars and the picture's scale depend on the bounds.
    setNeedsDisplay();
}
