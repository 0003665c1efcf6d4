#pragma once

#include "UIScrollViewDelegate.h"
#include "UIViewController.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform {
class UIBarButtonItem;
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
    const std::shared_ptr<platform::UIBarButtonItem>& doneButton() const { return m_doneButton; }
    const std::shared_ptr<platform::UILabel>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<platform::UIView>& titleView() const { return m_titleView; }

protected:
    TutorialViewController();

private:
    std::shared_ptr<platform::UIScrollView> m_scrollView;
    std::shared_ptr<platform::UIView> m_slideContainer;
    std::shared_ptr<platform::UIPageControl> m_pageControl;
    std::map<int64_t, std::shared_ptr<TutorialSlideWithMovie>> m_slides;
    std::vector<std::shared_ptr<TutorialSlideWithMovie>> m_unusedSlides;
    std::shared_ptr<platform::UIBarButtonItem> m_doneButton;
    std::shared_ptr<platform::UILabel> m_titleLabel;
    std::shared_ptr<platform::UIView> m_titleView;
    bool m_alwaysShowDoneButton = false;
    int32_t m_currentSlideIndex = 0;
    std::shared_ptr<TutorialSlidesProvider> m_dataSource;
    std::function<void()> m_postDismissBlock;
};
