/*
 * Shows HTML pages that come from https requests run on an operation queue, or from bundle files
 * read at once. The pages are handed to a document container that lays them out, draws them and
 * asks for their pictures. Every load bumps a generation counter, and request callbacks that carry
 * an older generation are dropped. A load finishes when the page is shown and no https pictures
 * are pending, and the delegate hears of its start, finish or failure. Shown addresses go into a
 * history with a current index. A vertical scroll offset, clamped to the page, is moved by the
 * wheel, keys and drags, and taps go to the container.
 */
#include "UIWebView.h"

#include "HTTPRequestOperation.h"
#include "ImageDecoder.h"
#include "ImageSource.h"
#include "NSBundle.h"
#include "NSOperationQueue.h"
#include "NetworkErrors.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UITouch.h"
#include "UIKitMainThread.h"
#include "URLScheme.h"
#include "UTF8Text.h"
#include "WebDocumentContainer.h"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

constexpr std::string_view logCategory = "WebView";
// Pages and pictures shown here are help pages and notices: a few hundred kilobytes at most.
constexpr uint64_t maximumFileBytes = uint64_t(16) << 20;
// A picture on a page is drawn at its size in points: a larger one is refused from its header,
// before its pixels take memory.
constexpr uint32_t maximumImageSide = 4096;

// Reads only the header's properties: no properties, a non-positive side, or a side over 4096
// pixels refuses the picture.
bool imageHeaderFits(std::span<const uint8_t> bytes)
{
    const Value properties = ImageSource::propertiesOfFirstImageInData(bytes);
    if (properties.isNull())
        return false;
    const int64_t width = properties["PixelWidth"].integerValue();
    const int64_t height = properties["PixelHeight"].integerValue();
    return width > 0 && height > 0 && width <= maximumImageSide && height <= maximumImageSide;
}

std::string withoutFragment(const std::string& url)
{
    // With no '#', find gives npos and the whole address is kept.
    return url.substr(0, url.find('#'));
}

