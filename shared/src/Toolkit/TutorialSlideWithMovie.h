#pragma once

#include "UIView.h"

#include <memory>

namespace platform {
class NotificationObserverToken;
class UIImage;
class UIImageView;
class UILabel;
} // namespace platform

class QMMoviePlayerView;
class TutorialSlideModel;

// One tutorial slide: the movie (its poster until the movie is ready) in a black area at the
// top, the slide's text on a panel below. TutorialViewController keeps one for the current slide
// and each neighbour and gives a leaving one to the next slide that needs a view. Main thread.
class TutorialSlideWithMovie : public platform::UIView {
public:
    static std::shared_ptr<TutorialSlideWithMovie> initWithFrame(platform::CGRect frame);
    ~TutorialSlideWithMovie() override;

    const std::shared_ptr<TutorialSlideModel>& model() const { return m_model; }
    // Shows the model's text and poster, hides the movie, and drops the previous player.
    void setModel(std::shared_ptr<TutorialSlideModel> model);
    // The model's poster came later than the model (it is read off the main thread): shown when
    // `model` is still this slide's.
    void setPosterImage(const std::shared_ptr<TutorialSlideModel>& model, std::shared_ptr<platform::UIImage> poster);
    // Where the movie and its poster go in a slide of this size.
    static platform::CGRect movieFrameForSize(platform::CGSize size);
    // Prepares the movie when it is not ready, then plays it.
    void activateSlide();
    void deactivateSlide();
    bool visible() const { return m_visible; }
    // Becoming invisible stops the movie and rewinds it.
    void setVisible(bool visible);

    // The parts.
    const std::shared_ptr<platform::UIView>& contentContainerView() const { return m_contentContainerView; }
    const std::shared_ptr<platform::UIImageView>& posterImageView() const { return m_posterImageView; }
    const std::shared_ptr<QMMoviePlayerView>& movieView() const { return m_movieView; }
    bool movieIsReadyToPlay() const { return m_movieIsReadyToPlay; }
    const std::shared_ptr<platform::UILabel>& textLabel() const { return m_textLabel; }
    const std::shared_ptr<platform::UIView>& bottomView() const { return m_bottomView; }
    const std::shared_ptr<platform::UIImageView>& bottomBG() const { return m_bottomBG; }

    void layoutSubviews() override;

private:
    explicit TutorialSlideWithMovie(platform::CGRect frame);

    std::shared_ptr<platform::UIView> m_contentContainerView;
    std::shared_ptr<platform::UIImageView> m_posterImageView;
    std::shared_ptr<QMMoviePlayerView> m_movieView;
    bool m_movieIsReadyToPlay = false;
    std::shared_ptr<platform::UILabel> m_textLabel;
    std::shared_ptr<platform::UIView> m_bottomView;
    std::shared_ptr<platform::UIImageView> m_bottomBG;
    bool m_visible = false;
    std::shared_ptr<TutorialSlideModel> m_model;
    // The status observation of the movie view's current player; ended with that player.
    std::unique_ptr<platform::NotificationObserverToken> m_statusObservation;
};
