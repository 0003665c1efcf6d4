/*
 * Shows the provider's slides as the pages of a horizontally paging scroll view, keeping slide
 * views only for the current page and its two neighbours and recycling the others through a spare
 * list. Scrolling moves the current index, which rebuilds that window of slides, retitles the
 * navigation bar's title view, moves the page control and may reveal "Done". Posters are read at
 * the pixel size of a slide's movie frame: the first slide shown reads its poster at once, and
 * neighbours read theirs on a serial background queue, with a generation counter discarding
 * readings made for an outdated size. The slide under the viewport is activated when scrolling
 * ends, on appearing and on the program becoming active, and deactivated during any scroll or on
 * disappearing.
 */
#include "TutorialViewController.h"

#include "AVPlayer.h"
#include "AnalyticsManager.h"
#include "DispatchQueue.h"
#include "NSBundle.h"
#include "NSLocale.h"
#include "NSNotificationCenter.h"
#include "NotificationObserverToken.h"
#include "QMUIAppearance.h"
#include "QMUISliderSwitch.h"
#include "TutorialSlideModel.h"
#include "TutorialSlideWithMovie.h"
#include "TutorialSlidesProvider.h"
#include "UIApplication.h"
#include "UIBarButtonItem.h"
#include "UIColor.h"
#include "UIImage.h"
#include "UILabel.h"
#include "UINavigationBar.h"
#include "UINavigationController.h"
#include "UINavigationItem.h"
#include "UIPageControl.h"
#include "UIScreen.h"
#include "UIScrollView.h"
#include "UIViewControllerTransitionCoordinator.h"
#include "UIWindow.h"

#include <algorithm>
#include <cmath>
#include <string>

using namespace platform;

namespace {

constexpr CGFloat titleViewWidth = 500;
constexpr CGFloat titleHeight = 40;
// Height offered to sizeThatFits when measuring the title; only the measured width is used.
constexpr CGFloat titleFitHeight = 44;
constexpr CGFloat titleTop = 0.5;
// Grey level shared by the root view and the scroll view, so uncovered scroll area matches the
// root.
constexpr double rootBackgroundWhite = 0.18;

} // namespace

// Both arguments are ignored. The Done block captures the controller weakly, so the button it owns
// holds no strong reference back to it. The button is made here but put on the bar only by
// updateDoneButton.
std::shared_ptr<TutorialViewController> TutorialViewController::initWithNibName_bundle(const void*, const void*)
{
    auto controller = std::shared_ptr<TutorialViewController>(new TutorialViewController());
    std::weak_ptr<TutorialViewController> weak = controller;
    controller->m_doneButton = QMUIAppearance::rightBarButtonWithSize_withTitle_activationBlock(
        CGSizeMake(60, 30), NSLocalizedString("Done"), [weak] {
            if (auto self = weak.lock())
                self->dismiss();
        });
    controller->navigationItem()->setTitleView(controller->m_titleView);
    return controller;
}

// The label's width of 100 is only a start; placeTitle gives it its measured width.
TutorialViewController::TutorialViewController()
{
    m_titleLabel = UILabel::initWithFrame(CGRectMake(0, 0, 100, titleHeight));
    m_titleLabel->setBackgroundColor(UIColor::clearColor());
    m_titleLabel->setTextColor(QMUIAppearance::textColor());
    m_titleLabel->setFont(QMUIAppearance::largerNavigationBarTitleFont());
    m_titleLabel->setAdjustsFontSizeToFitWidth(true);
    m_titleView = UIView::initWithFrame(CGRectMake(0, 0, titleViewWidth, titleHeight));
    m_titleView->addSubview(m_titleLabel);
}

// Ends the become-active observation and clears the scroll view's delegate, so neither calls into
// the controller once it is gone.
TutorialViewController::~TutorialViewController()
{
    m_becomeActiveObservation.reset();
    if (m_scrollView)
        m_scrollView->setDelegate({});
}

void TutorialViewController::setDataSource(std::shared_ptr<TutorialSlidesProvider> provider)
{
    m_dataSource = std::move(provider);
}

