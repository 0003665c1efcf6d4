#pragma once

#include "UIScrollViewDelegate.h"
#include "UIViewController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace platform {
class NotificationObserverToken;
class UIBarButtonItem;
class UIImage;
class UILabel;
class UIPageControl;
class UIScrollView;
} // namespace platform

class TutorialSlideWithMovie;
class TutorialSlidesProvider;

// The tutorial: full-screen slides, each a looping movie above a short text, paged sideways
// (drag, the page control, or the Left and Right keys) with the slide's title in the bar. The
// first launch shows it with "Done" held back until the configured slide; the help screen shows
// it with "Done" at once. Callers put it at the root of a navigation controller and present that
// full screen. Main thread only.
class TutorialViewController : public platform::UIViewController,
                               public platform::UIScrollViewDelegate {
public:
    static std::shared_ptr<TutorialViewController> initWithNibName_bundle(const void* nib = nullptr,
                                                                          const void* bundle = nullptr);
    ~TutorialViewController() override;

    const std::shared_ptr<TutorialSlidesProvider>& dataSource() const { return m_dataSource; }
    void setDataSource(std::shared_ptr<TutorialSlidesProvider> provider);
    const std::function<void()>& postDismissBlock() const { return m_postDismissBlock; }
    void setPostDismissBlock(std::function<void()> block) { m_postDismissBlock = std::move(block); }
    bool alwaysShowDoneButton() const { return m_alwaysShowDoneButton; }
    void setAlwaysShowDoneButton(bool always);
    int32_t currentSlideIndex() const { return m_currentSlideIndex; }
    void setCurrentSlideIndex(int32_t index);

    // The "Done" action.
    void dismiss();

    // The parts.
    const std::shared_ptr<platform::UIScrollView>& scrollView() const { return m_scrollView; }
    const std::shared_ptr<platform::UIView>& slideContainer() const { return m_slideContainer; }
    const std::shared_ptr<platform::UIPageControl>& pageControl() const { return m_pageControl; }
    const std::map<int64_t, std::shared_ptr<TutorialSlideWithMovie>>& slides() const { return m_slides; }
    const std::vector<std::shared_ptr<TutorialSlideWithMovie>>& unusedSlides() const { return m_unusedSlides; }
    // The posters read for the current slide and its neighbours (null: the slide has none).
    const std::map<int64_t, std::shared_ptr<platform::UIImage>>& posters() const { return m_posters; }
    const std::shared_ptr<platform::UIBarButtonItem>& doneButton() const { return m_doneButton; }
    const std::shared_ptr<platform::UILabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<platform::UIView>& titleView() const { return m_titleView; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize_withTransitionCoordinator(
        platform::CGSize size, const std::shared_ptr<platform::UIViewControllerTransitionCoordinator>& coordinator) override;
    // Left and Right turn the page as the page control does.
    bool canBecomeFirstResponder() const override { return true; }
    std::vector<platform::UIKeyCommand> keyCommands() const override;

    void scrollViewDidScroll(platform::UIScrollView& scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::UIScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(platform::UIScrollView& scrollView) override;
    void scrollViewDidEndScrollingAnimation(platform::UIScrollView& scrollView) override;

protected:
    TutorialViewController();

private:
    int64_t numSlides() const;
    // The scroll view's width, 0 before layout.
    platform::CGFloat pageWidth() const;
    // The page whose middle is nearest the viewport's, within the slides.
    int64_t pageUnderViewport() const;
    void prepareSlidesAroundIndex(int64_t index);
    double screenScale() const;
    // The size in pixels a poster shows at; zero before layout.
    platform::CGSize posterPixelSize() const;
    // Slide i's poster when it is read already; else read now when `now`, or asked for.
    std::shared_ptr<platform::UIImage> posterForSlideAtIndex(int64_t index, bool now);
    // Keeps the posters of the slide at `index` and its neighbours, reading those missing on the
    // background queue, and forgets the others.
    void readPostersAroundIndex(int64_t index);
    void posterRead(int64_t index, uint64_t generation, std::shared_ptr<platform::UIImage> poster);
    void layoutSlides();
    void setTitleBasedOnSlideAtIndex(int64_t index);
    void placeTitle();
    void updateTitleAlpha();
    void updateDoneButton();
    void activateSlideUnderViewport();
    void pageControlChanged();
    void turnPage(int delta);

    std::shared_ptr<platform::UIScrollView> m_scrollView;
    std::shared_ptr<platform::UIView> m_slideContainer;
    std::shared_ptr<platform::UIPageControl> m_pageControl;
    std::map<int64_t, std::shared_ptr<TutorialSlideWithMovie>> m_slides;
    std::vector<std::shared_ptr<TutorialSlideWithMovie>> m_unusedSlides;
    // Posters read, at posterPixelSize (null: the slide has none), and those being read; a new
    // size starts a new generation, whose readings alone count.
    std::map<int64_t, std::shared_ptr<platform::UIImage>> m_posters;
    std::set<int64_t> m_postersBeingRead;
    platform::CGSize m_posterPixelSize {};
    uint64_t m_posterGeneration = 0;
    std::shared_ptr<platform::UIBarButtonItem> m_doneButton;
    std::shared_ptr<platform::UILabel> m_titleLabel;
    std::shared_ptr<platform::UIView> m_titleView;
    bool m_alwaysShowDoneButton = false;
    int32_t m_currentSlideIndex = 0;
    std::shared_ptr<TutorialSlidesProvider> m_dataSource;
    std::function<void()> m_postDismissBlock;
    bool m_doneButtonShown = false;
    bool m_dismissing = false;
    platform::CGFloat m_laidOutPageWidth = 0;
    std::unique_ptr<platform::NotificationObserverToken> m_becomeActiveObservation;
};
