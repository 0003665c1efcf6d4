/*
 * Lays out one tutorial slide: a black, clipping container at the top that holds the poster under
 * a hidden movie view, and a bottom panel with a stretchable background behind the text label.
 * setModel resets the view for a slide. activateSlide creates a player for the model's movie when
 * needed and watches its status, revealing the movie over the poster once it is ready.
 * deactivateSlide pauses, and setVisible(false) stops. layoutSubviews places everything from the
 * bounds through movieFrameForSize.
 */
#include "TutorialSlideWithMovie.h"

#include "AVAudioSession.h"
#include "AVPlayer.h"
#include "NotificationObserverToken.h"
#include "QMMoviePlayerView.h"
#include "QMUIAppearance.h"
#include "TutorialSlideModel.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UIImageView.h"
#include "UILabel.h"

#include <cmath>

using namespace platform;

namespace {

constexpr const char* lowerPanelImageName = "ios7_tutorial_lower_bg";
constexpr CGFloat lowerPanelTopCap = 15;

} // namespace

std::shared_ptr<TutorialSlideWithMovie> TutorialSlideWithMovie::initWithFrame(CGRect frame)
{
    return std::shared_ptr<TutorialSlideWithMovie>(new TutorialSlideWithMovie(frame));
}

TutorialSlideWithMovie::TutorialSlideWithMovie(CGRect frame)
    : UIView(frame)
{
    m_contentContainerView = UIView::initWithFrame(CGRectZero);
    m_contentContainerView->setBackgroundColor(UIColor::blackColor());
    m_contentContainerView->setClipsToBounds(true);
    addSubview(m_contentContainerView);
    m_posterImageView = UIImageView::init();
    m_contentContainerView->addSubview(m_posterImageView);
    m_movieView = QMMoviePlayerView::initWithFrame(CGRectZero);
    // Hidden until the player is ready, so the poster shows in the meantime.
    m_movieView->setHidden(true);
    m_contentContainerView->addSubview(m_movieView);

    m_bottomView = UIView::initWithFrame(CGRectZero);
    addSubview(m_bottomView);
    // A missing image leaves the panel empty rather than failing the slide.
    std::shared_ptr<UIImage> background;
    if (auto image = UIImage::imageNamed(lowerPanelImageName))
        background = image->resizableImageWithCapInsets(UIEdgeInsetsMake(lowerPanelTopCap, 0, 0, 0));
    m_bottomBG = UIImageView::initWithImage(background);
    m_bottomView->addSubview(m_bottomBG);
    m_bottomView->sendSubviewToBack(m_bottomBG);
    m_textLabel = UILabel::init();
    // Zero lines lets the text wrap onto as many lines as it needs.
    m_textLabel->setNumberOfLines(0);
    m_textLabel->setTextAlignment(NSTextAlignment::Center);
    m_textLabel->setBackgroundColor(UIColor::clearColor());
    m_textLabel->setTextColor(QMUIAppearance::textColor());
    m_textLabel->setShadowColor(QMUIAppearance::textShadowColor());
    m_textLabel->setShadowOffset(QMUIAppearance::textShadowOffset());
    m_bottomView->addSubview(m_textLabel);
}

TutorialSlideWithMovie::~TutorialSlideWithMovie()
{
    m_statusObservation.reset();
    m_movieView->setPlayer(nullptr);
}

void TutorialSlideWithMovie::layoutSubviews()
{
    UIView::layoutSubviews();
    const CGFloat width = bounds().width();
    const CGFloat height = bounds().height();
    const bool portrait = height > width;
    // Portrait 768 x 1024 gives a 768 x 576 movie at x 0; landscape 1024 x 768 gives a 682.67 x
    // 512 movie centred at x 170.67.
    const CGRect movieFrame = movieFrameForSize(bounds().size);
    const CGSize movieSize = movieFrame.size;
    m_contentContainerView->setFrame(CGRectMake(0, 0, width, movieSize.height));
    m_movieView->setFrame(movieFrame);
    m_posterImageView->setFrame(movieFrame);

    const CGFloat panelHeight = std::max<CGFloat>(0, height - movieSize.height);
    m_bottomView->setFrame(CGRectMake(0, movieSize.height, width, panelHeight));
    m_bottomBG->setFrame(CGRectMake(0, 0, width, panelHeight));
    // At 768 wide in portrait the margin is round(153.6) = 154, leaving a label 460 points wide; a
    // 448-point panel gives the label 408 points of height.
    const CGFloat margin = std::round(width * (portrait ? 0.2 : 0.22));
    m_textLabel->setFrame(CGRectMake(margin, 10, std::max<CGFloat>(0, width - 2 * margin), std::max<CGFloat>(0, panelHeight - 40)));
    // Portrait at 768 wide gives 23 points, and landscape at 1024 wide gives 20; a zero width
    // keeps the current font.
    const double fontSize = portrait ? width * 23 / 768 : width * 20 / 1024;
    if (fontSize > 0)
        m_textLabel->setFont(QMUIAppearance::uiFontWithSize(float(fontSize)));
}