// Turning it on can show "Done" at once; turning it off never hides a button already shown.
void TutorialViewController::setAlwaysShowDoneButton(bool always)
{
    m_alwaysShowDoneButton = always;
    updateDoneButton();
}

// Without a provider every paging method sees zero slides and does nothing.
int64_t TutorialViewController::numSlides() const { return m_dataSource ? m_dataSource->numSlides() : 0; }

CGFloat TutorialViewController::pageWidth() const { return m_scrollView ? m_scrollView->bounds().width() : 0; }

// Rounds the offset to the nearest page and clamps it to the slides: width 320, offset 500 gives
// floor((500 + 160) / 320) = 2, or 1 with only two slides. Returns 0 before layout or without
// slides.
int64_t TutorialViewController::pageUnderViewport() const
{
    const CGFloat width = pageWidth();
    const int64_t count = numSlides();
    if (!(width > 0) || count <= 0)
        return 0;
    // Clamped while still a floating-point value: a wild offset must not overflow the conversion.
    const double page = std::floor((m_scrollView->contentOffset().x + width * 0.5) / width);
    return int64_t(std::clamp(page, 0.0, double(count - 1)));
}

// ---- Building and appearing ----

void TutorialViewController::loadView()
{
    // The root fills the main screen; layoutSlides later fits the scroll view between the
    // safe-area insets.
    auto root = UIView::initWithFrame(UIScreen::mainScreen().bounds());
    root->setBackgroundColor(UIColor::colorWithWhite_alpha(rootBackgroundWhite, 1));
    root->setAlpha(1);
    m_scrollView = UIScrollView::initWithFrame(root->bounds());
    m_scrollView->setBackgroundColor(UIColor::colorWithWhite_alpha(rootBackgroundWhite, 1));
    m_scrollView->setContentInsetAdjustmentBehavior(UIScrollViewContentInsetAdjustmentBehavior::Never);
    root->addSubview(m_scrollView);
    // Covers the whole content once laid out; with interaction off it takes no touches from the
    // scroll view. Slides are added to the scroll view, not to this view.
    m_slideContainer = UIView::initWithFrame(CGRectZero);
    m_slideContainer->setUserInteractionEnabled(false);
    m_scrollView->addSubview(m_slideContainer);
    m_pageControl = UIPageControl::init();
    // shared_from_this needs the controller held by a shared_ptr, as initWithNibName_bundle makes
    // it.
    std::weak_ptr<TutorialViewController> weak = std::static_pointer_cast<TutorialViewController>(shared_from_this());
    m_pageControl->addTarget_forControlEvents(
        [weak](UIControl&, UIEvent*) {
            if (auto self = weak.lock())
                self->pageControlChanged();
        },
        UIControlEventValueChanged);
    root->addSubview(m_pageControl);
    setView(root);
}

void TutorialViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Forces loadView, so the scroll view and page control exist before the lines below use them.
    view();
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setScrollsToTop(false);
    // Set before the offset is moved below, so that move already reaches scrollViewDidScroll.
    m_scrollView->setDelegate(std::static_pointer_cast<TutorialViewController>(shared_from_this()));
    m_pageControl->setNumberOfPages(numSlides());
    m_pageControl->setCurrentPage(m_currentSlideIndex);
    // Layout first, so pageWidth is the real width when the offset below is computed.
    layoutSlides();
    m_scrollView->setContentOffset(CGPointMake(pageWidth() * CGFloat(m_currentSlideIndex), 0));
    // The view has not appeared yet, so the current slide's poster is read synchronously here.
    prepareSlidesAroundIndex(m_currentSlideIndex);
    setTitleBasedOnSlideAtIndex(m_currentSlideIndex);
    updateDoneButton();
}

