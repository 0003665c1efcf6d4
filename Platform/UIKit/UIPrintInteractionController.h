#pragma once

#include "Error.h"
#include "UIPopoverController.h"
#include "Value.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class UIBarButtonItem;
class UIPrintInfo;
class UIPrintInteractionController;
class UIViewController;

class UIPrintInteractionControllerDelegate {
public:
    virtual ~UIPrintInteractionControllerDelegate() = default;
    // The print options page has closed, by Print or by Cancel.
    virtual void printInteractionControllerDidDismissPrinterOptions(UIPrintInteractionController& controller);
};

// Printing on the desktop, through CUPS (libcups).
//
// Availability: whether CUPS reports at least one destination, as the editor asks before it
// offers "Print image". Asking CUPS may wait on a server, so the answer is fetched off the main
// thread (refreshPrintingAvailability) and read from a cache that never waits; a server that does
// not answer within a second counts as no printing.
//
// The shared controller: the caller sets a print info and a printing item (JPEG bytes), then
// presents the print options page in a popover from a bar button item. The page lists the
// destinations, the number of copies and the chosen destination's media sizes, with Print and
// Cancel. Print sends the item as one job ("document-format" image/jpeg, "print-scaling" fit) and
// closes the page; the job's state is then watched off the main thread until it ends, and the
// completion handler runs on the main queue: completed true only when the job reached the
// completed state; false with an error when it was cancelled, aborted, could not be sent or its
// destination went away; false without an error when the user cancelled the page. A job that
// never ends reports nothing. Main thread, except where said.
class UIPrintInteractionController : public UIPopoverControllerDelegate,
                                     public std::enable_shared_from_this<UIPrintInteractionController> {
public:
    using CompletionHandler = std::function<void(UIPrintInteractionController& controller, bool completed, const Error& error)>;
    using Query = std::function<bool()>;
    static constexpr double cupsTimeout = 1.0;
    // How often a sent job's state is asked.
    static constexpr double jobPollInterval = 0.25;
    static constexpr const char* errorDomain = "UIPrintErrorDomain";
    enum ErrorCode : int64_t { JobFailed = 1, NoDestination = 2, NotPrintable = 3 };

    // One place a job can go.
    struct Destination {
        std::string name;
        // Empty: the CUPS server's destination of that name; else the printer's own ipp:// address.
        std::string uri;
    };
    using DestinationLister = std::function<std::vector<Destination>()>;

    // The last availability answer that arrived; false until one has. Any thread.
    static bool isPrintingAvailable();
    // Asks again on a background queue unless a query is under way; the answer replaces the cached
    // one when it comes. Any thread.
    static void refreshPrintingAvailability();
    // The question asked (tests inject theirs); an empty function restores CUPS's. The cached
    // answer goes back to false.
    static void setPrintingAvailabilityQuery(Query query);
    // Waits until the query under way, if any, has answered (tests, benchmarks).
    static void waitForPendingQuery();
    // Whether the CUPS server answers within `timeout` seconds with at least one destination.
    static bool cupsReportsDestinations(double timeout);

    // Where the options page finds its destinations: the CUPS server's by default; tests name a
    // printer of their own. An empty function restores the default.
    static void setDestinationLister(DestinationLister lister);
    static std::vector<Destination> destinations();

    static std::shared_ptr<UIPrintInteractionController> sharedPrintController();

    const std::shared_ptr<UIPrintInfo>& printInfo() const { return m_printInfo; }
    void setPrintInfo(std::shared_ptr<UIPrintInfo> info) { m_printInfo = std::move(info); }
    const std::optional<Data>& printingItem() const { return m_printingItem; }
    void setPrintingItem(std::optional<Data> item) { m_printingItem = std::move(item); }
    std::shared_ptr<UIPrintInteractionControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<UIPrintInteractionControllerDelegate>& delegate) { m_delegate = delegate; }

    // Shows the options page in a popover from the item. False, with nothing shown, when there is
    // no printing item or the page is already shown.
    bool presentFromBarButtonItem_animated_completionHandler(const std::shared_ptr<UIBarButtonItem>& item, bool animated,
                                                             CompletionHandler completion);
    // Closes the options page as Cancel does.
    void dismissAnimated(bool animated);
    bool isPresented() const;

    // The options page while it is shown (tests, screenshots), else null.
    std::shared_ptr<UIViewController> printOptionsViewController() const;
    // What the page offers and what is chosen on it.
    const std::vector<Destination>& offeredDestinations() const { return m_destinations; }
    size_t selectedDestination() const { return m_selectedDestination; }
    void selectDestination(size_t index);
    // The media's names as IPP knows them ("iso_a4_210x297mm"), and as the page shows them: the
    // name the printer gives the paper, else its common name ("A4", "Letter"), and its size
    // ("210 x 297 mm"; empty when the name says it already).
    const std::vector<std::string>& offeredMediaSizes() const { return m_mediaSizes; }
    const std::vector<std::string>& offeredMediaTitles() const { return m_mediaTitles; }
    const std::vector<std::string>& offeredMediaDetails() const { return m_mediaDetails; }
    // The page's title of a paper: the printer's own name for it (libcups's localisation, empty
    // when it has none) unless that is only its size, else the paper's common name, else the
    // printer's text, else the IPP name. `details` gets the size when the title does not say it.
    static std::string mediaTitle(const std::string& media, const std::string& printersName, std::string& details);
    // Empty: the printer's default.
    const std::string& selectedMediaSize() const { return m_selectedMedia; }
    void selectMediaSize(const std::string& media);
    int copies() const { return m_copies; }
    void setCopies(int copies);
    // Told on the main thread once a job's document has reached the printer (its queue took
    // it), with the printer's name, before the job has finished.
    using SentHandler = std::function<void(const std::string& printer)>;
    void setJobSentHandler(SentHandler handler) { m_sentHandler = std::move(handler); }
    // The page's buttons.
    void print();
    void cancel();

    // Jobs sent and still watched (tests wait for none).
    static int jobsBeingWatched();

    // UIPopoverControllerDelegate: a tap outside the page cancels it.
    void popoverControllerDidDismissPopover(UIPopoverController& popover) override;

    struct Job; // a sent job, shared with its watcher

private:
    UIPrintInteractionController() = default;
    void closePage(bool animated);
    void loadMediaSizes();

    std::shared_ptr<UIPrintInfo> m_printInfo;
    std::optional<Data> m_printingItem;
    std::weak_ptr<UIPrintInteractionControllerDelegate> m_delegate;
    std::shared_ptr<UIPopoverController> m_popover;
    std::shared_ptr<UIViewController> m_page;
    CompletionHandler m_completion;
    std::vector<Destination> m_destinations;
    size_t m_selectedDestination = 0;
    std::vector<std::string> m_mediaSizes;
    std::vector<std::string> m_mediaTitles;
    std::vector<std::string> m_mediaDetails;
    SentHandler m_sentHandler;
    std::string m_selectedMedia;
    int m_copies = 1;
};

} // namespace platform
