#pragma once

#include "CGGeometry.h"
#include "DesktopApplications.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class OpenInApplicationListController;
class UIPopoverController;
class UIView;

// A document (a file URL) and the menu of other applications that can open it ("Open in"): the
// desktop's programs for the file's type (DesktopApplications), listed in a popover; the one the
// user picks is started with the file and the menu closes. A chooser set by a test answers
// instead of the desktop whether any program can open the document, and then no list shows.
// Main thread only.
class UIDocumentInteractionController : public std::enable_shared_from_this<UIDocumentInteractionController> {
public:
    using ApplicationChooser = std::function<bool(const std::string& url)>;

    static std::shared_ptr<UIDocumentInteractionController> interactionControllerWithURL(std::string url);
    ~UIDocumentInteractionController();

    const std::string& URL() const { return m_url; }
    const std::string& UTI() const { return m_uti; }
    void setUTI(std::string uti) { m_uti = std::move(uti); }
    // The menu's title, in a bar above the programs as other menus have; empty: no bar.
    const std::string& menuTitle() const { return m_menuTitle; }
    void setMenuTitle(std::string title) { m_menuTitle = std::move(title); }

    // Shows the menu pointing at the rectangle of the view; false (and no menu) when no
    // application can open the document (or it is no local file).
    bool presentOpenInMenuFromRect_inView_animated(CGRect rect, const std::shared_ptr<UIView>& view, bool animated);
    void dismissMenuAnimated(bool animated);
    bool isMenuVisible() const;

    // The programs the menu offers, and its popover (null until shown); tests and screenshots.
    const std::vector<DesktopApplication>& applications() const { return m_applications; }
    const std::shared_ptr<UIPopoverController>& menuPopover() const { return m_popover; }
    // What a tap on the program's row does: the menu closes and the program starts with the
    // file; whether it started. While the file is still being written the program is held back
    // until it is, and true says it will start then.
    bool openWithApplicationAtIndex(size_t index);

    // The menu may show while the file is still being written: the programs for its type do not
    // depend on its bytes. A program picked meanwhile starts when fileWritten(true) says the file
    // is complete; fileWritten(false) closes the menu and starts nothing. It returns whether the
    // user was still at the menu or waiting for a program picked there.
    void setFilePending() { m_filePending = true; }
    bool fileWritten(bool written);
    bool isFilePending() const { return m_filePending; }

    static void setApplicationChooser(ApplicationChooser chooser);

private:
    UIDocumentInteractionController() = default;

    std::string m_url;
    std::string m_uti;
    std::string m_menuTitle;
    std::vector<DesktopApplication> m_applications;
    std::shared_ptr<UIPopoverController> m_popover;
    bool m_chosenMenuVisible = false;
    bool m_filePending = false;
    std::optional<size_t> m_pickedWhilePending;

    bool launchApplicationAtIndex(size_t index);
};

} // namespace platform