void TutorialViewController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    // As first responder the controller receives keyCommands, so the arrow keys turn pages.
    becomeFirstResponder();
    if (auto slide = m_slides.find(m_currentSlideIndex); slide != m_slides.end())
        slide->second->activateSlide();
    // The player pauses itself when the program goes to the background; coming back, the slide
    // in view plays on.
    std::weak_ptr<TutorialViewController> weak = std::static_pointer_cast<TutorialViewController>(shared_from_this());
    // The token is dropped in viewWillDisappear and in the destructor, which ends the observation.
    // While a drag or deceleration runs, the block leaves activation to the end of the scroll.
    m_becomeActiveObservation = NSNotificationCenter::defaultCenter().addObserverForName(
        UIApplication::UIApplicationDidBecomeActiveNotification, nullptr, [weak](const NSNotification&) {
            auto self = weak.lock();
            if (!self || !self->isViewAppeared() || self->m_dismissing)
                return;
            if (self->m_scrollView->isDragging() || self->m_scrollView->isDecelerating())
                return;
            self->activateSlideUnderViewport();
        });
}

void TutorialViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    m_becomeActiveObservation.reset();
    if (isFirstResponder())
        resignFirstResponder();
    if (auto slide = m_slides.find(m_currentSlideIndex); slide != m_slides.end())
        slide->second->deactivateSlide();
}

void TutorialViewController::viewDidLayoutSubviews()
{
    UIViewController::viewDidLayoutSubviews();
    layoutSlides();
    placeTitle();
}

// Once the new size is in place, settle scrolls back onto the current slide at the new page width
// and re-centres the title. It runs after the transition when the coordinator accepts the
// alongside block, otherwise at once.
void TutorialViewController::viewWillTransitionToSize_withTransitionCoordinator(
    CGSize size, const std::shared_ptr<UIViewControllerTransitionCoordinator>& coordinator)
{
    UIViewController::viewWillTransitionToSize_withTransitionCoordinator(size, coordinator);
    std::weak_ptr<TutorialViewController> weak = std::static_pointer_cast<TutorialViewController>(shared_from_this());
    auto settle = [weak] {
        auto self = weak.lock();
        if (!self || !self->m_scrollView)
            return;
        self->m_scrollView->setContentOffset_animated(
            CGPointMake(self->pageWidth() * CGFloat(self->m_currentSlideIndex), 0), true);
        self->placeTitle();
    };
    if (!coordinator || !coordinator->animateAlongsideTransition_completion([settle](const auto&) { settle(); }, nullptr))
        settle();
}

// The frames the layout would give: the scroll view below the bar down to the safe area's
// bottom, the container one page per slide, slide k at k pages.
void TutorialViewController::layoutSlides()
{
    // viewIfLoaded does not force loading, so before loadView there is nothing to lay out.
    const auto root = viewIfLoaded();
    if (!root)
        return;
    const CGRect bounds = root->bounds();
    const UIEdgeInsets safe = root->safeAreaInsets();
    // Clamped at zero for insets larger than the view's height.
    const CGFloat height = std::max<CGFloat>(0, bounds.height() - safe.top - safe.bottom);
    m_scrollView->setFrame(CGRectMake(0, safe.top, bounds.width(), height));
    // Read after setFrame, so it is the new width.
    const CGFloat width = pageWidth();
    const int64_t count = numSlides();
    m_slideContainer->setFrame(CGRectMake(0, 0, width * CGFloat(count), height));
    m_scrollView->setContentSize(CGSizeMake(width * CGFloat(count), height));
    for (const auto& [index, slide] : m_slides) {
        // Slide k's centre is the container's centre times (2k + 1) / n: k pages and a half.
        slide->setFrame(CGRectMake(width * CGFloat(index), 0, width, height));
        slide->layoutIfNeeded();
    }
    // Posters read for another size are read again; meanwhile the old ones are drawn scaled.
    if (!m_slides.empty() && posterPixelSize() != m_posterPixelSize)
        readPostersAroundIndex(m_currentSlideIndex);
    // The page control sits just above the bottom inset, across the full width.
    const CGFloat controlHeight = UIPageControl::defaultHeight;
    m_pageControl->setFrame(CGRectMake(0, bounds.height() - safe.bottom - controlHeight, bounds.width(), controlHeight));
    root->bringSubviewToFront(m_pageControl);
    // A new width keeps the current slide in view; a moving scroll view settles on its own.
    if (width != m_laidOutPageWidth) {
        m_laidOutPageWidth = width;
        if (width > 0 && !m_scrollView->isDragging() && !m_scrollView->isDecelerating()) {
            m_scrollView->setContentOffset(CGPointMake(width * CGFloat(m_currentSlideIndex), 0));
            // That move paused the slide as any scroll does; nothing else will start it again.
            if (isViewAppeared() && !m_dismissing)
                activateSlideUnderViewport();
        }
    }
}

