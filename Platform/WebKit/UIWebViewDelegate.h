#pragma once

#include <string>

namespace platform {

struct Error;
class UIWebView;

enum class UIWebViewNavigationType { LinkClicked = 0, BackForward = 2, Other = 5 };

// Told of a web view's loads; asked before every navigation, the first load included.
class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    virtual bool webView_shouldStartLoadWithRequest_navigationType(UIWebView&, const std::string& url,
                                                                   UIWebViewNavigationType)
    {
        (void)url;
        return true;
    }
    virtual void webViewDidStartLoad(UIWebView&) { }
    virtual void webViewDidFinishLoad(UIWebView&) { }
    virtual void webView_didFailLoadWithError(UIWebView&, const Error&) { }
};

} // namespace platform