CGRect TutorialSlideWithMovie::movieFrameForSize(CGSize size)
{
    const CGFloat width = size.width;
    const CGFloat height = size.height;
    const CGSize movieSize = height > width ? CGSize { width, width * 3 / 4 } : CGSize { 2 * height / 3 * 4 / 3, 2 * height / 3 };
    return CGRectMake((width - movieSize.width) / 2, 0, movieSize.width, movieSize.height);
}

void TutorialSlideWithMovie::setPosterImage(const std::shared_ptr<TutorialSlideModel>& model, std::shared_ptr<UIImage> poster)
{
    // A poster read for a model that setModel has already replaced is dropped.
    if (!model || model != m_model)
        return;
    // Stored in the model too, so setting the same model again shows the poster.
    m_model->posterFrameImage = std::move(poster);
    m_posterImageView->setImage(m_model->posterFrameImage);
}

void TutorialSlideWithMovie::setModel(std::shared_ptr<TutorialSlideModel> model)
{
    // A reused view must never show, or be made ready by, the movie of the slide it showed before.
    m_statusObservation.reset();
    m_movieView->stop();
    m_movieView->setPlayer(nullptr);
    m_model = std::move(model);
    m_textLabel->setText(m_model ? m_model->slideText : std::string());
    m_movieView->setHidden(true);
    m_posterImageView->setImage(m_model ? m_model->posterFrameImage : nullptr);
    m_posterImageView->setHidden(false);
    // Cleared so that the next activateSlide builds a fresh player.
    m_movieIsReadyToPlay = false;
}

void TutorialSlideWithMovie::activateSlide()
{
    if (!m_movieIsReadyToPlay && m_model) {
        const auto& current = m_movieView->player();
        // An opening under way is left to finish; a failed one is tried again.
        const bool needsPlayer = !current || current->status() == AVPlayerStatus::Failed;
        if (needsPlayer && !m_model->movieURL.empty()) {
            AVAudioSession::sharedInstance().setCategory(AVAudioSessionCategoryAmbient);
            m_statusObservation.reset();
            auto player = AVPlayer::playerWithURL(m_model->movieURL);
            if (player) {
                player->setAllowsExternalPlayback(false);
                m_movieView->setPlayer(player);
                m_movieView->setPlaybackLoops(m_model->moviePlaybackLoops);
                std::weak_ptr<AVPlayer> weakPlayer = player;
                // shared_from_this yields the UIView type, so the result is cast. The callback
                // captures only weak pointers, so the observation keeps neither the view nor the
                // player alive.
                auto weakSelf = std::static_pointer_cast<TutorialSlideWithMovie>(shared_from_this());
                std::weak_ptr<TutorialSlideWithMovie> weak = weakSelf;
                m_statusObservation = player->addObserverForKeyPath(
                    "status", KeyValueObservable::Initial, [weak, weakPlayer](const std::string&, bool) {
                        auto self = weak.lock();
                        auto reporting = weakPlayer.lock();
                        // Reports from a player that is no longer the movie view's player are
                        // ignored.
                        if (!self || !reporting || reporting != self->m_movieView->player())
                            return;
                        if (reporting->status() != AVPlayerStatus::ReadyToPlay || self->m_movieIsReadyToPlay)
                            return;
                        self->m_movieView->setHidden(false);
                        self->m_contentContainerView->bringSubviewToFront(self->m_movieView);
                        // Set last; the check above makes the reveal happen only once until
                        // setModel clears the flag.
                        self->m_movieIsReadyToPlay = true;
                    });
            } else {
                m_movieView->setPlayer(nullptr);
            }
        }
    }
    // Play is asked for on every activation, whether the movie is ready, still opening or without
    // a player.
    m_movieView->play();
}

void TutorialSlideWithMovie::deactivateSlide() { m_movieView->pause(); }

void TutorialSlideWithMovie::setVisible(bool visible)
{
    // Repeated values do nothing, so stop runs once per change to hidden; becoming visible only
    // records the flag.
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (!visible)
        m_movieView->stop();
}