// ---- Slides around an index ----

void TutorialViewController::prepareSlidesAroundIndex(int64_t index)
{
    // Without slides, or before the view is loaded, no slides are prepared.
    const int64_t count = numSlides();
    if (count <= 0 || !m_scrollView)
        return;
    // The window is the index and its neighbours, clipped to the slides: index 0 of 5 gives 0…1,
    // index 4 gives 3…4.
    const int64_t first = std::max<int64_t>(index - 1, 0);
    const int64_t last = std::min<int64_t>(index + 1, count - 1);
    // Slides leaving the window go to the spare list; they stay in the scroll view and are reused
    // below before any new slide is made.
    for (auto it = m_slides.begin(); it != m_slides.end();) {
        if (it->first < first || it->first > last) {
            m_unusedSlides.push_back(it->second);
            it = m_slides.erase(it);
        } else {
            ++it;
        }
    }
    for (int64_t k = first; k <= last; ++k) {
        if (m_slides.count(k))
            continue;
        std::shared_ptr<TutorialSlideWithMovie> slide;
        if (!m_unusedSlides.empty()) {
            slide = m_unusedSlides.back();
            m_unusedSlides.pop_back();
        } else {
            // Only new slides are added to the scroll view; reused ones are already in it.
            slide = TutorialSlideWithMovie::initWithFrame(CGRectZero);
            m_scrollView->addSubview(slide);
        }
        m_slides[k] = slide;
        // A page turn only draws posters: a neighbour's is read off the main thread while the
        // neighbour is out of view. The first slide shown has its poster at once.
        auto model = m_dataSource->slideModelWithoutPosterForSlideAtIndex(k);
        // A null model, for an index the provider does not have, is passed on to the slide as is.
        if (model)
            model->posterFrameImage = posterForSlideAtIndex(k, k == index && !isViewAppeared());
        slide->setModel(std::move(model));
    }
    // layoutSlides moves reused slides to their new pages before the missing neighbour posters are
    // queued.
    layoutSlides();
    readPostersAroundIndex(index);
}

// ---- Posters ----

double TutorialViewController::screenScale() const
{
    // Uses the scale of the screen the scroll view is on, or the main screen's before it is in a
    // window.
    return m_scrollView && m_scrollView->window() ? m_scrollView->window()->screen().scale() : UIScreen::mainScreen().scale();
}

// The movie frame a slide uses at the scroll view's size, in pixels: 300 × 200 points at scale 2
// give 600 × 400. It is zero before loading or for an empty frame, and then no background reads
// are made.
CGSize TutorialViewController::posterPixelSize() const
{
    if (!m_scrollView)
        return {};
    const CGSize points = TutorialSlideWithMovie::movieFrameForSize(m_scrollView->bounds().size).size;
    const double scale = screenScale();
    if (!(points.width > 0) || !(points.height > 0) || !(scale > 0))
        return {};
    return { std::round(points.width * scale), std::round(points.height * scale) };
}

