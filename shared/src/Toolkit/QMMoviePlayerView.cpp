#include "QMMoviePlayerView.h"

#include "AVPlayer.h"
#include "AVVideoFrame.h"

using namespace platform;

std::shared_ptr<QMMoviePlayerView> QMMoviePlayerView::initWithFrame(CGRect frame)
{
    return std::shared_ptr<QMMoviePlayerView>(new QMMoviePlayerView(frame));
}

QMMoviePlayerView::QMMoviePlayerView(CGRect frame)
    : UIView(frame)
{
}

QMMoviePlayerView::~QMMoviePlayerView() = default;

void QMMoviePlayerView::setPlayer(std::shared_ptr<AVPlayer> player) { m_player = std::move(player); }

void QMMoviePlayerView::setPlaybackLoops(bool loops) { m_playbackLoops = loops; }

void QMMoviePlayerView::play()
{
    if (m_player)
        m_player->play();
}

void QMMoviePlayerView::pause()
{
    if (isPlaying())
        m_player->pause();
}

void QMMoviePlayerView::stop()
{
    if (!m_player)
        return;
    m_player->setRate(0);
    m_player->seekToTime(0);
}

bool QMMoviePlayerView::isPlaying() const { return m_player && m_player->rate() != 0; }

void QMMoviePlayerView::drawRect(cairo_t* cr, CGRect rect) { UIView::drawRect(cr, rect); }

void QMMoviePlayerView::layoutSubviews() { UIView::layoutSubviews(); }