// Checks the size before reading, so a missing file or one over 16 MiB gives nullopt without
// allocating.
std::optional<std::string> readSmallFile(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maximumFileBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// "a%2Fb" becomes "a/b". A '%' not followed by two hex digits is copied as it stands. A decoded
// "%00" yields a NUL, which bundleFileForURL refuses.
std::string percentDecoded(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            result.push_back(char(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

} // namespace

std::shared_ptr<UIWebView> UIWebView::initWithFrame(CGRect frame)
{
    UIKIT_ASSERT_MAIN_THREAD();
    return std::shared_ptr<UIWebView>(new UIWebView(frame));
}

UIWebView::UIWebView(CGRect frame)
    : UIView(frame)
    , m_queue(std::make_unique<NSOperationQueue>())
    , m_container(std::make_unique<WebDocumentContainer>(*this))
{
    m_queue->setName("UIWebView");
    m_queue->setMaxConcurrentOperationCount(2);
    setOpaque(true);
}

UIWebView::~UIWebView()
{
    *m_alive = false;
    m_queue->cancelAllOperations();
    m_queue->waitUntilAllOperationsAreFinished();
}

std::optional<std::string> UIWebView::bundleFileForURL(const std::string& url)
{
    if (!urlHasScheme(url, "file") || url.compare(5, 2, "//") != 0)
        return std::nullopt;
    std::string path = percentDecoded(withoutFragment(url.substr(7)));
    path = path.substr(0, path.find('?'));
    const std::string root = NSBundle::mainBundle().resourceDirectory();
    if (root.empty() || path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if (error)
        return std::nullopt;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    if (error)
        return std::nullopt;
    // Symbolic links and ".." are resolved first, so the file really lies in the bundle.
    auto relative = canonical.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return canonical.string();
}

bool UIWebView::isLoadableURL(const std::string& url)
{
    if (urlHasScheme(url, "https"))
        return true;
    return bundleFileForURL(url).has_value();
}

// Asked as "Other". A history index of nullopt makes the page a new entry after the current one.
void UIWebView::loadRequest(const std::string& url, double timeout)
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (m_delegate && !m_delegate->webView_shouldStartLoadWithRequest_navigationType(*this, url,
                                                                                      UIWebViewNavigationType::Other))
        return;
    startLoad(url, timeout, std::nullopt);
}

void UIWebView::startLoad(const std::string& url, double timeout, std::optional<size_t> historyIndex)
{
    // Cancels the previous load, and reports its cancellation if it was running, before the new
    // generation is taken, so that report cannot end the new load.
    stopLoading();
    const uint64_t generation = ++m_generation;
    m_loading = true;
    m_loadingHistoryIndex = historyIndex;
    // Once a page is shown, currentURL keeps naming it until the new one arrives, so its links
    // still resolve.
    if (!m_container->hasDocument())
        m_currentURL = url;
    if (m_delegate)
        m_delegate->webViewDidStartLoad(*this);
    if (generation != m_generation)
        return; // the delegate started another load
    if (!isLoadableURL(url)) {
        SystemLog::error(logCategory, "refused to load an address that is neither https nor a bundle file");
        fail(Error::make(NSURLErrorDomain, NSURLErrorUnsupportedURL, "This address cannot be shown."));
        return;
    }
    // Bundle pages are read and shown synchronously, inside this call.
    if (auto file = bundleFileForURL(url)) {
        auto html = readSmallFile(*file);
        if (!html) {
            fail(Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The page could not be read."));
            return;
        }
        showDocument(*html, url, true);
        return;
    }
    // A timeout of zero or less falls back to the 10 s default.
    auto request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(
        url, NSURLRequestCachePolicy::UseProtocolCachePolicy, timeout > 0 ? timeout : defaultTimeout);
    request.maximumResponseBytes = maximumPageBytes;
    auto operation = HTTPRequestOperation::operationWithRequest(std::move(request), HTTPResponseKind::Data, m_client);
    // The callbacks hold only a weak reference, plus the generation they were started under.
    std::weak_ptr<bool> alive = m_alive;
    operation->setCompletionBlockWithSuccess_failure(
        [this, alive, generation, url](HTTPResponseObject& result) {
            if (!alive.lock() || generation != m_generation)
                return;
            // Any other type, images and downloads included, fails the load.
            const std::string type = result.response.MIMEType();
            if (type != "text/html" && type != "application/xhtml+xml" && type != "text/plain") {
                fail(Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The page is not HTML."));
                return;
            }
            std::string html(result.data.begin(), result.data.end());
            if (!isValidUTF8(html)) {
                fail(Error::make(NSURLErrorDomain, NSURLErrorCannotDecodeContentData, "The page is not UTF-8."));
                return;
            }
            // Redirects may have moved the page: its own address resolves its links.
            showDocument(html, result.response.url.empty() ? url : result.response.url, true);
        },
        [this, alive, generation](const HTTPResponse&, const Error& error) {
            if (alive.lock() && generation == m_generation)
                fail(error);
        });
    m_queue->addOperation(operation);
}

// Nothing goes into the history (inHistory false), and it was cleared, so canGoBack is false
// afterwards.
void UIWebView::loadHTMLString_baseURL(const std::string& html, const std::string& baseURL)
{
    UIKIT_ASSERT_MAIN_THREAD();
    stopLoading();
    const uint64_t generation = ++m_generation;
    m_loading = true;
    // A page made of a string cannot be loaded again: the history starts afresh after it.
    m_history.clear();
    m_historyIndex = 0;
    if (m_delegate)
        m_delegate->webViewDidStartLoad(*this);
    if (generation == m_generation)
        showDocument(html, baseURL, false);
}

// Always cancels and bumps the generation, even when idle. Only a running load is reported, and
// fail clears m_loading.
void UIWebView::stopLoading()
{
    m_queue->cancelAllOperations();
    ++m_generation;
    m_pendingImages = 0;
    m_loadingHistoryIndex.reset();
    if (!m_loading)
        return;
    fail(Error::make(NSURLErrorDomain, NSURLErrorCancelled, "The page load was cancelled."));
}

void UIWebView::showDocument(const std::string& html, const std::string& baseURL, bool inHistory)
{
    // Pending images count from zero for this page, so finishIfDone below waits only for https
    // pictures requested from here on.
    m_pendingImages = 0;
    if (auto error = m_container->load(html, baseURL)) {
        fail(*error);
        return;
    }
    m_currentURL = baseURL;
    if (inHistory)
        commitToHistory(baseURL);
    m_pageTitle = m_container->title();
    // The offset goes to the top before relayout, which then clamps it to the new page.
    m_contentOffsetY = 0;
    relayout();
    finishIfDone();
}

// History [A, B, C] at index 1 (B, reached by going back) plus a new page D: resize to [A, B],
// push D, index 2. Going back with an index replaces that entry with the final address, which
// covers redirects. A page equal to the last entry is not added twice.
void UIWebView::commitToHistory(const std::string& url)
{
    if (m_loadingHistoryIndex && *m_loadingHistoryIndex < m_history.size()) {
        m_historyIndex = *m_loadingHistoryIndex;
        m_history[m_historyIndex] = url;
    } else {
        if (!m_history.empty())
            m_history.resize(m_historyIndex + 1);
        if (m_history.empty() || m_history.back() != url)
            m_history.push_back(url);
        m_historyIndex = m_history.size() - 1;
    }
    m_loadingHistoryIndex.reset();
}

void UIWebView::relayout()
{
    // The page is laid out at the view's width, truncated to whole points.
    m_container->render(int(bounds().size.width));
    // A narrower or taller view can leave the offset past the page's new end.
    setContentOffsetY(m_contentOffsetY);
    setNeedsDisplay();
}

void UIWebView::fail(const Error& error)
{
    m_loading = false;
    m_loadingHistoryIndex.reset();
    if (m_delegate)
        m_delegate->webView_didFailLoadWithError(*this, error);
}

// Reports the finish once: m_loading is cleared before the delegate is told.
void UIWebView::finishIfDone()
{
    if (!m_loading || m_pendingImages > 0)
        return;
    m_loading = false;
    if (m_delegate)
        m_delegate->webViewDidFinishLoad(*this);
}

// Bundle pictures are decoded at once and never counted as pending. https pictures are counted and
// fetched with size limits. Any other scheme is ignored.
void UIWebView::requestImage(const std::string& url)
{
    if (auto file = bundleFileForURL(url)) {
        // Bundle files are small and local: read at once, before the page is laid out.
        if (auto bytes = readSmallFile(*file)) {
            const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
            if (!imageHeaderFits(data)) {
                SystemLog::notice(logCategory, "a picture too large for a page was not drawn");
                return;
            }
            if (auto image = ImageDecoder::imageWithData(data))
                m_container->setImage(url, std::move(image));
        }
        return;
    }
    if (!urlHasScheme(url, "https"))
        return;
    ++m_pendingImages;
    auto request = HTTPRequest::requestWithURL_cachePolicy_timeoutInterval(url, NSURLRequestCachePolicy::UseProtocolCachePolicy,
                                                                         defaultTimeout);
    auto operation = HTTPRequestOperation::operationWithRequest(std::move(request), HTTPResponseKind::Image, m_client);
    operation->setMaximumImageSize(maximumFileBytes, maximumImageSide);
    std::weak_ptr<bool> alive = m_alive;
    // Not incremented: a later load or stopLoading changes m_generation, and this picture is then
    // dropped.
    const uint64_t generation = m_generation;
    operation->setCompletionBlockWithSuccess_failure(
        [this, alive, generation, url](HTTPResponseObject& result) {
            if (alive.lock() && generation == m_generation)
                imageArrived(url, result.image);
        },
        [this, alive, generation, url](const HTTPResponse&, const Error&) {
            if (alive.lock() && generation == m_generation)
                imageArrived(url, nullptr);
        });
    m_queue->addOperation(operation);
}

void UIWebView::imageArrived(const std::string& url, std::shared_ptr<Image> image)
{
    // Guards against underflow, since stopLoading and showDocument reset the count to zero.
    if (m_pendingImages > 0)
        --m_pendingImages;
    // A failed picture (null) still counts as arrived. A new one can change the page's height,
    // hence the relayout.
    if (image) {
        m_container->setImage(url, std::move(image));
        relayout();
    }
    finishIfDone();
}

// Called from the container for a tapped link. Delegate approval and the loadable check both gate
// the load; anything else is only logged.
void UIWebView::anchorClicked(const std::string& url)
{
    // A link within the page changes nothing here.
    if (withoutFragment(url) == withoutFragment(m_currentURL))
        return;
    if (m_delegate
        && !m_delegate->webView_shouldStartLoadWithRequest_navigationType(*this, url, UIWebViewNavigationType::LinkClicked))
        return;
    if (urlHasScheme(url, "https") || bundleFileForURL(url)) {
        startLoad(url, defaultTimeout, std::nullopt); // asked already
        return;
    }
    // Only the scheme: the rest of the address may carry what the user typed or a token.
    const std::string scheme = urlScheme(url).substr(0, 32);
    SystemLog::notice(logCategory, "a link to " + (scheme.empty() ? std::string("an") : "a " + scheme + ":")
                                       + " address is not shown here");
}

void UIWebView::goBack()
{
    UIKIT_ASSERT_MAIN_THREAD();
    if (!canGoBack())
        return;
    // Passing the target index makes commitToHistory overwrite that entry and move the index back,
    // rather than append.
    const size_t target = m_historyIndex - 1;
    const std::string url = m_history[target];
    if (m_delegate
        && !m_delegate->webView_shouldStartLoadWithRequest_navigationType(*this, url, UIWebViewNavigationType::BackForward))
        return;
    startLoad(url, defaultTimeout, target);
}

CGFloat UIWebView::contentHeight() const
{
    return CGFloat(m_container->height());
}

bool UIWebView::tapAtPoint(CGPoint point)
{
    // Moves from view to page coordinates by adding the scroll offset; y is rounded, x truncated.
    return m_container->tap(int(point.x), int(std::lround(point.y + m_contentOffsetY)));
}

void UIWebView::setContentOffsetY(CGFloat offset)
{
    // Content 1000 high in a view 300 high allows 0 to 700. NaN or infinity becomes 0.
    const CGFloat bottom = std::max<CGFloat>(0, contentHeight() - bounds().size.height);
    offset = std::clamp<CGFloat>(std::isfinite(offset) ? offset : 0, 0, bottom);
    if (offset == m_contentOffsetY)
        return;
    m_contentOffsetY = offset;
    setNeedsDisplay();
}

bool UIWebView::scrollWheelWithNotches(double notches)
{
    // Returns false and leaves the offset alone when the page fits the view.
    if (contentHeight() <= bounds().size.height)
        return false;
    // Positive notches scroll up: 2 notches take 96 points off the offset.
    setContentOffsetY(m_contentOffsetY - CGFloat(notches) * scrollStep);
    return true;
}

std::vector<UIKeyCommand> UIWebView::keyCommands() const
{
    if (!takesScrollKeys())
        return {};
    // The commands hold only a weak reference, so a command run after the view is gone does
    // nothing. The const cast is needed because this method is const.
    std::weak_ptr<UIWebView> weak = std::static_pointer_cast<UIWebView>(std::const_pointer_cast<UIResponder>(shared_from_this()));
    auto by = [weak](CGFloat points) {
        return [weak, points] {
            if (auto self = weak.lock())
                self->setContentOffsetY(self->m_contentOffsetY + points);
        };
    };
    // A page step in a view 300 high is max(48, 252) = 252 points. In a view under 96 high it is
    // one notch.
    auto page = [weak](int direction) {
        return [weak, direction] {
            if (auto self = weak.lock())
                self->setContentOffsetY(self->m_contentOffsetY
                                        + direction * std::max<CGFloat>(scrollStep, self->bounds().size.height - scrollStep));
        };
    };
    // Home and End move by the whole page height, and setContentOffsetY clamps that to the top or
    // bottom.
    const CGFloat whole = contentHeight();
    return {
        { UIKeyInputUpArrow, 0, "Scroll up", by(-scrollStep) },
        { UIKeyInputDownArrow, 0, "Scroll down", by(scrollStep) },
        { UIKeyInputPageUp, 0, "Page up", page(-1) },
        { UIKeyInputPageDown, 0, "Page down", page(1) },
        { " ", UIKeyModifierShift, "Page up", page(-1) },
        { " ", 0, "Page down", page(1) },
        { UIKeyInputHome, 0, "Top", by(-whole) },
        { UIKeyInputEnd, 0, "Bottom", by(whole) },
    };
}

// Only a single-finger touch is tracked for dragging; any other count clears the start.
void UIWebView::touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event)
{
    m_dragging = false;
    m_touchStart.reset();
    if (touches.size() == 1) {
        m_touchStart = (*touches.begin())->locationInView(this);
        m_touchStartOffsetY = m_contentOffsetY;
    }
    UIView::touchesBegan_withEvent(touches, event);
}

void UIWebView::touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event)
{
    if (m_touchStart && touches.size() == 1) {
        // Further than a finger wanders during a tap.
        constexpr CGFloat tapSlop = 6;
        const CGPoint point = (*touches.begin())->locationInView(this);
        // Once past 6 points from the start the touch becomes a drag for the rest of the gesture.
        if (!m_dragging && std::hypot(point.x - m_touchStart->x, point.y - m_touchStart->y) > tapSlop)
            m_dragging = true;
        if (m_dragging)
            setContentOffsetY(m_touchStartOffsetY - (point.y - m_touchStart->y));
    }
    UIView::touchesMoved_withEvent(touches, event);
}

void UIWebView::touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event)
{
    // A single touch that never dragged is a tap and goes to the container.
    if (touches.size() == 1 && !m_dragging)
        tapAtPoint((*touches.begin())->locationInView(this));
    m_touchStart.reset();
    m_dragging = false;
    UIView::touchesEnded_withEvent(touches, event);
}

void UIWebView::touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event)
{
    m_touchStart.reset();
    m_dragging = false;
    UIView::touchesCancelled_withEvent(touches, event);
}

void UIWebView::layoutSubviews()
{
    UIView::layoutSubviews();
    // A re-render at the new width happens only when a page is shown or being loaded.
    if (m_container->height() > 0 || !m_currentURL.empty())
        relayout();
}

void UIWebView::drawRect(cairo_t* cr, CGRect rect)
{
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cr);
    // The page is drawn in its own coordinates, moved up by the scroll offset.
    const double offset = std::round(m_contentOffsetY);
    cairo_translate(cr, 0, -offset);
    m_container->draw(cr, int(rect.origin.x), int(std::floor(rect.origin.y + offset)), int(std::ceil(rect.size.width)),
                      int(std::ceil(rect.size.height)) + 1);
    cairo_restore(cr);
}

} // namespace platform