// Posters are cached by index for the current pixel size. A new size bumps the generation, so late
// readings are dropped, and empties both caches. A missing or unreadable poster is cached as null
// and not read again until the size changes or the index leaves the window. With `now` false only
// the cache is consulted.
std::shared_ptr<UIImage> TutorialViewController::posterForSlideAtIndex(int64_t index, bool now)
{
    const CGSize size = posterPixelSize();
    if (size != m_posterPixelSize) {
        m_posterPixelSize = size;
        ++m_posterGeneration;
        m_posters.clear();
        m_postersBeingRead.clear();
    }
    if (auto found = m_posters.find(index); found != m_posters.end())
        return found->second;
    if (!now || !m_dataSource)
        return nullptr;
    const std::string path = m_dataSource->posterPathForSlideAtIndex(index);
    // With no pixel size the poster keeps its own size at one pixel per point.
    const double scale = size.width > 0 ? screenScale() : 1;
    auto poster = path.empty()
        ? nullptr
        : TutorialSlidesProvider::posterFrameAtPath(path, size, scale, AVPlayer::maximumVideoDimension());
    m_posters[index] = poster;
    return poster;
}

void TutorialViewController::readPostersAroundIndex(int64_t index)
{
    const int64_t count = numSlides();
    if (!m_dataSource || count <= 0)
        return;
    // Called only to bring the pixel size and generation up to date before the cache is pruned.
    posterForSlideAtIndex(index, false); // forgets posters of another size
    const int64_t first = std::max<int64_t>(index - 1, 0);
    const int64_t last = std::min<int64_t>(index + 1, count - 1);
    // Only posters in the window are kept; indices still being read are dropped later by
    // posterRead.
    std::erase_if(m_posters, [&](const auto& poster) { return poster.first < first || poster.first > last; });
    if (!(m_posterPixelSize.width > 0))
        return;
    const double scale = screenScale();
    // One reading at a time, on a queue of their own: they never hold up each other's slide.
    static auto* queue = new std::shared_ptr<DispatchQueue>(DispatchQueue::makeSerial("tutorial posters"));
    std::weak_ptr<TutorialViewController> weak = std::static_pointer_cast<TutorialViewController>(shared_from_this());
    // The current slide's poster is queued first, then the next, then the previous.
    for (const int64_t k : { index, index + 1, index - 1 }) {
        // Skips indices outside the window and those cached or already queued.
        if (k < first || k > last || m_posters.count(k) || m_postersBeingRead.count(k))
            continue;
        const std::string path = m_dataSource->posterPathForSlideAtIndex(k);
        if (path.empty()) {
            // No file: null is cached so the provider is not asked again.
            m_posters[k] = nullptr;
            continue;
        }
        m_postersBeingRead.insert(k);
        (*queue)->async([weak, k, path, size = m_posterPixelSize, scale, generation = m_posterGeneration,
                         largest = AVPlayer::maximumVideoDimension()] {
            auto poster = TutorialSlidesProvider::posterFrameAtPath(path, size, scale, largest);
            DispatchQueue::mainQueue().async([weak, k, generation, poster = std::move(poster)]() mutable {
                if (auto self = weak.lock())
                    self->posterRead(k, generation, std::move(poster));
            });
        });
    }
}

void TutorialViewController::posterRead(int64_t index, uint64_t generation, std::shared_ptr<UIImage> poster)
{
    // A reading for an old size is dropped; the bump that changed the generation already cleared
    // m_postersBeingRead.
    if (generation != m_posterGeneration)
        return;
    m_postersBeingRead.erase(index);
    const int64_t current = m_currentSlideIndex;
    // Outside the current window the result is not cached, so a later readPostersAroundIndex reads
    // it again.
    if (index < current - 1 || index > current + 1)
        return;
    m_posters[index] = poster;
    // The slide is only redrawn when it has a model whose poster differs.
    if (auto slide = m_slides.find(index); slide != m_slides.end() && slide->second->model()
        && slide->second->model()->posterFrameImage != poster)
        slide->second->setPosterImage(slide->second->model(), poster);
}

// ---- Scrolling ----

