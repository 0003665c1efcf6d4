#pragma once

#include "Error.h"
#include "UIScrollKeysInput.h"
#include "UIScrollWheelInput.h"
#include "UIView.h"
#include "UIWebViewDelegate.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class HTTPClient;
class Image;
class NSOperationQueue;
class WebDocumentContainer;

// A view that shows an HTML page: laid out and drawn by litehtml on cairo and pango, images
// decoded by ImageIO, scripts never run. Pages load from https addresses through the HTTP client
// (the request's time-out, 10 s unless set) or from files inside the bundle's resource folder;
// every other address (http, file: outside the bundle, data:, javascript:, ...) fails to load.
// Each navigation is first asked of the delegate. A tapped link the delegate lets through loads
// in the view when it is https or a bundle file; any other is left alone (the delegate decides
// what opens outside). Pages shown are kept in a history to go back through. A page taller than
// the view scrolls with the mouse wheel or by dragging it. Main thread.
class UIWebView : public UIView, public UIScrollWheelInput, public UIScrollKeysInput {
public:
    static constexpr double defaultTimeout = 10;
    // A page's body beyond this fails its load: help pages and notices are a few hundred kilobytes.
    static constexpr uint64_t maximumPageBytes = uint64_t(4) << 20;

    static std::shared_ptr<UIWebView> initWithFrame(CGRect frame);
    ~UIWebView() override;

    void setDelegate(UIWebViewDelegate* delegate) { m_delegate = delegate; }
    UIWebViewDelegate* delegate() const { return m_delegate; }
    // The client pages and images come through (tests); null: the shared client.
    void setHTTPClient(HTTPClient* client) { m_client = client; }

    void loadRequest(const std::string& url, double timeout = defaultTimeout);
    // Shows the HTML at once; relative addresses resolve against the base (which must be an
    // address the view may load from, else images do not load).
    void loadHTMLString_baseURL(const std::string& html, const std::string& baseURL);
    // Ends a load in progress; the delegate hears of it as a failure with NSURLErrorCancelled.
    void stopLoading();
    // The page history: whether an earlier page is there to go back to, and going back to it
    // (asked of the delegate as a back/forward navigation; refused, nothing happens). A page shown
    // after going back drops the pages that were ahead of it.
    bool canGoBack() const { return m_historyIndex > 0; }
    void goBack();

    bool isLoading() const { return m_loading; }
    // The address of the page shown, whose links are followed from here (after redirects); while
    // nothing is shown yet, the address being loaded.
    const std::string& currentURL() const { return m_currentURL; }
    // The page's <title>.
    const std::string& pageTitle() const { return m_pageTitle; }
    // Images still on their way.
    size_t pendingImageCount() const { return m_pendingImages; }
    // The laid out page's height in points; 0 before a page is shown.
    CGFloat contentHeight() const;
    // What a tap at the point (in the view, as scrolled) does (links).
    bool tapAtPoint(CGPoint point);
    // How far the page is scrolled down, in points: 0 at its top, at most the page's height less
    // the view's. A new page starts at its top.
    CGFloat contentOffsetY() const { return m_contentOffsetY; }
    void setContentOffsetY(CGFloat offset);
    // A notch away from the user scrolls up by scrollStep points.
    static constexpr CGFloat scrollStep = 48;
    bool scrollWheelWithNotches(double notches) override;
    // The keys of a page that scrolls, while it is taller than the view: Up and Down move a
    // notch, Page Up and Page Down (Shift+Space and Space) a view's height less a notch, Home and
    // End to the page's ends.
    std::vector<UIKeyCommand> keyCommands() const override;
    bool takesScrollKeys() const override { return contentHeight() > bounds().size.height; }

    void layoutSubviews() override;
    void drawRect(cairo_t* cr, CGRect rect) override;
    void touchesBegan_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded_withEvent(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled_withEvent(const UITouchSet& touches, UIEvent* event) override;

    // Whether an address may be loaded at all, and the bundle file it names (file: addresses).
    static bool isLoadableURL(const std::string& url);
    static std::optional<std::string> bundleFileForURL(const std::string& url);

private:
    friend class WebDocumentContainer;
    explicit UIWebView(CGRect frame);
    // Loads without asking the delegate (it was asked).
    void startLoad(const std::string& url, double timeout, std::optional<size_t> historyIndex);
    void showDocument(const std::string& html, const std::string& baseURL, bool inHistory);
    void fail(const Error& error);
    void commitToHistory(const std::string& url);
    void finishIfDone();
    void requestImage(const std::string& url);
    void imageArrived(const std::string& url, std::shared_ptr<Image> image);
    void anchorClicked(const std::string& url);
    void relayout();

    UIWebViewDelegate* m_delegate = nullptr;
    HTTPClient* m_client = nullptr;
    std::unique_ptr<NSOperationQueue> m_queue;
    std::unique_ptr<WebDocumentContainer> m_container;
    std::string m_currentURL;
    std::string m_pageTitle;
    bool m_loading = false;
    // Where the page being loaded goes in the history: a new entry after the current one, or,
    // going back, the index of the entry it reloads.
    std::optional<size_t> m_loadingHistoryIndex;
    std::vector<std::string> m_history;
    size_t m_historyIndex = 0;
    size_t m_pendingImages = 0;
    CGFloat m_contentOffsetY = 0;
    // A touch on the page: where it went down and the offset then; once it has moved further than
    // a tap may, it drags the page and follows no link.
    std::optional<CGPoint> m_touchStart;
    CGFloat m_touchStartOffsetY = 0;
    bool m_dragging = false;
    uint64_t m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace platform
