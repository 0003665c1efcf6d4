#pragma once

#include "CGGeometry.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class UIView;

// A document (a file URL) and the menu of other applications that can open it ("Open in"). Which
// applications there are is the desktop's business: a chooser set by the program (or a test)
// answers whether any can open the document; without one, none can. Main thread only.
class UIDocumentInteractionController {
public:
    using ApplicationChooser = std::function<bool(const std::string& url)>;

    static std::shared_ptr<UIDocumentInteractionController> interactionControllerWithURL(std::string url);

    const std::string& URL() const { return m_url; }
    const std::string& UTI() const { return m_uti; }
    void setUTI(std::string uti) { m_uti = std::move(uti); }

    // Shows the menu pointing at the rectangle of the view; false (and no menu) when no
    // application can open the document.
    bool presentOpenInMenuFromRect_inView_animated(CGRect rect, const std::shared_ptr<UIView>& view, bool animated);
    void dismissMenuAnimated(bool animated);
    bool isMenuVisible() const { return m_menuVisible; }

    static void setApplicationChooser(ApplicationChooser chooser);

private:
    UIDocumentInteractionController() = default;

    std::string m_url;
    std::string m_uti;
    bool m_menuVisible = false;
};

} // namespace platform