void TutorialViewController::scrollViewDidScroll(UIScrollView&)
{
    const CGFloat width = pageWidth();
    const int64_t count = numSlides();
    // Before layout, or in a window shrunk to nothing, there are no pages to speak of.
    if (!(width > 0) || count <= 0)
        return;
    // Every scroll event deactivates the slide under the viewport; scrolling's end activates it
    // again.
    const int64_t page = pageUnderViewport();
    if (auto slide = m_slides.find(page); slide != m_slides.end())
        slide->second->deactivateSlide();
    // Fits in 32 bits: the page is below the slide count, which the provider caps at
    // maximumSlides.
    setCurrentSlideIndex(int32_t(page));

    // Position 2.4 shows slides 2 and 3; exactly 2.0 shows only slide 2. A bounce beyond either
    // end clamps, so −0.3 shows slide 0 alone.
    const float position = float(m_scrollView->contentOffset().x / width);
    const float first = std::max(std::floor(position), 0.0f);
    const float last = std::min(std::ceil(position), float(count - 1));
    for (const auto& [index, slide] : m_slides) {
        const bool visible = first == last ? float(index) == first : (float(index) == first || float(index) == first + 1);
        slide->setVisible(visible);
    }
    updateTitleAlpha();
}

void TutorialViewController::scrollViewDidEndDragging_willDecelerate(UIScrollView&, bool decelerate)
{
    // Released exactly on a page: nothing decelerates, so the slide starts here.
    if (!decelerate)
        scrollViewDidEndDecelerating(*m_scrollView);
}

void TutorialViewController::scrollViewDidEndDecelerating(UIScrollView&)
{
    if (!(pageWidth() > 0))
        return;
    setCurrentSlideIndex(int32_t(pageUnderViewport()));
    activateSlideUnderViewport();
}

// Animated moves end here: page-control jumps, arrow keys and the settle after a size change.
void TutorialViewController::scrollViewDidEndScrollingAnimation(UIScrollView&) { activateSlideUnderViewport(); }

void TutorialViewController::activateSlideUnderViewport()
{
    if (!(pageWidth() > 0))
        return;
    if (auto slide = m_slides.find(pageUnderViewport()); slide != m_slides.end())
        slide->second->activateSlide();
}

void TutorialViewController::updateTitleAlpha()
{
    const CGFloat width = pageWidth();
    if (!(width > 0))
        return;
    // How far the offset is from a page, in page widths: full opacity within a quarter page,
    // fading to 0 halfway. Width 320: offset 400 (0.25) gives 1, 440 (0.375) gives 0.5, 480 (0.5)
    // gives 0.
    double distance = std::fabs(std::fmod(double(m_scrollView->contentOffset().x), double(width))) / double(width);
    distance = std::min(distance, 1 - distance);
    const double alpha = distance <= 0.25 ? 1 : 1 - 4 * (distance - 0.25);
    m_titleLabel->setAlpha(std::clamp(alpha, 0.0, 1.0));
}

void TutorialViewController::pageControlChanged()
{
    const CGFloat width = pageWidth();
    if (!(width > 0))
        return;
    // The slide is activated when this animation ends, in scrollViewDidEndScrollingAnimation.
    const CGFloat page = CGFloat(m_pageControl->currentPage());
    m_scrollView->scrollRectToVisible_animated(CGRectMake(width * page, 0, width, m_scrollView->bounds().height()), true);
}

// Moves the page control as a tap would, so pageControlChanged scrolls there. A turn past either
// end, or during dismissal, does nothing.
void TutorialViewController::turnPage(int delta)
{
    if (!m_pageControl || m_dismissing)
        return;
    const int64_t page = m_pageControl->currentPage() + delta;
    if (page < 0 || page >= m_pageControl->numberOfPages())
        return;
    m_pageControl->setCurrentPage(page);
    m_pageControl->sendActionsForControlEvents(UIControlEventValueChanged);
}

std::vector<UIKeyCommand> TutorialViewController::keyCommands() const
{
    // keyCommands is const, but the actions call the non-const turnPage, so the weak pointer drops
    // the const.
    std::weak_ptr<TutorialViewController> weak = std::const_pointer_cast<TutorialViewController>(
        std::static_pointer_cast<const TutorialViewController>(shared_from_this()));
    auto command = [&weak](const char* input, int delta) {
        UIKeyCommand result;
        result.input = input;
        result.action = [weak, delta] {
            if (auto self = weak.lock())
                self->turnPage(delta);
        };
        return result;
    };
    return { command(UIKeyInputLeftArrow, -1), command(UIKeyInputRightArrow, 1) };
}

// ---- The current slide, the title and "Done" ----

void TutorialViewController::setCurrentSlideIndex(int32_t index)
{
    // Rejects indices outside the slides and the current one, so scroll events on the same page do
    // no work. Slides are only rebuilt while the scroll view is in a window.
    if (index < 0 || index >= numSlides() || index == m_currentSlideIndex)
        return;
    m_currentSlideIndex = index;
    if (m_pageControl)
        m_pageControl->setCurrentPage(index);
    setTitleBasedOnSlideAtIndex(index);
    if (m_scrollView && m_scrollView->window())
        prepareSlidesAroundIndex(index);
    updateDoneButton();
}

// The slide's model title is used when the slide is built; otherwise the provider's, which reads
// no poster.
void TutorialViewController::setTitleBasedOnSlideAtIndex(int64_t index)
{
    std::string title;
    if (auto slide = m_slides.find(index); slide != m_slides.end() && slide->second->model())
        title = slide->second->model()->slideTitle;
    else if (m_dataSource)
        title = m_dataSource->slideTitleForSlideAtIndex(index);
    m_titleLabel->setText(title);
    placeTitle();
}

// The label is centred on the navigation bar's centre, converted into the title view, when both
// share a window, else on the title view's own centre. Its width is at most menuWidth, and x is
// capped so the label ends inside the title view: view 500 wide, label 200, centre 420 gives x =
// min(320, 300) = 300.
void TutorialViewController::placeTitle()
{
    const CGFloat menuWidth = QMUIAppearance::menuWidth();
    const CGFloat width = std::min(m_titleLabel->sizeThatFits(CGSizeMake(menuWidth, titleFitHeight)).width, menuWidth);
    CGPoint centre = CGPointMake(m_titleView->bounds().width() / 2, m_titleView->bounds().height() / 2);
    if (auto navigation = navigationController()) {
        const auto& bar = navigation->navigationBar();
        if (bar && m_titleView->window() && m_titleView->window() == bar->window()) {
            const CGRect barBounds = bar->bounds();
            centre = bar->convertPoint_toView(CGPointMake(barBounds.width() / 2, barBounds.height() / 2), m_titleView.get());
        }
    }
    const CGFloat x = std::min(centre.x - width / 2, m_titleView->bounds().width() - width);
    m_titleLabel->setFrame(rect_aligned_to_pixels(x, titleTop, width, titleHeight));
}

void TutorialViewController::updateDoneButton()
{
    // Once shown, the button stays.
    if (m_doneButtonShown)
        return;
    // The provider keeps the count below the number of slides, so "Done" always comes.
    const int64_t unskippable = m_dataSource ? m_dataSource->numUnskippableSlides() : 0;
    // With 3 unskippable slides, "Done" appears when index 3, the fourth slide, becomes current.
    if (!m_alwaysShowDoneButton && m_currentSlideIndex < unskippable)
        return;
    m_doneButtonShown = true;
    navigationItem()->setRightBarButtonItem(m_doneButton);
}

void TutorialViewController::dismiss()
{
    // A second tap does nothing; m_dismissing also stops page turns and reactivation.
    if (m_dismissing)
        return;
    m_dismissing = true;
    const auto languages = NSLocale::preferredLanguages();
    // slidesViewed is the current index plus one (index 2 logs "3"); language is the first
    // preferred language, or empty.
    AnalyticsManager::sharedAnalyticsManager().logEvent_attributes(
        "TutorialSlidesDismissed", { { "slidesViewed", std::to_string(int64_t(m_currentSlideIndex) + 1) },
                                     { "language", languages.empty() ? std::string() : languages.front() } });
    // The block is taken as it is when dismissal starts.
    dismissViewControllerAnimated_completion(true, [block = m_postDismissBlock] {
        if (block)
            block();
    });
}
